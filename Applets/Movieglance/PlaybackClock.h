#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

// The time a movie plays by, on the decode thread. Tests step a manual clock
// by hand; the program uses the monotonic clock.
class PlaybackClock {
public:
    using Duration = std::chrono::nanoseconds;
    virtual ~PlaybackClock() = default;
    virtual Duration now() const = 0;
    // Sleeps until now() reaches `until` or `wake` is called.
    void sleepUntil(Duration until) { sleepUntil(until, wakeups()); }
    // The same, and returns at once when `wake` was called since `wakeups`
    // gave `seen`: a thread that reckoned its wake-up from what a wake
    // announces misses none that comes before it sleeps.
    virtual void sleepUntil(Duration until, unsigned seen) = 0;
    virtual unsigned wakeups() const = 0;
    virtual void wake() = 0;
};

class SteadyPlaybackClock final : public PlaybackClock {
public:
    Duration now() const override { return std::chrono::steady_clock::now().time_since_epoch(); }
    using PlaybackClock::sleepUntil;
    void sleepUntil(Duration until, unsigned seen) override;
    unsigned wakeups() const override;
    void wake() override;

private:
    mutable std::mutex mMutex;
    std::condition_variable mWoken;
    unsigned mWakeups = 0;
};

class ManualPlaybackClock final : public PlaybackClock {
public:
    Duration now() const override;
    using PlaybackClock::sleepUntil;
    void sleepUntil(Duration until, unsigned seen) override;
    unsigned wakeups() const override;
    void wake() override;
    void advance(Duration by);
    // Whether a thread sleeps until a time the clock has not reached yet: a
    // decode thread doing so has done all that was due.
    bool hasSleeperAhead() const;

private:
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    Duration mNow{0};
    std::multiset<Duration> mSleepers;
    unsigned mWakeups = 0;
};
