#include "ViewControllers/ZKImages.h"

#include "platform/Places.h"

#include <QHash>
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
    static QHash<QString, QPixmap> loaded;
    const QString path = ZKImageFolder() + QLatin1Char('/') + name;
    const auto found = loaded.constFind(path);
    if (found != loaded.constEnd())
        return *found;
    QPixmap picture;
    if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && !picture.load(path, "PNG"))
        qWarning().noquote() << "The picture" << path << "cannot be read.";
    loaded.insert(path, picture);
    return picture;
}
