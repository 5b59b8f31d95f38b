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
    virtual void sleepUntil(Duration until) = 0;
    virtual void wake() = 0;
};

class SteadyPlaybackClock final : public PlaybackClock {
public:
    Duration now() const override { return std::chrono::steady_clock::now().time_since_epoch(); }
    void sleepUntil(Duration until) override;
    void wake() override;

private:
    std::mutex mMutex;
    std::condition_variable mWoken;
    unsigned mWakeups = 0;
};

class ManualPlaybackClock final : public PlaybackClock {
public:
    Duration now() const override;
    void sleepUntil(Duration until) override;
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
