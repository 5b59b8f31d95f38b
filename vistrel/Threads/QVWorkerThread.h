#pragma once

#include "Threads/QVMutex.h"
#include "Threads/QVRunLoop.h"

#include <atomic>
#include <thread>

// A thread that runs a run loop until it is asked to stop;
// StopThreadFromRunning stops the run loop, so the thread sees it at once.
//
// A subclass that overrides the thread's hooks (ThreadIsStarting,
// WorkerThread, ThreadIsStopping) must call WaitOnThreadToFinish in its own
// destructor: by the time this base destructor runs, the subclass is gone
// and its hooks must no longer be running.
class QVWorkerThread {
public:
    QVWorkerThread() = default;
    virtual ~QVWorkerThread();
    QVWorkerThread(const QVWorkerThread&) = delete;
    QVWorkerThread& operator=(const QVWorkerThread&) = delete;

    // Starts the thread; false when it or its run loop could not be created
    // (or it already runs).
    virtual bool Start();
    // 1 when this call asked the thread to stop, 0 when it had been asked before.
    virtual int StopThreadFromRunning();
    // Asks the thread to stop if nobody did, then waits for it to end. Safe to
    // call more than once, and from the thread itself (it then only asks).
    virtual void WaitOnThreadToFinish();
    virtual void ThreadIsStarting() {}
    virtual void ThreadIsStopping() {}
    virtual bool HaveYouStoppedRunning() const { return m_stopFlag.load(); }

    bool IsThreadStoped() const;

    QVRunLoop& RunLoop() { return m_runLoop; }

protected:
    // Runs once on the new thread before the run loop turns; sets up the
    // thread's sources.
    virtual int WorkerThread() = 0;

private:
    void outerLoop();

    std::atomic<bool> m_stopFlag {false};
    std::thread m_thread;
    mutable QVMutex m_mutex;
    QVRunLoop m_runLoop;
};
