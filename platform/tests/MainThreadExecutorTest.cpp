/*
 * Checks that work posted to the main thread runs there, in the order it was posted, and not
 * inside the call that posts it. The tests post closures that record what they see in local
 * variables, then run the main loop until all the closures have run or 30 seconds have passed.
 */
#include "platform/MainThreadExecutor.h"

#include "MainLoop.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using platform::MainThreadExecutor;

TEST(MainThreadExecutor, WorkPostedFromWorkersRunsOnTheMainThreadInOrder)
{
    constexpr int itemsPerWorker = 500;
    constexpr int workerCount = 4;
    // One list per worker, because order is checked within each worker and not between them.
    std::vector<std::vector<int>> seen(workerCount);
    std::atomic<int> offMainThread = 0;
    int finished = 0;

    std::vector<std::thread> workers;
    std::atomic<int> workersOnMainThread = 0;
    for (int worker = 0; worker < workerCount; ++worker) {
        workers.emplace_back([&, worker] {
            if (MainThreadExecutor::isMainThread())
                ++workersOnMainThread;
            for (int item = 0; item < itemsPerWorker; ++item) {
                MainThreadExecutor::post([&, worker, item] {
                    if (!MainThreadExecutor::isMainThread()
                        || QThread::currentThread() != QCoreApplication::instance()->thread())
                        ++offMainThread;
                    // Only the main thread touches these, so no lock.
                    seen[worker].push_back(item);
                    ++finished;
                });
            }
        });
    }
    // After the joins all 2,000 closures are posted, and none has to have run yet: the main thread
    // has been blocked here, so the loop below runs them.
    for (auto& worker : workers)
        worker.join();

    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return finished == workerCount * itemsPerWorker; }, 30'000));
    EXPECT_EQ(workersOnMainThread, 0);
    EXPECT_EQ(offMainThread, 0);
    for (const auto& items : seen) {
        ASSERT_EQ(items.size(), std::size_t(itemsPerWorker));
        for (int item = 0; item < itemsPerWorker; ++item)
            ASSERT_EQ(items[item], item);
    }
}

TEST(MainThreadExecutor, PostFromTheMainThreadRunsLaterNotInsideTheCaller)
{
    EXPECT_TRUE(MainThreadExecutor::isMainThread());
    std::vector<int> order;
    MainThreadExecutor::post([&] { order.push_back(2); });
    MainThreadExecutor::post([&] { order.push_back(3); });
    // Pushed after both posts but expected first: a post() that ran its work at once would give 2,
    // 3, 1.
    order.push_back(1);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return order.size() == 3; }, 30'000));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}
