/*
 * Checks the millisecond counter and the deadline arithmetic built on the monotonic clock. The
 * conversions are tested with fixed times in tables, which gives exact results, and the functions
 * that read the clock are tested with short sleeps and loose upper bounds. Ticks and clock times
 * must convert both ways without losing a tick.
 */
#include "Utilities/TickCount.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(TickCountDeathTest, FirstCallOfTheProcessIsZero)
{
    // A death test runs in a fresh process, where this is the first call.
    EXPECT_EXIT(std::exit(TickCount() == 0 ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(TickCount, CountsMillisecondsBetweenReadingsAndSaturates)
{
    const Clock::time_point first{std::chrono::hours(5)};
    struct Case {
        Clock::duration after;
        uint32_t expected;
    };
    // Parts of a millisecond are cut off, so 999 us is 0, and a reading before the first counts as
    // 0. 4294967295 is the largest 32-bit value; later readings stay there instead of starting
    // again at 0.
    const Case cases[] = {
        {0ms, 0},
        {999us, 0},
        {1500ms, 1500},
        {-20ms, 0},
        {std::chrono::milliseconds(4294967294LL), 4294967294u},
        {std::chrono::milliseconds(4294967295LL), 4294967295u},
        {std::chrono::milliseconds(4294967296LL), 4294967295u},
        {std::chrono::hours(24 * 365 * 20), 4294967295u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TickCountBetween(first, first + c.after), c.expected)
            << std::chrono::duration_cast<std::chrono::microseconds>(c.after).count() << " us";
}

TEST(TickCount, FollowsTheMonotonicClock)
{
    const uint32_t before = TickCount();
    std::this_thread::sleep_for(120ms);
    const uint32_t elapsed = TickCount() - before;
    EXPECT_GE(elapsed, 115u);
    EXPECT_LT(elapsed, 5000u);
}

TEST(TickCount, ReachesATickAtThatTicksTime)
{
    // Waking at a tick's time must never read as the tick before: the
    // playback thread relies on it to find the step it woke for due.
    for (uint32_t ahead : {0u, 1u, 7u, 30u}) {
        const uint32_t tick = TickCount() + ahead;
        const Clock::time_point at = TickCountTime(tick);
        std::this_thread::sleep_until(at);
        EXPECT_GE(TickCount(), tick) << ahead;
        // Counting from the time of tick 0 to the time of a tick must give that very tick back,
        // with no rounding down.
        EXPECT_EQ(TickCountBetween(TickCountTime(0), at), tick) << ahead;
    }
}

TEST(TimeSpecForDuration, AddsTheDurationKeepingNanosecondsBelowASecond)
{
    struct Case {
        timespec now;
        int ms;
        timespec expected;
    };
    // Nanoseconds that reach a full second carry over: 100.7 s plus 2500 ms is 103.2 s, and plus
    // 300 ms is exactly 101 s with 0 ns. A negative duration leaves the time as it is. The last
    // row adds 2147483647 ms, which is 2147483 s and 647 ms.
    const Case cases[] = {
        {{100, 700000000}, 2500, {103, 200000000}},
        {{100, 700000000}, 0, {100, 700000000}},
        {{100, 700000000}, 300, {101, 0}},
        {{100, 999999999}, 1, {101, 999999}},
        {{100, 0}, 999, {100, 999000000}},
        {{100, 500}, -40, {100, 500}},
        {{5, 0}, 0x7FFFFFFF, {5 + 2147483, 647000000}},
    };
    for (const Case& c : cases) {
        const timespec deadline = TimeSpecAfter(c.now, c.ms);
        EXPECT_EQ(deadline.tv_sec, c.expected.tv_sec) << c.ms;
        EXPECT_EQ(deadline.tv_nsec, c.expected.tv_nsec) << c.ms;
    }
}

TEST(TimeSpecForDuration, LiesAheadOnTheMonotonicClock)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec deadline = TimeSpecForDurationInMS(2000);
    const double ahead = double(deadline.tv_sec - now.tv_sec) + double(deadline.tv_nsec - now.tv_nsec) / 1e9;
    // The deadline is taken after now was read, so it lies at least 2 s ahead; the margin below
    // that covers rounding in the doubles.
    EXPECT_GE(ahead, 1.99);
    EXPECT_LT(ahead, 3.0);
}
