#pragma once

#include "MediaFolderScan.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class LCDMVThreadPool;
class QSocketNotifier;

// The applet that owns a search: the file types it shows and where the list
// goes (Movieglance's `updateMovieDataSource:`, Photoglance's
// `updatePictureDataSource:`).
struct MediaSearchClient {
    QStringList fileTypes; // extensions, compared without case
    // Gets the whole current list on the main thread after the first crawl
    // and after every change; the list is the caller's to copy.
    std::function<void(const QStringList& paths)> updateDataSource;
};

// Finds the media files under a folder and keeps the client's list current.
// A search crawls the folder as a task on the search pool, watching every
// folder before reading it; afterwards each change the kernel reports makes
// the pool reread that one folder, and the difference goes into the list.
// Folders the kernel will not watch (its per-user limit) are reread on a
// timer instead, and so is everything after the kernel drops reports.
// Lives on the main thread; every call comes from there.
class LCDMVSearchThread : public QObject {
    Q_OBJECT

public:
    explicit LCDMVSearchThread(MediaSearchClient client, QObject* parent = nullptr);
    ~LCDMVSearchThread() override;

    // Starts a search of these folders, replacing the current one at once:
    // its crawl is told to stop, its watches go, and nothing it found reaches
    // the client any more. Returns without waiting.
    void performSearch(const QStringList& folders, bool recursively);

    // Stops the current search without starting another: its crawl is told
    // to stop, its watches go, and the list stays as last handed over.
    void setShouldAbortSearch(bool abort);

    bool isSearchInProgress() const { return mIsSearchInProgress; }
    bool recursiveSearch() const { return mRecursiveSearch; }
    // The folders of the current search, cleaned.
    const QStringList& searchPaths() const { return mSearchPaths; }
    // The list as last handed over.
    const QStringList& paths() const { return mPathArray; }

    // Settings for the search that starts next.
    void setWatchLimit(int watches) { mWatchLimit = watches; }
    void setRescanInterval(std::chrono::milliseconds interval);
    // Runs on the worker before each folder is read.
    void setFolderScanHook(std::function<void(const QString& folder)> hook) { mFolderScanHook = std::move(hook); }

    int watchedFolderCount() const;

    // The steps that change the list (main thread). Adding and removing
    // leave the hand-over to their caller and say whether the list changed;
    // a reread folder's difference and the end of the first crawl hand over.
    bool addMoviePaths(const QStringList& paths);
    bool removeMoviePaths(const QStringList& paths);
    void updateMoviePaths(const mediasearch::FolderScan& scan);
    void searchEnded();

private:
    struct Search;
    struct FolderRecord {
        mediasearch::FolderId id;
        bool watched = false;
        bool rescanQueued = false;
        bool changedWhileQueued = false;
        QStringList files; // as the folder's scan lists them: in code-unit order
        std::map<QString, mediasearch::FolderId> subfolders;
    };

    void stopWatching();
    // Crawls one of the searched folders.
    void searchMoviesFromPath(const QString& root);
    void crawlFinished(const std::shared_ptr<Search>& search, const QString& root,
                       std::vector<mediasearch::FolderScan> scans, bool initial);
    bool addFolder(const mediasearch::FolderScan& scan);
    void queueRescan(const QString& folder);
    void rescanFinished(const std::shared_ptr<Search>& search, mediasearch::FolderScan scan);
    bool dropFolderTree(const QString& folder);
    void readFolderReports();
    void rescanUnwatchedFolders();
    void rescanAll();
    void updateRescanTimer();
    void handOver();

    MediaSearchClient mClient;
    std::unique_ptr<LCDMVThreadPool> mPool;
    std::shared_ptr<Search> mSearch;
    QSocketNotifier* mReports = nullptr;
    QTimer mRescanTimer;

    int mWatchLimit;
    std::function<void(const QString&)> mFolderScanHook;

    bool mRecursiveSearch = false;
    bool mIsSearchInProgress = false;
    int mCrawlsRunning = 0;
    QStringList mSearchPaths;
    QStringList mPathArray;
    QSet<QString> mPathSet;
    std::map<QString, FolderRecord> mFolders;
    QSet<mediasearch::FolderId> mKnownIds;
    QSet<QString> mChangedBeforeKnown;
    // Searched folders that do not exist: looked for on the rescan timer.
    QSet<QString> mMissingRoots;
};
