#include "Utilities/QVD_TimerThread.h"

#include "platform/Assert.h"

#include <QDebug>

#include <cstddef>
#include <system_error>

namespace {

// A cancelled timer fires again only after about ten years; a fired one
// repeats only after ten 365-day years. Either way the thread sleeps until it
// is re-armed.
constexpr auto kNotArmed = std::chrono::seconds(315569260);
constexpr auto kRepeatInterval = std::chrono::seconds(315360000);

} // namespace

CQVD_TimerThread::CQVD_TimerThread() = default;

CQVD_TimerThread::~CQVD_TimerThread()
{
    QVD_ASSERT(NULL == m_pthread);
}

bool CQVD_TimerThread::OnThreadEnter()
{
    return true;
}

void CQVD_TimerThread::OnTimer()
{
}

void CQVD_TimerThread::OnThreadExit()
{
}

double CQVD_TimerThread::Now()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

bool CQVD_TimerThread::Start()
{
    if (m_pthread)
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = false;
        m_firstTimerDone = false;
    }
    try {
        m_pthread = std::make_unique<std::thread>([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    m_timerEvent.WaitForEvent(kWaitForever);
    {
        std::unique_lock lock(m_mutex);
        m_firstTimerCondition.wait(lock, [this] { return m_firstTimerDone; });
    }
    SetPriority(m_nPriority);
    return true;
}

void CQVD_TimerThread::Stop(uint32_t)
{
    if (!m_pthread)
        return;
    // The timer thread cannot wait for its own end.
    QVD_ASSERT(std::this_thread::get_id() != m_pthread->get_id());
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_wakeUp.notify_all();
    m_pthread->join();
    m_pthread.reset();
}

void CQVD_TimerThread::SetNextFire(Clock::time_point when)
{
    {
        std::lock_guard lock(m_mutex);
        QVD_ASSERT(NULL != m_refTimer);
        m_refTimer->nextFire = when;
    }
    m_wakeUp.notify_all();
}

void CQVD_TimerThread::FireAtTime(double absoluteSeconds)
{
    const auto when = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(absoluteSeconds));
    SetNextFire(Clock::time_point(when));
}

void CQVD_TimerThread::FireAtTime(std::chrono::steady_clock::time_point when)
{
    SetNextFire(when);
}

void CQVD_TimerThread::FireAfterDelay(uint32_t ms)
{
    SetNextFire(Clock::now() + std::chrono::milliseconds(ms));
}

void CQVD_TimerThread::FirePeriodically(uint32_t)
{
    std::lock_guard lock(m_mutex);
    QVD_ASSERT(NULL != m_refTimer);
}

void CQVD_TimerThread::CancelTimer()
{
    SetNextFire(Clock::now() + kNotArmed);
}

bool CQVD_TimerThread::WaitUntilNextTimer(uint32_t ms)
{
    {
        std::lock_guard lock(m_mutex);
        QVD_ASSERT(NULL != m_refTimer);
    }
    return m_timerEvent.WaitForEvent(ms >= static_cast<uint32_t>(kWaitForever)
                                         ? kWaitForever
                                         : static_cast<int>(ms));
}

void CQVD_TimerThread::Run()
{
    int demotionsSeen = 0;
    if (m_timeCriticalRole) {
        m_scheduling = TimeCriticalScheduling::MakeCurrentThreadTimeCritical(m_timeCriticalRole);
        demotionsSeen = TimeCriticalScheduling::DemotionCount();
    }
    Timer timer{Clock::now()};
    std::unique_lock lock(m_mutex);
    m_refTimer = &timer;
    bool first = true;
    while (!m_stopRequested) {
        const auto now = Clock::now();
        if (now >= timer.nextFire) {
            // A fired timer does not repeat on its own within any useful time.
            timer.nextFire += kRepeatInterval;
            lock.unlock();
            m_timerEvent.SetEvent();
            OnTimer();
            if (m_timeCriticalRole && TimeCriticalScheduling::DemotionCount() != demotionsSeen) {
                demotionsSeen = TimeCriticalScheduling::DemotionCount();
                qWarning("%s thread: a real-time thread ran past its time limit; real-time threads run with "
                         "normal scheduling from now on",
                         m_timeCriticalRole);
            }
            lock.lock();
            if (first) {
                first = false;
                m_firstTimerDone = true;
                m_firstTimerCondition.notify_all();
            }
            continue;
        }
        m_wakeUp.wait_until(lock, timer.nextFire);
    }
    m_refTimer = nullptr;
    if (m_timeCriticalRole && m_scheduling.kind != TimeCriticalScheduling::Kind::Normal)
        TimeCriticalScheduling::ReturnCurrentThreadToNormal();
}
