/*
 * Decodes a picture from a file or from bytes in memory; both entry points open a device and share
 * one reader, and a failure yields a null image.
 */
#include "Server/QVPictures.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

namespace {

QImage ReadPicture(QIODevice& device, const QString& path)
{
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (!format.isEmpty()) {
        QImageReader named(&device, format);
        named.setAutoDetectImageFormat(false);
        if (QImage picture = named.read(); !picture.isNull())
            return picture;
        // The failed attempt may have consumed bytes, so the guess must start from the beginning;
        // a device that cannot rewind yields a null image.
        if (!device.seek(0))
            return QImage();
    }
    QImageReader guessed(&device);
    return guessed.read();
}

} // namespace

QImage LoadPicture(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    return ReadPicture(file, path);
}

QImage DecodePicture(const QByteArray& data, const QString& path)
{
    QByteArray bytes = data; // shared, not copied
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    return ReadPicture(buffer, path);
}
