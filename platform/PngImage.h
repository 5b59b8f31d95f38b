#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace platform {

// A PNG picture read by Qt's own PNG reader alone. Asking QImage or QPixmap
// for a file, even naming the format, has every image-format plug-in loaded
// with its libraries to ask whether it claims the file; a program that shows
// only its own PNG art pays that in start time and resident size for nothing.
// A null image when the file is missing or is not a PNG.
QImage readPng(const QString& path);
// The same for a PNG file's bytes already read.
QImage readPngData(const QByteArray& bytes);

// A picture file of our own art: a ".png" by the PNG reader alone, anything
// else, or a file whose content does not match its name, by a reader that
// guesses. A missing file is never handed to a reader (one would try every
// plug-in's suffix); it gives a null image.
QImage readPicture(const QString& path);

} // namespace platform
