/*
 * Checks the locks, the single event and the group of 32 events that threads use to wait for one
 * another. Lock ownership is tested by trying the lock from a second thread, and waking by leaving
 * a waiter blocked on another thread until the test sets the event. Waits with a time of 0 serve
 * as a plain look at the state, though a successful one also clears it.
 */
#include "Utilities/Synchronization.h"

#include "ThreadProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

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
    // The attempt has to come from another thread, because a re-entrant lock would let its holder
    // in again. get() waits for the attempt to end, so the lock is free again before the next
    // step.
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
    // Two Enter calls need two Leave calls; after the first Leave the lock is still held.
    EXPECT_FALSE(otherThreadGetsIt());
    section.Leave();
    EXPECT_TRUE(otherThreadGetsIt());
}

// What the real-time playback thread relies on wherever it shares a lock with
// normal threads: a normal holder that a busy machine would not schedule
// runs at the waiter's priority until it lets go.
TEST(PriorityInheritingSection, HolderRunsAtTheRealtimeWaitersPriorityUntilItLetsGo)
{
    CPriorityInheritingSection section;
    const std::optional<bool> lent = testprobe::holderIsLentRealtimePriority(section);
    if (!lent)
        GTEST_SKIP() << "real-time scheduling is not allowed here";
    EXPECT_TRUE(*lent) << "the holder kept its normal priority while a real-time thread waited";
}

TEST(Event, ResetsItselfOnASuccessfulWait)
{
    CEvent event;
    EXPECT_FALSE(event.WaitForEvent(0));
    event.SetEvent();
    // Events do not count: two sets before a wait satisfy one wait, and the next one fails.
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
    // Still not ready after 30 ms, so the waiter did not return before the event was set.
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

    // Ids outside 1 to 32 free nothing, so the full group still answers -1 afterwards.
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
    // Id n stands for bit n - 1: id 3 gives 0x4, ids 1 and 32 together give 0x80000001. Setting an
    // id repeatedly sets the same bit, and ids out of range set none.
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
    // Id 7 is bit 6, which is 0x40.
    EXPECT_EQ(waiter.get(), 0x40u);
}
