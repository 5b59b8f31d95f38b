/*
 * Keeps the holder list and its count in step under one mutex, so a holder that adds itself twice
 * still counts once.
 */
#include "Threads/QVReferencedByMultipleObjects.h"

void QVReferencedByMultipleObjects::AddReference(const void* holder)
{
    StLock lock(m_mutex);
    if (!holder || m_holders.IsItemInList(holder))
        return;
    m_holders.AddItem(holder);
    ++m_count;
}

int QVReferencedByMultipleObjects::DeleteReference(const void* holder)
{
    bool last = false;
    {
        StLock lock(m_mutex);
        if (!m_holders.RemoveItem(holder))
            return 0;
        --m_count;
        last = m_count == 0;
    }
    if (!last)
        return 0;
    // Done after the lock's scope has closed, because the mutex is a member and is destroyed too.
    delete this;
    return 1;
}

int QVReferencedByMultipleObjects::ReferenceCount() const
{
    StLock lock(m_mutex);
    return m_count;
}
