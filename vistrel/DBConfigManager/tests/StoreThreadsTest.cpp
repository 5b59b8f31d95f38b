// Events reach the store on many threads at once: device arrivals on plug-in
// threads, applet events on session threads, the preference pane's changes
// on its own. Run under ThreadSanitizer to see races.

#include "StoreTesting.h"

#include <atomic>
#include <thread>

using namespace storetesting;

// Five threads drive one store at once: two announce, adjust and remove devices, two connect
// applets, grant permissions and disconnect, and one edits clients and settings. The main thread
// runs the main loop meanwhile, so delayed saves overlap the events. Once the threads are joined,
// the checks count attached devices and posted notifications, then destroy the store and read its
// file with plistlib.
TEST(StoreThreads, EventsFromSeveralThreadsAtOnceLeaveAWholeFile)
{
    // The counts at the end hold only if no earlier test's file is loaded, so this comes before
    // the store is made.
    QDir(platform::Places::preferencesFolder()).removeRecursively();
    AppletFolder applets;
    QVNotifier appletManager;
    StandInDeviceManager deviceManager;
    auto store = std::make_unique<TestStore>();
    store->Init(&appletManager, &deviceManager);
    store->AddListener(&deviceManager);
    NotificationRecorder notifications;
    // Set before any thread starts, so that the very first arrival already counts towards the
    // notifications expected below.
    store->ShowPreferenceForNewDevices(1);

    constexpr int kRounds = 15;
    std::atomic<int> finished {0};
    std::vector<std::thread> threads;
    for (int plugIn = 0; plugIn < 2; ++plugIn) {
        threads.emplace_back([&, plugIn] {
            for (int round = 0; round < kRounds; ++round) {
                // Ids repeat every three rounds: 0, 1, 2 in family 1 and 100, 101, 102 in family
                // 2. The threads never share an id.
                auto device = Device(plugIn * 100 + round % 3, 1u << plugIn, "Keyboard", round);
                deviceManager.NotifyAllAndKeep(QVEvent::DeviceManager::kCategory,
                                               QVEvent::DeviceManager::kDeviceAdded, 0, &device);
                store->LCDSettingsChangedByLCDSoftButtons(device.deviceId, &device.settings);
                deviceManager.NotifyAllAndKeep(QVEvent::DeviceManager::kCategory,
                                               QVEvent::DeviceManager::kDeviceRemoved, 0, &device);
            }
            ++finished;
        });
    }
    const QString path = applets.Add("clock");
    for (int applet = 0; applet < 2; ++applet) {
        threads.emplace_back([&, applet] {
            QVClientInformation record = AppletRecord(QStringLiteral("Applet %1").arg(applet), path);
            record.SetPersistentState(1);
            StandInSession session(record);
            for (int round = 0; round < kRounds; ++round) {
                appletManager.NotifyAllAndKeep(QVEvent::AppletSession::kCategory,
                                               QVEvent::AppletSession::kNewConnection, 0, session.AsEventData());
                // The remainders by 3 and 2 together run through six combinations, so 15 rounds
                // both add and repeat permissions.
                LCDDBDevicePermission permission {1, round % 3, 1 + round % 2, {}};
                appletManager.NotifyAllAndKeep(QVEvent::AppletSession::kCategory,
                                               QVEvent::AppletSession::kPermissionGrantedBroadcast,
                                               reinterpret_cast<intptr_t>(&permission), session.AsEventData());
                // Unlike the two events above, this one carries the applet record itself, not the
                // session.
                appletManager.NotifyAllAndKeep(QVEvent::AppletSession::kCategory,
                                               QVEvent::AppletSession::kConnectionClosed, 0, &record);
            }
            ++finished;
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
            std::vector<QVClientInformation> clients;
            store->GetCopyOfCurrentListOfClients(clients);
            for (QVClientInformation& client : clients) {
                client.SetAutoStartItState(1);
                store->ClientInformationChangedByUser(client);
            }
            store->GetCopyOfActiveDevices();
            store->ShowDeviceConnectionAlerts(static_cast<signed char>(round % 2));
        }
        ++finished;
    });
    // The store's delayed saves run here, on the main thread, meanwhile.
    const int started = static_cast<int>(threads.size());
    // Joining straight away would block the main loop, and the saves with it, until the threads
    // ended.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return finished.load() == started; }, 300'000));
    for (std::thread& thread : threads)
        thread.join();

    // Every round ends with a removal, so no device may remain attached.
    std::vector<LCDDBActiveDeviceSetting> attached;
    store->GetCopyOfAllActiveDeviceSettings(attached);
    EXPECT_TRUE(attached.empty());
    // One for each arrival, 30 in all, although only six ids occur.
    EXPECT_EQ(notifications.Posted().count("OpenSystemPreference"), 2 * kRounds);
    // The wait above covers the threads, not a pending save, so the file is read only after the
    // store is gone.
    store.reset();
    const QVariantMap root = ReadWithPlistlib();
    EXPECT_EQ(root.value("ClientApplications").toList().size(), 2);
    // Two threads with three ids each give six entries, while the defaults below count the two
    // families.
    EXPECT_EQ(root.value("LCDDeviceFamilies").toList().size(), 6);
    EXPECT_EQ(root.value("LCDDefaultDeviceFamilies").toList().size(), 2);
}
