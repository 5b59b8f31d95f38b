#include "MediaFolderScan.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

namespace mediasearch {

namespace {

bool isAscii(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Case folding leaves an ASCII letter ASCII, so an ASCII extension can only
// match a folded extension that is ASCII too.
template <typename Text>
bool asciiExtensionIn(const Text& extension, const std::vector<QByteArray>& extensions)
{
    for (const QByteArray& candidate : extensions) {
        if (candidate.size() != static_cast<qsizetype>(extension.size()))
            continue;
        bool same = true;
        for (qsizetype i = 0; same && i < candidate.size(); ++i) {
            const char c = static_cast<char>(extension[static_cast<size_t>(i)]);
            same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == candidate[i];
        }
        if (same)
            return true;
    }
    return false;
}

} // namespace

MediaTypeFilter::MediaTypeFilter(const QStringList& extensions)
{
    for (const QString& extension : extensions) {
        if (extension.isEmpty())
            continue;
        const QString folded = extension.toCaseFolded();
        mExtensions.insert(folded);
        if (isAscii(QStringView(folded)))
            mAsciiExtensions.push_back(folded.toLatin1());
    }
}

bool MediaTypeFilter::acceptsExtension(QStringView extension) const
{
    if (isAscii(extension)) {
        const auto* text = extension.utf16();
        return asciiExtensionIn(std::u16string_view(reinterpret_cast<const char16_t*>(text),
                                                    static_cast<size_t>(extension.size())),
                                mAsciiExtensions);
    }
    return mExtensions.contains(extension.toString().toCaseFolded());
}

bool MediaTypeFilter::addAnMovieWithPath(QStringView path) const
{
    const QStringView fileName = path.sliced(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == fileName.size() - 1)
        return false;
    return acceptsExtension(fileName.sliced(dot + 1));
}

bool MediaTypeFilter::addAnMovieWithName(std::string_view name) const
{
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot == name.size() - 1)
        return false;
    const std::string_view extension = name.substr(dot + 1);
    if (isAscii(extension))
        return asciiExtensionIn(extension, mAsciiExtensions);
    // No byte of a multi-byte character is a dot, so the decoded name has
    // the same extension.
    return addAnMovieWithPath(QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size()))));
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
QString decodedName(std::string_view raw)
{
    const QByteArray bytes = QByteArray::fromRawData(raw.data(), static_cast<qsizetype>(raw.size()));
    if (isAscii(raw))
        return QString::fromLatin1(bytes); // the same in every encoding, both ways
    const QString name = QFile::decodeName(bytes);
    if (QFile::encodeName(name) != bytes)
        return {};
    return name;
}

QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// What an entry is, links followed: from the folder's own listing where it
// says, so that only links and folders cost a lookup.
struct EntryKind {
    bool file = false;
    bool folder = false;
    FolderId id; // a folder's
};

bool kindOf(int dirFd, const dirent& entry, bool wantFile, bool wantFolder, EntryKind& kind)
{
    switch (entry.d_type) {
    case DT_REG:
        kind.file = true;
        return wantFile;
    case DT_DIR:
        if (!wantFolder)
            return false;
        break;
    case DT_LNK:
    case DT_UNKNOWN:
        break;
    default:
        return false; // a device, pipe or socket
    }
    struct stat info {};
    if (::fstatat(dirFd, entry.d_name, &info, 0) != 0)
        return false; // a dangling link or an entry gone meanwhile
    kind.file = S_ISREG(info.st_mode);
    kind.folder = S_ISDIR(info.st_mode);
    kind.id = FolderId{info.st_dev, info.st_ino};
    return (kind.file && wantFile) || (kind.folder && wantFolder);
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

    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    std::vector<FolderScan::Subfolder> subfolders;
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string_view raw(entry->d_name);
        EntryKind kind;
        if (!kindOf(dirFd, *entry, filter.addAnMovieWithName(raw), withSubfolders, kind))
            continue;
        const QString name = decodedName(raw);
        if (name.isEmpty())
            continue;
        if (kind.file)
            scan.files.append(prefix + name);
        else
            subfolders.push_back({name, kind.id});
    }

    // One folder's paths share their start, so these are in name order.
    scan.files.sort();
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
