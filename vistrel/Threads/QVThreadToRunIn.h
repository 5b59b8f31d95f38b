#pragma once

#include "Threads/QVDataToRunInThread.h"
#include "Threads/QVWorkerThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>

class QVRunInOtherThread;

// A worker thread that runs work items, in the order they were added, each on
// its target. An added item wakes the thread at once.
class QVThreadToRunIn : public QVWorkerThread {
public:
    QVThreadToRunIn() = default;
    ~QVThreadToRunIn() override;

    bool Start() override;
    int StopThreadFromRunning() override;

    // Queues the item and wakes the thread. Refused (false, and the item is
    // dropped with what it owns) when the item is null, has no target, or the
    // thread has been asked to stop.
    virtual bool AddObjectToRunInThisThread(QVWorkItem item);
    // Takes a pending item back without running it; null when it is not queued.
    virtual QVWorkItem RemoveObjectToRunInThisThread(const QVDataToRunInThread* item);
    // Drops every pending item for `target` without running it. When it
    // returns, no item for `target` is pending and none is running on another
    // thread, so the target may go away.
    virtual int RemoveAnyPendingRequestForObject(const QVRunInOtherThread* target);
    // Hands every pending item to its target's
    // OtherThreadStoppedDeletePendingRequest.
    virtual int DeleteAnyPendingRequestsInQueue();
    // Called for every added item; the arbitrator restarts its step timer here.
    virtual void ResetTimer() {}
    // Runs the pending items; called on the thread when its source fires.
    virtual void ProcessEventCompletion();

    int PendingCount() const;

protected:
    int WorkerThread() override;

private:
    mutable std::mutex m_queueMutex;
    std::condition_variable m_runningChanged;
    std::deque<QVWorkItem> m_pending;
    const QVRunInOtherThread* m_runningTarget = nullptr;
    QVRunLoop::SourceId m_source = 0;
};
