#include "FolderWatches.h"

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace mediasearch {

namespace {
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB
                                   | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
}

FolderWatches::FolderWatches(int watchLimit)
    : mFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    , mWatchLimit(watchLimit)
{
}

FolderWatches::~FolderWatches()
{
    close();
}

bool FolderWatches::add(const QString& folder)
{
    std::lock_guard lock(mLock);
    if (mClosed || mFd < 0)
        return false;
    if (mWatchByFolder.contains(folder))
        return true;
    if (mWatchByFolder.size() >= mWatchLimit)
        return false;
    const int watch = ::inotify_add_watch(mFd, QFile::encodeName(folder).constData(), kFolderEvents);
    if (watch < 0)
        return false; // ENOSPC (the per-user limit), EACCES, or gone meanwhile
    if (mFolderByWatch.contains(watch))
        return true; // the same folder under another name: its reports name the first
    mFolderByWatch.insert(watch, folder);
    mWatchByFolder.insert(folder, watch);
    return true;
}

void FolderWatches::remove(const QString& folder)
{
    std::lock_guard lock(mLock);
    const auto it = mWatchByFolder.constFind(folder);
    if (it == mWatchByFolder.cend())
        return;
    const int watch = it.value();
    if (mFd >= 0)
        ::inotify_rm_watch(mFd, watch);
    mFolderByWatch.remove(watch);
    mWatchByFolder.erase(it);
}

QString FolderWatches::folderFor(int watch) const
{
    std::lock_guard lock(mLock);
    return mFolderByWatch.value(watch);
}

void FolderWatches::forget(int watch)
{
    std::lock_guard lock(mLock);
    const QString folder = mFolderByWatch.take(watch);
    if (!folder.isEmpty())
        mWatchByFolder.remove(folder);
}

int FolderWatches::count() const
{
    std::lock_guard lock(mLock);
    return static_cast<int>(mWatchByFolder.size());
}

void FolderWatches::close()
{
    std::lock_guard lock(mLock);
    mClosed = true;
    if (mFd >= 0) {
        // Each watch goes at once. Closing the descriptor makes the kernel
        // wait until it has let go of them, often for tens of milliseconds,
        // so that happens off the caller's thread; a new search started right
        // after would otherwise wait for it.
        for (auto it = mFolderByWatch.cbegin(); it != mFolderByWatch.cend(); ++it)
            ::inotify_rm_watch(mFd, it.key());
        try {
            std::thread([fd = mFd] { ::close(fd); }).detach();
        } catch (const std::system_error&) {
            ::close(mFd); // no thread to be had: wait here
        }
    }
    mFd = -1;
    mFolderByWatch.clear();
    mWatchByFolder.clear();
}

} // namespace mediasearch
