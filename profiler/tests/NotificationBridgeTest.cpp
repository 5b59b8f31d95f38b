/*
 * Checks how the bridge passes notifications from the bus on to listeners that are not model
 * objects. A send or post reaches CountingBridge through the bus, is counted there, and goes on
 * through ZKNotificationDispatcher to the listeners, which append to gCalls. The fixture builds a
 * new bridge for each test, and the tests reach it through GetInstance(), so that must return the
 * fixture's bridge. Posts are delivered later, when the main loop runs.
 */
#include "Model/Interface/IQVD_Object.h"

#include "MainLoop.h"
#include "Model/Shared/ZKNotificationDispatcher.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// One listener call as it was seen. The sender is compared by address, the context by the bytes
// copied from it.
struct Call {
    QString listener;
    std::uint32_t id;
    IQVD_Object* sender;
    QByteArray context;
    bool onMainThread;

    bool operator==(const Call&) const = default;
};

// Shared by all listeners and has no lock, so it relies on calls coming from one thread at a time.
// SetUp empties it, as it outlives the single test.
std::vector<Call> gCalls;

class Listener : public ZKCocoaNotifListener
{
public:
    // A context pointer carries no length, so the listener is told how many bytes to copy; with 0
    // it records no context.
    explicit Listener(QString name, int contextBytes = 0) : m_Name(std::move(name)), m_nContextBytes(contextBytes) {}

    void notificationDidOccur(std::uint32_t id, IQVD_Object* sender, void* context) override
    {
        QByteArray bytes;
        // Copies the bytes during the call, since the sender's data need not outlive it.
        if (context && m_nContextBytes)
            bytes = QByteArray(static_cast<const char*>(context), m_nContextBytes);
        gCalls.push_back({m_Name, id, sender, bytes, QThread::currentThread() == qApp->thread()});
        // Runs after the call is recorded, so the log keeps its order even if the callback changes
        // the listener list.
        if (m_OnCall)
            m_OnCall();
    }

    QString m_Name;
    int m_nContextBytes;
    std::function<void()> m_OnCall;
};

// The bridge, counting what reaches it from the bus.
class CountingBridge : public ZKNotificationDispatcher
{
public:
    void OnNotification(std::uint32_t id, IQVD_Object* sender, void* context) override
    {
        // Counted before forwarding, so a notification that finds no listener left is counted as
        // well.
        ++m_nReceived;
        ZKNotificationDispatcher::OnNotification(id, sender, context);
    }
    int m_nReceived = 0;
};

// Adds nothing to the base; its address is what identifies it in the recorded calls.
class Sender : public IQVD_Object
{
};

class NotificationBridge : public testing::Test
{
protected:
    void SetUp() override
    {
        gCalls.clear();
        m_pBridge = std::make_unique<CountingBridge>();
    }
    // Runs after the test body's local listeners have been destroyed, so the bridge outlives them.
    void TearDown() override { m_pBridge.reset(); }

    ZKNotificationDispatcher* bridge() { return ZKNotificationDispatcher::GetInstance(); }
    QStringList listenersCalled() const
    {
        QStringList names;
        for (const Call& call : gCalls)
            names << call.listener;
        return names;
    }

    std::unique_ptr<CountingBridge> m_pBridge;
    Sender m_Sender;
};

} // namespace

TEST_F(NotificationBridge, CallsListenersOnceEachInTheOrderAdded)
{
    Listener a("A", 4), b("B", 4);
    bridge()->AddObserverForNotification(&a, 15);
    bridge()->AddObserverForNotification(&b, 15);
    // Adding A again for the same id neither calls it twice nor moves it behind B.
    bridge()->AddObserverForNotification(&a, 15);
    bridge()->AddObserverForNotification(&b, 16);

    std::uint32_t profile = 0xC0FFEE;
    m_Sender.SendNotification(15, &profile);
    // Built from the variable's own memory, so the comparison holds in either byte order.
    const QByteArray bytes(reinterpret_cast<const char*>(&profile), 4);
    EXPECT_EQ(gCalls, (std::vector<Call>{{"A", 15, &m_Sender, bytes, true}, {"B", 15, &m_Sender, bytes, true}}));
    EXPECT_EQ(m_pBridge->m_nReceived, 1) << "the bridge is registered with the bus once per id";

    gCalls.clear();
    m_Sender.SendNotification(17, nullptr);
    EXPECT_TRUE(gCalls.empty()) << "ids nobody asked for are not forwarded";
}

TEST_F(NotificationBridge, RemovedListenerIsNoLongerCalledWhileTheBridgeStaysRegistered)
{
    Listener a("A"), b("B");
    bridge()->AddObserverForNotification(&a, 22);
    bridge()->AddObserverForNotification(&b, 22);
    bridge()->UnregisterForNotification(&a, 22);
    m_Sender.SendNotification(22, nullptr);
    EXPECT_EQ(listenersCalled(), (QStringList{"B"}));

    gCalls.clear();
    bridge()->UnregisterForNotification(&b, 22);
    bridge()->UnregisterForNotification(&b, 22); // not there any more: nothing happens
    m_Sender.SendNotification(22, nullptr);
    EXPECT_TRUE(gCalls.empty());
    // One send reached B and one found no listener: 2 in all.
    EXPECT_EQ(m_pBridge->m_nReceived, 2) << "the bridge still hears the id from the bus";

    bridge()->AddObserverForNotification(&a, 22);
    m_Sender.SendNotification(22, nullptr);
    EXPECT_EQ(listenersCalled(), (QStringList{"A"}));
    // Adding a listener again must not register the bridge a second time, or this send would have
    // raised the count from 2 to 4.
    EXPECT_EQ(m_pBridge->m_nReceived, 3);
}

TEST_F(NotificationBridge, RemoveObserverTakesAListenerOffEveryId)
{
    Listener a("A"), b("B");
    for (std::uint32_t id : {11u, 12u, 14u})
        bridge()->AddObserverForNotification(&a, id);
    bridge()->AddObserverForNotification(&b, 12);
    bridge()->RemoveObserver(&a);
    for (std::uint32_t id : {11u, 12u, 14u})
        m_Sender.SendNotification(id, nullptr);
    // Three sends, one call: A was taken off 11, 12 and 14, and B had asked for 12 alone.
    EXPECT_EQ(listenersCalled(), (QStringList{"B"}));
}

TEST_F(NotificationBridge, ListenersChangingTheListDuringADeliveryDoNotDisturbIt)
{
    Listener a("A"), c("C");
    // On the heap, so that it can be destroyed in the middle of a delivery.
    auto b = std::make_unique<Listener>("B");
    a.m_OnCall = [&] {
        // A window closing another and opening a third while it handles 13.
        bridge()->RemoveObserver(b.get());
        // Comes after RemoveObserver, which needs the pointer while the listener still exists. The
        // delivery under way must then skip B, or it would call a destroyed object.
        b.reset();
        bridge()->AddObserverForNotification(&c, 13);
    };
    bridge()->AddObserverForNotification(&a, 13);
    bridge()->AddObserverForNotification(b.get(), 13);

    m_Sender.SendNotification(13, nullptr);
    EXPECT_EQ(listenersCalled(), (QStringList{"A"})) << "B was removed, C came after the notification";

    gCalls.clear();
    // The callback has done its work: b is empty now, so a second run would try to remove a null
    // listener.
    a.m_OnCall = nullptr;
    m_Sender.SendNotification(13, nullptr);
    EXPECT_EQ(listenersCalled(), (QStringList{"A", "C"}));
}

TEST_F(NotificationBridge, PostsFromAWorkerReachListenersOnTheMainThread)
{
    Listener log("Log", 6), flash("Flash", 4);
    bridge()->AddObserverForNotification(&log, 64);
    bridge()->AddObserverForNotification(&flash, 74);
    bridge()->AddObserverForNotification(&flash, 75);

    std::thread worker([this] {
        char text[6] = {'a', 'b', 'c', 'd', 'e', '\0'};
        bridge()->PostNotification(64, text, sizeof text);
        // Changed after posting; the listener must still see "abcde", which shows that the post
        // took a copy.
        text[0] = 'X';
        const std::uint32_t device = 0x40000002;
        // Destroyed when the worker ends, before delivery, which fits the null sender expected
        // below.
        Sender poster;
        poster.PostNotification(74, &device, 4);
        poster.PostNotification(75, &device, 4);
    });
    // Joining first means that all three posts are queued and no other thread is running when
    // gCalls is read.
    worker.join();
    EXPECT_TRUE(gCalls.empty());

    testsupport::runMainLoopUntil([&] { return gCalls.size() >= 3; }, 5000);

    const std::uint32_t device = 0x40000002;
    const QByteArray deviceBytes(reinterpret_cast<const char*>(&device), 4);
    // The calls come in the order of posting, across different ids. The 6 bytes of "abcde" include
    // the terminator.
    EXPECT_EQ(gCalls, (std::vector<Call>{{"Log", 64, nullptr, QByteArray("abcde", 6), true},
                                         {"Flash", 74, nullptr, deviceBytes, true},
                                         {"Flash", 75, nullptr, deviceBytes, true}}));
}
