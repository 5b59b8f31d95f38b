/*
 * Backs each repeating timer with a precise QTimer on the heap, started as soon as it is scheduled
 * and stopped when its handle is destroyed.
 */
#include "ViewControllers/ZKTimers.h"

#include <QTimer>

namespace {

class EventLoopTimer final : public ZKTimer
{
public:
    EventLoopTimer(std::chrono::milliseconds interval, std::function<void()> action) : m_timer(new QTimer)
    {
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setInterval(interval);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(action));
        m_timer->start();
    }
    // A timer may be let go from inside its own action.
    ~EventLoopTimer() override
    {
        invalidate();
        // The timeout signal may still be running on this timer, so it is freed only once control
        // is back in the event loop.
        m_timer->deleteLater();
    }
    std::chrono::milliseconds interval() const override { return m_timer->intervalAsDuration(); }
    void invalidate() override
    {
        m_timer->stop();
        // Cutting the connection also releases the stored action and what it captured.
        m_timer->disconnect();
    }
    bool isValid() const override { return m_timer->isActive(); }

private:
    QTimer* m_timer;
};

class EventLoopTimerSource final : public ZKTimerSource
{
public:
    std::unique_ptr<ZKTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                               std::function<void()> action) override
    {
        return std::make_unique<EventLoopTimer>(interval, std::move(action));
    }
};

} // namespace

std::shared_ptr<ZKTimerSource> makeEventLoopTimerSource()
{
    return std::make_shared<EventLoopTimerSource>();
}
