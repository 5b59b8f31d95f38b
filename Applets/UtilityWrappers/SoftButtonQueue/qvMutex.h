#pragma once

#include <pthread.h>

// A recursive POSIX mutex. Failing to make one is a programming fault: the
// constructor stops the program with a failed assertion.
class CMutex {
public:
    CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;
    ~CMutex();

    // Each returns the pthread result.
    int Lock();
    int UnLock();

    // For std::lock_guard and std::unique_lock.
    void lock() { Lock(); }
    void unlock() { UnLock(); }

private:
    pthread_mutex_t mPthreadMutex;
};
