#pragma once

#include <QString>

#include <cstdint>

// Creates each component of relativePath ("a/b/c") inside parentFolder in
// turn, taking folders that already exist. When lastFolder is given it
// receives the last folder reached. Always returns 0.
std::uint32_t FSCreateDirectory(const QString& parentFolder, const QString& relativePath, QString* lastFolder);
