#include "ViewControllers/ZKImages.h"

#include "platform/FileContents.h"
#include "platform/Places.h"
#include "platform/PngImage.h"

#include <QDebug>
#include <QHash>
#include <QPixmapCache>
#include <QSet>

namespace {

QString profilerDataFolder()
{
    return platform::Places::programDataFolder(QStringLiteral("HalvexZentrik"));
}

// Far above any picture of ours or its bands.
constexpr qint64 kLargestPictureFile = 16 * 1024 * 1024;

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

ZKCompressedPicture ZKCompressedPictureNamed(const QString& name)
{
    // Kept compressed by path, a few tens of kilobytes each, so that a device
    // shown again is not decoded and compressed again.
    static QHash<QString, ZKCompressedPicture> kept;
    const QString path = ZKImageFolder() + QLatin1Char('/') + name;
    if (const auto found = kept.constFind(path); found != kept.cend())
        return *found;
    ZKCompressedPicture picture;
    if (!name.isEmpty() && !name.contains(QLatin1Char('/'))) {
        if (const auto source = platform::readFileContents(path, kLargestPictureFile)) {
            // The bands the build made beside the file spare every start
            // decoding and compressing it; they are taken only when made from
            // this very file.
            if (const auto stored = platform::readFileContents(path + ZKStoredBandsSuffix(), kLargestPictureFile))
                picture = ZKCompressedPicture::fromStoredForm(*stored, *source);
            if (picture.isNull())
                picture = ZKCompressedPicture(platform::readPngData(*source));
        }
    }
    if (picture.isNull())
        qWarning().noquote() << "The picture" << path << "cannot be read.";
    // A missing picture is remembered too, so that it is reported once.
    return *kept.insert(path, std::move(picture));
}
