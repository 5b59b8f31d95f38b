/*
 * Feeds a queue of work items to the run loop's thread through one perform source. Start creates
 * the source, each add queues an item and signals it, and the loop then calls
 * ProcessEventCompletion, which empties the queue from the front. m_queueMutex guards the queue,
 * the source id and the running target, but is not held while a target's routine runs. Stopping
 * removes the source, so later adds are refused, while a drain already under way goes on until the
 * queue is empty.
 */
#include "Threads/QVThreadToRunIn.h"

#include "Threads/QVRunInOtherThread.h"

#include <vector>

QVThreadToRunIn::~QVThreadToRunIn()
{
    // Our hooks must not run once this part of the object is gone.
    WaitOnThreadToFinish();
}

bool QVThreadToRunIn::Start()
{
    {
        std::lock_guard lock(m_queueMutex);
        // Source ids begin at 1, so 0 means there is no source. It is made before the thread
        // starts, and a repeated Start keeps it.
        if (m_source == 0)
            m_source = RunLoop().AddPerformSource([this] { ProcessEventCompletion(); });
    }
    return QVWorkerThread::Start();
}

int QVThreadToRunIn::WorkerThread()
{
    // Items added before the thread ran are waiting; run them now.
    std::lock_guard lock(m_queueMutex);
    if (m_source != 0 && !m_pending.empty())
        RunLoop().Signal(m_source);
    return 1;
}

int QVThreadToRunIn::StopThreadFromRunning()
{
    {
        std::lock_guard lock(m_queueMutex);
        // Cleared under the queue lock, so an add either signals a live source or sees 0 and
        // refuses.
        if (m_source != 0) {
            RunLoop().RemoveSource(m_source);
            m_source = 0;
        }
    }
    return QVWorkerThread::StopThreadFromRunning();
}

bool QVThreadToRunIn::AddObjectToRunInThisThread(QVWorkItem item)
{
    if (!item || !item->target || HaveYouStoppedRunning())
        return false;
    {
        std::lock_guard lock(m_queueMutex);
        // The stop check above ran without the lock; a stop may have come since.
        if (m_source == 0)
            return false;
        m_pending.push_back(std::move(item));
        RunLoop().Signal(m_source);
    }
    ResetTimer();
    return true;
}

QVWorkItem QVThreadToRunIn::RemoveObjectToRunInThisThread(const QVDataToRunInThread* item)
{
    std::lock_guard lock(m_queueMutex);
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (it->get() == item) {
            QVWorkItem taken = std::move(*it);
            m_pending.erase(it);
            return taken;
        }
    }
    return nullptr;
}

int QVThreadToRunIn::RemoveAnyPendingRequestForObject(const QVRunInOtherThread* target)
{
    // Collected here because an item's destructor that called back into this queue would deadlock
    // under the lock.
    std::vector<QVWorkItem> removed;
    {
        // The wait below must release the mutex so that the worker can clear m_runningTarget. On
        // the worker itself it is skipped, as a routine would be waiting for its own return.
        std::unique_lock lock(m_queueMutex);
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if ((*it)->target == target) {
                removed.push_back(std::move(*it));
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
        // An item for the target may be running on the worker right now.
        if (!RunLoop().IsCurrentThread())
            m_runningChanged.wait(lock, [&] { return m_runningTarget != target; });
    }
    return 1; // the removed items go here, outside the lock
}

int QVThreadToRunIn::DeleteAnyPendingRequestsInQueue()
{
    std::deque<QVWorkItem> pending;
    {
        std::lock_guard lock(m_queueMutex);
        // Swapped out so that the targets are called without the lock.
        pending.swap(m_pending);
    }
    for (QVWorkItem& item : pending) {
        QVRunInOtherThread* target = item->target;
        target->OtherThreadStoppedDeletePendingRequest(std::move(item));
    }
    return 1;
}

void QVThreadToRunIn::ProcessEventCompletion()
{
    for (;;) {
        QVWorkItem item;
        {
            std::lock_guard lock(m_queueMutex);
            if (m_pending.empty())
                return;
            item = std::move(m_pending.front());
            m_pending.pop_front();
            // Set in the same locked step as the pop, so a remover finds the item either queued or
            // running, never in between.
            m_runningTarget = item->target;
        }
        QVRunInOtherThread* target = item->target;
        target->OtherThreadIsRunningRoutine(std::move(item));
        std::lock_guard lock(m_queueMutex);
        m_runningTarget = nullptr;
        m_runningChanged.notify_all();
    }
}

int QVThreadToRunIn::PendingCount() const
{
    std::lock_guard lock(m_queueMutex);
    return static_cast<int>(m_pending.size());
}
