/*
 * Gives applets their wall time, monotonic count and repeating timers, either from Qt or from a
 * clock that a test moves by hand. Both hand out a timer object whose destruction stops the timer,
 * even from inside its own handler. The manual clock keeps its timers in one list and runs their
 * handlers inside advance() or stall(), on the caller's thread, while busy() only moves time. Wall
 * time and widget ticks are set from the elapsed count before a handler runs, so the three agree.
 */
#include "AppletClock.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace applet {

namespace {

class QtTimer : public AppletTimer {
public:
    QtTimer(int milliseconds, std::function<void()> fire) : m_timer(new QTimer), m_state(std::make_shared<State>())
    {
        m_timer->setTimerType(Qt::PreciseTimer);
        // The handler may destroy the QtTimer, so the lambda holds its own share of the state and
        // its own copy of the QTimer pointer, and touches no member.
        QObject::connect(m_timer, &QTimer::timeout, [state = m_state, timer = m_timer, fire = std::move(fire)] {
            state->firing = true;
            fire();
            state->firing = false;
            if (state->stopped)
                timer->deleteLater();
        });
        m_timer->start(milliseconds);
    }
    // Stopped from its own handler, the timer goes once the handler has
    // returned.
    ~QtTimer() override
    {
        m_timer->stop();
        // Deleting the QTimer while it fires would destroy the lambda that is still running, so
        // the flag leaves the deletion to the lambda's last step.
        if (m_state->firing)
            m_state->stopped = true;
        else
            delete m_timer;
    }

private:
    struct State {
        bool firing = false;
        bool stopped = false;
    };
    QTimer* m_timer;
    std::shared_ptr<State> m_state;
};

class SystemClock : public AppletClock {
public:
    SystemClock() { m_elapsed.start(); }
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 elapsedMilliseconds() const override { return m_elapsed.elapsed(); }
    std::unique_ptr<AppletTimer> repeat(int milliseconds, std::function<void()> fire) override
    {
        return std::make_unique<QtTimer>(milliseconds, std::move(fire));
    }

private:
    QElapsedTimer m_elapsed;
};

} // namespace

AppletClock& AppletClock::system()
{
    static SystemClock clock;
    return clock;
}

class ManualAppletClock::Timer : public AppletTimer {
public:
    Timer(ManualAppletClock* clock, Entry* entry) : m_clock(clock), m_entry(entry) {}
    ~Timer() override { m_clock->forget(m_entry); }

private:
    ManualAppletClock* m_clock;
    Entry* m_entry;
};

ManualAppletClock::ManualAppletClock(const QDateTime& start) : m_start(start), m_now(start) {}

ManualAppletClock::~ManualAppletClock() = default;

std::unique_ptr<AppletTimer> ManualAppletClock::repeat(int milliseconds, std::function<void()> fire)
{
    // With a period of 0 a timer would stay due at the same moment and advance() would never end,
    // so 1 is the least.
    m_timers.push_back({std::max(1, milliseconds), m_elapsed + std::max(1, milliseconds), m_made++, std::move(fire)});
    return std::make_unique<Timer>(this, &m_timers.back());
}

void ManualAppletClock::forget(Entry* entry)
{
    // Matching by address works because a std::list never moves its entries. The timer object
    // calls this from its destructor, so it must go before its clock.
    m_timers.remove_if([entry](const Entry& timer) { return &timer == entry; });
}

void ManualAppletClock::advance(int milliseconds)
{
    fireLateTimers();
    const qint64 end = m_elapsed + milliseconds;
    for (;;) {
        Entry* next = nullptr;
        for (Entry& timer : m_timers) {
            if (timer.due <= end && (!next || timer.due < next->due || (timer.due == next->due && timer.order < next->order)))
                next = &timer;
        }
        if (!next)
            break;
        m_elapsed = next->due;
        m_now = m_start.addMSecs(m_elapsed);
        m_ticks.set(static_cast<uint32_t>(1000 + m_elapsed));
        // Moved on before the handler runs, since the handler may erase this entry. From 0, a 100
        // ms timer under advance(250) fires at 100 and 200 and is left due at 300.
        next->due += next->period;
        // The handler may stop this timer or others, or start new ones.
        std::function<void()> fire = next->fire;
        fire();
    }
    m_elapsed = end;
    m_now = m_start.addMSecs(m_elapsed);
    m_ticks.set(static_cast<uint32_t>(1000 + m_elapsed));
}

void ManualAppletClock::stall(int milliseconds)
{
    busy(milliseconds);
    fireLateTimers();
}

void ManualAppletClock::busy(int milliseconds)
{
    m_elapsed += milliseconds;
    m_now = m_start.addMSecs(m_elapsed);
    m_ticks.set(static_cast<uint32_t>(1000 + m_elapsed));
}

void ManualAppletClock::fireLateTimers()
{
    // The late timers in the order they fell due, by their creation marks.
    std::vector<std::pair<qint64, uint64_t>> late;
    for (const Entry& timer : m_timers) {
        if (timer.due <= m_elapsed)
            late.emplace_back(timer.due, timer.order);
    }
    std::sort(late.begin(), late.end());
    for (const auto& [due, order] : late) {
        // A handler may have stopped a later timer meanwhile.
        const auto found = std::find_if(m_timers.begin(), m_timers.end(),
                                        [order = order](const Entry& timer) { return timer.order == order; });
        if (found == m_timers.end())
            continue;
        // The next period counts from now, not from the missed due time: after stall(250) from 0,
        // a 100 ms timer fires once at 250 and is next due at 350.
        found->due = m_elapsed + found->period;
        std::function<void()> fire = found->fire;
        fire();
    }
}

} // namespace applet
