#pragma once

#include "Utilities/Synchronization.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// A worker thread that waits on its own message queue and hands each message
// to OnEvent, one at a time, in the order they were sent. An idle worker
// sleeps on the queue; a message wakes it at once.
class CQVD_Thread {
public:
    CQVD_Thread();
    CQVD_Thread(const CQVD_Thread&) = delete;
    CQVD_Thread& operator=(const CQVD_Thread&) = delete;
    // The worker must have ended: destroying a running worker is a
    // programming error.
    virtual ~CQVD_Thread();

    // Runs first on the worker; false ends it at once, without OnThreadExit.
    virtual bool OnThreadEnter();
    // Handles one message; false ends the worker.
    virtual bool OnEvent(uint32_t message);
    // Runs on the worker after its loop has ended.
    virtual void OnThreadExit();

    // Stops a running worker (without time limit), then starts a new one
    // with a fresh queue. False when no thread could be made.
    bool Start();
    // Asks the worker to end and waits at most ms milliseconds (kWaitForever:
    // no limit). True when the worker has ended; when the time runs out it
    // stays running and known, and Stop may be called again. Called on the
    // worker itself it only asks and returns false.
    bool Stop(uint32_t ms);
    // Queues a message for the worker: 0 on success, -1 before the first Start.
    int SendEvent(uint32_t message);
    // For the worker: the next message, waiting without limit.
    uint32_t WaitForEvents();
    // Waits until the worker has ended or ms milliseconds have passed.
    void WaitForTermination(uint32_t ms);
    bool IsRunning();

    // Weight 100 is normal; larger weights ask for more of the processor,
    // smaller ones for less (mapped onto the thread's nice value).
    void SetPriority(int weight);
    int GetPriority();

    void Lock() { m_cs.Enter(); }
    void Unlock() { m_cs.Leave(); }

    bool IsExitWaitResult(uint32_t message) const { return message == m_nStopThreadId; }
    bool IsWaitResult(uint32_t, uint32_t message) const { return message != m_nStopThreadId; }

    static constexpr uint32_t kExitMessage = 0xBF1ABDEC;

protected:
    // Users of the worker take message codes of their own from this counter.
    uint32_t m_dwEventHandleCount = 0;

private:
    struct MessageQueue {
        std::mutex mutex;
        std::condition_variable available;
        std::deque<uint32_t> messages;
    };

    void Run();
    void ApplyPriority();
    bool IsCurrentThread();
    std::shared_ptr<MessageQueue> CurrentQueue();
    // Joins a worker that has ended; call with mControlMutex held.
    void ForgetEndedThread();

    std::shared_ptr<MessageQueue> m_EventQueue;
    std::thread m_hThread;
    CCriticalSection m_cs;
    int m_nPriority = 100;
    const uint32_t m_nStopThreadId = kExitMessage;

    // Guards the running flag, the worker's ids, the queue pointer and the
    // priority.
    std::mutex mStopMutex;
    std::condition_variable mStopCondition;
    bool mIsRunning = false;
    int mThreadId = 0;
    std::thread::id mWorkerId;

    // Serialises Start and Stop against each other.
    std::mutex mControlMutex;
};
