#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string_view>
#include <vector>

// Reading media folders from disk: the part of the search that runs on the
// pool's worker. Nothing here touches the search's list of paths; the
// results go to the main thread, which owns it.

namespace mediasearch {

// A folder as the file system knows it, so that a folder reached twice (a
// symbolic link back into the tree) is read once.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderId&) const = default;
};

inline size_t qHash(const FolderId& id, size_t seed = 0)
{
    return ::qHash(static_cast<quint64>(id.inode), seed) ^ ::qHash(static_cast<quint64>(id.device), seed);
}

// Which file names a client takes: by extension, without regard to case.
class MediaTypeFilter {
public:
    explicit MediaTypeFilter(const QStringList& extensions);
    // Whether a file of this name or path is one of the client's types.
    bool addAnMovieWithPath(QStringView path) const;
    // The same for a name as the file system holds it, so that a crawl
    // decodes only the names it keeps.
    bool addAnMovieWithName(std::string_view name) const;

private:
    bool acceptsExtension(QStringView extension) const;

    QSet<QString> mExtensions; // case-folded
    // The case-folded extensions that are plain ASCII: most names are
    // looked up among these without building a string.
    std::vector<QByteArray> mAsciiExtensions;
};

// One folder's direct entries.
struct FolderScan {
    struct Subfolder {
        QString name;
        FolderId id;
    };

    QString folder;                    // full path, as the search reached it
    FolderId id;
    bool exists = false;               // a folder (after links) was found there
    bool readable = false;             // its entries could be read
    bool watched = false;              // changes in it are reported by the kernel
    QStringList files;                 // accepted regular files, full paths, in code-unit order
    std::vector<Subfolder> subfolders; // only when subfolders are searched
};

// The folder's identity, or false when the path is no folder (after links).
bool folderIdOf(const QString& folder, FolderId& id);

// Reads one folder: accepted regular files (links followed) and, when
// asked, the subfolders. Hidden entries and names that the file-name
// encoding cannot represent are skipped.
FolderScan directoryContentsFromPath(const QString& folder, const MediaTypeFilter& filter, bool withSubfolders);

// Shared by a search's tasks: whether the search was given up, and the
// hooks that place and watch a folder before it is read.
struct CrawlContext {
    const MediaTypeFilter* filter = nullptr;
    bool recursive = false;
    const std::atomic<bool>* aborted = nullptr;
    // Starts watching a folder; true when the kernel will report its changes.
    std::function<bool(const QString& folder)> watch;
    // Runs before each folder is read (tests hold a crawl there).
    std::function<void(const QString& folder)> beforeScan;
};

// Reads a folder and, when the search is recursive, every folder below it
// that is not already known. Each folder is watched before it is read, so
// that nothing added meanwhile goes unseen. Ends early, with what it has,
// once the search is aborted.
std::vector<FolderScan> crawl(const QString& root, const CrawlContext& context, QSet<FolderId> known);

// Whether `path` lies inside `folder` (whole path components compared).
bool isInsideFolder(const QString& path, const QString& folder);

} // namespace mediasearch
