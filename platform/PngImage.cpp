#include "platform/PngImage.h"

#include <QFile>
#include <QImageReader>

namespace platform {

QImage readPng(const QString& path)
{
    QImageReader reader(path, QByteArrayLiteral("png"));
    // Without detection the reader takes the named format's built-in handler
    // and consults no plug-in.
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QImage readPicture(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
        if (QImage picture = readPng(path); !picture.isNull())
            return picture;
    }
    QImageReader guessed(&file);
    return guessed.read();
}

} // namespace platform
