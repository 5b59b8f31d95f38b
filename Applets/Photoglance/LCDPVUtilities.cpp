#include "LCDPVUtilities.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>

QRectF LCDPVUtilities::proportionalRectForImageWithRect(const QRectF& image, const QRectF& target)
{
    if (image.width() <= 0 || image.height() <= 0)
        return QRectF(target.topLeft(), QSizeF(0, 0));
    const float scale = std::min(static_cast<float>(target.width() / image.width()),
                                 static_cast<float>(target.height() / image.height()));
    const float width = static_cast<float>(image.width()) * scale;
    const float height = static_cast<float>(image.height()) * scale;
    const auto x = static_cast<float>(target.x() + (target.width() - width) * 0.5);
    const auto y = static_cast<float>(target.y() + (target.height() - height) * 0.5);
    return QRectF(x, y, width, height);
}

QImage LCDPVUtilities::imageForDisplayingInRect(const QRect& rect, const QString& path, bool scaleToFit)
{
    QImage canvas(rect.size(), QImage::Format_RGB32);
    canvas.fill(Qt::black);

    QImageReader reader(path);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kDecodeAllocationLimitMiB);
    const QSize declared = reader.size();
    if (!declared.isValid() || qint64(declared.width()) * declared.height() > kMaxDeclaredPixels)
        return canvas;
    // The orientation tag turns the picture a quarter for these transforms.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize upright = turned ? declared.transposed() : declared;

    QRectF destination;
    if (scaleToFit) {
        destination = proportionalRectForImageWithRect(QRectF(QPointF(0, 0), upright), QRectF(rect));
        // Decode at the fitted size where the format can; the reader wants
        // the size before the orientation is applied.
        const QSize fitted(std::max(1, static_cast<int>(std::lround(destination.width()))),
                           std::max(1, static_cast<int>(std::lround(destination.height()))));
        if (reader.supportsOption(QImageIOHandler::ScaledSize) && fitted.width() < upright.width())
            reader.setScaledSize(turned ? fitted.transposed() : fitted);
    } else {
        destination = QRectF((rect.width() - upright.width()) * 0.5, (rect.height() - upright.height()) * 0.5,
                             upright.width(), upright.height());
    }
    const QImage picture = reader.read();
    if (picture.isNull())
        return canvas;
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(destination.translated(-rect.topLeft()), picture);
    return canvas;
}

QStringList LCDPVUtilities::validFileTypes()
{
    // No reader on this system decodes "pict", so it is left out.
    return {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe"), QStringLiteral("bmp"),
            QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("png"), QStringLiteral("JPG")};
}

bool LCDPVUtilities::isValidFileType(const QString& path)
{
    const QString extension = QFileInfo(path).suffix();
    const QStringList types = validFileTypes();
    return std::any_of(types.begin(), types.end(), [&](const QString& type) {
        return extension.compare(type, Qt::CaseInsensitive) == 0;
    });
}

QString stringByDeletingCharactersNotInSet(const QString& text, bool (*isMember)(QChar))
{
    if (text.isNull() || !isMember)
        return QString();
    QString kept = QStringLiteral("");
    for (const QChar c : text) {
        if (isMember(c))
            kept.append(c);
    }
    return kept;
}
