#pragma once

#include "Utilities/QVD_TimerThreadScheduling.h"
#include "Utilities/Synchronization.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// A thread with exactly one re-armable timer. The timer fires once right
// after Start and then only when re-armed (FireAfterDelay, FireAtTime),
// usually from inside OnTimer, or when woken (FireNow). Between fires the
// thread sleeps.
//
// Arming and waking hand the time to the kernel (a timerfd, an eventfd):
// the timer thread, which may run real-time, never waits for a lock that
// the thread arming it holds, however long a busy machine keeps that thread
// from running.
class CQVD_TimerThread {
public:
    CQVD_TimerThread();
    CQVD_TimerThread(const CQVD_TimerThread&) = delete;
    CQVD_TimerThread& operator=(const CQVD_TimerThread&) = delete;
    // The thread must have been stopped.
    virtual ~CQVD_TimerThread();

    // Hook for derived classes; the timer loop itself does not call it.
    virtual bool OnThreadEnter();
    // Runs on the timer thread each time the timer fires.
    virtual void OnTimer();
    // Hook for derived classes; the timer loop itself does not call it.
    virtual void OnThreadExit();

    // False when the thread already exists or cannot be made. Returns once
    // the first OnTimer has run.
    bool Start();
    // Ends the thread and waits for it without limit; the argument is kept
    // for the callers' symmetry with CQVD_Thread and is not used.
    void Stop(uint32_t ms);

    // Absolute times are seconds on the monotonic clock, as Now() gives them.
    static double Now();
    // Each arming replaces the one before, whichever thread made it.
    void FireAtTime(double absoluteSeconds);
    void FireAtTime(std::chrono::steady_clock::time_point when);
    void FireAfterDelay(uint32_t ms);
    void FirePeriodically(uint32_t ms);
    // Keeps the timer from firing until it is re-armed.
    void CancelTimer();
    // Fires once as soon as the thread can run, apart from the timer: no
    // arming or cancelling made meanwhile, on any thread, takes it back.
    void FireNow();
    // True when the timer fired within ms milliseconds (consumes the fire).
    bool WaitUntilNextTimer(uint32_t ms);

    int SetPriority(int) { return 0; }
    int GetPriority() const { return m_nPriority; }

    // Before Start: the thread asks for real-time scheduling as it starts
    // (see TimeCriticalScheduling); the role names it in the log.
    void SetTimeCritical(const char* role) { m_timeCriticalRole = role; }
    // What the thread got; valid once Start has returned.
    TimeCriticalScheduling::Result Scheduling() const { return m_scheduling; }

private:
    using Clock = std::chrono::steady_clock;

    void Run();
    void SetNextFire(Clock::time_point when);
    void Disarm();

    std::unique_ptr<std::thread> m_pthread;
    int m_nPriority = 100;
    const char* m_timeCriticalRole = nullptr;
    TimeCriticalScheduling::Result m_scheduling;
    CEvent m_timerEvent;

    // The timer (CLOCK_MONOTONIC, the steady clock's) and the wake-ups
    // (FireNow, Stop); both made by the first Start and kept until the end.
    int m_timerFd = -1;
    int m_wakeFd = -1;
    // Between Start and Stop: arming is allowed.
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};

    // Only for Start's wait for the first fire.
    std::mutex m_mutex;
    bool m_firstTimerDone = false;
    std::condition_variable m_firstTimerCondition;
};
