#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// The whole contents of a file that the suite reads into memory (settings,
// string tables, profiles), refusing files larger than `maximumSize` so that
// a mistaken or hostile path (a device node, a huge download) cannot fill
// memory. Nothing, with an error naming the file, when it cannot be read.
std::optional<QByteArray> readFileContents(const QString& path, qint64 maximumSize, QString* error = nullptr);

} // namespace platform
