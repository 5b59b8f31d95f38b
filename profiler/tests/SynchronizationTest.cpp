#include "Utilities/Synchronization.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <sched.h>
#include <unistd.h>

using namespace std::chrono_literals;

// Both re-entrant locks behave alike; one also lends its holder the
// priority of its waiters.
template <class Section>
class CriticalSection : public testing::Test
{
};
using Sections = testing::Types<CCriticalSection, CPriorityInheritingSection>;
TYPED_TEST_SUITE(CriticalSection, Sections);

TYPED_TEST(CriticalSection, IsReentrantAndHeldUntilLeftAsOftenAsEntered)
{
    TypeParam section;
    section.Enter();
    section.Enter();
    const auto otherThreadGetsIt = [&] {
        return std::async(std::launch::async, [&] {
            if (!section.try_lock())
                return false;
            section.unlock();
            return true;
        }).get();
    };
    EXPECT_FALSE(otherThreadGetsIt());
    section.Leave();
    EXPECT_FALSE(otherThreadGetsIt());
    section.Leave();
    EXPECT_TRUE(otherThreadGetsIt());
}

namespace {

// The priority the scheduler runs a thread of this process at now, as
// /proc shows it: 0 to 39 for normal threads, below 0 for real-time ones
// (and for a normal one lent a real-time waiter's priority).
int EffectivePriority(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the name in parentheses; the priority is the 18th field.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int n = 3; n <= 18 && fields >> field; ++n) {
    }
    return std::stoi(field);
}

} // namespace

// What the real-time playback thread relies on wherever it shares a lock with
// normal threads: a normal holder that a busy machine would not schedule
// runs at the waiter's priority until it lets go.
TEST(PriorityInheritingSection, HolderRunsAtTheRealtimeWaitersPriorityUntilItLetsGo)
{
    CPriorityInheritingSection section;
    std::promise<pid_t> holderId;
    std::promise<void> release;
    std::thread holder([&, released = release.get_future()] {
        section.lock();
        holderId.set_value(gettid());
        released.wait();
        section.unlock();
    });
    const pid_t holding = holderId.get_future().get();
    const int normal = EffectivePriority(holding);
    ASSERT_GE(normal, 0);

    std::promise<bool> realtime;
    std::thread waiter([&] {
        const sched_param param{10};
        const bool allowed = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
        realtime.set_value(allowed);
        if (!allowed)
            return;
        section.lock();
        section.unlock();
    });
    if (!realtime.get_future().get()) {
        release.set_value();
        holder.join();
        waiter.join();
        GTEST_SKIP() << "real-time scheduling is not allowed here";
    }
    int lent = EffectivePriority(holding);
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         lent >= 0 && std::chrono::steady_clock::now() < deadline; lent = EffectivePriority(holding))
        std::this_thread::sleep_for(1ms);
    release.set_value();
    holder.join();
    waiter.join();
    EXPECT_LT(lent, 0) << "the holder kept its normal priority " << normal << " while a real-time thread waited";
}

TEST(Event, ResetsItselfOnASuccessfulWait)
{
    CEvent event;
    EXPECT_FALSE(event.WaitForEvent(0));
    event.SetEvent();
    event.SetEvent();
    EXPECT_TRUE(event.WaitForEvent(0));
    EXPECT_FALSE(event.WaitForEvent(0));
}

TEST(Event, WaitRunsOutAfterItsTime)
{
    CEvent event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.WaitForEvent(60));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 55ms);
}

TEST(Event, WakesAWaiterOnAnotherThread)
{
    CEvent event;
    auto waiter = std::async(std::launch::async, [&] { return event.WaitForEvent(kWaitForever); });
    EXPECT_EQ(waiter.wait_for(30ms), std::future_status::timeout);
    event.SetEvent();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
}

TEST(EventGroup, HandsOutIdsOneToThirtyTwoAndReusesFreedOnes)
{
    CEventGroup group;
    for (short expected = 1; expected <= 32; ++expected)
        EXPECT_EQ(group.CreateEvent(), expected);
    EXPECT_EQ(group.CreateEvent(), -1);

    for (short ignored : {short(0), short(33), short(-1)})
        group.DeleteEvent(ignored);
    EXPECT_EQ(group.CreateEvent(), -1);

    group.DeleteEvent(5);
    EXPECT_EQ(group.CreateEvent(), 5);
}

TEST(EventGroup, WaitReturnsTheBitsSetAndClearsThem)
{
    struct Case {
        std::vector<short> set;
        uint32_t expected;
    };
    const Case cases[] = {
        {{3}, 0x4u},
        {{1, 32}, 0x80000001u},
        {{2, 2, 2}, 0x2u},
        {{0, 33, -4}, 0u},
    };
    for (const Case& c : cases) {
        CEventGroup group;
        for (short id : c.set)
            group.SetEvent(id);
        EXPECT_EQ(group.WaitForEvent(0), c.expected);
        EXPECT_EQ(group.WaitForEvent(0), 0u);
    }
}

TEST(EventGroup, WakesAWaiterOnAnotherThread)
{
    CEventGroup group;
    auto waiter = std::async(std::launch::async, [&] { return group.WaitForEvent(kWaitForever); });
    EXPECT_EQ(waiter.wait_for(30ms), std::future_status::timeout);
    group.SetEvent(7);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 0x40u);
}
