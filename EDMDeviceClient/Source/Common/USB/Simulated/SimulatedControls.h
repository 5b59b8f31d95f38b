#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

// What a test can do to any simulated device: make calls of one kind fail,
// hold writes until released, and wake a waiting read. Derived devices guard
// their own state with the same mutex.
template <class Call>
class SimulatedControls {
public:
    // Every later call of this kind fails until Heal.
    void Fail(Call call)
    {
        std::lock_guard lock(m_mutex);
        m_failing.insert(call);
        m_changed.notify_all();
    }
    void Heal(Call call)
    {
        std::lock_guard lock(m_mutex);
        m_failing.erase(call);
    }
    // Writes wait until Release; WaitForBlockedWrite returns once one waits.
    void HoldWrites()
    {
        std::lock_guard lock(m_mutex);
        m_holdWrites = true;
    }
    bool WaitForBlockedWrite()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kLimit, [&] { return m_blockedWrites > 0; });
    }
    void Release()
    {
        std::lock_guard lock(m_mutex);
        m_holdWrites = false;
        m_changed.notify_all();
    }
    void CancelRead()
    {
        std::lock_guard lock(m_mutex);
        ++m_cancelGeneration;
        m_changed.notify_all();
    }

protected:
    static constexpr auto kLimit = std::chrono::seconds(10);

    bool failing(Call call) const { return m_failing.count(call) != 0; }

    // Holds a write while the test says so; called with the lock held.
    void waitWhileWritesHeld(std::unique_lock<std::mutex>& lock)
    {
        ++m_blockedWrites;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_holdWrites; });
        --m_blockedWrites;
    }

    // Waits a short while for `ready`, a failure of `call` or CancelRead, so
    // that a reader always comes back to see whether it should stop; whether
    // the read may go on (not failed, not cancelled).
    template <class Ready>
    bool waitToRead(std::unique_lock<std::mutex>& lock, Call call, Ready ready)
    {
        const uint64_t generation = m_cancelGeneration;
        m_changed.wait_for(lock, std::chrono::milliseconds(200),
                           [&] { return failing(call) || ready() || generation != m_cancelGeneration; });
        return generation == m_cancelGeneration;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;

private:
    std::set<Call> m_failing;
    bool m_holdWrites = false;
    int m_blockedWrites = 0;
    uint64_t m_cancelGeneration = 0;
};
