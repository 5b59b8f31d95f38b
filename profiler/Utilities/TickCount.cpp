/*
 * Turns the monotonic clock into 32-bit millisecond ticks counted from one origin per process, and
 * builds timespec deadlines for timed waits. TickCount and TickCountTime share that origin, so
 * that a tick converts back to the moment it stands for.
 */
#include "Utilities/TickCount.h"

#include <limits>

uint32_t TickCountBetween(std::chrono::steady_clock::time_point first,
                          std::chrono::steady_clock::time_point now)
{
    if (now <= first)
        return 0;
    // Truncates: 1.9 ms counts as 1.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - first).count();
    constexpr auto maximum = std::numeric_limits<uint32_t>::max();
    if (elapsed >= static_cast<long long>(maximum))
        return maximum;
    return static_cast<uint32_t>(elapsed);
}

namespace {

std::chrono::steady_clock::time_point TickCountOrigin()
{
    // The first caller fixes the origin; a static local is initialised once
    // even when threads race for it.
    static const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    return origin;
}

} // namespace

uint32_t TickCount()
{
    // The origin is taken before the clock is read, so that the first call sees no time before it.
    const auto origin = TickCountOrigin();
    return TickCountBetween(origin, std::chrono::steady_clock::now());
}

std::chrono::steady_clock::time_point TickCountTime(uint32_t tick)
{
    return TickCountOrigin() + std::chrono::milliseconds(tick);
}

timespec TimeSpecAfter(const timespec& now, int ms)
{
    if (ms < 0)
        ms = 0;
    constexpr long kNanosecondsPerSecond = 1000000000L;
    timespec deadline{};
    // With 900000000 ns and 1250 ms the sum is 1150000000: one second from ms, one carried, and
    // 150000000 ns left.
    const long long nanoseconds = static_cast<long long>(now.tv_nsec) +
                                  static_cast<long long>(ms % 1000) * 1000000LL;
    deadline.tv_sec = now.tv_sec + ms / 1000 + static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
    deadline.tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
    return deadline;
}

timespec TimeSpecForDurationInMS(int ms)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return TimeSpecAfter(now, ms);
}
