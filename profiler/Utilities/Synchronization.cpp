/*
 * Implements auto-reset events on a mutex, a condition variable and a word of flags. Setters raise
 * bits under the mutex and then notify; a waiter sleeps until the word is not zero and clears it
 * before it lets go of the mutex, so no signal falls between the test and the clearing.
 */
#include "Utilities/Synchronization.h"

#include <chrono>

namespace {

// Waits on condition until ready() holds or ms milliseconds have passed.
template <class Ready>
bool waitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, int ms,
             Ready ready)
{
    if (ms >= kWaitForever) {
        condition.wait(lock, ready);
        return true;
    }
    if (ms <= 0)
        return ready();
    return condition.wait_for(lock, std::chrono::milliseconds(ms), ready);
}

} // namespace

void CEvent::SetEvent()
{
    {
        std::lock_guard lock(m_mutex);
        m_flags |= 1u;
    }
    // Notified after the mutex is released, so that a woken waiter does not block on it at once.
    m_condition.notify_all();
}

bool CEvent::WaitForEvent(int ms)
{
    std::unique_lock lock(m_mutex);
    if (!waitFor(m_condition, lock, ms, [this] { return m_flags != 0; }))
        return false;
    m_flags = 0;
    return true;
}

short CEventGroup::CreateEvent()
{
    std::lock_guard lock(m_mutex);
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (!m_inUse[slot]) {
            m_inUse[slot] = true;
            return static_cast<short>(slot + 1);
        }
    }
    return -1;
}

void CEventGroup::DeleteEvent(short id)
{
    if (id < 1 || id > kSlotCount)
        return;
    std::lock_guard lock(m_mutex);
    m_inUse[id - 1] = false;
}

void CEventGroup::SetEvent(short id)
{
    if (id < 1 || id > kSlotCount)
        return;
    {
        std::lock_guard lock(m_mutex);
        // Id 3 raises bit 2, the value 4; raising it twice before a wait still gives one signal.
        m_flags |= 1u << (id - 1);
    }
    m_condition.notify_all();
}

uint32_t CEventGroup::WaitForEvent(int ms)
{
    std::unique_lock lock(m_mutex);
    if (!waitFor(m_condition, lock, ms, [this] { return m_flags != 0; }))
        return 0;
    const uint32_t flags = m_flags;
    // The wait takes every raised bit at once, so the caller must handle all of them.
    m_flags = 0;
    return flags;
}
