#include "platform/PngImage.h"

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

} // namespace platform
