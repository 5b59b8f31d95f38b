#pragma once

#include "Threads/QVMutex.h"
#include "Threads/QVQueue.h"

// An object kept alive by the holders that added themselves; it deletes
// itself when the last holder lets go. Such objects are made with new.
class QVReferencedByMultipleObjects {
public:
    QVReferencedByMultipleObjects() = default;
    virtual ~QVReferencedByMultipleObjects() = default;
    QVReferencedByMultipleObjects(const QVReferencedByMultipleObjects&) = delete;
    QVReferencedByMultipleObjects& operator=(const QVReferencedByMultipleObjects&) = delete;

    // A holder counts once, however often it adds itself.
    virtual void AddReference(const void* holder);
    // 1 when this call let go of the last reference and the object is gone
    // (it must not be touched afterwards), else 0.
    virtual int DeleteReference(const void* holder);

    int ReferenceCount() const;

private:
    mutable QVMutex m_mutex;
    int m_count = 0;
    QVQueue<const void> m_holders;
};
