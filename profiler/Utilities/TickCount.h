#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

// Milliseconds since the first call in this process (which returns 0), on the
// monotonic clock. Saturates at 4294967295 instead of wrapping.
uint32_t TickCount();

// The moment on the monotonic clock at which TickCount reaches tick, so that
// work planned in ticks can wait for an absolute time instead of a rounded
// delay.
std::chrono::steady_clock::time_point TickCountTime(uint32_t tick);

// The tick between two readings of the monotonic clock: 0 when now lies
// before first, saturating at 4294967295.
uint32_t TickCountBetween(std::chrono::steady_clock::time_point first,
                          std::chrono::steady_clock::time_point now);

// The deadline ms milliseconds from now on the monotonic clock (CLOCK_MONOTONIC),
// for waits on condition variables that use that clock. Negative durations
// count as 0.
timespec TimeSpecForDurationInMS(int ms);

// The deadline ms milliseconds after the given time, nanoseconds kept below
// one second.
timespec TimeSpecAfter(const timespec& now, int ms);
