/*
 * Pins down how the pointer queue, the worker thread, its run loop and the self-deleting reference
 * holder behave, including on null, out-of-range and refused input. The worker tests give items to
 * targets that record what ran, and several first block the worker in a gate target so that later
 * items stay pending while the queue is changed. The run loop tests use timers, signalled work and
 * socket pairs, often with the loop on a second thread while the test's thread wakes or stops it.
 * Flags and records shared between threads are atomic, guarded by a mutex or read only after a
 * join.
 */
#include "Threads/QVQueue.h"
#include "Threads/QVReferencedByMultipleObjects.h"
#include "Threads/QVRunInOtherThread.h"
#include "Threads/QVThreadToRunIn.h"

#include "DescriptorExhaustion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// An upper bound, not an expected duration: the waits end as soon as their condition holds, so the
// full time is spent only when something fails.
constexpr auto kGenerousWait = 10s;

// A target that records the items it runs, in order, on which thread.
class RecordingTarget : public QVRunInOtherThread {
public:
    explicit RecordingTarget(std::string name) : m_name(std::move(name)) {}

    // Records an item as name and code, so code 3 on the target "first" becomes "first:3". The
    // thread is overwritten by each item, so Thread() speaks for the last one only.
    void OtherThreadIsRunningRoutine(QVWorkItem item) override
    {
        std::lock_guard lock(m_mutex);
        m_ran.push_back(m_name + ":" + std::to_string(item->code));
        m_thread = std::this_thread::get_id();
        m_changed.notify_all();
    }
    // Kept in a list of its own so that a test can tell an item handed back from one that ran.
    // Nothing is notified, as tests read this list right after the call that drops the items.
    void OtherThreadStoppedDeletePendingRequest(QVWorkItem item) override
    {
        std::lock_guard lock(m_mutex);
        m_dropped.push_back(m_name + ":" + std::to_string(item->code));
    }

    // Satisfied by more runs than asked for too, so callers compare Ran() to catch extra or
    // misplaced items.
    bool WaitForRuns(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kGenerousWait, [&] { return m_ran.size() >= count; });
    }
    std::vector<std::string> Ran()
    {
        std::lock_guard lock(m_mutex);
        return m_ran;
    }
    std::vector<std::string> Dropped()
    {
        std::lock_guard lock(m_mutex);
        return m_dropped;
    }
    std::thread::id Thread()
    {
        std::lock_guard lock(m_mutex);
        return m_thread;
    }

private:
    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_ran;
    std::vector<std::string> m_dropped;
    std::thread::id m_thread;
};

// The item holds a plain pointer to its target. The tests declare targets before the worker, so
// that the worker is destroyed first.
QVWorkItem item(QVRunInOtherThread* target, int32_t code)
{
    auto made = std::make_unique<QVDataToRunInThread>();
    made->target = target;
    made->category = 96;
    made->code = code;
    return made;
}

// Runs `work` on another thread and answers whether it finished in time.
template <typename Work>
bool finishesWithin(std::chrono::milliseconds limit, Work work)
{
    // A future from std::async waits in its destructor, so this returns only once `work` has
    // ended. A late finish answers false, and whatever `work` captured by reference stays valid
    // until then.
    auto done = std::async(std::launch::async, work);
    return done.wait_for(limit) == std::future_status::ready;
}

} // namespace

TEST(QVQueue, OperationsKeepTheirDocumentedOrder)
{
    // The queue holds pointers and compares them by address; these locals stay owned by the test.
    int a = 1, b = 2, c = 3, d = 4;
    struct Case {
        const char* name;
        std::function<void(QVQueue<int>&)> change;
        std::vector<int*> expected;
    };
    // Each case starts from an empty queue. Two are easy to misread: InsertAt(3, &d) on {a, b, c}
    // is valid because 3 equals the size, and RemoveAt(2) on {a, b, a} looks up the entry at 2 but
    // removes the equal one at 0, leaving {b, a}.
    const std::vector<Case> cases = {
        {"AddItem ignores null", [&](auto& q) { q.AddItem(&a); q.AddItem(nullptr); q.AddItem(&b); }, {&a, &b}},
        {"AddItemIfNotPresent moves an entry to the end",
         [&](auto& q) { q.AddItem(&a); q.AddItem(&b); q.AddItemIfNotPresent(&a); }, {&b, &a}},
        {"AddItemToHead moves an entry to the front",
         [&](auto& q) { q.AddItem(&a); q.AddItem(&b); q.AddItemToHead(&b); }, {&b, &a}},
        {"InsertAt before an index, at the size appends",
         [&](auto& q) { q.AddItem(&a); q.AddItem(&c); q.InsertAt(1, &b); q.InsertAt(3, &d); }, {&a, &b, &c, &d}},
        {"InsertAt outside the range changes nothing",
         [&](auto& q) { q.AddItem(&a); q.InsertAt(2, &b); q.InsertAt(-1, &b); }, {&a}},
        {"SetAt replaces inside the range only",
         [&](auto& q) { q.AddItem(&a); q.AddItem(&b); q.SetAt(1, &c); q.SetAt(2, &d); }, {&a, &c}},
        {"RemoveItem removes the first equal entry",
         [&](auto& q) { q.AddItem(&a); q.AddItem(&b); q.AddItem(&a); q.RemoveItem(&a); }, {&b, &a}},
        {"RemoveAt removes the first entry equal to the one at the index",
         [&](auto& q) { q.AddItem(&a); q.AddItem(&b); q.AddItem(&a); q.RemoveAt(2); }, {&b, &a}},
        {"GetAndRemoveNextItem takes the front",
         [&](auto& q) { q.AddItem(&a); q.AddItem(&b); EXPECT_EQ(q.GetAndRemoveNextItem(), &a); }, {&b}},
        {"RemoveAllItems empties", [&](auto& q) { q.AddItem(&a); q.AddItem(&b); q.RemoveAllItems(); }, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QVQueue<int> queue;
        test.change(queue);
        EXPECT_EQ(queue.Snapshot(), test.expected);
        EXPECT_EQ(queue.GetSize(), static_cast<int>(test.expected.size()));
    }

    QVQueue<int> queue;
    // On an empty queue even index 0 is out of range: SetAt answers 0 and does not append, and
    // both ways of taking the next item answer null.
    EXPECT_EQ(queue.SetAt(0, &a), 0);
    EXPECT_EQ(queue.GetNextItem(), nullptr);
    EXPECT_EQ(queue.GetAndRemoveNextItem(), nullptr);
    queue.AddItem(&a);
    // Reading accepts indices from 0 to size minus 1, so with one entry both -1 and 1 give null.
    EXPECT_EQ(queue.GetAt(-1), nullptr);
    EXPECT_EQ(queue.GetAt(1), nullptr);
    EXPECT_EQ(queue.GetAt(0), &a);
    EXPECT_FALSE(queue.RemoveItem(&b));
}

TEST(QVThreadToRunIn, WakesAtOnceForWorkAndRunsItemsInOrder)
{
    RecordingTarget first("first"), second("second");
    QVThreadToRunIn worker;
    ASSERT_TRUE(worker.Start());

    // Items from several threads, each thread's own items in its order.
    std::thread other([&] {
        // How the two producers' items interleave is left open, so each has its own target and the
        // order is checked per target.
        for (int code = 100; code < 105; ++code)
            ASSERT_TRUE(worker.AddObjectToRunInThisThread(item(&second, code)));
    });
    for (int code = 0; code < 5; ++code)
        ASSERT_TRUE(worker.AddObjectToRunInThisThread(item(&first, code)));
    other.join();

    ASSERT_TRUE(first.WaitForRuns(5));
    ASSERT_TRUE(second.WaitForRuns(5));
    EXPECT_EQ(first.Ran(), (std::vector<std::string> {"first:0", "first:1", "first:2", "first:3", "first:4"}));
    EXPECT_EQ(second.Ran(),
              (std::vector<std::string> {"second:100", "second:101", "second:102", "second:103", "second:104"}));
    EXPECT_NE(first.Thread(), std::this_thread::get_id());
    // Both targets ran on one and the same thread, the worker's, although their items were added
    // from two.
    EXPECT_EQ(first.Thread(), second.Thread());
}

// The thread sleeps with no time limit: only being woken ends it.
TEST(QVThreadToRunIn, StopsAtOnceWhenAskedOrWaitedFor)
{
    {
        QVThreadToRunIn worker;
        ASSERT_TRUE(worker.Start());
        EXPECT_TRUE(finishesWithin(kGenerousWait, [&] {
            // The first request to stop answers 1; a repeated one answers 0 because there is
            // nothing left to ask for.
            EXPECT_EQ(worker.StopThreadFromRunning(), 1);
            EXPECT_EQ(worker.StopThreadFromRunning(), 0);
            worker.WaitOnThreadToFinish();
            worker.WaitOnThreadToFinish(); // a second wait returns at once
        }));
        EXPECT_TRUE(worker.IsThreadStoped());
    }
    {
        QVThreadToRunIn worker;
        ASSERT_TRUE(worker.Start());
        // No stop was requested here, so the wait itself has to ask the idle thread to end;
        // otherwise it would wait on a thread that sleeps with no limit.
        EXPECT_TRUE(finishesWithin(kGenerousWait, [&] { worker.WaitOnThreadToFinish(); }));
    }
}

TEST(QVThreadToRunIn, RefusesWorkOnceAskedToStop)
{
    RecordingTarget target("t");
    QVThreadToRunIn worker;
    EXPECT_FALSE(worker.AddObjectToRunInThisThread(item(&target, 1))); // not started
    ASSERT_TRUE(worker.Start());
    EXPECT_FALSE(worker.AddObjectToRunInThisThread(nullptr));
    // An item without a target is refused up front, like a null item, even though the worker is
    // running.
    EXPECT_FALSE(worker.AddObjectToRunInThisThread(item(nullptr, 1)));
    worker.StopThreadFromRunning();
    // Refusal begins with the request to stop, not with the end of the thread, so nothing can slip
    // in before the wait below.
    EXPECT_FALSE(worker.AddObjectToRunInThisThread(item(&target, 2)));
    worker.WaitOnThreadToFinish();
    EXPECT_EQ(worker.PendingCount(), 0);
    EXPECT_TRUE(target.Ran().empty());
}

// A target whose routine blocks until released, to hold items in the queue.
class GateTarget : public QVRunInOtherThread {
public:
    // Blocks the worker inside this item, which keeps everything queued after it pending. Entry is
    // announced before the wait, and once opened the gate stays open.
    void OtherThreadIsRunningRoutine(QVWorkItem) override
    {
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    // Once this returns, the gate's item is running and no longer pending, so later items pile up
    // behind it.
    void WaitUntilEntered()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_entered; });
    }
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

TEST(QVThreadToRunIn, RemovalByTargetTakesExactlyThatTargetsItems)
{
    GateTarget gate;
    RecordingTarget doomed("doomed"), kept("kept");
    QVThreadToRunIn worker;
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.AddObjectToRunInThisThread(item(&gate, 0)));
    // Without this wait the worker might not be blocked yet, and the counts below would depend on
    // timing.
    gate.WaitUntilEntered();

    // Three items for one target interleaved with items for another.
    worker.AddObjectToRunInThisThread(item(&kept, 1));
    worker.AddObjectToRunInThisThread(item(&doomed, 2));
    worker.AddObjectToRunInThisThread(item(&kept, 3));
    worker.AddObjectToRunInThisThread(item(&doomed, 4));
    worker.AddObjectToRunInThisThread(item(&doomed, 5));
    worker.AddObjectToRunInThisThread(item(&kept, 6));
    // The answer says that something was removed, not how much: three items go and it is still 1.
    EXPECT_EQ(worker.RemoveAnyPendingRequestForObject(&doomed), 1);
    // Six items were queued behind the gate and three removed. The gate's own item is running and
    // does not count.
    EXPECT_EQ(worker.PendingCount(), 3);

    gate.Open();
    ASSERT_TRUE(kept.WaitForRuns(3));
    EXPECT_EQ(kept.Ran(), (std::vector<std::string> {"kept:1", "kept:3", "kept:6"}));
    EXPECT_TRUE(doomed.Ran().empty());
    EXPECT_TRUE(doomed.Dropped().empty()); // removed items are freed, not handed back
}

TEST(QVThreadToRunIn, RemovalByTargetWaitsForItsRunningItem)
{
    GateTarget gate;
    QVThreadToRunIn worker;
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.AddObjectToRunInThisThread(item(&gate, 0)));
    gate.WaitUntilEntered();

    std::atomic<bool> removed {false};
    std::thread remover([&] {
        worker.RemoveAnyPendingRequestForObject(&gate);
        removed.store(true);
    });
    // Gives the remover time to reach its wait. If the remover is slow to start, the check below
    // still holds, so the delay cannot cause a false failure.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(removed.load()); // the gate's item still runs
    gate.Open();
    // The join can finish only after the removal has returned, which in turn needs the gate's item
    // to end.
    remover.join();
    EXPECT_TRUE(removed.load());
}

TEST(QVThreadToRunIn, PendingItemsCanBeTakenBackOrHandedToTheirTargets)
{
    GateTarget gate;
    RecordingTarget target("t");
    QVThreadToRunIn worker;
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.AddObjectToRunInThisThread(item(&gate, 0)));
    gate.WaitUntilEntered();

    QVWorkItem first = item(&target, 1);
    // The address is the key for taking an item back, so it must be read before the move empties
    // `first`.
    const QVDataToRunInThread* firstAddress = first.get();
    worker.AddObjectToRunInThisThread(std::move(first));
    worker.AddObjectToRunInThisThread(item(&target, 2));
    QVWorkItem taken = worker.RemoveObjectToRunInThisThread(firstAddress);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->code, 1);
    // A second try finds nothing. `taken` still owns the item, so no other item can have the same
    // address meanwhile.
    EXPECT_FALSE(worker.RemoveObjectToRunInThisThread(firstAddress));

    // Unlike removal by target, this passes each pending item to its target's drop routine. That
    // happens during the call, while the worker is still blocked in the gate.
    worker.DeleteAnyPendingRequestsInQueue();
    EXPECT_EQ(target.Dropped(), (std::vector<std::string> {"t:2"}));
    // The gate must open before the wait, or the worker would never leave its routine and the wait
    // would not end.
    gate.Open();
    worker.WaitOnThreadToFinish();
    EXPECT_TRUE(target.Ran().empty());
}

TEST(QVThreadToRunIn, WorkItemsOwnTheirPayload)
{
    struct Payload {
        std::shared_ptr<int> counted;
    };
    // The use count shows who still holds the payload: 2 while the item has its copy, 1 once only
    // the test is left.
    auto witness = std::make_shared<int>(7);
    RecordingTarget target("t");
    {
        QVThreadToRunIn worker;
        QVWorkItem work = item(&target, 1);
        // The item stores the struct by value, so destroying the item destroys the payload too.
        work->first = Payload {witness};
        EXPECT_EQ(witness.use_count(), 2);
        // The move hands the item over even when it is refused; the caller does not get it back.
        EXPECT_FALSE(worker.AddObjectToRunInThisThread(std::move(work))); // refused: not started
    }
    EXPECT_EQ(witness.use_count(), 1); // the refused item took its payload with it
}

TEST(QVRunLoop, TimersFireAndCanBeReset)
{
    QVRunLoop loop;
    int fired = 0;
    const auto timer = loop.AddTimer(20ms, true, [&] {
        // Stopping from inside the callback at the third firing ends the run after about 60 ms,
        // far short of its ten-second limit.
        if (++fired == 3)
            loop.Stop();
    });
    EXPECT_EQ(loop.RunFor(10s), QVRunLoop::RunResult::Stopped);
    EXPECT_EQ(fired, 3);

    // A reset must not keep a removed timer alive: 50 ms would be long enough for a 20 ms timer to
    // fire. The timed-out result also shows that the earlier Stop does not carry over into a new
    // run.
    loop.ResetTimer(timer);
    loop.RemoveSource(timer);
    EXPECT_EQ(loop.RunFor(50ms), QVRunLoop::RunResult::TimedOut);
    EXPECT_EQ(fired, 3);
}

// Without a limit the loop still keeps its timers, and Stop from another
// thread wakes it sleeping with none.
TEST(QVRunLoop, RunsWithoutALimitUntilStopped)
{
    QVRunLoop loop;
    std::atomic<int> fired = 0;
    // Fires once only, so after it the loop has no timer left and nothing but Stop can end its
    // sleep.
    loop.AddTimer(10ms, false, [&] { ++fired; });
    std::atomic<bool> returned {false};
    std::thread runner([&] {
        loop.Run();
        returned = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
    while (fired.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(fired.load(), 1);
    // A timer firing must not make Run return.
    EXPECT_FALSE(returned.load());
    loop.Stop();
    runner.join();
    EXPECT_TRUE(returned.load());
}

// A paused timer neither fires nor sets the loop's wait; a reset from
// another thread ends the pause and wakes the loop sleeping without it.
TEST(QVRunLoop, APausedTimerWaitsForAResetFromAnyThread)
{
    QVRunLoop loop;
    int fired = 0;
    // Declared ahead of AddTimer because the callback needs the id. The callback first runs inside
    // RunFor, when the id has been assigned.
    QVRunLoop::SourceId timer = 0;
    timer = loop.AddTimer(5ms, true, [&] {
        if (++fired == 1)
            loop.PauseTimer(timer);
        else
            loop.Stop();
    });
    // The first firing, at about 5 ms, pauses the timer. Without the pause the second would call
    // Stop and the result would be Stopped instead of TimedOut.
    EXPECT_EQ(loop.RunFor(100ms), QVRunLoop::RunResult::TimedOut);
    EXPECT_EQ(fired, 1);

    std::atomic<bool> running {false};
    // Signalled before the run begins, so its callback proves that the loop is up before the timer
    // is reset from this thread.
    const auto mark = loop.AddPerformSource([&] { running = true; });
    loop.Signal(mark);
    const auto start = std::chrono::steady_clock::now();
    // Written by the runner and read only after the join. It starts as TimedOut, so Stopped can
    // only have come from RunFor.
    QVRunLoop::RunResult result = QVRunLoop::RunResult::TimedOut;
    std::thread runner([&] { result = loop.RunFor(60s); });
    while (!running.load())
        std::this_thread::yield();
    loop.ResetTimer(timer);
    runner.join();
    EXPECT_EQ(result, QVRunLoop::RunResult::Stopped);
    EXPECT_EQ(fired, 2);
    // A loop that slept through the reset would stay asleep until its 60 s limit, so finishing
    // within 30 s shows that the reset woke it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// A socket that is the loop's only source is read by a wait in its own
// read; work signalled from another thread still wakes the loop at once,
// each time, however it falls against the loop going back into the read, and
// the read's receive time limit is none again afterwards.
TEST(QVRunLoop, WaitsInTheReadOfItsOnlySocketAndStillWakesForOtherWork)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    QVRunLoop loop;
    std::mutex mutex;
    std::string read;
    std::vector<bool> waited;
    // The loop tells the callback whether it may block. If so it reads through WaitInRead, which
    // other work can interrupt; if not, MSG_DONTWAIT keeps it from stalling the loop.
    loop.AddWaitingReadSource(pair[0], [&](bool mayWait) {
        char bytes[16];
        const ssize_t got = mayWait ? loop.WaitInRead(pair[0], bytes, sizeof bytes)
                                    : ::recv(pair[0], bytes, sizeof bytes, MSG_DONTWAIT);
        std::lock_guard lock(mutex);
        waited.push_back(mayWait);
        // A wait that was ended for other work brings no bytes; it is noted in `waited` but adds
        // nothing to the text.
        if (got > 0)
            read.append(bytes, static_cast<size_t>(got));
    });
    std::atomic<int> performed = 0;
    const auto work = loop.AddPerformSource([&] { ++performed; });
    std::atomic<bool> returned {false};
    std::thread runner([&] {
        loop.Run();
        returned = true;
    });
    const auto eventually = [](const auto& done) {
        const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100us);
        return done();
    };

    ASSERT_EQ(::write(pair[1], "ab", 2), 2);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return read == "ab";
    }));
    constexpr int kWakes = 300;
    // Each wake-up is confirmed before the next signal, so two signals cannot merge and hide a
    // lost one. The many rounds let the signal land at different points around the loop's return
    // to the read.
    for (int i = 1; i <= kWakes; ++i) {
        loop.Signal(work);
        ASSERT_TRUE(eventually([&] { return performed.load() == i; })) << "wake-up " << i << " was lost";
    }
    // After all those interruptions the socket must still deliver, with nothing lost or repeated:
    // "ab" becomes "abc".
    ASSERT_EQ(::write(pair[1], "c", 1), 1);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return read == "abc";
    }));
    loop.Stop();
    runner.join();
    EXPECT_TRUE(returned.load());
    {
        std::lock_guard lock(mutex);
        // Every call was allowed to wait, so having a perform source beside the socket does not
        // push the loop into polling.
        EXPECT_TRUE(std::all_of(waited.begin(), waited.end(), [](bool mayWait) { return mayWait; }));
    }
    // Starts non-zero so that the zeros below must come from the socket. Zero in both fields means
    // that reads have no time limit.
    timeval limit {1, 1};
    socklen_t size = sizeof limit;
    ASSERT_EQ(::getsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &limit, &size), 0);
    EXPECT_EQ(limit.tv_sec, 0);
    EXPECT_EQ(limit.tv_usec, 0);
    ::close(pair[0]);
    ::close(pair[1]);
}

// With anything else to watch or due, the loop polls and its callback
// reads what poll found without waiting.
TEST(QVRunLoop, PollsWhenTheSocketIsNotAllThereIsToWaitFor)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    QVRunLoop loop;
    std::vector<bool> waited;
    loop.AddWaitingReadSource(pair[0], [&](bool mayWait) {
        waited.push_back(mayWait);
        char byte;
        [[maybe_unused]] ssize_t got = ::recv(pair[0], &byte, 1, MSG_DONTWAIT);
        // Ends the run after one callback, so each of the two runs adds one entry to `waited`.
        loop.Stop();
    });
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    // A limit on the run.
    EXPECT_EQ(loop.RunFor(10s), QVRunLoop::RunResult::Stopped);
    // A timer, though far off.
    const auto timer = loop.AddTimer(1h, false, [] {});
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    // Run has no limit of its own, so the far-off timer is the only reason left to poll here.
    loop.Run();
    loop.RemoveSource(timer);
    EXPECT_EQ(waited, (std::vector<bool> {false, false}));
    ::close(pair[0]);
    ::close(pair[1]);
}

// A waiting read source that says it would rather not wait in its read is
// served through poll, turn by turn as it says.
TEST(QVRunLoop, WaitsInTheReadOnlyWhileItsSourceWantsTo)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    QVRunLoop loop;
    // Set by the test's thread while the loop's thread reads it through the third argument below.
    std::atomic<bool> inRead {false};
    std::mutex mutex;
    std::vector<bool> waited;
    loop.AddWaitingReadSource(
        pair[0],
        [&](bool mayWait) {
            char byte = 0;
            const ssize_t got =
                mayWait ? loop.WaitInRead(pair[0], &byte, 1) : ::recv(pair[0], &byte, 1, MSG_DONTWAIT);
            // Only real bytes are counted, so a wait that ends without data does not upset the
            // tally.
            if (got == 1) {
                std::lock_guard lock(mutex);
                waited.push_back(mayWait);
            }
        },
        [&] { return inRead.load(); });
    std::thread runner([&] { loop.Run(); });
    // Waits for exactly `count` bytes: running out of time and overshooting both answer false.
    const auto served = [&](size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (waited.size() >= count || std::chrono::steady_clock::now() > deadline)
                    return waited.size() == count;
            }
            std::this_thread::sleep_for(100us);
        }
    };
    // Covers staying in either mode and switching in both directions.
    const std::vector<bool> turns {false, false, true, true, false};
    // Each turn sends two bytes, so turn 2 expects totals of 5 and then 6. Only the mode of the
    // second is checked, because the first may end a wait begun under the previous setting.
    for (size_t turn = 0; turn < turns.size(); ++turn) {
        inRead = turns[turn];
        // The loop asks again before its next wait: the byte that ends the
        // wait it is in now is read as that wait allows, the next as asked.
        ASSERT_EQ(::write(pair[1], "x", 1), 1);
        ASSERT_TRUE(served(2 * turn + 1));
        ASSERT_EQ(::write(pair[1], "y", 1), 1);
        ASSERT_TRUE(served(2 * turn + 2));
        std::lock_guard lock(mutex);
        EXPECT_EQ(waited.back(), turns[turn]) << "turn " << turn;
    }
    loop.Stop();
    runner.join();
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(QVRunLoop, WithoutADescriptorIsInvalidAndItsThreadRefusesToStart)
{
    SKIP_WHERE_SANITIZERS_NEED_DESCRIPTORS();
    DescriptorExhaustion exhaustion;
    ASSERT_TRUE(exhaustion.Exhausted());
    // Made only after the descriptors have run out, so that its run loop cannot get the one it
    // needs.
    QVThreadToRunIn worker;
    EXPECT_FALSE(worker.RunLoop().IsValid());
    EXPECT_FALSE(worker.Start());
}

// A reference holder that reports its own deletion.
class Shared : public QVReferencedByMultipleObjects {
public:
    // The flag must outlive the object, since the destructor writes to it. That lets a test see
    // the deletion without touching the freed object.
    explicit Shared(bool& deleted) : m_deleted(deleted) {}
    ~Shared() override { m_deleted = true; }

private:
    bool& m_deleted;
};

TEST(QVReferencedByMultipleObjects, DeletesItselfWhenTheLastHolderLetsGo)
{
    int ownerA = 0, ownerB = 0, stranger = 0;
    bool deleted = false;
    // Made with plain new and not deleted here, as giving up the last reference frees it.
    auto* shared = new Shared(deleted);
    shared->AddReference(&ownerA);
    shared->AddReference(&ownerA); // counts once
    shared->AddReference(&ownerB);
    EXPECT_EQ(shared->ReferenceCount(), 2);
    // Someone who holds no reference gets 0 and leaves the count alone, so a stray release cannot
    // free the object under its real holders.
    EXPECT_EQ(shared->DeleteReference(&stranger), 0);
    EXPECT_EQ(shared->ReferenceCount(), 2);
    EXPECT_EQ(shared->DeleteReference(&ownerB), 0);
    EXPECT_FALSE(deleted);
    // The answer 1 means that the object is gone, so `shared` must not be used after this line.
    EXPECT_EQ(shared->DeleteReference(&ownerA), 1);
    EXPECT_TRUE(deleted);
}
