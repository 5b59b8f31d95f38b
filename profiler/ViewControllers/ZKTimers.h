#pragma once

#include <chrono>
#include <functional>
#include <memory>

// The application controller's repeating timers. They run on the main
// thread's event loop (nested loops of dialogs included); tests give the
// controller a source of their own and move its clock by hand.
class ZKTimer
{
public:
    virtual ~ZKTimer() = default;
    virtual std::chrono::milliseconds interval() const = 0;
    // Stops the timer for good; its action is never called again.
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};

class ZKTimerSource
{
public:
    virtual ~ZKTimerSource() = default;
    // A timer that calls `action` every `interval`, first after one interval.
    virtual std::unique_ptr<ZKTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                                       std::function<void()> action) = 0;
};

// Precise Qt timers on the calling thread's event loop.
std::shared_ptr<ZKTimerSource> makeEventLoopTimerSource();
