#pragma once

#include <mutex>

// Vistrel's mutex: recursive, because event delivery and the LCD device take
// a lock they may already hold on the same thread. Meets BasicLockable, so
// the standard lock holders and std::condition_variable_any accept it.
class QVMutex {
public:
    QVMutex() = default;
    QVMutex(const QVMutex&) = delete;
    QVMutex& operator=(const QVMutex&) = delete;

    int Lock()
    {
        m_mutex.lock();
        return 0;
    }
    int Unlock()
    {
        m_mutex.unlock();
        return 0;
    }
    std::recursive_mutex& GetLock() { return m_mutex; }

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

// Holds a QVMutex for the scope it lives in.
class StLock {
public:
    explicit StLock(QVMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~StLock() { m_mutex.Unlock(); }
    StLock(const StLock&) = delete;
    StLock& operator=(const StLock&) = delete;

private:
    QVMutex& m_mutex;
};
