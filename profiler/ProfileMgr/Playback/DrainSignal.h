#pragma once

#include "Utilities/Synchronization.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

// How a thread that aborted the running macros learns that the play queue
// has emptied: whoever plays the step that empties it, the real-time timer
// thread most often, says so here. The waiter checks the queue with the lock
// held, on a normal thread that a busy machine may not schedule, so the lock
// lends its holder the priority of a real-time thread waiting for it; and
// the timer thread touches the condition variable (and the plain mutex
// inside it) only while a thread waits.
class DrainSignal
{
public:
    // Any thread: the queue has just been emptied.
    void Notify()
    {
        bool waiting = false;
        {
            // Taken so that a waiter between its check and its wait hears it.
            std::lock_guard lock(m_mutex);
            waiting = m_waiting > 0;
        }
        if (waiting)
            m_drained.notify_all();
    }

    // Waits until `emptied` holds, asked with the lock held once at first and
    // again after each Notify, or until the deadline; false when it ran out.
    template <class Emptied>
    bool WaitUntil(std::chrono::steady_clock::time_point deadline, Emptied emptied)
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        const bool done = m_drained.wait_until(lock, deadline, emptied);
        --m_waiting;
        return done;
    }

private:
    CPriorityInheritingSection m_mutex;
    std::condition_variable_any m_drained;
    // Threads in WaitUntil; guarded by m_mutex.
    int m_waiting = 0;
};
