/*
 * Wraps a pthread mutex of the recursive type: the thread that holds it may lock it again, and
 * must unlock it as many times before another thread gets it.
 */
#include "qvMutex.h"

#include "platform/Assert.h"

CMutex::CMutex()
{
    pthread_mutexattr_t attributes;
    int err = pthread_mutexattr_init(&attributes);
    QVD_ASSERT(err == 0);
    err = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    QVD_ASSERT(err == 0);
    err = pthread_mutex_init(&mPthreadMutex, &attributes);
    QVD_ASSERT(err == 0);
    pthread_mutexattr_destroy(&attributes);
}

CMutex::~CMutex() { pthread_mutex_destroy(&mPthreadMutex); }

int CMutex::Lock() { return pthread_mutex_lock(&mPthreadMutex); }

int CMutex::UnLock() { return pthread_mutex_unlock(&mPthreadMutex); }
