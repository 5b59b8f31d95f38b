#pragma once

#include "Threads/QVDataToRunInThread.h"

// Base of every object that receives work items. The item is handed over
// with its ownership and goes when the routine returns.
class QVRunInOtherThread {
public:
    virtual ~QVRunInOtherThread() = default;

    // Runs on the worker thread the item was queued on.
    virtual void OtherThreadIsRunningRoutine(QVWorkItem item) = 0;

    // The worker dropped a pending item without running it.
    virtual void OtherThreadStoppedDeletePendingRequest(QVWorkItem item) {}
};
