/*
 * Two clocks that a thread can sleep on and another thread can cut short. A wake raises a counter
 * under the mutex and then notifies; a sleeper hands in the count it saw earlier and does not wait
 * when it has changed. The steady clock sleeps on real time, the manual one until advance moves
 * its time far enough.
 */
#include "Movieglance/PlaybackClock.h"

void SteadyPlaybackClock::sleepUntil(Duration until, unsigned seen)
{
    std::unique_lock lock(mMutex);
    const auto deadline = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(until));
    mWoken.wait_until(lock, deadline, [&] { return mWakeups != seen; });
}

unsigned SteadyPlaybackClock::wakeups() const
{
    std::lock_guard lock(mMutex);
    return mWakeups;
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

void ManualPlaybackClock::sleepUntil(Duration until, unsigned seen)
{
    std::unique_lock lock(mMutex);
    if (mWakeups != seen)
        return;
    const auto sleeper = mSleepers.insert(until);
    mChanged.wait(lock, [&] { return mNow >= until || mWakeups != seen; });
    mSleepers.erase(sleeper);
}

unsigned ManualPlaybackClock::wakeups() const
{
    std::lock_guard lock(mMutex);
    return mWakeups;
}

bool ManualPlaybackClock::hasSleeperAhead() const
{
    std::lock_guard lock(mMutex);
    // The latest sleeper decides. One due at 40 ms counts while the time is 30 ms, but no longer
    // once it is 40 ms, even if its thread has yet to wake and erase its entry.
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
