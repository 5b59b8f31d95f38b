#include "ViewControllers/ZKImages.h"

#include "platform/Places.h"
#include "platform/PngImage.h"

#include <QDebug>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSet>

#include <algorithm>

namespace {

QString profilerDataFolder()
{
    return platform::Places::programDataFolder(QStringLiteral("HalvexZentrik"));
}

// Rows per band: small enough that a key's repaint inflates a few tens of
// kilobytes, large enough that the bands compress well.
constexpr int kRowsPerBand = 16;

// Drawn as the raster engine draws a pixmap of a picture with alpha.
constexpr QImage::Format kBandFormat = QImage::Format_ARGB32_Premultiplied;

} // namespace

QString ZKImageFolder()
{
    return profilerDataFolder() + QStringLiteral("/Images");
}

QString ZKLayoutFolder()
{
    return profilerDataFolder() + QStringLiteral("/Layouts");
}

QPixmap ZKImageNamed(const QString& name)
{
    // Keyed by path, so that a moved data folder finds its own pictures.
    const QString path = ZKImageFolder() + QLatin1Char('/') + name;
    QPixmap picture;
    if (QPixmapCache::find(path, &picture))
        return picture;
    static QSet<QString> missing;
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || missing.contains(path))
        return {};
    picture = QPixmap::fromImage(platform::readPng(path));
    if (picture.isNull()) {
        missing.insert(path);
        qWarning().noquote() << "The picture" << path << "cannot be read.";
        return {};
    }
    QPixmapCache::insert(path, picture);
    return picture;
}

ZKCompressedPicture::ZKCompressedPicture(QImage picture)
{
    if (picture.isNull())
        return;
    picture.convertTo(kBandFormat);
    const QImage& drawn = picture;
    mSize = drawn.size();
    const qsizetype lineBytes = static_cast<qsizetype>(mSize.width()) * 4;
    for (int top = 0; top < mSize.height(); top += kRowsPerBand) {
        const int rows = std::min(kRowsPerBand, mSize.height() - top);
        QByteArray raw;
        raw.reserve(lineBytes * rows);
        for (int row = top; row < top + rows; ++row)
            raw.append(reinterpret_cast<const char*>(drawn.constScanLine(row)), lineBytes);
        // The fastest level: the art is flat colour and gradients, which it
        // still packs some sixtyfold.
        QByteArray compressed = qCompress(raw, 1);
        // qCompress leaves room for bytes that did not compress.
        compressed.squeeze();
        mBands.push_back(std::move(compressed));
    }
}

QImage ZKCompressedPicture::band(std::size_t index) const
{
    const int top = static_cast<int>(index) * kRowsPerBand;
    const int rows = std::min(kRowsPerBand, mSize.height() - top);
    const QByteArray raw = qUncompress(mBands[index]);
    if (raw.size() != static_cast<qsizetype>(mSize.width()) * 4 * rows)
        return {};
    // Copied out of the inflated bytes, which end with this call.
    return QImage(reinterpret_cast<const uchar*>(raw.constData()), mSize.width(), rows, mSize.width() * 4, kBandFormat)
        .copy();
}

QImage ZKCompressedPicture::toImage() const
{
    if (isNull())
        return {};
    QImage whole(mSize, kBandFormat);
    whole.fill(Qt::transparent);
    QPainter painter(&whole);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (std::size_t index = 0; index < mBands.size(); ++index)
        painter.drawImage(QPoint(0, static_cast<int>(index) * kRowsPerBand), band(index));
    return whole;
}

void ZKCompressedPicture::draw(QPainter& painter, const QPoint& origin, const QRect& area) const
{
    if (isNull())
        return;
    if (painter.transform().type() > QTransform::TxTranslate) {
        painter.drawImage(origin, toImage());
        return;
    }
    const QRect shown = area.intersected(QRect(origin, mSize));
    if (shown.isEmpty())
        return;
    const int first = (shown.top() - origin.y()) / kRowsPerBand;
    const int last = (shown.bottom() - origin.y()) / kRowsPerBand;
    for (int index = first; index <= last; ++index)
        painter.drawImage(origin + QPoint(0, index * kRowsPerBand), band(static_cast<std::size_t>(index)));
}

ZKCompressedPicture ZKCompressedPictureNamed(const QString& name)
{
    // Kept compressed by path, a few tens of kilobytes each, so that a device
    // shown again is not decoded and compressed again.
    static QHash<QString, ZKCompressedPicture> kept;
    const QString path = ZKImageFolder() + QLatin1Char('/') + name;
    if (const auto found = kept.constFind(path); found != kept.cend())
        return *found;
    QImage picture;
    if (!name.isEmpty() && !name.contains(QLatin1Char('/')))
        picture = platform::readPng(path);
    if (picture.isNull())
        qWarning().noquote() << "The picture" << path << "cannot be read.";
    // A missing picture is remembered too, so that it is reported once.
    return *kept.insert(path, ZKCompressedPicture(std::move(picture)));
}
