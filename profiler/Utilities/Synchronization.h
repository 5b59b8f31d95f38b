#pragma once

#include "platform/PriorityInheritingMutex.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Waits given in milliseconds treat this value as "no time limit".
constexpr int kWaitForever = 0x7FFFFFFF;

// A re-entrant lock: the thread that holds it may enter again and must
// leave as often. Also usable with std::lock_guard and friends.
class CCriticalSection {
public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void Enter() { m_cs.lock(); }
    void Leave() { m_cs.unlock(); }

    void lock() { m_cs.lock(); }
    void unlock() { m_cs.unlock(); }
    bool try_lock() { return m_cs.try_lock(); }

private:
    std::recursive_mutex m_cs;
};

// A re-entrant lock, as CCriticalSection, whose holder takes on the priority
// of the highest-priority thread waiting for it (priority inheritance): a
// real-time thread never waits behind a normal one that a busy machine does
// not schedule. For locks that a real-time thread shares with normal ones.
class CPriorityInheritingSection {
public:
    void Enter() { lock(); }
    void Leave() { unlock(); }

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    platform::PriorityInheritingMutex m_mutex {platform::PriorityInheritingMutex::Kind::kReentrant};
};

// An auto-reset event: a successful wait consumes the signal.
class CEvent {
public:
    CEvent() = default;
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void SetEvent();
    // True when the event was set within ms milliseconds; 0 only tests,
    // kWaitForever waits without limit.
    bool WaitForEvent(int ms);

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    uint32_t m_flags = 0;
};

// Up to 32 events that one waiter watches together. Ids are 1 to 32; id n is
// flag bit n - 1 of what WaitForEvent returns.
class CEventGroup {
public:
    static constexpr int kSlotCount = 32;

    CEventGroup() = default;
    CEventGroup(const CEventGroup&) = delete;
    CEventGroup& operator=(const CEventGroup&) = delete;

    // The id of the first free slot, or -1 when all are in use.
    short CreateEvent();
    // Ids outside 1 to 32 are ignored by both.
    void DeleteEvent(short id);
    void SetEvent(short id);
    // The flag bits set meanwhile (cleared by the wait), 0 when the time ran out.
    uint32_t WaitForEvent(int ms);

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    uint32_t m_flags = 0;
    bool m_inUse[kSlotCount] = {};
};
