/*
 * Keeps a list of media file paths up to date for a set of searched folders. A first crawl of each
 * folder runs on the pool and is handed over as one list; after that, inotify reports and a timer
 * lead to rescans of single folders, whose differences change the list. Tasks on the pool only
 * read the disk and add watches. Their results come back as queued calls, so the folder records,
 * known ids and path list are touched on this object's thread alone. Each task carries the Search
 * it was started for, and results of a replaced one are dropped.
 */
#include "LCDMVSearchThread.h"

#include "FolderWatches.h"
#include "LCDMVThreadPool.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>

using namespace mediasearch;

namespace {

// Enough watches for a large media library; the kernel's per-user limit may
// refuse some earlier, and those folders are reread on the timer.
constexpr int kDefaultWatchLimit = 8192;
constexpr std::chrono::milliseconds kDefaultRescanInterval{30000};

// Above this many paths to remove at once, one pass over the list beats a
// search per path.
constexpr qsizetype kRemoveOneByOne = 8;

// Lets a lambda travel through the pool, which takes task objects.
class FunctionTask : public LCDMVThreadTask {
public:
    explicit FunctionTask(std::function<void()> work)
        : mWork(std::move(work))
    {
    }
    void execute() override { mWork(); }

private:
    std::function<void()> mWork;
};

QString parentFolder(const QString& folder)
{
    // "/a/b" gives "/a"; for "/a" the slash is at 0 and the root itself is the answer.
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? folder.left(slash) : QStringLiteral("/");
}

QString childFolder(const QString& folder, const QString& name)
{
    // The root already ends in a slash, and "//name" would not match the paths used as keys
    // elsewhere.
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

// One search: what its tasks share with the main thread. A replaced search
// is aborted, and whatever its tasks still report is dropped.
struct LCDMVSearchThread::Search {
    Search(const QStringList& fileTypes, bool recursive, int watchLimit, std::function<void(const QString&)> hook)
        : filter(fileTypes)
        , recursive(recursive)
        , watches(watchLimit)
        , folderScanHook(std::move(hook))
    {
    }

    // Set on the main thread and read by the tasks, hence atomic.
    std::atomic<bool> aborted{false};
    // Never changes after construction, so the tasks and the main thread read it without a lock.
    const MediaTypeFilter filter;
    const bool recursive;
    FolderWatches watches;
    const std::function<void(const QString&)> folderScanHook;
};

LCDMVSearchThread::LCDMVSearchThread(MediaSearchClient client, QObject* parent)
    : QObject(parent)
    , mClient(std::move(client))
    , mPool(std::make_unique<LCDMVThreadPool>(1))
    , mWatchLimit(kDefaultWatchLimit)
{
    mRescanTimer.setInterval(kDefaultRescanInterval);
    connect(&mRescanTimer, &QTimer::timeout, this, &LCDMVSearchThread::rescanUnwatchedFolders);
}

LCDMVSearchThread::~LCDMVSearchThread()
{
    // The abort flag is up before the pool is stopped, so a rescan that still starts returns at
    // once.
    stopWatching();
    mPool->stopPool();
    mPool->clearAllTasks();
}

void LCDMVSearchThread::setRescanInterval(std::chrono::milliseconds interval)
{
    mRescanTimer.setInterval(interval);
}

int LCDMVSearchThread::watchedFolderCount() const
{
    return mSearch ? mSearch->watches.count() : 0;
}

// Leaves mSearch in place; a caller that goes on replaces or resets it, which is what makes late
// results recognisable.
void LCDMVSearchThread::stopWatching()
{
    if (!mSearch)
        return;
    mSearch->aborted.store(true);
    // The notifier has to go before its descriptor is closed, as the number may soon belong to
    // another file.
    delete mReports;
    mReports = nullptr;
    mSearch->watches.close();
}

// Passing false does nothing. The paths found so far stay in the list; the next performSearch
// clears them.
void LCDMVSearchThread::setShouldAbortSearch(bool abort)
{
    if (!abort || !mSearch)
        return;
    stopWatching();
    mPool->clearAllTasks();
    mRescanTimer.stop();
    // Nothing the stopped search still finds reaches the client.
    mSearch.reset();
    mFolders.clear();
    mKnownIds.clear();
    mChangedBeforeKnown.clear();
    mMissingRoots.clear();
    mCrawlsRunning = 0;
    mIsSearchInProgress = false;
}

void LCDMVSearchThread::performSearch(const QStringList& folders, bool recursively)
{
    stopWatching();
    mPool->clearAllTasks();
    mRescanTimer.stop();

    mSearch = std::make_shared<Search>(mClient.fileTypes, recursively, mWatchLimit, mFolderScanHook);
    mRecursiveSearch = recursively;
    mSearchPaths.clear();
    mPathArray = QStringList();
    mPathSet.clear();
    mFolders.clear();
    mKnownIds.clear();
    mChangedBeforeKnown.clear();
    mMissingRoots.clear();
    // Crawls of the old search never report to this count, so it starts again from zero.
    mCrawlsRunning = 0;
    mIsSearchInProgress = true;

    // Without a descriptor no folder gets a watch, and the timer takes care of all of them.
    if (mSearch->watches.fd() >= 0) {
        mReports = new QSocketNotifier(mSearch->watches.fd(), QSocketNotifier::Read, this);
        connect(mReports, &QSocketNotifier::activated, this, &LCDMVSearchThread::readFolderReports);
    }

    for (const QString& folder : folders)
        if (!folder.isEmpty())
            mSearchPaths.append(QDir::cleanPath(folder));
    // After cleaning, "/m/" and "/m" are the same text, so that folder is crawled once.
    mSearchPaths.removeDuplicates();
    for (const QString& folder : mSearchPaths)
        searchMoviesFromPath(folder);
    // Nothing was there to search: the client still gets its empty list, and the search does not
    // stay in progress.
    if (mCrawlsRunning == 0)
        searchEnded();
}

void LCDMVSearchThread::searchMoviesFromPath(const QString& root)
{
    ++mCrawlsRunning;
    std::shared_ptr<Search> search = mSearch;
    // The task gets a copy, because the main thread goes on changing the set. Two crawls may
    // therefore both bring the same folder; addFolder refuses the second.
    QSet<FolderId> known = mKnownIds;
    // Remembered now, since the first search may be over by the time this crawl reports.
    const bool initial = mIsSearchInProgress;
    mPool->addATask(std::make_shared<FunctionTask>([this, search, root, known, initial] {
        CrawlContext context;
        context.filter = &search->filter;
        context.recursive = search->recursive;
        context.aborted = &search->aborted;
        context.watch = [&search](const QString& folder) { return search->watches.add(folder); };
        context.beforeScan = search->folderScanHook;
        // Held by pointer so that the queued call can move the scans out instead of copying them.
        auto scans = std::make_shared<std::vector<FolderScan>>(crawl(root, context, known));
        if (search->aborted.load())
            return;
        QMetaObject::invokeMethod(
            this, [this, search, root, scans, initial] { crawlFinished(search, root, std::move(*scans), initial); },
            Qt::QueuedConnection);
    }));
}

void LCDMVSearchThread::crawlFinished(const std::shared_ptr<Search>& search, const QString& root,
                                      std::vector<FolderScan> scans, bool initial)
{
    // A queued call can outlive its search. It must not lower the count of crawls that belong to
    // the new one.
    if (search != mSearch)
        return;
    --mCrawlsRunning;
    bool added = false;
    for (const FolderScan& scan : scans) {
        // addFolder stands first, so that it runs for each scan even when added is already true.
        added = addFolder(scan) || added;
        // A searched folder that is not there (yet) is looked for on the timer.
        if (!scan.exists && scan.folder == root && mSearchPaths.contains(root))
            mMissingRoots.insert(root);
    }

    // Changes reported while the crawl ran, in folders it had watched but
    // not yet handed over.
    for (auto it = mChangedBeforeKnown.begin(); it != mChangedBeforeKnown.end();) {
        if (mFolders.count(*it)) {
            queueRescan(*it);
            it = mChangedBeforeKnown.erase(it);
        } else {
            ++it;
        }
    }
    updateRescanTimer();

    // During the first search the client hears nothing until the last crawl is in; a later crawl
    // is handed over by itself, if it brought new files.
    if (mIsSearchInProgress) {
        if (initial && mCrawlsRunning == 0)
            searchEnded();
    } else if (added) {
        handOver();
    }
}

// Enters a crawled folder into the records. The id check refuses one already known under another
// path, whose files would otherwise be listed twice. The result tells whether the path list grew,
// so a new folder without media files gives false.
bool LCDMVSearchThread::addFolder(const FolderScan& scan)
{
    if (!scan.exists || mFolders.count(scan.folder) || mKnownIds.contains(scan.id))
        return false;
    FolderRecord record;
    record.id = scan.id;
    record.watched = scan.watched;
    record.files = scan.files;
    for (const auto& subfolder : scan.subfolders)
        record.subfolders.emplace(subfolder.name, subfolder.id);
    mFolders.emplace(scan.folder, std::move(record));
    mKnownIds.insert(scan.id);
    return addMoviePaths(scan.files);
}

// mPathArray keeps the order for the client and mPathSet answers whether a path is known. Both
// must hold the same paths, so they change together here and in removeMoviePaths.
bool LCDMVSearchThread::addMoviePaths(const QStringList& paths)
{
    if (!mSearch)
        return false;
    const MediaTypeFilter& filter = mSearch->filter;
    mPathSet.reserve(mPathSet.size() + paths.size());
    const qsizetype before = mPathArray.size();
    for (const QString& path : paths) {
        if (!filter.addAnMovieWithPath(path))
            continue;
        // The set's size tells whether the path was new, which saves a separate lookup before
        // inserting.
        const qsizetype known = mPathSet.size();
        mPathSet.insert(path);
        if (mPathSet.size() != known)
            mPathArray.append(path);
    }
    return mPathArray.size() != before;
}

bool LCDMVSearchThread::removeMoviePaths(const QStringList& paths)
{
    // Only paths that were in the set count, so a result of true means the list really became
    // shorter.
    QSet<QString> gone;
    for (const QString& path : paths)
        if (mPathSet.remove(path))
            gone.insert(path);
    if (gone.isEmpty())
        return false;
    if (gone.size() <= kRemoveOneByOne) {
        // One removal per path is enough, because the set lets no path in twice.
        for (const QString& path : std::as_const(gone))
            mPathArray.removeOne(path);
    } else {
        mPathArray.removeIf([&gone](const QString& path) { return gone.contains(path); });
    }
    return true;
}

// Applies the fresh reading of one known folder. If the folder is gone or has another id, its tree
// is dropped; otherwise the old and new contents are compared, and subfolders that appeared are
// crawled.
void LCDMVSearchThread::updateMoviePaths(const FolderScan& scan)
{
    bool changed = false;
    auto it = mFolders.find(scan.folder);
    if (it == mFolders.end())
        return;
    if (!scan.exists || !(it->second.id == scan.id)) {
        // The folder went, or another took its place.
        changed = dropFolderTree(scan.folder);
        // What now stands at this path is a different folder, so it is crawled from scratch. A
        // missing one is looked for later only if it was itself searched; a subfolder comes back
        // through its parent's rescan.
        if (scan.exists && !mKnownIds.contains(scan.id))
            searchMoviesFromPath(scan.folder);
        else if (!scan.exists && mSearchPaths.contains(scan.folder))
            mMissingRoots.insert(scan.folder);
    } else {
        FolderRecord& record = it->second;
        record.watched = scan.watched;
        // A folder that exists but could not be read says nothing about its files, so the earlier
        // ones are kept.
        if (scan.readable) {
            // Both lists are in the same order: one pass finds the difference.
            QStringList removed;
            // With a, b, d before and a, c, d now, this yields b as removed, and the call below
            // yields c as added.
            std::set_difference(record.files.cbegin(), record.files.cend(), scan.files.cbegin(), scan.files.cend(),
                                std::back_inserter(removed));
            QStringList added;
            std::set_difference(scan.files.cbegin(), scan.files.cend(), record.files.cbegin(), record.files.cend(),
                                std::back_inserter(added));
            record.files = scan.files;
            // The call stands before the "or", since it must run whatever changed already holds.
            changed = removeMoviePaths(removed) || changed;
            changed = addMoviePaths(added) || changed;

            if (mRecursiveSearch) {
                std::map<QString, FolderId> current;
                for (const auto& subfolder : scan.subfolders)
                    current.emplace(subfolder.name, subfolder.id);
                const std::map<QString, FolderId> previous = std::move(record.subfolders);
                record.subfolders = current;
                // Old subfolders are dropped before the ids are copied below. After a rename from
                // x to y the id is the same; dropping x frees it, and y is then crawled instead of
                // being taken for known.
                for (const auto& [name, id] : previous) {
                    const auto now = current.find(name);
                    if (now == current.end() || !(now->second == id))
                        dropFolderTree(childFolder(scan.folder, name));
                }
                const QSet<FolderId> known = mKnownIds;
                for (const auto& [name, id] : current) {
                    const auto was = previous.find(name);
                    if ((was == previous.end() || !(was->second == id)) && !known.contains(id))
                        searchMoviesFromPath(childFolder(scan.folder, name));
                }
            }
        }
    }
    updateRescanTimer();
    // While the first search runs, searchEnded hands over the result.
    if (changed && !mIsSearchInProgress)
        handOver();
}

bool LCDMVSearchThread::dropFolderTree(const QString& folder)
{
    QStringList gone;
    // The records are sorted by path, so everything that begins with this text lies together. That
    // includes neighbours: for "/m/a" the range also holds "/m/a b", which even sorts before
    // "/m/a/c", so such entries are skipped rather than ending the loop.
    for (auto it = mFolders.lower_bound(folder); it != mFolders.end() && it->first.startsWith(folder);) {
        if (!isInsideFolder(it->first, folder)) {
            ++it;
            continue;
        }
        gone.append(it->second.files);
        // Reports still waiting for this watch then find no folder name and are ignored.
        mSearch->watches.remove(it->first);
        // Frees the id, so that the same folder can be entered again under a new path.
        mKnownIds.remove(it->second.id);
        it = mFolders.erase(it);
    }
    return removeMoviePaths(gone);
}

// Keeps at most one rescan per folder on its way. If 50 more reports come in meanwhile, they set
// one flag, and rescanFinished starts a single further reading for all of them.
void LCDMVSearchThread::queueRescan(const QString& folder)
{
    const auto it = mFolders.find(folder);
    if (it == mFolders.end()) {
        // A crawl may already watch a folder whose record is not here yet; crawlFinished comes
        // back to it.
        if (mCrawlsRunning > 0)
            mChangedBeforeKnown.insert(folder);
        return;
    }
    FolderRecord& record = it->second;
    if (record.rescanQueued) {
        // The queued task may have read the folder before this change, so its result cannot be
        // trusted to contain it.
        record.changedWhileQueued = true;
        return;
    }
    record.rescanQueued = true;
    std::shared_ptr<Search> search = mSearch;
    // The task works on copies of the name and the watched state, as the records belong to the
    // main thread.
    mPool->addATask(std::make_shared<FunctionTask>([this, search, folder, watched = record.watched] {
        if (search->aborted.load())
            return;
        // Watch first, so that nothing added while the folder is read goes unseen.
        const bool nowWatched = watched || search->watches.add(folder);
        auto scan = std::make_shared<FolderScan>(directoryContentsFromPath(folder, search->filter, search->recursive));
        // A watch on a folder that has gone meanwhile is of no use.
        scan->watched = nowWatched && scan->exists;
        QMetaObject::invokeMethod(
            this, [this, search, scan] { rescanFinished(search, std::move(*scan)); }, Qt::QueuedConnection);
    }));
}

void LCDMVSearchThread::rescanFinished(const std::shared_ptr<Search>& search, FolderScan scan)
{
    if (search != mSearch)
        return;
    const auto it = mFolders.find(scan.folder);
    if (it == mFolders.end())
        return;
    // Both flags are settled before the update, which may erase this record and leave the iterator
    // dangling.
    it->second.rescanQueued = false;
    const bool again = it->second.changedWhileQueued;
    it->second.changedWhileQueued = false;
    const QString folder = scan.folder;
    updateMoviePaths(scan);
    // Looks the folder up again, so one that was just dropped does no harm.
    if (again)
        queueRescan(folder);
}

void LCDMVSearchThread::readFolderReports()
{
    if (!mSearch)
        return;
    FolderWatches& watches = mSearch->watches;
    // Events are read in place from these bytes, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[64 * 1024];
    // Copying many files into a folder brings many reports; the set makes one rescan of them.
    QSet<QString> changed;
    bool overflow = false;
    for (;;) {
        const ssize_t length = ::read(watches.fd(), buffer, sizeof buffer);
        if (length <= 0)
            break; // EAGAIN: all read
        for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // A name of event->len bytes follows the fixed part, so the events differ in length.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // The kernel had to throw reports away and cannot say for which folders, so all of
            // them are reread.
            if (event->mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            const QString folder = watches.folderFor(event->wd);
            if (folder.isEmpty())
                continue;
            if (event->mask & IN_IGNORED) {
                watches.forget(event->wd);
                // Marked as unwatched, the folder gets a new watch from its next rescan, if it is
                // still there.
                if (const auto it = mFolders.find(folder); it != mFolders.end())
                    it->second.watched = false;
                changed.insert(folder);
                continue;
            }
            // The parent's list of subfolders has changed as well. The folder itself is reread
            // too, because a searched folder's parent is usually not among the records.
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                changed.insert(parentFolder(folder));
            changed.insert(folder);
        }
    }
    if (overflow)
        rescanAll();
    for (const QString& folder : changed)
        queueRescan(folder);
}

// Each rescan queued here also tries again for a watch, so a folder refused by a limit can leave
// the timer once others have gone.
void LCDMVSearchThread::rescanUnwatchedFolders()
{
    // queueRescan changes records but neither adds nor removes any, which keeps this loop valid.
    for (const auto& [folder, record] : mFolders)
        if (!record.watched)
            queueRescan(folder);
    // A searched folder made (again) since is crawled as at the start; if it
    // goes again before its crawl reads it, the crawl puts it back here.
    for (auto it = mMissingRoots.begin(); it != mMissingRoots.end();) {
        if (QFileInfo(*it).isDir()) {
            searchMoviesFromPath(*it);
            it = mMissingRoots.erase(it);
        } else {
            ++it;
        }
    }
}

void LCDMVSearchThread::rescanAll()
{
    for (const auto& [folder, record] : mFolders)
        queueRescan(folder);
}

void LCDMVSearchThread::updateRescanTimer()
{
    bool anyUnwatched = !mMissingRoots.isEmpty();
    for (const auto& [folder, record] : mFolders)
        anyUnwatched = anyUnwatched || !record.watched;
    // Starting an active timer would begin its interval anew, and with frequent rescans it might
    // then never fire.
    if (anyUnwatched && !mRescanTimer.isActive())
        mRescanTimer.start();
    else if (!anyUnwatched)
        mRescanTimer.stop();
}

void LCDMVSearchThread::searchEnded()
{
    mIsSearchInProgress = false;
    if (!mRecursiveSearch) {
        // Only the folders' own files: drop what a change in a subfolder let in.
        mPathArray.removeIf([this](const QString& path) {
            // For a searched "/m", "/m/a.avi" stays and "/m/x/b.avi" goes.
            const bool direct = mSearchPaths.contains(parentFolder(path));
            // The set has to lose the path too, or adding it later would be refused as already
            // known.
            if (!direct)
                mPathSet.remove(path);
            return !direct;
        });
    }
    handOver();
}

void LCDMVSearchThread::handOver()
{
    // The client gets the whole list each time, not the difference.
    if (mClient.updateDataSource)
        mClient.updateDataSource(mPathArray);
}
