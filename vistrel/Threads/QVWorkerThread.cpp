/*
 * Runs a run loop on its own thread until the stop flag is set. Start clears the flag and launches
 * outerLoop, which calls the hooks before and after the loop; stopping sets the flag first and
 * then ends the loop's run, and waiting joins the thread.
 */
#include "Threads/QVWorkerThread.h"

#include <system_error>

QVWorkerThread::~QVWorkerThread()
{
    StopThreadFromRunning();
    WaitOnThreadToFinish();
}

bool QVWorkerThread::Start()
{
    StLock lock(m_mutex);
    if (m_thread.joinable() || !m_runLoop.IsValid())
        return false;
    m_stopFlag.store(false);
    try {
        m_thread = std::thread([this] { outerLoop(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void QVWorkerThread::outerLoop()
{
    ThreadIsStarting();
    WorkerThread();
    // A Stop left over from before the start ends one Run at once; the flag decides whether to go
    // round again.
    while (!m_stopFlag.load())
        m_runLoop.Run();
    ThreadIsStopping();
}

int QVWorkerThread::StopThreadFromRunning()
{
    if (m_stopFlag.load())
        return 0;
    StLock lock(m_mutex);
    // Of two callers racing past the check above, the exchange lets just one return 1.
    if (m_stopFlag.exchange(true))
        return 0;
    m_runLoop.Stop();
    return 1;
}

void QVWorkerThread::WaitOnThreadToFinish()
{
    if (!m_stopFlag.load())
        StopThreadFromRunning();
    std::thread finished;
    {
        StLock lock(m_mutex);
        if (!m_thread.joinable())
            return;
        if (m_thread.get_id() == std::this_thread::get_id()) {
            // Nobody can wait for a thread from inside it; it ends by itself
            // once its current turn is over.
            m_thread.detach();
            return;
        }
        // Moved out so that the join does not hold m_mutex, which a hook on the ending thread may
        // need through IsThreadStoped.
        finished = std::move(m_thread);
    }
    finished.join();
}

bool QVWorkerThread::IsThreadStoped() const
{
    StLock lock(m_mutex);
    return m_stopFlag.load();
}
