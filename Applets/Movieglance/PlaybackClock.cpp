#include "Movieglance/PlaybackClock.h"

void SteadyPlaybackClock::sleepUntil(Duration until)
{
    std::unique_lock lock(mMutex);
    const unsigned wakeups = mWakeups;
    const auto deadline = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(until));
    mWoken.wait_until(lock, deadline, [&] { return mWakeups != wakeups; });
}

void SteadyPlaybackClock::wake()
{
    {
        std::lock_guard lock(mMutex);
        ++mWakeups;
    }
    mWoken.notify_all();
}

PlaybackClock::Duration ManualPlaybackClock::now() const
{
    std::lock_guard lock(mMutex);
    return mNow;
}

void ManualPlaybackClock::sleepUntil(Duration until)
{
    std::unique_lock lock(mMutex);
    const unsigned wakeups = mWakeups;
    const auto sleeper = mSleepers.insert(until);
    mChanged.wait(lock, [&] { return mNow >= until || mWakeups != wakeups; });
    mSleepers.erase(sleeper);
}

bool ManualPlaybackClock::hasSleeperAhead() const
{
    std::lock_guard lock(mMutex);
    return !mSleepers.empty() && *mSleepers.rbegin() > mNow;
}

void ManualPlaybackClock::wake()
{
    {
        std::lock_guard lock(mMutex);
        ++mWakeups;
    }
    mChanged.notify_all();
}

void ManualPlaybackClock::advance(Duration by)
{
    {
        std::lock_guard lock(mMutex);
        mNow += by;
    }
    mChanged.notify_all();
}
