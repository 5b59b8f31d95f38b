#pragma once

#include <cstdint>
#include <functional>

// The millisecond clock every widget reads for its start times and that the
// per-frame update hands to OnUpdate. It is a 32-bit count that wraps around;
// widgets compute elapsed time as an unsigned difference, so a wrap between
// two frames does not disturb them.
//
// The clock source can be replaced (tests step it by hand); the default is the
// system's monotonic clock, so a change of the wall-clock time never makes an
// animation jump.
using WidgetTickSource = std::function<uint32_t()>;

uint32_t GetTickCount();

// Installs a clock source; an empty function restores the monotonic clock.
void SetWidgetTickSource(WidgetTickSource source);

// A hand-stepped clock for tests and tools: installs itself on construction
// and restores the monotonic clock when it goes away.
class ManualWidgetClock {
public:
    explicit ManualWidgetClock(uint32_t start = 1000);
    ~ManualWidgetClock();
    ManualWidgetClock(const ManualWidgetClock&) = delete;
    ManualWidgetClock& operator=(const ManualWidgetClock&) = delete;

    uint32_t now() const { return m_now; }
    void set(uint32_t now) { m_now = now; }
    // Wraps like the real clock.
    void advance(uint32_t milliseconds) { m_now += milliseconds; }

private:
    uint32_t m_now;
};
