/*
 * Tests a thread that calls OnTimer when its timer is due, and the real-time scheduling it can ask
 * for. CountingTimerThread counts the fires and lets a test run code inside them; since Start
 * already causes one fire, the counts expected below include it. The first tests arm, cancel and
 * wake the timer from outside and from within OnTimer. The later ones call the scheduling
 * functions on threads of their own, with a fake RealtimeKit on the session bus where one is
 * needed. What the machine permits decides which of these run, and the others are skipped.
 */
#include "Utilities/QVD_TimerThread.h"

#include "MainLoop.h"

#include "ThreadProbe.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class CountingTimerThread : public CQVD_TimerThread {
public:
    // Runs on the timer thread after the count went up.
    std::function<void(CountingTimerThread&, int)> onFire;

    void OnTimer() override
    {
        threadId = gettid();
        // The count goes up before onFire runs, so the fire caused by Start is number 1.
        const int count = ++fired;
        if (onFire)
            onFire(*this, count);
        // Set as the last step, so that it tells a finished OnTimer from one that has only begun.
        finishedFirst = true;
    }

    // The timer thread writes these while the test thread reads them, hence the atomics.
    std::atomic<int> fired{0};
    std::atomic<pid_t> threadId{0};
    std::atomic<bool> finishedFirst{false};
};

} // namespace

TEST(TimerThread, StartReturnsOnlyAfterTheFirstTimerHasRun)
{
    CountingTimerThread thread;
    // A slow first fire gives a Start that returned too early the time to be caught with
    // finishedFirst still false.
    thread.onFire = [](CountingTimerThread&, int) { std::this_thread::sleep_for(80ms); };
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.finishedFirst);
    EXPECT_EQ(thread.fired, 1);
    EXPECT_NE(thread.threadId, gettid());
    EXPECT_FALSE(thread.Start()) << "a second start while running";
    thread.Stop(0);
}

TEST(TimerThread, CancelledTimerDoesNotFire)
{
    CountingTimerThread thread;
    ASSERT_TRUE(thread.Start());
    thread.CancelTimer();
    // Answers false when the time runs out without a fire.
    EXPECT_FALSE(thread.WaitUntilNextTimer(100));
    EXPECT_EQ(thread.fired, 1);
    thread.Stop(0);
}

TEST(TimerThread, ArmedTimerFiresOnceAtItsTime)
{
    struct Case {
        const char* name;
        std::function<void(CQVD_TimerThread&)> arm;
    };
    const Case cases[] = {
        {"after delay", [](CQVD_TimerThread& t) { t.FireAfterDelay(60); }},
        {"at time", [](CQVD_TimerThread& t) { t.FireAtTime(CQVD_TimerThread::Now() + 0.060); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingTimerThread thread;
        ASSERT_TRUE(thread.Start());
        thread.FirePeriodically(10); // changes nothing
        // Taken before arming, so the measured time cannot come out shorter than the real delay.
        // The check below allows 5 ms less than the 60 ms asked for.
        const auto armed = Clock::now();
        c.arm(thread);
        EXPECT_TRUE(thread.WaitUntilNextTimer(10000));
        EXPECT_GE(Clock::now() - armed, 55ms);
        EXPECT_FALSE(thread.WaitUntilNextTimer(150)) << "the timer does not repeat by itself";
        // One fire comes from Start and one from the armed timer.
        EXPECT_EQ(thread.fired, 2);
        thread.Stop(0);
    }
}

TEST(TimerThread, OnTimerReArmsItselfUntilItStops)
{
    CountingTimerThread thread;
    // Each fire arms the next one, until number 25 cancels the timer.
    thread.onFire = [](CountingTimerThread& self, int count) {
        if (count < 25)
            self.FireAfterDelay(1);
        else
            self.CancelTimer();
    };
    ASSERT_TRUE(thread.Start());
    const auto deadline = Clock::now() + 10s;
    // Several fires may pass between two waits, so the loop goes by the count and not by the
    // number of waits that succeeded.
    while (thread.fired < 25 && Clock::now() < deadline)
        thread.WaitUntilNextTimer(100);
    EXPECT_FALSE(thread.WaitUntilNextTimer(100));
    EXPECT_EQ(thread.fired, 25);
    thread.Stop(0);
}

TEST(TimerThread, IdleTimerThreadSleepsUntilReArmed)
{
    CountingTimerThread thread;
    ASSERT_TRUE(thread.Start());
    // With no timer armed the thread has nothing to wake up for, so wake-ups counted from here
    // would be its own doing.
    thread.CancelTimer();
    const long long wakeUps = testprobe::wakeUpsWhileIdle(thread.threadId, 400ms);
    EXPECT_GE(wakeUps, 0);
    EXPECT_LE(wakeUps, 1) << "an idle timer thread must not wake up by itself";

    const auto armed = Clock::now();
    thread.FireAfterDelay(0);
    EXPECT_TRUE(thread.WaitUntilNextTimer(10000));
    EXPECT_LT(Clock::now() - armed, 1s);
    thread.Stop(0);
}

// A wake-up given while OnTimer runs is not taken back by what OnTimer arms
// afterwards from what it read before: it fires again at once.
TEST(TimerThread, WakeUpFiresAgainWhateverTheTimerIsArmedForMeanwhile)
{
    struct Case {
        const char* name;
        std::function<void(CQVD_TimerThread&)> armAfterTheWakeUp;
    };
    const Case cases[] = {
        {"armed for later", [](CQVD_TimerThread& t) { t.FireAfterDelay(60000); }},
        {"cancelled", [](CQVD_TimerThread& t) { t.CancelTimer(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingTimerThread thread;
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false;
        bool woken = false;
        thread.onFire = [&](CountingTimerThread& self, int count) {
            // Start does not return before fire 1 has finished, so blocking in that one would hang
            // the test. Fire 2, armed after Start, is the one to hold.
            if (count != 2)
                return;
            std::unique_lock lock(mutex);
            inside = true;
            changed.notify_all();
            // Waiting gives up the mutex, which lets the test thread see inside and later set
            // woken.
            changed.wait(lock, [&] { return woken; });
            // This runs after FireNow, because the test sets woken only once that call has
            // returned.
            c.armAfterTheWakeUp(self);
        };
        ASSERT_TRUE(thread.Start());
        thread.FireAfterDelay(0);
        {
            std::unique_lock lock(mutex);
            // Makes sure that fire 2 is under way, so that FireNow below falls in the middle of
            // it.
            ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return inside; }));
        }
        // The fire under way has read what it reads; this wake-up is newer.
        thread.FireNow();
        {
            std::lock_guard lock(mutex);
            woken = true;
        }
        changed.notify_all();
        const auto deadline = Clock::now() + 10s;
        while (thread.fired < 3 && Clock::now() < deadline)
            thread.WaitUntilNextTimer(100);
        // Start, the armed timer and the wake-up make three fires. If arming took the wake-up
        // back, the count would stay at 2 until the deadline.
        EXPECT_EQ(thread.fired, 3);
        thread.WaitUntilNextTimer(100);
        EXPECT_EQ(thread.fired, 3) << "one wake-up, one fire";
        thread.Stop(0);
    }
}

TEST(TimerThread, CanBeStartedAgainAfterStop)
{
    CountingTimerThread thread;
    ASSERT_TRUE(thread.Start());
    thread.Stop(0);
    thread.Stop(0); // a second stop does nothing
    ASSERT_TRUE(thread.Start());
    // Each successful Start brings one fire of its own.
    EXPECT_EQ(thread.fired, 2);
    thread.Stop(0);
}

TEST(TimerThreadDeathTest, MisuseIsAProgrammingError)
{
    // Both blocks die in a child process: the first arms a timer on a thread that was never
    // started, the second destroys a thread that was started but not stopped.
    EXPECT_DEATH(
        {
            CountingTimerThread thread;
            thread.FireAfterDelay(1);
        },
        "failed assertion `m_running'");
    EXPECT_DEATH(
        {
            CountingTimerThread thread;
            thread.Start();
        },
        "failed assertion `NULL == m_pthread'");
}

namespace {

// Real-time can be had directly or through RealtimeKit; the tests that need it accept either.
bool IsRealtime(TimeCriticalScheduling::Kind kind)
{
    return kind == TimeCriticalScheduling::Kind::Realtime || kind == TimeCriticalScheduling::Kind::RealtimeKit;
}

int Policy()
{
    // Linux reports the reset-on-fork flag in the same number as the policy. It is masked out so
    // that the result can be compared with SCHED_FIFO, SCHED_RR or SCHED_OTHER.
    return sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
}

} // namespace

TEST(TimerThread, TimeCriticalThreadWakesWithMinimalSlackAndRealtimeWhereAllowed)
{
    CountingTimerThread thread;
    std::atomic<long> slack{-1};
    std::atomic<int> policy{-1};
    // Timer slack and policy are asked for the calling thread, so they have to be read inside
    // OnTimer.
    thread.onFire = [&](CountingTimerThread&, int) {
        slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        policy = Policy();
    };
    // Asked for before Start, so that the first fire, which records the values, already runs with
    // it.
    thread.SetTimeCritical("test timer");
    ASSERT_TRUE(thread.Start());
    const TimeCriticalScheduling::Result scheduling = thread.Scheduling();
    thread.Stop(0);

    // Real-time threads have none at all.
    EXPECT_TRUE(slack == 1 || slack == 0) << slack;
    EXPECT_FALSE(scheduling.Describe().isEmpty());
    if (!IsRealtime(scheduling.kind))
        GTEST_SKIP() << "real-time scheduling is not allowed here: " << scheduling.Describe().toStdString();
    EXPECT_EQ(scheduling.kind, TimeCriticalScheduling::Kind::Realtime) << "no RealtimeKit on the test machine";
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_EQ(scheduling.priority, TimeCriticalScheduling::kRealtimePriority);
    // This limit belongs to the whole process, so the test thread can read it after the timer
    // thread has ended. At the soft limit the kernel sends SIGXCPU, at the hard one SIGKILL, so
    // the soft one must be lower to leave time to react.
    rlimit runTime{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &runTime), 0);
    EXPECT_LE(runTime.rlim_cur, static_cast<rlim_t>(TimeCriticalScheduling::kRunTimeSoftLimitUs));
    EXPECT_LE(runTime.rlim_max, static_cast<rlim_t>(TimeCriticalScheduling::kRunTimeHardLimitUs));
    EXPECT_LT(runTime.rlim_cur, runTime.rlim_max) << "the warning must come before the kill";
}

TEST(TimerThread, RealtimeThreadThatNeverSleepsIsDemotedAndTheProgramGoesOn)
{
    TimeCriticalScheduling::Result scheduling;
    std::atomic<int> policyAfter{-1};
    // The counter is shared by the process and may already have gone up, so only the change
    // matters.
    const int demotionsBefore = TimeCriticalScheduling::DemotionCount();
    std::thread spinner([&] {
        scheduling = TimeCriticalScheduling::MakeCurrentThreadTimeCritical("test spinner");
        if (!IsRealtime(scheduling.kind))
            return;
        // Spins without ever sleeping; only the run-time limit ends it (the
        // bound is a safety net for a broken limit).
        const auto bound = Clock::now() + 10s;
        // Asking for the policy does not put the thread to sleep. That matters because a blocking
        // call would reset the run time the kernel counts against the limit.
        while (Policy() != SCHED_OTHER && Clock::now() < bound) {
        }
        policyAfter = Policy();
        TimeCriticalScheduling::ReturnCurrentThreadToNormal();
    });
    // After the join, scheduling can be read without a lock.
    spinner.join();
    if (!IsRealtime(scheduling.kind))
        GTEST_SKIP() << "real-time scheduling is not allowed here: " << scheduling.Describe().toStdString();
    EXPECT_EQ(policyAfter, SCHED_OTHER);
    EXPECT_GT(TimeCriticalScheduling::DemotionCount(), demotionsBefore);
}

namespace {

// The desktop's RealtimeKit daemon as far as the timer thread asks it: its
// highest priority and the grant of real-time to one thread, which it
// applies the way the daemon does (when this process may).
class FakeRealtimeKit final : public QDBusVirtualObject
{
public:
    static constexpr int kMaxPriority = 5;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // A property request carries the interface name first and the property name second. The
        // answer must be wrapped as a D-Bus variant, since that is what Get returns for a property
        // of whatever type.
        if (message.member() == "Get" && message.arguments().value(1).toString() == "MaxRealtimePriority") {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(kMaxPriority))));
            return true;
        }
        if (message.member() == "MakeThreadRealtime" && message.arguments().size() == 2) {
            // The arguments are the thread id and the wanted priority. Both are kept so that the
            // test can compare them with the thread that asked.
            thread = static_cast<pid_t>(message.arguments().at(0).toULongLong());
            priority = static_cast<int>(message.arguments().at(1).toUInt());
            const sched_param param{priority};
            sched_setscheduler(thread, SCHED_RR | SCHED_RESET_ON_FORK, &param);
            // The reply goes out whether or not the policy could be set, so the caller sees a
            // grant even where this process lacks the right.
            connection.send(message.createReply());
            return true;
        }
        // Tells QtDBus that the message was not handled here.
        return false;
    }
    QString introspect(const QString&) const override { return {}; }

    std::atomic<pid_t> thread{0};
    std::atomic<int> priority{0};
};

// Takes CAP_SYS_NICE from the calling thread alone, as if the program ran
// unprivileged.
bool DropNiceCapabilityOfThisThread()
{
    // Id 0 means the calling thread. Version 3 of this interface spreads the capabilities over two
    // 32-bit words, hence the array of two.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // Reads the present sets first, so that writing them back changes nothing but the one bit.
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // The word is the capability number divided by 32 and the bit is the remainder: CAP_SYS_NICE
    // is 23, so word 0, bit 23. Only the effective set is changed, which is the one the kernel
    // checks.
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace

TEST(TimerThread, WithoutTheRightToRealtimeTheThreadAsksRealtimeKitOnTheSystemBus)
{
    const QByteArray sessionBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (sessionBus.isEmpty())
        GTEST_SKIP() << "needs a D-Bus session bus (scripts/test.sh provides one)";
    rlimit realtimePriority{};
    // Any limit above 0 would let the thread become real-time without the capability, and
    // RealtimeKit would not be needed.
    getrlimit(RLIMIT_RTPRIO, &realtimePriority);
    if (realtimePriority.rlim_cur != 0)
        GTEST_SKIP() << "RLIMIT_RTPRIO allows real-time without RealtimeKit here";
    // The session bus stands in for the system bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", sessionBus);
    // The fake daemon gets a named connection of its own, which can be closed at the end without
    // touching a shared one.
    QDBusConnection daemonSide = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-realtimekit");
    FakeRealtimeKit daemon;
    // The object is registered before the service name, so whoever finds the name also finds the
    // object behind it.
    ASSERT_TRUE(daemonSide.registerVirtualObject("/org/freedesktop/RealtimeKit1", &daemon));
    ASSERT_TRUE(daemonSide.registerService("org.freedesktop.RealtimeKit1"));

    TimeCriticalScheduling::Result scheduling;
    std::atomic<pid_t> asker{0};
    std::atomic<int> policy{-1};
    std::atomic<bool> done{false};
    std::thread thread([&] {
        asker = gettid();
        if (DropNiceCapabilityOfThisThread()) {
            scheduling = TimeCriticalScheduling::MakeCurrentThreadTimeCritical("test");
            // Read before the return to normal scheduling, which would undo it.
            policy = Policy();
            TimeCriticalScheduling::ReturnCurrentThreadToNormal();
        }
        // Set on either path, so the main loop below also ends early when the capability could not
        // be dropped.
        done = true;
    });
    // The daemon answers on this thread's event loop.
    testsupport::runMainLoopUntil([&] { return done.load(); }, 10'000);
    // Joining comes after the main loop has run: while this thread is blocked in a join, the
    // daemon cannot answer the one being joined.
    thread.join();
    daemonSide.unregisterService("org.freedesktop.RealtimeKit1");
    QDBusConnection::disconnectFromBus("fake-realtimekit");

    ASSERT_EQ(scheduling.kind, TimeCriticalScheduling::Kind::RealtimeKit) << scheduling.Describe().toStdString();
    // The id in the request must be that of the thread that asked, not of the process or the main
    // thread.
    EXPECT_EQ(daemon.thread, asker.load());
    EXPECT_EQ(daemon.priority, FakeRealtimeKit::kMaxPriority) << "no more than the daemon allows";
    EXPECT_EQ(scheduling.priority, FakeRealtimeKit::kMaxPriority);
    // The fake daemon can be counted on to set the policy only when it runs as root, so elsewhere
    // only the request and the reported result are checked.
    if (geteuid() == 0) {
        EXPECT_EQ(policy, SCHED_RR);
    }
}

TEST(TimerThread, WhereNeitherRealtimeWayIsAllowedTheThreadRunsNormallyAndSaysSo)
{
    rlimit realtimePriority{};
    rlimit nice{};
    getrlimit(RLIMIT_RTPRIO, &realtimePriority);
    getrlimit(RLIMIT_NICE, &nice);
    // Both limits must be 0, because a thread allowed a lower nice value would not have to end up
    // with normal scheduling.
    if (realtimePriority.rlim_cur != 0 || nice.rlim_cur != 0)
        GTEST_SKIP() << "the limits here allow real-time or a lower nice value";
    // No RealtimeKit answers on this bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    TimeCriticalScheduling::Result scheduling;
    bool dropped = false;
    std::thread thread([&] {
        dropped = DropNiceCapabilityOfThisThread();
        if (dropped)
            scheduling = TimeCriticalScheduling::MakeCurrentThreadTimeCritical("test");
    });
    // The checks wait until after the join, because a failing ASSERT leaves the test at once and a
    // std::thread destroyed unjoined ends the program.
    thread.join();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(scheduling.kind, TimeCriticalScheduling::Kind::Normal);
    EXPECT_TRUE(scheduling.Describe().startsWith("normal scheduling")) << scheduling.Describe().toStdString();
}
