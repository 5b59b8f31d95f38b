#pragma once

#include "WidgetClock.h"

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

namespace applet {

// A repeating timer of an AppletClock; it stops when this object goes.
class AppletTimer {
public:
    virtual ~AppletTimer() = default;
};

// Wall time, a monotonic count and repeating timers for an applet's
// screens. The system clock runs them on the Qt event loop; tests use
// ManualAppletClock.
class AppletClock {
public:
    virtual ~AppletClock() = default;
    virtual QDateTime now() const = 0;
    // Milliseconds on a clock that only moves forward, from an arbitrary start.
    virtual qint64 elapsedMilliseconds() const = 0;
    // A timer may be stopped (its object destroyed) from its own handler.
    virtual std::unique_ptr<AppletTimer> repeat(int milliseconds, std::function<void()> fire) = 0;

    // The local time and QTimer.
    static AppletClock& system();
};

// A clock a test moves by hand: advance() fires every timer that falls due,
// in the order of their due times (earlier-made first on a tie), with the
// wall time and the widgets' tick clock set to each due time.
class ManualAppletClock : public AppletClock {
public:
    explicit ManualAppletClock(const QDateTime& start);
    ~ManualAppletClock() override;

    QDateTime now() const override { return m_now; }
    qint64 elapsedMilliseconds() const override { return m_elapsed; }
    std::unique_ptr<AppletTimer> repeat(int milliseconds, std::function<void()> fire) override;

    void advance(int milliseconds);
    // The event loop was blocked this long: time moves on in one step, then
    // every timer that fell due meanwhile fires once, late, and runs on a
    // full period from then.
    void stall(int milliseconds);
    // The event loop is still busy: time moves on and the timers that fall
    // due wait; the next advance() or stall() fires each of them once first.
    void busy(int milliseconds);
    // Timers running.
    size_t timerCount() const { return m_timers.size(); }

private:
    struct Entry {
        int period;
        qint64 due; // milliseconds from the start
        uint64_t order;
        std::function<void()> fire;
    };
    class Timer;
    void forget(Entry* entry);
    void fireLateTimers();

    QDateTime m_start;
    QDateTime m_now;
    qint64 m_elapsed = 0;
    uint64_t m_made = 0;
    std::list<Entry> m_timers;
    ManualWidgetClock m_ticks;
};

} // namespace applet
