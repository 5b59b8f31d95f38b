#include "ViewControllers/ZKImages.h"

#include "platform/Places.h"
#include "platform/PngImage.h"

#include <QPixmapCache>
#include <QSet>
#include <QDebug>

namespace {

QString profilerDataFolder()
{
    return platform::Places::programDataFolder(QStringLiteral("HalvexZentrik"));
}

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
