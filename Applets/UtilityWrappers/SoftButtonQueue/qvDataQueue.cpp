/*
 * Keeps records in arrival order and lets one thread sleep until there is something to read.
 * InsertData appends and, when asked, calls Signal, which sets a flag in the shared WakeSource;
 * RunObserving wakes on that flag, clears it and goes through DataReceived to the observer
 * callback. Signals sent before the thread wakes merge into one, and nothing here removes records
 * on delivery, so the callback has to empty the queue itself. Where two locks are held, m_mutex is
 * taken before the source's mutex.
 */
#include "qvDataQueue.h"

#include <utility>

CDataQueue::CDataQueue() = default;

CDataQueue::~CDataQueue() { StopObserving(); }

void CDataQueue::StartObserving(ObserverCallback callback, void* userData)
{
    std::lock_guard guard(m_mutex);
    m_callback = callback;
    m_userData = userData;
    // The source must exist before Signal, which does nothing without one. SizeOFQueue and Signal
    // lock m_mutex again while it is held here, which works only because CMutex is recursive.
    CreateRunLoopSouce();
    if (SizeOFQueue() > 0)
        Signal();
}

void CDataQueue::CreateRunLoopSouce() { m_source = std::make_shared<WakeSource>(); }

void CDataQueue::StopObserving()
{
    std::lock_guard guard(m_mutex);
    if (!m_source)
        return;
    {
        std::lock_guard sourceGuard(m_source->mutex);
        m_source->invalidated = true;
    }
    m_source->wake.notify_all();
    m_source.reset();
}

void CDataQueue::RunObserving()
{
    // This own reference keeps the mutex and condition alive after StopObserving has reset
    // m_source.
    std::shared_ptr<WakeSource> source;
    {
        std::lock_guard guard(m_mutex);
        source = m_source;
    }
    if (!source)
        return;
    for (;;) {
        {
            std::unique_lock sourceLock(source->mutex);
            // Testing the flags catches a signal sent before the wait began and sends a spurious
            // wake-up back to sleep.
            source->wake.wait(sourceLock, [&] { return source->signalled || source->invalidated; });
            // Invalidation wins over a pending signal, so records still waiting at that moment
            // stay in the list.
            if (source->invalidated)
                return;
            source->signalled = false;
        }
        DataNotificationProc(this);
    }
}

void CDataQueue::DataNotificationProc(void* info) { static_cast<CDataQueue*>(info)->DataReceived(); }

void CDataQueue::DataReceived()
{
    ObserverCallback callback;
    void* userData;
    {
        std::lock_guard guard(m_mutex);
        if (!m_source)
            return;
        callback = m_callback;
        userData = m_userData;
    }
    // Called without the lock, so that records can keep arriving while the
    // observer waits for their processing.
    if (callback)
        callback(this, userData);
}

void CDataQueue::InsertData(const QueueData& record, bool signal)
{
    std::lock_guard guard(m_mutex);
    // Numbers start at 1 and are not reused when records are removed, which is what
    // RemoveDataIfFirst relies on.
    m_records.push_back(Entry{++m_arrivals, record});
    if (signal)
        Signal();
}

QueueData CDataQueue::GetData()
{
    std::lock_guard guard(m_mutex);
    return m_records.front().record;
}

void CDataQueue::RemoveData()
{
    std::lock_guard guard(m_mutex);
    m_records.pop_front();
}

bool CDataQueue::PeekData(QueueData& record, uint64_t& arrival)
{
    std::lock_guard guard(m_mutex);
    if (m_records.empty())
        return false;
    record = m_records.front().record;
    arrival = m_records.front().arrival;
    return true;
}

void CDataQueue::RemoveDataIfFirst(uint64_t arrival)
{
    std::lock_guard guard(m_mutex);
    if (!m_records.empty() && m_records.front().arrival == arrival)
        m_records.pop_front();
}

int CDataQueue::SizeOFQueue()
{
    std::lock_guard guard(m_mutex);
    return static_cast<int>(m_records.size());
}

bool CDataQueue::IsQueueEmpty()
{
    std::lock_guard guard(m_mutex);
    return m_records.empty();
}

void CDataQueue::Signal()
{
    std::lock_guard guard(m_mutex);
    if (!m_source)
        return;
    {
        std::lock_guard sourceGuard(m_source->mutex);
        m_source->signalled = true;
    }
    m_source->wake.notify_one();
}
