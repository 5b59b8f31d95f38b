#include "AppletClock.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace applet {

namespace {

class QtTimer : public AppletTimer {
public:
    QtTimer(int milliseconds, std::function<void()> fire) : m_timer(new QTimer)
    {
        m_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_timer, &QTimer::timeout, std::move(fire));
        m_timer->start(milliseconds);
    }
    // The timer may be in its own handler: it stops at once and goes once
    // the handler has returned.
    ~QtTimer() override
    {
        m_timer->stop();
        m_timer->disconnect();
        m_timer->deleteLater();
    }

private:
    QTimer* m_timer;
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
    m_timers.push_back({std::max(1, milliseconds), m_elapsed + std::max(1, milliseconds), m_made++, std::move(fire)});
    return std::make_unique<Timer>(this, &m_timers.back());
}

void ManualAppletClock::forget(Entry* entry)
{
    m_timers.remove_if([entry](const Entry& timer) { return &timer == entry; });
}

void ManualAppletClock::advance(int milliseconds)
{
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
    m_elapsed += milliseconds;
    m_now = m_start.addMSecs(m_elapsed);
    m_ticks.set(static_cast<uint32_t>(1000 + m_elapsed));
    std::vector<Entry*> due;
    for (Entry& timer : m_timers) {
        if (timer.due <= m_elapsed)
            due.push_back(&timer);
    }
    std::sort(due.begin(), due.end(),
              [](const Entry* a, const Entry* b) { return a->due != b->due ? a->due < b->due : a->order < b->order; });
    const std::vector<uint64_t> orders = [&] {
        std::vector<uint64_t> result;
        for (const Entry* entry : due)
            result.push_back(entry->order);
        return result;
    }();
    for (const uint64_t order : orders) {
        // A handler may have stopped a later timer meanwhile.
        const auto found = std::find_if(m_timers.begin(), m_timers.end(),
                                        [order](const Entry& timer) { return timer.order == order; });
        if (found == m_timers.end())
            continue;
        found->due = m_elapsed + found->period;
        std::function<void()> fire = found->fire;
        fire();
    }
}

} // namespace applet
