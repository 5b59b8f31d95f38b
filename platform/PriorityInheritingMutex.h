#pragma once

#include <pthread.h>

namespace platform {

// A mutex whose holder takes on the priority of the highest-priority thread
// waiting for it: a real-time thread never waits behind a normal holder
// that a busy machine does not schedule. For locks that a real-time thread
// shares with normal ones; usable with std::lock_guard, std::unique_lock
// and std::condition_variable_any. Plain (not re-entrant) unless made
// re-entrant.
class PriorityInheritingMutex {
public:
    enum class Kind { kPlain, kReentrant };
    explicit PriorityInheritingMutex(Kind kind = Kind::kPlain);
    ~PriorityInheritingMutex();
    PriorityInheritingMutex(const PriorityInheritingMutex&) = delete;
    PriorityInheritingMutex& operator=(const PriorityInheritingMutex&) = delete;

    void lock();
    void unlock();
    bool try_lock();

private:
    pthread_mutex_t m_mutex;
};

} // namespace platform
