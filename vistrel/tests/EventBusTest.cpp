/*
 * Checks how notifiers and listeners, each of which keeps a record of the other, subscribe,
 * deliver and let go. Tests hang named listeners on a notifier, send, and compare the shared
 * journal with the deliveries expected. A listener writes its entry first and then runs its
 * onEvent hook, so a hook can change subscriptions or block in the middle of a delivery. The last
 * two tests bring in several threads.
 */
#include "EventBus/QVEventCodes.h"
#include "EventBus/QVListener.h"
#include "EventBus/QVNotifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every delivery, in the order it happened, as "<listener>:<code>".
struct Journal {
    // Guards add, which sending threads may call at once; the tests read entries directly, when no
    // delivery is running.
    std::mutex mutex;
    std::vector<std::string> entries;

    void add(const std::string& entry)
    {
        std::lock_guard lock(mutex);
        entries.push_back(entry);
    }
};

class Listener : public QVListener {
public:
    Listener(std::string name, Journal& journal) : m_name(std::move(name)), m_journal(journal) {}
    // Unsubscribes here and does not leave it to the base: by the time a base destructor runs,
    // m_name and this class's CompletionRoutine are gone, while a delivery on another thread could
    // still come in.
    ~Listener() override { StopListening(); }

    std::function<void()> onEvent;

    int CompletionRoutine(int32_t, int32_t code, intptr_t, void*) override
    {
        m_journal.add(m_name + ":" + std::to_string(code));
        // An empty std::function throws when called, and many listeners here have no hook.
        if (onEvent)
            onEvent();
        return 1;
    }

private:
    std::string m_name;
    Journal& m_journal;
};

class Notifier : public QVNotifier {};

} // namespace

TEST(EventBus, SubscribingTwiceFromEitherSideLeavesOneEntryOnEach)
{
    Journal journal;
    Notifier notifier;
    Listener listener("L", journal);
    notifier.AddListener(&listener);
    listener.AddNotifierListeningTo(&notifier);
    notifier.AddListener(&listener);
    EXPECT_EQ(notifier.ListenerCount(), 1);
    EXPECT_EQ(listener.NotifierCount(), 1);

    // Removing from the listener's side must clear the notifier's list as well.
    listener.RemoveNotifierListeningTo(&notifier);
    EXPECT_EQ(notifier.ListenerCount(), 0);
    EXPECT_EQ(listener.NotifierCount(), 0);

    notifier.AddListener(nullptr);
    listener.AddNotifierListeningTo(nullptr);
    notifier.RemoveAllListeners(); // empty list: nothing happens
    EXPECT_EQ(notifier.ListenerCount(), 0);
}

TEST(EventBus, DeliveryTable)
{
    struct Row {
        const char* delivery;
        std::function<void(Notifier&, Listener&)> send; // second argument: listener "B"
        std::vector<std::string> delivered;
        std::vector<std::string> stillSubscribed;
    };
    // The name tells who stays subscribed: without Keep a delivery also unsubscribes its
    // receivers. Notify reaches the first listener alone, so A gets 515 and B and C remain;
    // NotifyAll reaches all three and leaves the list empty.
    const std::vector<Row> rows = {
        {"Notify", [](Notifier& n, Listener&) { n.Notify(16, 515, 0, nullptr); }, {"A:515"}, {"B", "C"}},
        {"NotifyAndKeep", [](Notifier& n, Listener&) { n.NotifyAndKeep(16, 512, 0, nullptr); }, {"A:512"},
         {"A", "B", "C"}},
        {"NotifyAll", [](Notifier& n, Listener&) { n.NotifyAll(64, 1027, 0, nullptr); },
         {"A:1027", "B:1027", "C:1027"}, {}},
        {"NotifyAndKeepListener", [](Notifier& n, Listener& b) { n.NotifyAndKeepListener(&b, 64, 1025, 1, nullptr); },
         {"B:1025"}, {"A", "B", "C"}},
        {"NotifyListener", [](Notifier& n, Listener& b) { n.NotifyListener(&b, 64, 1028, 0, nullptr); }, {"B:1028"},
         {"A", "C"}},
        {"NotifyAllAndKeep", [](Notifier& n, Listener&) { n.NotifyAllAndKeep(80, 1536, 0, nullptr); },
         {"A:1536", "B:1536", "C:1536"}, {"A", "B", "C"}},
        {"NotifyAllAndKeepExcept",
         [](Notifier& n, Listener& b) { n.NotifyAllAndKeepExcept(&b, 80, 1539, 0, nullptr); },
         {"A:1539", "C:1539"}, {"A", "B", "C"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.delivery);
        // Built anew for each row, since a delivery without Keep changes the subscriptions.
        Journal journal;
        Notifier notifier;
        Listener a("A", journal), b("B", journal), c("C", journal);
        notifier.AddListener(&a);
        notifier.AddListener(&b);
        notifier.AddListener(&c);
        row.send(notifier, b);
        EXPECT_EQ(journal.entries, row.delivered);
        std::vector<std::string> subscribed;
        const std::vector<std::pair<Listener*, std::string>> named = {{&a, "A"}, {&b, "B"}, {&c, "C"}};
        for (const auto& [listener, name] : named) {
            // Both sides must agree on each link; names are gathered in the order A, B, C, which
            // the expected lists use too.
            EXPECT_EQ(notifier.HasListener(listener), listener->IsListeningTo(&notifier)) << name;
            if (notifier.HasListener(listener))
                subscribed.push_back(name);
        }
        EXPECT_EQ(subscribed, row.stillSubscribed);
    }
}

TEST(EventBus, CodesKeepTheirNumbers)
{
    using namespace QVEvent;
    // The numbers are written out beside the constants, so a renumbered constant fails here; 0x701
    // is the 1793 that a test below sends.
    const std::vector<std::pair<int32_t, int32_t>> numbers = {
        {VirtualLCD::kCategory, 16},          {VirtualLCD::kSoftButtonStateChanged, 513},
        {Arbitrator::kSwitchedToMenuChoice, 70658}, {AppletSession::kPermissionChanged, 1544},
        {ConfigurationStore::kClientRecorded, 0x701}, {ConfigurationStore::kSessionPermissionChangeHandled, 0x711},
        {DeviceManager::kDeviceRemoved, 4353}, {LCDDevice::kSoftButtonRead, 4865},
        {ClientListPage::kClientPriorityChanged, 5376},
    };
    for (const auto& [name, number] : numbers)
        EXPECT_EQ(name, number);
}

TEST(EventBus, AListenerThatIsNotSubscribedGetsNothing)
{
    Journal journal;
    Notifier notifier;
    Listener subscribed("S", journal), outsider("O", journal);
    notifier.AddListener(&subscribed);
    // Naming a listener that is not on the list must neither reach it nor subscribe it.
    notifier.NotifyAndKeepListener(&outsider, 64, 1025, 1, nullptr);
    notifier.NotifyListener(&outsider, 64, 1028, 0, nullptr);
    notifier.NotifyAndKeepListener(nullptr, 64, 1025, 1, nullptr);
    EXPECT_TRUE(journal.entries.empty());
    EXPECT_FALSE(outsider.IsListeningTo(&notifier));

    Notifier empty;
    empty.Notify(1, 1, 0, nullptr);
    empty.NotifyAll(1, 1, 0, nullptr);
    empty.NotifyAndKeep(1, 1, 0, nullptr);
    empty.NotifyAllAndKeep(1, 1, 0, nullptr);
    EXPECT_TRUE(journal.entries.empty());
}

TEST(EventBus, UnsubscribingDuringAKeepingBroadcastSkipsNobodyAndRepeatsNobody)
{
    Journal journal;
    Notifier notifier;
    Listener a("A", journal), b("B", journal), c("C", journal), d("D", journal);
    for (Listener* listener : {&a, &b, &c, &d})
        notifier.AddListener(listener);
    a.onEvent = [&] { a.RemoveNotifierListeningTo(&notifier); }; // leaves during its own call
    b.onEvent = [&] { notifier.RemoveListener(&d); };             // takes a later one out

    notifier.NotifyAllAndKeep(80, 1540, 0, nullptr);
    // A's leaving must not make the walk jump over B, and D, taken out before its turn, gets
    // nothing. Of four listeners B and C are left.
    EXPECT_EQ(journal.entries, (std::vector<std::string> {"A:1540", "B:1540", "C:1540"}));
    EXPECT_EQ(notifier.ListenerCount(), 2);

    // A receiver may subscribe a newcomer while a held delivery runs.
    Listener e("E", journal);
    // E joins while C is being called and must not get that same broadcast; B is the one excepted,
    // so C:1539 is the only entry.
    c.onEvent = [&] { notifier.AddListener(&e); };
    journal.entries.clear();
    notifier.NotifyAllAndKeepExcept(&b, 80, 1539, 0, nullptr);
    EXPECT_EQ(journal.entries, (std::vector<std::string> {"C:1539"}));
    EXPECT_TRUE(notifier.HasListener(&e));
}

TEST(EventBus, DestroyingEitherSideLeavesNoPointerToIt)
{
    Journal journal;
    Notifier first, second;
    {
        Listener listener("L", journal);
        first.AddListener(&listener);
        listener.AddNotifierListeningTo(&second);
    }
    EXPECT_EQ(first.ListenerCount(), 0);
    EXPECT_EQ(second.ListenerCount(), 0);

    Listener a("A", journal), b("B", journal);
    {
        Notifier notifier;
        notifier.AddListener(&a);
        notifier.AddListener(&b);
        // A second link, to a notifier that stays: the end of the inner one must remove only its
        // own, leaving A with one and B with none.
        a.AddNotifierListeningTo(&first);
    }
    EXPECT_EQ(a.NotifierCount(), 1);
    EXPECT_TRUE(a.IsListeningTo(&first));
    EXPECT_EQ(b.NotifierCount(), 0);
}

TEST(EventBus, AListenerGoingAwayWaitsForADeliveryOnAnotherThread)
{
    Journal journal;
    Notifier notifier;
    std::atomic<bool> inside {false}, release {false}, destroyed {false};
    // On the heap, so that another thread can end its life while a delivery is inside it.
    auto* listener = new Listener("L", journal);
    listener->onEvent = [&] {
        inside.store(true);
        while (!release.load())
            std::this_thread::yield();
        EXPECT_FALSE(destroyed.load()); // still whole while its routine runs
    };
    notifier.AddListener(listener);

    std::thread sender([&] { notifier.NotifyAllAndKeep(96, 1793, 0, nullptr); });
    // Without this wait the delete could win the race, and no delivery would be running to wait
    // for.
    while (!inside.load())
        std::this_thread::yield();
    std::thread destroyer([&] {
        delete listener;
        destroyed.store(true);
    });
    // Time for a delete that did not wait to finish and set the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed.load());
    release.store(true);
    sender.join();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(notifier.ListenerCount(), 0);
}

TEST(EventBus, ConcurrentSendersAndSubscribersStayConsistent)
{
    Journal journal;
    Notifier notifier;
    std::vector<std::unique_ptr<Listener>> listeners;
    for (int i = 0; i < 4; ++i)
        listeners.push_back(std::make_unique<Listener>("L" + std::to_string(i), journal));

    std::atomic<bool> stop {false};
    // Each pass subscribes from one side, removes, and subscribes again from the other, so the
    // list changes under the senders but every listener ends up subscribed.
    std::thread churn([&] {
        while (!stop.load()) {
            for (auto& listener : listeners) {
                notifier.AddListener(listener.get());
                listener->RemoveNotifierListeningTo(&notifier);
                listener->AddNotifierListeningTo(&notifier);
            }
        }
    });
    std::vector<std::thread> senders;
    for (int s = 0; s < 3; ++s) {
        senders.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                notifier.NotifyAllAndKeep(80, 1283, i, nullptr);
                notifier.NotifyAndKeep(16, 513, i, nullptr);
                // At this moment listener 1 may be unsubscribed; the call then delivers nothing.
                notifier.NotifyAndKeepListener(listeners[1].get(), 64, 1025, 1, nullptr);
            }
        });
    }
    for (auto& sender : senders)
        sender.join();
    stop.store(true);
    churn.join();
    // What was delivered depends on timing, so only the agreement of the two sides is checked.
    for (auto& listener : listeners)
        EXPECT_EQ(notifier.HasListener(listener.get()), listener->IsListeningTo(&notifier));
}
