#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Vistrel's pictures are read by the decoder their file's suffix names. Left
// to guess, the image reader loads every image plug-in of the system to ask
// each about the bytes, and they all stay resident for Vistrel's life; a
// file whose content does not match its suffix is still guessed.

// The picture in the file at `path`, or a null image.
QImage LoadPicture(const QString& path);

// The picture in `data`, read from a file named `path`, or a null image.
QImage DecodePicture(const QByteArray& data, const QString& path);
