#include "MediaFolderScan.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace mediasearch {

MediaTypeFilter::MediaTypeFilter(const QStringList& extensions)
{
    for (const QString& extension : extensions)
        if (!extension.isEmpty())
            mExtensions.insert(extension.toCaseFolded());
}

bool MediaTypeFilter::addAnMovieWithPath(const QString& path) const
{
    const QStringView fileName = QStringView(path).sliced(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == fileName.size() - 1)
        return false;
    return mExtensions.contains(fileName.sliced(dot + 1).toString().toCaseFolded());
}

bool folderIdOf(const QString& folder, FolderId& id)
{
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    id = FolderId{info.st_dev, info.st_ino};
    return true;
}

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The name as the file system holds it, or null when the file-name encoding
// cannot carry it back unchanged (such a file could not be opened by the
// name we would hand over).
QString decodedName(const char* raw)
{
    const QString name = QFile::decodeName(raw);
    if (QFile::encodeName(name) != QByteArray(raw))
        return {};
    return name;
}

QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

FolderScan directoryContentsFromPath(const QString& folder, const MediaTypeFilter& filter, bool withSubfolders)
{
    FolderScan scan;
    scan.folder = folder;
    scan.exists = folderIdOf(folder, scan.id);
    if (!scan.exists)
        return scan;

    std::unique_ptr<DIR, DirCloser> dir(::opendir(QFile::encodeName(folder).constData()));
    if (!dir)
        return scan;
    scan.readable = true;

    QStringList fileNames;
    std::vector<FolderScan::Subfolder> subfolders;
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        const QString name = decodedName(entry->d_name);
        if (name.isEmpty())
            continue;
        const bool maybeFile = filter.addAnMovieWithPath(name);
        if (!maybeFile && !withSubfolders)
            continue;
        struct stat info {};
        if (::fstatat(dirFd, entry->d_name, &info, 0) != 0)
            continue; // a dangling link or an entry gone meanwhile
        if (S_ISREG(info.st_mode) && maybeFile)
            fileNames.append(name);
        else if (S_ISDIR(info.st_mode) && withSubfolders)
            subfolders.push_back({name, FolderId{info.st_dev, info.st_ino}});
    }

    fileNames.sort();
    scan.files.reserve(fileNames.size());
    for (const QString& name : fileNames)
        scan.files.append(joined(folder, name));
    std::sort(subfolders.begin(), subfolders.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    scan.subfolders = std::move(subfolders);
    return scan;
}

std::vector<FolderScan> crawl(const QString& root, const CrawlContext& context, QSet<FolderId> known)
{
    std::vector<FolderScan> scans;
    std::vector<QString> pending{root};
    while (!pending.empty() && !context.aborted->load()) {
        const QString folder = pending.back();
        pending.pop_back();

        FolderId id;
        const bool isFolder = folderIdOf(folder, id);
        if (isFolder && known.contains(id))
            continue; // reached again through a link
        if (isFolder)
            known.insert(id);

        const bool watched = isFolder && context.watch && context.watch(folder);
        if (context.beforeScan)
            context.beforeScan(folder);
        if (context.aborted->load())
            break;

        FolderScan scan = directoryContentsFromPath(folder, *context.filter, context.recursive);
        scan.watched = watched;
        // Depth first, in name order.
        for (auto it = scan.subfolders.rbegin(); it != scan.subfolders.rend(); ++it)
            if (!known.contains(it->id))
                pending.push_back(joined(folder, it->name));
        scans.push_back(std::move(scan));
    }
    return scans;
}

bool isInsideFolder(const QString& path, const QString& folder)
{
    if (folder.isEmpty() || !path.startsWith(folder))
        return false;
    if (path.size() == folder.size())
        return true;
    return folder.endsWith(QLatin1Char('/')) || path.at(folder.size()) == QLatin1Char('/');
}

} // namespace mediasearch
