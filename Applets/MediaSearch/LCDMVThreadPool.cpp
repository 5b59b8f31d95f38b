/*
 * Runs queued tasks on worker threads that share one mutex-guarded queue. Each worker sleeps in
 * the pool until there is work, drains a small batch, reports its size and goes back to waiting.
 * Stopping sets the flags under the queue lock, wakes the sleepers and joins them; tasks left in
 * the queue are then cancelled separately.
 */
#include "LCDMVThreadPool.h"

#include <cstdio>
#include <exception>

// The thread starts inside this initializer, so `mThread` must stay the last member: `taskThread`
// reads the atomic flags at once.
LCDMVThread::LCDMVThread(LCDMVThreadPool& pool)
    : mThreadPool(pool)
    , mThread([this] { taskThread(); })
{
}

LCDMVThread::~LCDMVThread()
{
    stopExecuting();
    join();
}

void LCDMVThread::stopExecuting()
{
    mStopTheThread.store(true);
}

void LCDMVThread::join()
{
    if (mThread.joinable())
        mThread.join();
}

void LCDMVThread::taskThread()
{
    while (mThreadPool.waitForTasks(*this)) {
        mIsBusy.store(true);
        int taken = 0;
        while (taken < taskLoadAcceptable() && isThreadRunning()) {
            LCDMVThreadPool::Task task = mThreadPool.nextTask();
            if (!task)
                break;
            // Cancelled tasks count too. With five queued and a single worker, the batches
            // reported are 3 and then 2.
            ++taken;
            if (task->isCancelled())
                continue;
            try {
                task->execute();
            } catch (const std::exception& error) {
                // A task that throws ends itself, not the worker.
                std::fprintf(stderr, "media search: a task failed: %s\n", error.what());
            }
        }
        mIsBusy.store(false);
        if (taken > 0)
            mThreadPool.batchDone(taken);
    }
}

LCDMVThreadPool::LCDMVThreadPool(int threadCount)
{
    for (int i = 0; i < threadCount; ++i)
        mThreads.push_back(std::make_unique<LCDMVThread>(*this));
}

LCDMVThreadPool::~LCDMVThreadPool()
{
    stopPool();
    clearAllTasks();
}

void LCDMVThreadPool::addATask(Task task)
{
    std::vector<Task> one;
    one.push_back(std::move(task));
    addTasks(std::move(one));
}

void LCDMVThreadPool::addTasks(std::vector<Task> tasks)
{
    {
        std::lock_guard lock(mTaskQLock);
        // Null tasks are skipped because a null from `nextTask` tells a worker that the queue is
        // empty.
        for (auto& task : tasks)
            if (task)
                mTaskQueue.push_back(std::move(task));
    }
    mTasksWaiting.notify_all();
}

LCDMVThreadPool::Task LCDMVThreadPool::nextTask()
{
    std::lock_guard lock(mTaskQLock);
    if (mTaskQueue.empty())
        return nullptr;
    Task task = std::move(mTaskQueue.front());
    mTaskQueue.pop_front();
    return task;
}

int LCDMVThreadPool::taskCount() const
{
    std::lock_guard lock(mTaskQLock);
    return static_cast<int>(mTaskQueue.size());
}

void LCDMVThreadPool::clearAllTasks()
{
    // Declared outside the locked block, so tasks are marked and released without holding the
    // queue lock.
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mTaskQLock);
        dropped.swap(mTaskQueue);
    }
    for (auto& task : dropped)
        task->setIsCancelled(true);
}

void LCDMVThreadPool::stopPool()
{
    {
        // Changing the flags under the lock keeps a worker from missing the wake-up between
        // testing its condition and falling asleep.
        std::lock_guard lock(mTaskQLock);
        mShutDown = true;
        for (auto& worker : mThreads)
            worker->stopExecuting();
    }
    mTasksWaiting.notify_all();
    // Joined with the lock released, since a waking worker must take it to leave its wait.
    for (auto& worker : mThreads)
        worker->join();
}

void LCDMVThreadPool::setBatchObserver(std::function<void(int)> observer)
{
    std::lock_guard lock(mTaskQLock);
    mBatchObserver = std::move(observer);
}

bool LCDMVThreadPool::waitForTasks(const LCDMVThread& worker)
{
    std::unique_lock lock(mTaskQLock);
    mTasksWaiting.wait(lock, [&] { return mShutDown || !worker.isThreadRunning() || !mTaskQueue.empty(); });
    return !mShutDown && worker.isThreadRunning();
}

void LCDMVThreadPool::batchDone(int count)
{
    std::function<void(int)> observer;
    {
        std::lock_guard lock(mTaskQLock);
        // Copied so that the observer runs unlocked and may call back into the pool, whose mutex
        // is not recursive.
        observer = mBatchObserver;
    }
    if (observer)
        observer(count);
}
