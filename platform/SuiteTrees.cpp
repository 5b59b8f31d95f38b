/*
 * Finds the copy of the suite a path belongs to by climbing its parent folders, and maps stored
 * program paths onto the running copy. The other functions build on treeOf, and each call looks at
 * the file system afresh, so an answer can change when files are moved or removed.
 */
#include "platform/SuiteTrees.h"

#include "platform/Places.h"

#include <QDir>
#include <QFileInfo>

namespace platform::SuiteTrees {

namespace {

// The closing slash matters: what follows a match is then a path relative to the applets folder.
const QString kAppletsBelow = QStringLiteral("/lib/" SUITE_NAME "/Applets/");

bool isTreeRoot(const QString& folder)
{
    return QFileInfo(folder + QStringLiteral("/bin/Vistrel")).isFile()
        && QFileInfo(folder + QStringLiteral("/lib/" SUITE_NAME)).isDir();
}

bool isProgramFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

QString treeOf(const QString& path)
{
    // The search starts at the folder holding the path, so a tree's own root is not found to lie
    // in itself.
    QString folder = QFileInfo(QDir::cleanPath(path)).absolutePath();
    while (!folder.isEmpty()) {
        if (isTreeRoot(folder))
            return folder;
        // The parent of "/" is "/" again, which ends the climb.
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            break;
        folder = parent;
    }
    return {};
}

bool isBuildTree(const QString& root)
{
    return !root.isEmpty() && QFileInfo(root + QStringLiteral("/CMakeCache.txt")).isFile();
}

bool isInstalledProgram(const QString& program)
{
    if (program.isEmpty())
        return false;
    const QString path = QDir::cleanPath(program);
    const QString tree = treeOf(path);
    // A program in no tree has an empty root, which is no build tree, so it counts as installed.
    if (!isBuildTree(tree))
        return true;
    return !path.startsWith(tree + QStringLiteral("/bin/")) && !path.startsWith(tree + QStringLiteral("/lib/"));
}

QString resolveStoredProgram(const QString& stored, const QString& appletFolder, const QString& ownTree,
                             QString* why)
{
    const QString path = QDir::cleanPath(stored);
    const QString tree = treeOf(path);
    // A path that lies in no tree is not elsewhere, so an existing program outside the suite is
    // kept as stored.
    const bool elsewhere = !tree.isEmpty() && QDir::cleanPath(tree) != QDir::cleanPath(ownTree);
    if (isProgramFile(path) && !elsewhere)
        return path;
    QStringList candidates;
    // Keeps subfolders: a stored path ending in /Applets/Color Only/Pen is tried as Color Only/Pen
    // below appletFolder, before the bare name is.
    const qsizetype below = path.lastIndexOf(kAppletsBelow);
    if (below >= 0)
        candidates.append(appletFolder + QLatin1Char('/') + path.mid(below + kAppletsBelow.size()));
    const QString name = QFileInfo(path).fileName();
    candidates.append(appletFolder + QLatin1Char('/') + name);
    candidates.append(appletFolder + QStringLiteral("/Color Only/") + name);
    for (const QString& candidate : candidates)
        if (!name.isEmpty() && isProgramFile(candidate))
            return QDir::cleanPath(candidate);
    if (why)
        *why = QStringLiteral("%1 %2, and %3 holds no program of that name.")
                   .arg(path, elsewhere ? QStringLiteral("belongs to another copy of the suite (%1)").arg(tree)
                                        : QStringLiteral("is gone"),
                        appletFolder);
    return {};
}

QString resolveStoredApplet(const QString& stored, QString* why)
{
    return resolveStoredProgram(stored, Places::appletFolder(), treeOf(Places::executablePath()), why);
}

} // namespace platform::SuiteTrees
