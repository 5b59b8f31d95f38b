/*
 * Checks how the worker pool wakes, batches, orders, cancels and stops. Tasks append their ids to
 * a PoolRecord and the pool's batch observer appends each batch's size, both under the record's
 * lock; a test waits for a number of batches and then reads the results under that lock. A Gate
 * keeps the worker inside a task while the test changes the queue.
 */
#include "MediaSearch/LCDMVThreadPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A gate that tasks wait at until the test opens it.
class Gate {
public:
    // Opens for good: nothing closes the gate again, so later tasks pass straight through.
    void open()
    {
        {
            std::lock_guard lock(mMutex);
            mOpen = true;
        }
        mChanged.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(mMutex);
        // Counts arrivals and never goes down. Tasks and the test wait on the same condition
        // variable, so both sides use notify_all.
        ++mWaiting;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mOpen; });
    }
    bool waitForWaiters(int count)
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, 10s, [&] { return mWaiting >= count; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mOpen = false;
    int mWaiting = 0;
};

class RecordingTask : public LCDMVThreadTask {
public:
    RecordingTask(int id, std::vector<int>& ran, std::mutex& lock, Gate* gate = nullptr)
        : mId(id)
        , mRan(ran)
        , mLock(lock)
        , mGate(gate)
    {
    }
    void execute() override
    {
        if (mGate)
            mGate->pass();
        // Taken after the gate, so that a held task does not keep the record locked.
        std::lock_guard guard(mLock);
        mRan.push_back(mId);
    }

private:
    int mId;
    std::vector<int>& mRan;
    std::mutex& mLock;
    Gate* mGate;
};

// Tasks and the observer refer to this record, so the tests declare it before the pool, which is
// then destroyed first.
struct PoolRecord {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> ran;
    std::vector<int> batches;

    void observe(LCDMVThreadPool& pool)
    {
        pool.setBatchObserver([this](int count) {
            {
                std::lock_guard guard(lock);
                batches.push_back(count);
            }
            changed.notify_all();
        });
    }
    bool waitForBatches(std::size_t count)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 10s, [&] { return batches.size() >= count; });
    }
};

TEST(SearchThreadPool, OneTaskWakesTheIdleWorker)
{
    PoolRecord record;
    LCDMVThreadPool pool(1);
    record.observe(pool);

    pool.addATask(std::make_shared<RecordingTask>(7, record.ran, record.lock));
    ASSERT_TRUE(record.waitForBatches(1));
    std::lock_guard guard(record.lock);
    // Relies on a batch being reported only after its tasks have run.
    EXPECT_EQ(record.ran, std::vector<int>{7});
    EXPECT_EQ(record.batches, std::vector<int>{1});
    EXPECT_EQ(pool.taskCount(), 0);
}

TEST(SearchThreadPool, FiveTasksRunAsThreeThenTwoInOrder)
{
    PoolRecord record;
    LCDMVThreadPool pool(1);
    record.observe(pool);

    std::vector<LCDMVThreadPool::Task> tasks;
    for (int id = 1; id <= 5; ++id)
        tasks.push_back(std::make_shared<RecordingTask>(id, record.ran, record.lock));
    // Added in one call so that the worker finds all five together; added singly, it could start
    // on a smaller first batch.
    pool.addTasks(std::move(tasks));

    ASSERT_TRUE(record.waitForBatches(2));
    std::lock_guard guard(record.lock);
    EXPECT_EQ(record.batches, (std::vector<int>{3, 2}));
    EXPECT_EQ(record.ran, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(SearchThreadPool, ClearedTasksAreCancelledAndNeverRun)
{
    PoolRecord record;
    Gate gate;
    LCDMVThreadPool pool(1);
    record.observe(pool);

    pool.addATask(std::make_shared<RecordingTask>(1, record.ran, record.lock, &gate));
    // Without this wait the worker might take later tasks in the same batch, beyond the reach of
    // clearAllTasks.
    ASSERT_TRUE(gate.waitForWaiters(1)); // the worker is busy with task 1

    // Keeps its own references, so the tasks can be asked about cancellation after the pool has
    // let go of them.
    std::vector<std::shared_ptr<LCDMVThreadTask>> queued;
    for (int id = 2; id <= 4; ++id) {
        queued.push_back(std::make_shared<RecordingTask>(id, record.ran, record.lock));
        pool.addATask(queued.back());
    }
    EXPECT_TRUE(pool.thread(0).isBusy());
    // The task being run no longer counts, which leaves 2, 3 and 4.
    EXPECT_EQ(pool.taskCount(), 3);
    pool.clearAllTasks();
    EXPECT_EQ(pool.taskCount(), 0);
    for (const auto& task : queued)
        EXPECT_TRUE(task->isCancelled());

    gate.open();
    ASSERT_TRUE(record.waitForBatches(1));
    // With the worker joined, no cleared task can still run after the check.
    pool.stopPool();
    std::lock_guard guard(record.lock);
    EXPECT_EQ(record.ran, std::vector<int>{1});
}

TEST(SearchThreadPool, StopEndsAndJoinsEveryWorker)
{
    LCDMVThreadPool pool(3);
    pool.stopPool();
    for (int i = 0; i < pool.threadCount(); ++i)
        EXPECT_FALSE(pool.thread(i).isThreadRunning());

    // A stopped pool keeps what is added without running it.
    std::vector<int> ran;
    std::mutex lock;
    auto late = std::make_shared<RecordingTask>(9, ran, lock);
    // Stays queued with no worker left to take it, until clearing cancels it.
    pool.addATask(late);
    EXPECT_EQ(pool.taskCount(), 1);
    pool.clearAllTasks();
    EXPECT_TRUE(late->isCancelled());
    EXPECT_TRUE(ran.empty());
}

} // namespace
