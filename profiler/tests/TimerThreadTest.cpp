#include "Utilities/QVD_TimerThread.h"

#include "ThreadProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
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
        const int count = ++fired;
        if (onFire)
            onFire(*this, count);
        finishedFirst = true;
    }

    std::atomic<int> fired{0};
    std::atomic<pid_t> threadId{0};
    std::atomic<bool> finishedFirst{false};
};

} // namespace

TEST(TimerThread, StartReturnsOnlyAfterTheFirstTimerHasRun)
{
    CountingTimerThread thread;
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
        const auto armed = Clock::now();
        c.arm(thread);
        EXPECT_TRUE(thread.WaitUntilNextTimer(10000));
        EXPECT_GE(Clock::now() - armed, 55ms);
        EXPECT_FALSE(thread.WaitUntilNextTimer(150)) << "the timer does not repeat by itself";
        EXPECT_EQ(thread.fired, 2);
        thread.Stop(0);
    }
}

TEST(TimerThread, OnTimerReArmsItselfUntilItStops)
{
    CountingTimerThread thread;
    thread.onFire = [](CountingTimerThread& self, int count) {
        if (count < 25)
            self.FireAfterDelay(1);
        else
            self.CancelTimer();
    };
    ASSERT_TRUE(thread.Start());
    const auto deadline = Clock::now() + 10s;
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

TEST(TimerThread, CanBeStartedAgainAfterStop)
{
    CountingTimerThread thread;
    ASSERT_TRUE(thread.Start());
    thread.Stop(0);
    thread.Stop(0); // a second stop does nothing
    ASSERT_TRUE(thread.Start());
    EXPECT_EQ(thread.fired, 2);
    thread.Stop(0);
}

TEST(TimerThreadDeathTest, MisuseIsAProgrammingError)
{
    EXPECT_DEATH(
        {
            CountingTimerThread thread;
            thread.FireAfterDelay(1);
        },
        "failed assertion `NULL != m_refTimer'");
    EXPECT_DEATH(
        {
            CountingTimerThread thread;
            thread.Start();
        },
        "failed assertion `NULL == m_pthread'");
}
