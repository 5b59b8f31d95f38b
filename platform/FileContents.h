#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/stat.h>

namespace platform {

// A descriptor open for reading on the regular file at `path` (its status in
// `status`), or -1 with an error naming the file. Never waits and never
// reads from anything else: a FIFO, a device node, a socket or a folder in
// the file's place is refused at once, and the refusal is logged, since it
// is somebody's mistake or somebody's attack.
int openRegularFile(const QString& path, struct stat& status, QString* error = nullptr);

// As openRegularFile, for a path that a folder listing has just named as a
// regular file (readdir's DT_REG): the listing was the look before the open,
// so the path is opened at once; the descriptor is checked as ever, so that
// anything put in the file's place since is refused all the same.
int openListedRegularFile(const QString& path, struct stat& status, QString* error = nullptr);

// The whole contents of a file that the suite reads into memory (settings,
// string tables, profiles), refusing files larger than `maximumSize` so that
// a huge file cannot fill memory, and anything but a regular file
// (openRegularFile). Nothing, with an error naming the file, when it cannot
// be read.
std::optional<QByteArray> readFileContents(const QString& path, qint64 maximumSize, QString* error = nullptr);

} // namespace platform
