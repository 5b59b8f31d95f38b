#include "Utilities/QVD_TimerThread.h"

#include "platform/Assert.h"

#include <QDebug>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

// Sets a timerfd to expire at an absolute time on its clock, or disarms it
// (no time).
void SetTimer(int timerFd, const timespec* at)
{
    itimerspec setting{};
    if (at)
        setting.it_value = *at;
    ::timerfd_settime(timerFd, at ? TFD_TIMER_ABSTIME : 0, &setting, nullptr);
}

// Reads a timerfd's or an eventfd's count; false when there was none (a
// timer re-armed since it expired has none: its new time stands).
bool Consume(int fd)
{
    std::uint64_t count = 0;
    return ::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

} // namespace

CQVD_TimerThread::CQVD_TimerThread() = default;

CQVD_TimerThread::~CQVD_TimerThread()
{
    QVD_ASSERT(NULL == m_pthread);
    if (m_timerFd >= 0)
        ::close(m_timerFd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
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
    if (m_timerFd < 0)
        m_timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_wakeFd < 0)
        m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_timerFd < 0 || m_wakeFd < 0) {
        qWarning("timer thread: no timer: %s", strerror(errno));
        return false;
    }
    // Wake-ups left from before a Stop are not carried into the new run.
    Consume(m_wakeFd);
    {
        std::lock_guard lock(m_mutex);
        m_firstTimerDone = false;
    }
    m_stopRequested = false;
    // The first fire, right away.
    SetNextFire(Clock::now());
    m_running = true;
    try {
        m_pthread = std::make_unique<std::thread>([this] { Run(); });
    } catch (const std::system_error&) {
        m_running = false;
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
    m_stopRequested = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    m_pthread->join();
    m_pthread.reset();
    m_running = false;
    Disarm();
}

void CQVD_TimerThread::SetNextFire(Clock::time_point when)
{
    QVD_ASSERT(m_timerFd >= 0);
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // A zero time would disarm; any time gone by fires at once.
    const auto at = std::max<std::int64_t>(since, 1);
    const timespec value{static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)};
    SetTimer(m_timerFd, &value);
}

void CQVD_TimerThread::Disarm()
{
    if (m_timerFd >= 0)
        SetTimer(m_timerFd, nullptr);
}

void CQVD_TimerThread::FireAtTime(double absoluteSeconds)
{
    QVD_ASSERT(m_running);
    const auto when = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(absoluteSeconds));
    SetNextFire(Clock::time_point(when));
}

void CQVD_TimerThread::FireAtTime(std::chrono::steady_clock::time_point when)
{
    QVD_ASSERT(m_running);
    SetNextFire(when);
}

void CQVD_TimerThread::FireAfterDelay(uint32_t ms)
{
    QVD_ASSERT(m_running);
    SetNextFire(Clock::now() + std::chrono::milliseconds(ms));
}

void CQVD_TimerThread::FirePeriodically(uint32_t)
{
    QVD_ASSERT(m_running);
}

void CQVD_TimerThread::CancelTimer()
{
    QVD_ASSERT(m_running);
    Disarm();
}

void CQVD_TimerThread::FireNow()
{
    QVD_ASSERT(m_running);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

bool CQVD_TimerThread::WaitUntilNextTimer(uint32_t ms)
{
    QVD_ASSERT(m_running);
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
    pollfd waits[2] = {{m_timerFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    bool first = true;
    for (;;) {
        if (::poll(waits, 2, -1) < 0)
            continue; // interrupted by a signal
        // A wake-up is taken before OnTimer reads anything: one given while
        // it runs makes it run again.
        bool fire = (waits[1].revents & POLLIN) && Consume(m_wakeFd);
        if (m_stopRequested)
            break;
        // A fired timer stays unarmed until it is armed again.
        if ((waits[0].revents & POLLIN) && Consume(m_timerFd))
            fire = true;
        if (!fire)
            continue;
        m_timerEvent.SetEvent();
        OnTimer();
        if (m_timeCriticalRole && TimeCriticalScheduling::DemotionCount() != demotionsSeen) {
            demotionsSeen = TimeCriticalScheduling::DemotionCount();
            qWarning("%s thread: a real-time thread ran past its time limit; real-time threads run with "
                     "normal scheduling from now on",
                     m_timeCriticalRole);
        }
        if (first) {
            first = false;
            {
                std::lock_guard lock(m_mutex);
                m_firstTimerDone = true;
            }
            m_firstTimerCondition.notify_all();
        }
    }
    if (m_timeCriticalRole && m_scheduling.kind != TimeCriticalScheduling::Kind::Normal)
        TimeCriticalScheduling::ReturnCurrentThreadToNormal();
}
