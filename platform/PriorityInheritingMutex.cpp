/*
 * Wraps a pthread mutex that asks for priority inheritance and settles for a plain protocol when
 * the first initialisation fails.
 */
#include "platform/PriorityInheritingMutex.h"

#include "platform/Assert.h"

namespace platform {

PriorityInheritingMutex::PriorityInheritingMutex(Kind kind)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    if (kind == Kind::kReentrant)
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    // Where the system cannot inherit priorities the lock still works, with
    // plain scheduling.
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    if (pthread_mutex_init(&m_mutex, &attributes) != 0) {
        // The same attributes serve the second attempt, so a re-entrant mutex stays re-entrant and
        // only the protocol changes.
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_NONE);
        const int result = pthread_mutex_init(&m_mutex, &attributes);
        QVD_ASSERT(result == 0);
    }
    // The mutex does not depend on the attributes once it is initialised.
    pthread_mutexattr_destroy(&attributes);
}

PriorityInheritingMutex::~PriorityInheritingMutex()
{
    pthread_mutex_destroy(&m_mutex);
}

void PriorityInheritingMutex::lock()
{
    const int result = pthread_mutex_lock(&m_mutex);
    QVD_ASSERT(result == 0);
}

void PriorityInheritingMutex::unlock()
{
    pthread_mutex_unlock(&m_mutex);
}

bool PriorityInheritingMutex::try_lock()
{
    // Any error counts as not acquired, not just a mutex that is already held.
    return pthread_mutex_trylock(&m_mutex) == 0;
}

} // namespace platform
