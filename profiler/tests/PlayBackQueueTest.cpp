/*
 * Checks how TPlayBackQueue orders, finds and removes play states, by filling it with fakes whose
 * times are set by hand. The queue is handed raw pointers to fakes the tests own, so a fake must
 * stay at its address while the queue is in use. The tests push fakes, in some cases change a time
 * or remove an entry, then compare what comes out or what a lookup returns.
 */
#include "ProfileMgr/Playback/CPlayBackQueue.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

// A play state reduced to what the queue asks of it. Like a repeating key
// sequence, it can move its own time on when asked for it.
struct FakePlayState
{
    std::uint32_t next = 0;
    std::uint32_t last = 0;
    std::uint32_t driftPerQuestion = 0;
    QString key;
    int shift = 0;
    int family = 1;
    int questions = 0;

    // Returns the time from before the drift: with next at 10 and a drift of 5000 the first
    // question gets 10, the second 5010.
    std::uint32_t NextEventAt()
    {
        ++questions;
        const std::uint32_t at = next;
        next += driftPerQuestion;
        return at;
    }
    std::uint32_t LastEventAt() const { return last; }
    // An empty key matches nothing, not even an empty k, so an unbound play state is not found.
    bool IsFrom(const QString& k, int s, int f) const { return !key.isEmpty() && k == key && s == shift && f == family; }
};

using Queue = TPlayBackQueue<FakePlayState>;

FakePlayState at(std::uint32_t next)
{
    FakePlayState ps;
    ps.next = next;
    return ps;
}

FakePlayState bound(const char* key, std::uint32_t last, int shift = 0, int family = 1)
{
    FakePlayState ps;
    ps.key = key;
    ps.last = last;
    ps.shift = shift;
    ps.family = family;
    return ps;
}

std::vector<FakePlayState*> drain(Queue& queue, std::vector<std::uint32_t>* times = nullptr)
{
    std::vector<FakePlayState*> out;
    while (!queue.IsEmpty()) {
        if (times)
            times->push_back(queue.TopTime());
        out.push_back(queue.PopTop());
    }
    return out;
}

} // namespace

TEST(PlayBackQueue, ComparingNeverAsksPlayStatesForTheirTime)
{
    // Each question moves the play state's time far ahead; a heap that
    // asked while comparing would break its own order.
    std::mt19937 random(7);
    std::vector<std::unique_ptr<FakePlayState>> states;
    Queue queue;
    queue.Lock();
    for (int i = 0; i < 200; ++i) {
        states.push_back(std::make_unique<FakePlayState>());
        states.back()->next = random() % 1000;
        // First answers lie below 1000, so a second answer from any play state would be later than
        // all of them.
        states.back()->driftPerQuestion = 5000;
        queue.Push(states.back().get());
    }
    std::vector<std::uint32_t> times;
    const std::vector<FakePlayState*> order = drain(queue, &times);
    queue.Unlock();

    ASSERT_EQ(order.size(), states.size());
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    // The set drops repeats: 200 distinct pointers from 200 pops means none came out twice and
    // none was lost.
    EXPECT_EQ(std::set<FakePlayState*>(order.begin(), order.end()).size(), states.size());
    for (const auto& ps : states)
        EXPECT_EQ(ps->questions, 1) << "asked once, when pushed";
}

TEST(PlayBackQueue, SortTakesFreshTimesAndEqualTimesKeepQueueOrder)
{
    FakePlayState a = at(10), b = at(20), c = at(20), d = at(30);
    Queue queue;
    for (FakePlayState* ps : {&d, &b, &c, &a})
        queue.Push(ps);
    a.next = 40; // a trigger moved a on: only a re-sort may notice
    // The queue still goes by the 10 that a gave when it was pushed.
    EXPECT_EQ(queue.Top(), &a);
    queue.Sort();
    // b and c are both due at 20 and come out in the order they were pushed.
    EXPECT_EQ(drain(queue), (std::vector<FakePlayState*>{&b, &c, &d, &a}));
}

TEST(PlayBackQueue, FindsTheBoundPlayStateThatPlayedLast)
{
    FakePlayState older = bound("P1", 100), newer = bound("P1", 300);
    // Both played later than newer, so a lookup that ignored shift or family would return one of
    // them.
    FakePlayState otherShift = bound("P1", 900, 1), otherFamily = bound("P1", 900, 0, 2);
    FakePlayState unbound = bound("", 900), tieA = bound("P2", 50), tieB = bound("P2", 50);
    Queue queue;
    for (FakePlayState* ps : {&older, &otherShift, &newer, &otherFamily, &unbound, &tieA, &tieB})
        queue.Push(ps);

    EXPECT_EQ(queue.FindPlayStateBoundTo(QString("P1"), 0, 1), &newer);
    EXPECT_EQ(queue.FindPlayStateBoundTo(QString("P1"), 1, 1), &otherShift);
    EXPECT_EQ(queue.FindPlayStateBoundTo(QString("P1"), 0, 2), &otherFamily);
    EXPECT_EQ(queue.FindPlayStateBoundTo(QString("P3"), 0, 1), nullptr);
    // When two played last at the same time, the one at the lower position must win. Walking the
    // positions finds it without assuming where the heap put them.
    FakePlayState* firstTie = nullptr;
    for (std::size_t n = 0; FakePlayState* ps = queue.GetMPSByNo(n); ++n)
        if (ps == &tieA || ps == &tieB) {
            firstTie = ps;
            break;
        }
    EXPECT_EQ(queue.FindPlayStateBoundTo(QString("P2"), 0, 1), firstTie);
    EXPECT_EQ(queue.GetMPSByNo(7), nullptr);
}

TEST(PlayBackQueue, RemovingKeepsTheOthersInOrder)
{
    std::vector<FakePlayState> states(9);
    Queue queue;
    for (std::size_t i = 0; i < states.size(); ++i) {
        // Gives 0, 5, 1, 6, 2, 7, 3, 8, 4: each time once, and out of order.
        states[i].next = static_cast<std::uint32_t>((i * 5) % 9);
        queue.Push(&states[i]);
    }
    queue.RemovePlayState(&states[0]); // time 0, the top
    queue.RemovePlayState(&states[4]); // time 2, inside the heap
    std::vector<std::uint32_t> times;
    EXPECT_EQ(drain(queue, &times).size(), 7u);
    EXPECT_EQ(times, (std::vector<std::uint32_t>{1, 3, 4, 5, 6, 7, 8}));
}
