/*
 * Decodes pictures with Qt's image reader while keeping its format detection, and so the loading
 * of plug-ins, out of the usual path. Both PNG functions share one reader setup.
 */
#include "platform/PngImage.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace platform {

namespace {

QImage readWith(QImageReader& reader)
{
    // Without detection the reader takes the named format's built-in handler
    // and consults no plug-in.
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

} // namespace

QImage readPng(const QString& path)
{
    QImageReader reader(path, QByteArrayLiteral("png"));
    return readWith(reader);
}

QImage readPngData(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, QByteArrayLiteral("png"));
    return readWith(reader);
}

QImage readPicture(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A failed PNG attempt falls through to the guessing reader. readPng opens the path by itself,
    // so `file` still stands at its start for that second attempt.
    if (path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
        if (QImage picture = readPng(path); !picture.isNull())
            return picture;
    }
    QImageReader guessed(&file);
    return guessed.read();
}

} // namespace platform
