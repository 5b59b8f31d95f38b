/*
 * Tests the message thread: its start, its queue, the hooks it calls and the ways it ends.
 * RecordingThread notes what reaches the hooks on the worker, and special message values make its
 * handler end the loop, block, or call Stop on itself. A typical test starts the thread, sends
 * messages, brings it to an end with Stop or waits for termination, and then looks at the record.
 * The mutex in RecordingThread guards the record while the worker runs; once the worker has ended,
 * the tests read the fields directly. A last test destroys a running thread in a child process and
 * expects an assertion.
 */
#include "Utilities/QVD_Thread.h"

#include "ThreadProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The waiting times are in milliseconds, so this is almost 25 days.
constexpr uint32_t kForever = 0x7FFFFFFF;
constexpr uint32_t kEndMessage = 0xE0D;  // OnEvent answers false
constexpr uint32_t kBlockMessage = 0xB10C; // OnEvent waits until released
constexpr uint32_t kSelfStopMessage = 0x5E1F;

// A worker that records what reaches it and can be held busy on demand.
class RecordingThread : public CQVD_Thread {
public:
    bool enterResult = true;

    bool OnThreadEnter() override
    {
        std::lock_guard lock(mutex);
        // The hook runs on the worker, so this is the id the handler calls are compared with.
        threadId = gettid();
        entered = true;
        return enterResult;
    }

    bool OnEvent(uint32_t message) override
    {
        std::unique_lock lock(mutex);
        messages.push_back(message);
        handlerThreads.push_back(gettid());
        changed.notify_all();
        if (message == kBlockMessage) {
            busy = true;
            changed.notify_all();
            // Waiting gives up the mutex, so the test can go on sending and looking at the record
            // while the worker is held here. Nothing resets released, so after Release() a further
            // block message passes straight through.
            changed.wait(lock, [this] { return released; });
            busy = false;
        }
        if (message == kSelfStopMessage) {
            // Stop is called without the mutex, so that nothing which needs the record has to wait
            // for it. The lock is taken again before the result is stored.
            lock.unlock();
            const bool stopped = Stop(kForever);
            lock.lock();
            selfStopResult = stopped;
        }
        return message != kEndMessage;
    }

    void OnThreadExit() override
    {
        std::lock_guard lock(mutex);
        ++exits;
    }

    void WaitUntilBusy()
    {
        std::unique_lock lock(mutex);
        // Once this returns the worker is inside OnEvent, and messages sent from then on stay
        // queued until Release().
        changed.wait(lock, [this] { return busy; });
    }

    void Release()
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so the worker cannot miss it between checking the flag and going to
        // sleep.
        released = true;
        changed.notify_all();
    }

    // Waits until count messages have arrived; false after 10 s.
    bool WaitForMessages(size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return messages.size() >= count; });
    }

    std::vector<uint32_t> Messages()
    {
        std::lock_guard lock(mutex);
        return messages;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> messages;
    std::vector<pid_t> handlerThreads;
    pid_t threadId = 0;
    bool entered = false;
    bool busy = false;
    bool released = false;
    int exits = 0;
    // Starts as true, so a test that finds false knows that Stop was called and gave that answer.
    bool selfStopResult = true;
};

} // namespace

TEST(Thread, HandlesMessagesOneAtATimeInOrderOnItsOwnThread)
{
    RecordingThread thread;
    EXPECT_EQ(thread.SendEvent(1), -1) << "no queue before the first start";
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.IsRunning());
    std::vector<uint32_t> sent;
    for (uint32_t message = 1; message <= 200; ++message) {
        EXPECT_EQ(thread.SendEvent(message), 0);
        sent.push_back(message);
    }
    // Stop lets the messages already queued be handled first; all 200 are expected in the record
    // afterwards.
    EXPECT_TRUE(thread.Stop(kForever));
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.messages, sent);
    EXPECT_EQ(thread.exits, 1);
    for (pid_t handler : thread.handlerThreads)
        EXPECT_EQ(handler, thread.threadId);
    EXPECT_NE(thread.threadId, gettid());
}

TEST(Thread, KeepsEachSendersOrderWhenManyThreadsSend)
{
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    constexpr uint32_t kSenders = 4;
    // Must stay below 100000, so that sender and number can be told apart again: number 499 of
    // sender 3 travels as 300499.
    constexpr uint32_t kPerSender = 500;
    std::vector<std::thread> senders;
    for (uint32_t sender = 0; sender < kSenders; ++sender) {
        senders.emplace_back([&thread, sender] {
            for (uint32_t n = 0; n < kPerSender; ++n)
                thread.SendEvent(sender * 100000 + n);
        });
    }
    // The senders are joined before Stop, so all 2000 messages are in the queue ahead of the
    // request to end.
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_TRUE(thread.Stop(kForever));

    ASSERT_EQ(thread.messages.size(), size_t(kSenders * kPerSender));
    std::vector<uint32_t> next(kSenders, 0);
    for (uint32_t message : thread.messages) {
        const uint32_t sender = message / 100000;
        ASSERT_LT(sender, kSenders);
        // Each sender's numbers must come as 0, 1, 2 and so on. How the senders mix with one
        // another is left open.
        EXPECT_EQ(message % 100000, next[sender]++);
    }
}

TEST(Thread, HandlerAnsweringFalseEndsTheLoopButStillRunsTheExitHook)
{
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    thread.SendEvent(1);
    thread.SendEvent(kEndMessage);
    thread.SendEvent(2);
    // No Stop has been called yet, so it is the handler's false answer that ends the worker.
    thread.WaitForTermination(kForever);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.messages, (std::vector<uint32_t>{1, kEndMessage}));
    EXPECT_EQ(thread.exits, 1);
    EXPECT_TRUE(thread.Stop(kForever));
}

TEST(Thread, EnterHookAnsweringFalseSkipsTheLoopAndTheExitHook)
{
    RecordingThread thread;
    thread.enterResult = false;
    // Start still answers true when the enter hook refuses; the refusal shows only in the worker
    // ending without handling anything.
    ASSERT_TRUE(thread.Start());
    thread.SendEvent(1);
    thread.WaitForTermination(kForever);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(thread.entered);
    EXPECT_TRUE(thread.messages.empty());
    EXPECT_EQ(thread.exits, 0);
    EXPECT_TRUE(thread.Stop(kForever));
}

TEST(Thread, RestartDeliversNoMessageLeftFromTheEarlierRun)
{
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    thread.SendEvent(kEndMessage);
    // These two come after the message that ends the loop, so the first run does not handle them,
    // and the second run must not find them.
    thread.SendEvent(8);
    thread.SendEvent(9);
    thread.WaitForTermination(kForever);

    ASSERT_TRUE(thread.Start());
    thread.SendEvent(10);
    EXPECT_TRUE(thread.Stop(kForever));
    EXPECT_EQ(thread.messages, (std::vector<uint32_t>{kEndMessage, 10}));
    // The record belongs to the object, not to a run, so it holds the messages and exits of both
    // runs.
    EXPECT_EQ(thread.exits, 2);
}

TEST(Thread, StopRightAfterStartWaitsForTheNewWorker)
{
    // Whether Stop comes before the new worker has got going is a matter of timing, so the test
    // tries many times.
    for (int round = 0; round < 50; ++round) {
        RecordingThread thread;
        ASSERT_TRUE(thread.Start());
        ASSERT_TRUE(thread.Stop(kForever)) << "round " << round;
        ASSERT_FALSE(thread.IsRunning());
    }
}

TEST(Thread, StopOnABusyWorkerReturnsAfterItsTimeAndCanBeRepeated)
{
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    thread.SendEvent(kBlockMessage);
    thread.WaitUntilBusy();

    const auto start = Clock::now();
    // The worker is held in its handler and cannot end, so Stop gives up after 300 ms and answers
    // false. The thread counts as running until the handler returns.
    EXPECT_FALSE(thread.Stop(300));
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 290ms);
    EXPECT_LT(waited, 3s);
    EXPECT_TRUE(thread.IsRunning());

    thread.Release();
    // A Stop that timed out does not use up the right to stop: once the handler is released, a
    // second call waits for the end and answers true.
    EXPECT_TRUE(thread.Stop(kForever));
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.exits, 1);
}

TEST(Thread, WorkerThatEndsAfterATimedOutStopIsSafeToDestroy)
{
    auto thread = std::make_unique<RecordingThread>();
    ASSERT_TRUE(thread->Start());
    thread->SendEvent(kBlockMessage);
    thread->WaitUntilBusy();
    EXPECT_FALSE(thread->Stop(50));

    thread->Release();
    // The end must be awaited before the object goes, since destroying it while the worker runs is
    // an assertion failure.
    thread->WaitForTermination(kForever);
    EXPECT_FALSE(thread->IsRunning());
    thread.reset(); // no second Stop: the ended worker is joined here
}

TEST(Thread, StopFromInsideTheWorkerAsksItToEndWithoutWaiting)
{
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    // Holding the worker first makes sure that both later messages are queued before either is
    // handled. Without it, the worker could end before message 3 was sent.
    thread.SendEvent(kBlockMessage);
    thread.WaitUntilBusy();
    thread.SendEvent(kSelfStopMessage);
    thread.SendEvent(3); // queued before the worker asks itself to end
    thread.Release();
    thread.WaitForTermination(kForever);
    // Waiting inside the worker for its own end could never finish, so Stop answers false at once,
    // even with kForever. Message 3 was queued ahead of that request and is still handled.
    EXPECT_FALSE(thread.selfStopResult);
    EXPECT_EQ(thread.messages, (std::vector<uint32_t>{kBlockMessage, kSelfStopMessage, 3}));
    EXPECT_TRUE(thread.Stop(kForever));
}

TEST(Thread, IdleWorkerSleepsUntilAMessageWakesIt)
{
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    thread.SendEvent(1);
    // A handled message proves that the worker has started and that threadId is set, and leaves it
    // with an empty queue to sleep on.
    ASSERT_TRUE(thread.WaitForMessages(1));
    const long long wakeUps = testprobe::wakeUpsWhileIdle(thread.threadId, 400ms);
    EXPECT_GE(wakeUps, 0);
    EXPECT_LE(wakeUps, 1) << "an idle worker must not wake up by itself";

    const auto sent = Clock::now();
    thread.SendEvent(2);
    ASSERT_TRUE(thread.WaitForMessages(2));
    EXPECT_LT(Clock::now() - sent, 1s);
    EXPECT_TRUE(thread.Stop(kForever));
}

TEST(Thread, WeightMapsOntoTheWorkersNiceValue)
{
    RecordingThread thread;
    EXPECT_EQ(thread.GetPriority(), 100);
    ASSERT_TRUE(thread.Start());
    thread.SendEvent(1);
    ASSERT_TRUE(thread.WaitForMessages(1));
    // The nice value the test started with need not be 0, so the change is measured from this one.
    const int normalNice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread.threadId));

    thread.SetPriority(10);
    EXPECT_EQ(thread.GetPriority(), 10);
    // Weight 10 adds 10 to the nice value, up to the limit of 19: from 0 it becomes 10, from 15 it
    // would be 19.
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(thread.threadId)),
              std::min(normalNice + 10, 19));
    // On Linux a nice value belongs to a single thread, and id 0 means the calling one.
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), normalNice) << "only the worker changes";
    EXPECT_TRUE(thread.Stop(kForever));
}

// Holds its worker in OnEvent on a latch that outlives the thread object.
class HeldThread : public CQVD_Thread {
public:
    // Keeps a reference to the promise, which must therefore outlive the worker.
    explicit HeldThread(std::promise<void>& held, std::shared_future<void> release)
        : m_held(held), m_release(std::move(release))
    {
    }
    bool OnEvent(uint32_t) override
    {
        // A promise can be set only once, so a test may send this thread a single message.
        m_held.set_value();
        m_release.wait();
        return true;
    }

private:
    std::promise<void>& m_held;
    std::shared_future<void> m_release;
};

TEST(ThreadDeathTest, DestroyingARunningWorkerIsAProgrammingError)
{
    // The block runs in a child process, so the abort does not end the test program. Waiting for
    // held makes sure that the worker is inside OnEvent when the block ends. The thread is
    // declared last and so destroyed first; if release went before it, the broken promise would
    // let the worker go.
    EXPECT_DEATH(
        {
            std::promise<void> held;
            std::promise<void> release;
            HeldThread thread(held, release.get_future().share());
            thread.Start();
            thread.SendEvent(1);
            held.get_future().wait();
        },
        "failed assertion `!IsRunning\\(\\)'");
}
