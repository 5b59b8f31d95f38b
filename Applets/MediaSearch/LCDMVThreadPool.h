#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A small pool of worker threads that runs the media search's crawls and
// rescans away from the main thread. Tasks wait in one first-in first-out
// queue; each idle worker sleeps on the queue's condition and, once woken,
// takes up to `taskLoadAcceptable` tasks before it looks at the queue again.

class LCDMVThreadTask {
public:
    virtual ~LCDMVThreadTask() = default;

    // Runs on a worker thread. The base does nothing.
    virtual void execute() {}

    bool isCancelled() const { return mIsCancelled.load(); }
    void setIsCancelled(bool cancelled) { mIsCancelled.store(cancelled); }

private:
    std::atomic<bool> mIsCancelled{false};
};

class LCDMVThreadPool;

// One worker of a pool.
class LCDMVThread {
public:
    explicit LCDMVThread(LCDMVThreadPool& pool);
    ~LCDMVThread();
    LCDMVThread(const LCDMVThread&) = delete;
    LCDMVThread& operator=(const LCDMVThread&) = delete;

    bool isBusy() const { return mIsBusy.load(); }
    bool isThreadRunning() const { return !mStopTheThread.load(); }
    void stopExecuting();
    static constexpr int taskLoadAcceptable() { return 3; }

    // Waits for the thread to end; call after `stopExecuting`.
    void join();

private:
    void taskThread();

    LCDMVThreadPool& mThreadPool;
    std::atomic<bool> mStopTheThread{false};
    std::atomic<bool> mIsBusy{false};
    std::thread mThread;
};

class LCDMVThreadPool {
public:
    using Task = std::shared_ptr<LCDMVThreadTask>;

    explicit LCDMVThreadPool(int threadCount);
    // Stops the pool, drops the queued tasks and joins the workers.
    ~LCDMVThreadPool();
    LCDMVThreadPool(const LCDMVThreadPool&) = delete;
    LCDMVThreadPool& operator=(const LCDMVThreadPool&) = delete;

    void addATask(Task task);
    void addTasks(std::vector<Task> tasks);
    // The first queued task, taken off the queue; null when none waits.
    Task nextTask();
    int taskCount() const;
    // Marks every queued task cancelled and empties the queue; none of them runs.
    void clearAllTasks();
    // Ends every worker once its current task returns, and joins them. Tasks
    // still queued stay queued (and unrun) until `clearAllTasks`.
    void stopPool();

    int threadCount() const { return static_cast<int>(mThreads.size()); }
    const LCDMVThread& thread(int index) const { return *mThreads.at(static_cast<std::size_t>(index)); }

    // Called on the worker after each batch of tasks it took in one go, with
    // their number; lets tests see how the workers share the queue.
    void setBatchObserver(std::function<void(int)> observer);

private:
    friend class LCDMVThread;

    // Sleeps until a task waits or the pool stops; false when stopping.
    bool waitForTasks(const LCDMVThread& worker);
    void batchDone(int count);

    mutable std::mutex mTaskQLock;
    std::condition_variable mTasksWaiting;
    std::deque<Task> mTaskQueue;
    bool mShutDown = false;
    std::function<void(int)> mBatchObserver;
    std::vector<std::unique_ptr<LCDMVThread>> mThreads;
};
