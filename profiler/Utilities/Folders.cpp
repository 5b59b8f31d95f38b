/*
 * Creates a nested folder path one component at a time, stopping at the first that is too long or
 * cannot be made; folders made before that point stay.
 */
#include "Utilities/Folders.h"

#include <QDir>

std::uint32_t FSCreateDirectory(const QString& parentFolder, const QString& relativePath, QString* lastFolder)
{
    QString current = parentFolder;
    for (const QString& component : relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (component.size() > 255)
            break;
        const QString next = current + QLatin1Char('/') + component;
        if (!QDir(next).exists() && !QDir().mkdir(next))
            break;
        current = next;
    }
    if (lastFolder)
        *lastFolder = current;
    return 0;
}
