/*
 * Checks notifications delivered within one process, where post calls the observers directly and
 * needs no main loop. An observation lasts as long as the object returned by observe; resetting or
 * destroying that object ends it. The later cases check this across threads: ending an observation
 * while its call runs, and observers coming and going during posts.
 */
#include "platform/LocalNotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using platform::LocalNotificationCenter;

TEST(LocalNotificationCenter, ObserversOfTheNameGetTheUserInfoInTheOrderTheyBegan)
{
    LocalNotificationCenter center;
    QStringList seen;
    auto first = center.observe("Changed", [&](const QString& name, const QVariantMap& info) {
        seen.append("first " + name + " " + info.value("value").toString());
    });
    auto other = center.observe("Other", [&](const QString&, const QVariantMap&) { seen.append("other"); });
    auto second = center.observe("Changed", [&](const QString&, const QVariantMap&) { seen.append("second"); });
    center.post("Changed", {{"value", 1}});
    // Ends the first observation, so the second post, which carries no info, reaches only the
    // other observer of the name.
    first.reset();
    center.post("Changed");
    EXPECT_EQ(seen, (QStringList {"first Changed 1", "second", "second"}));
}

TEST(LocalNotificationCenter, ObserverMayStopObservingAndPostFromInsideItsCall)
{
    LocalNotificationCenter center;
    int calls = 0;
    // Declared before observe so that the callback can reach its own observation by reference.
    LocalNotificationCenter::Observation self;
    self = center.observe("Once", [&](const QString&, const QVariantMap&) {
        ++calls;
        // Resetting here must not wait for the running call, which is this very one, or it would
        // never return. The post that follows finds no observer, so the count stays at 1.
        self.reset();
        center.post("Once");
    });
    center.post("Once");
    center.post("Once");
    EXPECT_EQ(calls, 1);
}

TEST(LocalNotificationCenter, StoppingWaitsForACallRunningOnAnotherThread)
{
    LocalNotificationCenter center;
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    std::atomic<bool> finished {false};
    auto observation = center.observe("Slow", [&](const QString&, const QVariantMap&) {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        // Waiting gives up the mutex, which lets the main thread see `inside` and the releaser set
        // `release`.
        changed.wait(lock, [&] { return release; });
        finished = true;
    });
    std::thread poster([&] { center.post("Slow"); });
    {
        // Without this wait the reset below could come before the call had begun, and there would
        // be nothing to wait for.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inside; });
    }
    // Needs a thread of its own because the reset blocks this one until the call has ended.
    std::thread releaser([&] {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    });
    observation.reset();
    EXPECT_TRUE(finished) << "the call had ended before the observation did";
    poster.join();
    releaser.join();
}

TEST(LocalNotificationCenter, PostingFromManyThreadsWhileObserversComeAndGo)
{
    LocalNotificationCenter center;
    std::atomic<int> calls {0};
    auto steady = center.observe("Tick", [&](const QString&, const QVariantMap&) { ++calls; });
    std::vector<std::thread> threads;
    for (int poster = 0; poster < 4; ++poster)
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round)
                center.post("Tick", {{"round", round}});
        });
    threads.emplace_back([&] {
        // Begins and ends an observation in every round, so the set of observers changes while the
        // posts go on.
        for (int round = 0; round < 200; ++round)
            auto passing = center.observe("Tick", [](const QString&, const QVariantMap&) {});
    });
    for (std::thread& thread : threads)
        thread.join();
    // Four posters with 200 rounds each make 800; the steady observer must miss none and hear none
    // twice.
    EXPECT_EQ(calls, 800);
}
