// The device manager over the simulated plug-ins in Vistrel's EDM layer,
// with real devices and arbitrators, the real store on a temporary home and
// the real event bus.

#include "DBConfigManager/QVDBConfigManager.h"
#include "EDMVistrelLayerAPI/VistrelInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "PlugInTestSupport.h"
#include "Server/QVArbitrator.h"
#include "Server/QVDeviceManager.h"
#include "Server/QVResults.h"
#include "RecordingListener.h"
#include "StandInAppletSession.h"
#include "Threads/QVThreadToRunIn.h"
#include "UIController/QVUIController.h"
#include "platform/Places.h"

#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace {

namespace Devices = QVEvent::DeviceManager;
using namespace std::chrono_literals;

// Polls a condition the plug-in's own thread makes true (it has no notice
// for it); fails after a generous bound.
template <class Predicate>
bool Eventually(Predicate holds)
{
    // The steady clock keeps the bound true even if the wall clock is set meanwhile. A condition
    // that already holds returns at once.
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The manager's announcements, and at each one whether another thread could
// use the manager and what settings the device holds then.
struct Announcement {
    int32_t code;
    // A copy, since the tests read it after the announcement's call is over, when the sender's
    // record may be gone.
    LCDDBActiveDeviceSetting record;
    // True when a lookup on a second thread ended within 20 seconds while the announcement was
    // still being delivered.
    bool managerFree;
    bool hasStoreSettings;
};

// Runs inside the announcement's call, so it sees the manager and the device as they are at that
// moment. Events of another category or without a record give nullopt.
std::optional<Announcement> RecordAnnouncement(int32_t category, int32_t code, intptr_t, void* data)
{
    if (category != Devices::kCategory || !data)
        return std::nullopt;
    Announcement seen {code, *static_cast<LCDDBActiveDeviceSetting*>(data), false, false};
    // The lookup needs a thread of its own: a recursive lock held by the announcing thread would
    // let that same thread in again and hide the hold. The async policy guarantees that thread; a
    // deferred task would never become ready in wait_for.
    auto lookup = std::async(std::launch::async, [] { return QVDeviceManager::GetDeviceManager()->GetTotalDeviceCount(); });
    seen.managerFree = lookup.wait_for(20s) == std::future_status::ready;
    if (code == Devices::kDeviceAdded && seen.managerFree) {
        DBLCDSettings chosen {};
        QVDBConfigManager::GetDataBase()->GetCopyOfLCDSettings(static_cast<uint32_t>(seen.record.deviceId), &chosen);
        LCDDeviceSettings held {};
        if (QVLCDDevice* device = QVDeviceManager::GetDeviceManager()->GetDeviceForId(
                static_cast<uint32_t>(seen.record.deviceId)))
            device->GetSetting(&held);
        seen.hasStoreSettings = held.brightness == chosen.brightness && held.contrast == chosen.contrast
            && std::strcmp(held.name, chosen.name) == 0;
    }
    return seen;
}

// Every test starts with an empty preferences folder, two loaded plug-ins, no device in the
// manager, and a store and a manager started with the same thread.
class DeviceManager : public testing::Test {
protected:
    void SetUp() override
    {
        QDir(platform::Places::preferencesFolder()).removeRecursively();
        m_folder.Add("edmtest_keyboard", "keyboard.so");
        m_folder.Add("edmtest_lcdonly", "lcdonly.so");
        EDMInit(m_folder.Path().c_str());
        // Comes after EDMInit, which is given the plug-in folder. Each control is opened on the
        // path the registry names, so the tests steer the plug-ins that the EDM layer uses.
        mono = std::make_unique<edmtest::PlugInControl>(EDMVistrelRegistry().PlugInPath("40"));
        color = std::make_unique<edmtest::PlugInControl>(EDMVistrelRegistry().PlugInPath("30"));
        ASSERT_TRUE(m_thread.Start());
        m_store = QVDBConfigManager::StartDataBase(&m_thread);
        manager = QVDeviceManager::StartDeviceManager(&m_thread);
        m_store->Init(nullptr, manager);
        manager->Init();
        // Listening starts before the manager registers for plug-in notices, so even the first
        // arrival is recorded.
        manager->AddListener(&announced);
        manager->RegisterToEDMNotifications();
    }
    // The devices go while their plug-ins are still loaded, the controls are let go before the EDM
    // layer, and the thread stops after the store and the manager, which were both started with
    // it. A test may have called GoDown already; a second call changes nothing.
    void TearDown() override
    {
        manager->GoDown();
        QVDeviceManager::DestroyDeviceManager();
        mono.reset();
        color.reset();
        EDMDeIntialize();
        QVDBConfigManager::DestroyDataBaseManager();
        m_thread.StopThreadFromRunning();
        QDir(platform::Places::preferencesFolder()).removeRecursively();
    }
    uint32_t Attach(edmtest::PlugInControl& plugIn, uint16_t product)
    {
        const uint32_t id = plugIn.Attach(0x1111, product);
        // Once the plug-in is idle its arrival has been delivered, so tests can read the count and
        // the announcements without polling.
        plugIn.WaitIdle();
        return id;
    }
    void Detach(edmtest::PlugInControl& plugIn, uint32_t id)
    {
        plugIn.Detach(id);
        plugIn.WaitIdle();
    }

    edmtest::PlugInFolder m_folder;
    std::unique_ptr<edmtest::PlugInControl> mono, color;
    QVThreadToRunIn m_thread;
    QVDBConfigManager* m_store = nullptr;
    QVDeviceManager* manager = nullptr;
    RecordingListener<Announcement> announced {RecordAnnouncement};
};

} // namespace

// Arrival numbers count up from 0 and are not given out again: devices 0 and 1 arrive, 0 leaves,
// and the next one gets 2 although only one device is left.
TEST_F(DeviceManager, ArrivalsAreNumberedStoredAnnouncedAndShowTheScreenSaver)
{
    const uint32_t first = Attach(*mono, 0x2222);
    const uint32_t colour = Attach(*color, 0x3333);
    ASSERT_EQ(manager->GetTotalDeviceCount(), 2);
    std::vector<Announcement> seen = announced.Take();
    ASSERT_EQ(seen.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(seen[i].code, Devices::kDeviceAdded);
        EXPECT_EQ(seen[i].record.arrivalNumber, static_cast<int>(i));
        EXPECT_TRUE(seen[i].managerFree) << "announced with the manager's lock held";
        EXPECT_TRUE(seen[i].hasStoreSettings) << "the store's settings had not reached the device";
    }
    EXPECT_EQ(seen[0].record.deviceId, static_cast<int32_t>(first));
    std::vector<LCDDBActiveDeviceSetting> stored;
    m_store->GetCopyOfAllActiveDeviceSettings(stored);
    EXPECT_EQ(stored.size(), 2u);

    // Each device's arbitrator puts the screen saver on the LCD.
    EXPECT_TRUE(Eventually([&] { return mono->State(first).framesWritten > 0; }));
    // A four-byte format word and one byte per pixel: 4 + 160 * 43 = 6884, although the display
    // has one bit per pixel.
    EXPECT_EQ(mono->State(first).lastFrameBytes, 6884u);
    EXPECT_TRUE(Eventually([&] { return color->State(colour).framesWritten > 0; }));
    // Four bytes per pixel here: 4 + 320 * 240 * 4 = 307204.
    EXPECT_EQ(color->State(colour).lastFrameBytes, 307204u);

    Detach(*mono, first);
    seen = announced.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, Devices::kDeviceRemoved);
    EXPECT_EQ(seen[0].record.arrivalNumber, 0);
    EXPECT_TRUE(seen[0].managerFree);
    EXPECT_EQ(manager->GetDeviceForId(first), nullptr);

    Attach(*mono, 0x2223);
    seen = announced.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].record.arrivalNumber, 2);
}

// With the reserved-button menus on, a device that arrives, monochrome or
// colour, shows its applets or screen saver: its menu opens only when the
// user presses the reserved button (key 0).
TEST_F(DeviceManager, ANewDeviceKeepsItsMenuClosedUntilTheReservedButtonIsPressed)
{
    // The controller is a shared object that outlives this test, so the setting has to be put back
    // at the end.
    QVUIController& ui = QVUIController::GetUIController();
    ui.SetMenusEnabled(true);
    struct Row {
        edmtest::PlugInControl* plugIn;
        uint16_t product;
    };
    for (const Row& row : {Row {mono.get(), 0x2222}, Row {color.get(), 0x3333}}) {
        const uint32_t id = Attach(*row.plugIn, row.product);
        SCOPED_TRACE(id);
        QVLCDDevice* device = manager->GetDeviceForId(id);
        ASSERT_NE(device, nullptr);
        auto* arbitrator = dynamic_cast<QVArbitrator*>(device->GetArbitrator());
        ASSERT_NE(arbitrator, nullptr);
        ASSERT_NE(ui.GetEmbeddedUIProxy(arbitrator), nullptr) << "the device got no menu";
        // Waiting for a first frame gives the closed-menu checks their weight: before it the
        // arbitrator might simply not have acted yet.
        EXPECT_TRUE(Eventually([&] { return row.plugIn->State(id).framesWritten > 0; }));
        EXPECT_NE(arbitrator->GetAlgorithm(), QVArbitrator::kMenu);
        EXPECT_NE(arbitrator->GetActiveProxy().get(), ui.GetEmbeddedUIProxy(arbitrator));

        row.plugIn->Button(id, kEDMButtonSoft, 0, 1);
        EXPECT_TRUE(Eventually([&] { return arbitrator->GetAlgorithm() == QVArbitrator::kMenu; }));
        row.plugIn->Button(id, kEDMButtonSoft, 0, 0);
        row.plugIn->WaitIdle();
    }
    manager->GoDown();
    ui.SetMenusEnabled(false);
}

// DeviceCallback is called by hand here, with the manager as its context. The second field of
// Device tells what happened: 1 is an arrival, 0 a removal, and 7 neither, so it must not remove
// the known device.
TEST_F(DeviceManager, ArrivalsWithoutLCDDetailsUnknownRemovalsAndArrivalsAfterGoDownChangeNothing)
{
    // An arrival whose plug-in gives no LCD details is not kept.
    QVDeviceManager::DeviceCallback(Device {9999, 1, {}}, manager);
    EXPECT_EQ(manager->GetTotalDeviceCount(), 0);
    const uint32_t id = Attach(*mono, 0x2222);
    announced.Take();

    QVDeviceManager::DeviceCallback(Device {id + 100, 0, {}}, manager);
    QVDeviceManager::DeviceCallback(Device {id, 7, {}}, manager);
    EXPECT_EQ(manager->GetTotalDeviceCount(), 1);
    EXPECT_TRUE(announced.Take().empty());

    manager->GoDown();
    manager->GoDown();
    EXPECT_EQ(manager->GetTotalDeviceCount(), 0);
    // The plug-in does deliver this arrival, but a manager that has gone down neither keeps nor
    // announces it.
    Attach(*color, 0x3333);
    EXPECT_EQ(manager->GetTotalDeviceCount(), 0);
    EXPECT_TRUE(announced.Take().empty());
}

TEST_F(DeviceManager, LookupsFollowIndexKindPermissionAndFamily)
{
    // The order matters: the colour device takes index 0 and the monochrome one index 1, and the
    // indexes expected below rest on that.
    const uint32_t colour = Attach(*color, 0x3333);
    const uint32_t first = Attach(*mono, 0x2222);
    QVClientInformation record;
    record.SetFriendlyName("Clock");
    record.SetPath("/opt/applets/clock");
    record.SetActualDeviceCapabilities(3);
    StandInAppletSession session(record);
    const LCDDBClientDevicePermission none;
    LCDDetails details {};
    // Set to 1 so that a 0 afterwards shows the search wrote it.
    int flag = 1;

    EXPECT_EQ(manager->GetDeviceIdOfDeviceAtIndex(1), static_cast<int>(first));
    EXPECT_EQ(manager->GetDeviceIdOfDeviceAtIndex(2), -1);
    EXPECT_EQ(manager->GetDevicesType(colour), QVLCDKind::kColor);
    EXPECT_EQ(manager->GetDevicesType(12345), 0);

    // An index equal to the count still searches; above it, -1.
    EXPECT_EQ(manager->GetDeviceDescription(&session, 2, &details, 0x7f, none, &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(manager->GetDeviceDescription(&session, 3, &details, 0x7f, none, &flag), -1);

    // Kind 1 skips the colour device though the mask allows it.
    EXPECT_EQ(manager->GetIndexOfFirstDeviceOfType(&session, &details, 0x7f, none, &flag, 1), 1);
    EXPECT_EQ(details.bitsPerPixel, 1u);
    EXPECT_EQ(manager->GetIndexOfFirstDeviceOfType(&session, &details, 0x7f, none, &flag, 2), 0);

    // A device the session uses is passed over.
    session.devicesInUse.push_back(manager->GetDeviceForId(colour));
    // The search starts at index 0, finds the colour device in use and goes on to index 1.
    EXPECT_EQ(manager->GetDeviceDescription(&session, 0, &details, 0x7f, none, &flag), 1);
    EXPECT_EQ(manager->ThisDeviceTypeAlreadyActive(&session, 2), 1);
    EXPECT_EQ(manager->ThisDeviceTypeAlreadyActive(&session, 1), 0);
    EXPECT_EQ(manager->IsAppletRunningOnDevice(&session, 0, &details), 1);
    EXPECT_EQ(manager->IsAppletRunningOnDevice(&session, 5, &details), -1);

    // A refusal naming the device keeps it from the session; one naming another does not.
    const uint32_t family = manager->GetDevicesFamilyId(first);
    LCDDBClientDevicePermission refused;
    refused.permissions.push_back({family, static_cast<int32_t>(first), LCDDBDevicePermission::kRefused, {}});
    LCDDBClientDevicePermission other;
    other.permissions.push_back({family, static_cast<int32_t>(first) + 1, LCDDBDevicePermission::kRefused, {}});
    // The colour device is in use and the monochrome one refused, so nothing is left and the
    // answer is -1.
    EXPECT_EQ(manager->GetDeviceDescription(&session, 0, &details, 0x7f, refused, &flag), -1);
    // The same family but another device id (first + 1): the refusal does not cover this device,
    // so index 1 is found again.
    EXPECT_EQ(manager->GetDeviceDescription(&session, 0, &details, 0x7f, other, &flag), 1);

    struct FamilyRow {
        uint32_t family;
        bool known;
        uint32_t width, height, bits, buttons;
    };
    for (const FamilyRow row : {FamilyRow {0x21, true, 160, 43, 1, 4}, FamilyRow {0x10, true, 160, 43, 1, 4},
                                FamilyRow {0x20, true, 320, 240, 32, 7}, FamilyRow {0x40, false, 0, 0, 0, 0}}) {
        // Not initialised, so the memcmp below passes only if the call writes all eight words, for
        // the unknown family 0x40 too, whose row is its number followed by zeros.
        uint32_t description[8];
        EXPECT_EQ(QVDeviceManager::GetDeviceDescriptionForFamily(row.family, description), row.known);
        const uint32_t expected[8] = {row.family, 0, row.width, row.height, row.bits, row.buttons, 0, 0};
        EXPECT_EQ(std::memcmp(description, expected, sizeof expected), 0) << std::hex << row.family;
    }
    EXPECT_TRUE(QVDeviceManager::isValidFamily(0x41));
    EXPECT_FALSE(QVDeviceManager::isValidFamily(0x80));
}

TEST_F(DeviceManager, SleepAndSessionSwitchBypassTheDevicesAndPowerOffTakesThemDown)
{
    const uint32_t id = Attach(*mono, 0x2222);
    QVLCDDevice* device = manager->GetDeviceForId(id);
    ASSERT_NE(device, nullptr);
    device->SetBypassSettleTime(0ms);
    // The screen saver must be written and its notice back before the sleep, or a frame still on
    // its way could be taken for the blank one.
    ASSERT_TRUE(Eventually([&] { return mono->State(id).framesWritten > 0 && !device->IsWriteInProgress(); }));

    manager->HandleSessionSleep(true);
    EXPECT_TRUE(device->GetBypassDeviceState());
    const std::vector<uint8_t> blank = mono->LastFrame(id);
    ASSERT_EQ(blank.size(), 6884u);
    // Skips the four-byte format word, which is not zero even in a blank frame.
    EXPECT_TRUE(std::all_of(blank.begin() + 4, blank.end(), [](uint8_t p) { return p == 0; }));

    manager->HandleSessionSleep(false);
    EXPECT_FALSE(device->GetBypassDeviceState());
    // The shown picture (the screen saver) goes out again.
    EXPECT_TRUE(Eventually([&] {
        const std::vector<uint8_t> frame = mono->LastFrame(id);
        return std::any_of(frame.begin() + 4, frame.end(), [](uint8_t p) { return p != 0; });
    }));

    manager->HandleSessionChange(true);
    EXPECT_TRUE(device->GetBypassDeviceState());
    // A session switch also suspends the plug-in; the count is back at 0 once the session returns.
    EXPECT_EQ(mono->Counters().suspended, 1);
    manager->HandleSessionChange(false);
    EXPECT_EQ(mono->Counters().suspended, 0);
    EXPECT_FALSE(device->GetBypassDeviceState());

    manager->HandlePowerChange(false);
    EXPECT_EQ(manager->GetTotalDeviceCount(), 1);
    manager->HandlePowerChange(true);
    EXPECT_EQ(manager->GetTotalDeviceCount(), 0);
}

TEST_F(DeviceManager, ArrivalsAndRemovalsRacingLookupsAndGoDownKeepTheListWhole)
{
    std::atomic<bool> stop {false};
    std::thread lookups([&] {
        QVClientInformation record;
        record.SetActualDeviceCapabilities(3);
        StandInAppletSession session(record);
        const LCDDBClientDevicePermission none;
        while (!stop) {
            LCDDetails details {};
            int flag = 1;
            // The count may be out of date by the next line, so the results of the lookups are not
            // checked.
            const int count = manager->GetTotalDeviceCount();
            for (int i = 0; i <= count; ++i)
                manager->GetDeviceIdOfDeviceAtIndex(i);
            manager->GetDeviceDescription(&session, 0, &details, 0x7f, none, &flag);
            manager->GetIndexOfFirstDeviceOfType(&session, &details, 0x7f, none, &flag, 1);
        }
    });
    for (int round = 0; round < 5; ++round) {
        const uint32_t a = mono->Attach(0x1111, 0x2222);
        const uint32_t b = color->Attach(0x1111, 0x3333);
        mono->Detach(a);
        color->Detach(b);
    }
    mono->Attach(0x1111, 0x2222);
    color->Attach(0x1111, 0x3333);
    // Taken down while the plug-ins may still be delivering arrivals.
    manager->GoDown();
    // Arrivals still queued when the manager went down are delivered during these waits and must
    // be dropped for the count to be 0.
    mono->WaitIdle();
    color->WaitIdle();
    stop = true;
    lookups.join();
    EXPECT_EQ(manager->GetTotalDeviceCount(), 0);
    int added = 0, removed = 0;
    // Up to 12 arrivals (5 rounds of 2, then 2 more) may be announced; how many depends on timing,
    // so the two sums are compared with each other and not with fixed numbers.
    for (const Announcement& seen : announced.Take())
        (seen.code == Devices::kDeviceAdded ? added : removed) += 1;
    // GoDown announces nothing; every announced removal had its arrival announced.
    EXPECT_LE(removed, added);
}

// A listener told of an arrival looks the device up and uses it while it is
// told; taking the manager down meanwhile must leave the device alone until
// the announcement is over.
TEST_F(DeviceManager, GoingDownWaitsForTheArrivalBeingAnnouncedBeforeDestroyingItsDevice)
{
    // Must live outside the listener's function: the future of std::async waits for its task when
    // destroyed, and as a local it would hold up the announcement for a GoDown that is itself
    // waiting for the announcement.
    std::future<void> goingDown;
    RecordingListener<bool> goDownEndedDuringAnnouncement {
        [&](int32_t category, int32_t code, intptr_t, void* data) -> std::optional<bool> {
            if (category != Devices::kCategory || code != Devices::kDeviceAdded || !data)
                return std::nullopt;
            const auto id = static_cast<uint32_t>(static_cast<LCDDBActiveDeviceSetting*>(data)->deviceId);
            QVLCDDevice* device = manager->GetDeviceForId(id);
            if (!device)
                return std::nullopt;
            goingDown = std::async(std::launch::async, [this] { manager->GoDown(); });
            // Time for a go-down that did not wait to finish and destroy the device.
            const bool ended = goingDown.wait_for(300ms) == std::future_status::ready;
            // Uses the device after the wait, which should have timed out: had GoDown destroyed
            // the device by now, this would touch freed memory.
            LCDDeviceSettings held {};
            device->GetSetting(&held);
            return ended;
        }};
    manager->AddListener(&goDownEndedDuringAnnouncement);
    Attach(*mono, 0x2222);
    ASSERT_TRUE(goingDown.valid());
    // The announcement is over once Attach is back, so the go-down can finish; getting it here
    // also ends its task before the listener goes out of scope.
    goingDown.get();
    EXPECT_EQ(goDownEndedDuringAnnouncement.Take(), std::vector<bool> {false});
    EXPECT_EQ(manager->GetTotalDeviceCount(), 0);
}
