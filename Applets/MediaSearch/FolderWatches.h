#pragma once

#include <QHash>
#include <QString>

#include <mutex>

namespace mediasearch {

// The kernel's change reports (inotify) for the folders of one search. Used
// from the crawl's worker (adding watches) and from the main thread (reading
// reports, dropping watches); every call takes the lock. A watch refused by
// the limit (ours or the kernel's per-user one) leaves that folder to the
// timed rescans.
class FolderWatches {
public:
    explicit FolderWatches(int watchLimit);
    ~FolderWatches();
    FolderWatches(const FolderWatches&) = delete;
    FolderWatches& operator=(const FolderWatches&) = delete;

    // The descriptor to read reports from; -1 when the kernel gave none.
    int fd() const { return mFd; }

    // True when the folder's changes will be reported.
    bool add(const QString& folder);
    void remove(const QString& folder);
    // The folder a report is about; empty for a watch already dropped.
    QString folderFor(int watch) const;
    // A watch the kernel ended (the folder went).
    void forget(int watch);
    int count() const;
    // Drops every watch and refuses new ones; the search is over.
    void close();

private:
    mutable std::mutex mLock;
    int mFd = -1;
    int mWatchLimit;
    bool mClosed = false;
    QHash<int, QString> mFolderByWatch;
    QHash<QString, int> mWatchByFolder;
};

} // namespace mediasearch
