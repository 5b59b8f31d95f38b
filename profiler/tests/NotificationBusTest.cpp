/*
 * Checks the notification bus that model objects use to reach one another. Observers register for
 * an id, a send calls them before it returns, and a post is queued with a copy of its data until
 * the main loop runs. What arrives is appended to gLog, which the tests read back by id or by
 * position. The fixture clears the log but does not rebuild the bus, so tests that use the same
 * ids depend on observers dropping out of the bus when they are destroyed.
 */
#include "Model/Interface/CQVD_NotificationDispatcher.h"

#include "MainLoop.h"
#include "Model/Interface/IQVD_Object.h"
#include "Model/Interface/NotificationIds.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

// One delivery as the observer saw it, with the context copied because the pointer need not stay
// valid after the call.
struct Delivery
{
    std::uint32_t id;
    QString observer;
    IQVD_Object* sender;
    QByteArray context; // first bytes of the context, or empty for NULL
    bool onMainThread;
};

// Written by the observers without a lock, so deliveries must not overlap between threads.
std::vector<Delivery> gLog;

class Observer : public IQVD_Object
{
public:
    explicit Observer(QString name, int contextBytes = 0) : m_Name(std::move(name)), m_nContextBytes(contextBytes) {}

    void OnNotification(std::uint32_t id, IQVD_Object* sender, void* context) override
    {
        QByteArray bytes;
        // Without a known length a "*" stands in for the data, so that a context that was there
        // can still be told from NULL.
        if (context)
            bytes = m_nContextBytes ? QByteArray(static_cast<const char*>(context), m_nContextBytes) : QByteArray("*");
        gLog.push_back({id, m_Name, sender, bytes, QThread::currentThread() == qApp->thread()});
        // Called after logging, so a nested send made from here is logged behind the delivery that
        // caused it.
        if (m_OnNotify)
            m_OnNotify(id);
    }

    QString m_Name;
    int m_nContextBytes;
    std::function<void(std::uint32_t)> m_OnNotify;
};

// Keeps the log's order, so the result shows the order of calls as well as who was called.
QStringList observersOf(std::uint32_t id)
{
    QStringList names;
    for (const Delivery& delivery : gLog)
        if (delivery.id == id)
            names << delivery.observer;
    return names;
}

// Counts entries in the whole log, not new ones, so the count has to include what was logged
// before.
void waitForPosted(std::size_t count)
{
    testsupport::runMainLoopUntil([&] { return gLog.size() >= count; }, 5000);
}

class NotificationBus : public testing::Test
{
protected:
    void SetUp() override { gLog.clear(); }
    CQVD_NotificationDispatcher* bus() { return CQVD_NotificationDispatcher::GetInstance(); }
};

} // namespace

TEST_F(NotificationBus, SendsInRegistrationOrderOnce)
{
    Observer a("A"), b("B");
    a.RegisterForNotification(NOTIFY_PROFILE_CHANGED);
    b.RegisterForNotification(NOTIFY_PROFILE_CHANGED);
    // Registering again must neither add a second call nor move A behind B.
    a.RegisterForNotification(NOTIFY_PROFILE_CHANGED);
    Observer sender("S");
    sender.SendNotification(NOTIFY_PROFILE_CHANGED, nullptr);
    // The log holds the plain number, so this also fixes the value of NOTIFY_PROFILE_CHANGED at
    // 15.
    EXPECT_EQ(observersOf(15), (QStringList{"A", "B"}));
    EXPECT_EQ(gLog[0].sender, &sender);
}

TEST_F(NotificationBus, ObserverUnregisteringItselfMidSendIsSkippedAfterwards)
{
    Observer a("A"), b("B"), c("C");
    // A removes itself and B while the bus is going through A, B, C. B must not be called any
    // more, and C must not be missed because the entries before it are gone.
    a.m_OnNotify = [&](std::uint32_t) { a.UnregisterForNotification(15); b.UnregisterForAllNotifications(); };
    for (Observer* o : {&a, &b, &c})
        o->RegisterForNotification(15);
    a.SendNotification(15, nullptr);
    EXPECT_EQ(observersOf(15), (QStringList{"A", "C"}));
    gLog.clear();
    // A still may send after unregistering: sending needs no registration, and C alone is left to
    // hear it.
    a.SendNotification(15, nullptr);
    EXPECT_EQ(observersOf(15), (QStringList{"C"}));
}

// The bus takes in observers added during a send, unlike the bridge, which leaves a listener added
// during a delivery for the next notification.
TEST_F(NotificationBus, ObserverAddedMidSendIsCalledInTheSameSend)
{
    Observer a("A"), late("Late");
    a.m_OnNotify = [&](std::uint32_t) { late.RegisterForNotification(7); };
    a.RegisterForNotification(7);
    a.SendNotification(7, nullptr);
    EXPECT_EQ(observersOf(7), (QStringList{"A", "Late"}));
}

TEST_F(NotificationBus, ObserverMaySendFromItsCallback)
{
    Observer a("A"), b("B");
    // The inner send of 12 runs to its end inside the outer send of 9, so the bus has to cope with
    // being entered again. The check on the id keeps the callback from sending again for other
    // ids.
    a.m_OnNotify = [&](std::uint32_t id) {
        if (id == 9)
            a.SendNotification(12, nullptr);
    };
    a.RegisterForNotification(9);
    b.RegisterForNotification(12);
    a.SendNotification(9, nullptr);
    EXPECT_EQ(observersOf(12), (QStringList{"B"}));
}

TEST_F(NotificationBus, DestroyedObjectsAreNoLongerReached)
{
    // On the heap, so that it can be destroyed before the sends. It does not unregister itself, so
    // destruction has to take it off both ids.
    auto* gone = new Observer("Gone");
    gone->RegisterForNotification(16);
    gone->RegisterForNotification(17);
    delete gone;
    Observer sender("S");
    sender.SendNotification(16, nullptr);
    sender.SendNotification(17, nullptr);
    EXPECT_TRUE(gLog.empty());
}

TEST_F(NotificationBus, PostsFromAWorkerArriveOnTheMainThreadInOrderWithCopies)
{
    Observer logOutput("Log", 6), flash("Flash", 4);
    logOutput.RegisterForNotification(64);
    for (std::uint32_t id : {74u, 75u, 77u, 51u})
        flash.RegisterForNotification(id);

    std::thread worker([] {
        char buffer[6] = {'h', 'e', 'l', 'l', 'o', '\0'};
        // Lives on the worker's stack and is gone before delivery, so the bus cannot hand its
        // address to the observers; they get a null sender.
        Observer poster("Poster");
        poster.PostNotification(64, buffer, sizeof buffer);
        buffer[0] = 'J'; // the bus delivers its own copy
        const std::uint32_t device = 0x28000001;
        poster.PostNotification(74, &device, 4);
        poster.PostNotification(75, &device, 4);
        poster.PostNotification(77, &device, 4);
        poster.PostNotification(51, nullptr, 0);
    });
    // With the worker finished, the log can be read without a race and all five posts are already
    // queued.
    worker.join();
    EXPECT_TRUE(gLog.empty()) << "nothing is delivered before the main loop runs";
    waitForPosted(5);
    // Stops the test here if the number is wrong, because the lines below index entries 0 to 4.
    ASSERT_EQ(gLog.size(), 5u);
    EXPECT_EQ(gLog[0].id, 64u);
    // Six bytes, terminator included, and still "hello" although the worker's buffer read "Jello"
    // by then.
    EXPECT_EQ(gLog[0].context, QByteArray("hello", 6));
    EXPECT_EQ(gLog[1].id, 74u);
    EXPECT_EQ(gLog[2].id, 75u);
    EXPECT_EQ(gLog[3].id, 77u);
    EXPECT_EQ(gLog[4].id, 51u);
    EXPECT_TRUE(gLog[4].context.isEmpty()) << "posted without data: NULL context";
    for (const Delivery& delivery : gLog) {
        EXPECT_EQ(delivery.sender, nullptr);
        EXPECT_TRUE(delivery.onMainThread);
    }
    // Gives the loop another turn, so that a delivery repeated late would show as a sixth entry.
    QCoreApplication::processEvents();
    EXPECT_EQ(gLog.size(), 5u) << "each post is delivered exactly once";
}

// Posting from the main thread goes through the queue as well, so a caller can finish its own work
// before observers react.
TEST_F(NotificationBus, PostOnTheMainThreadIsNeverDeliveredInsideThePost)
{
    Observer a("A");
    a.RegisterForNotification(62);
    a.PostNotification(62, nullptr, 0);
    EXPECT_TRUE(gLog.empty());
    waitForPosted(1);
    EXPECT_EQ(observersOf(62), (QStringList{"A"}));
}
