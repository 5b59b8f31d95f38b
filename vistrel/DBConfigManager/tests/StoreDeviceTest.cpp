// Device settings in the store: arrivals and removals as the device manager
// reports them, family defaults, restarts, notices and events.

#include "StoreTesting.h"

#include "MainLoop.h"

using namespace storetesting;

namespace {

namespace Devices = QVEvent::DeviceManager;

// Family ids are single bits, so one permission record can name several families at once, as
// kKeyboards | kSpeakers does further down.
constexpr uint32_t kKeyboards = 0x1;
constexpr uint32_t kSpeakers = 0x4;

class StoreDevices : public testing::Test {
protected:
    void SetUp() override
    {
        QDir(platform::Places::preferencesFolder()).removeRecursively();
        Start();
    }
    void TearDown() override
    {
        // The store goes before the folder is cleared, because its destruction writes a pending
        // save and would otherwise put the file back for the next test.
        m_store.reset();
        QDir(platform::Places::preferencesFolder()).removeRecursively();
    }

    void Start()
    {
        m_store = std::make_unique<TestStore>();
        // The listeners are added after Init, so m_other records nothing of what start-up itself
        // sends.
        m_store->Init(&m_appletManager, &m_deviceManager);
        m_store->AddListener(&m_deviceManager);
        m_store->AddListener(&m_other);
    }
    void Restart()
    {
        // Dropping the old store first lets its pending save reach the file before the new store
        // reads it. Assigning over it in Start would build the new store while the old one was
        // still alive.
        m_store.reset();
        Start();
    }

    // Sends the arrival as the device manager does and returns the record
    // as the store left it.
    LCDDBActiveDeviceSetting Arrive(LCDDBActiveDeviceSetting device)
    {
        // The store writes its answer into the record it is handed. The parameter is a copy, so
        // the caller's own record stays as it was and the changes come back as the result.
        m_deviceManager.NotifyAllAndKeep(Devices::kCategory, Devices::kDeviceAdded, 0, &device);
        return device;
    }
    // The settings in this record matter: the store keeps them as the device's last ones, so a
    // test changes the record before passing it here.
    void Remove(LCDDBActiveDeviceSetting device)
    {
        m_deviceManager.NotifyAllAndKeep(Devices::kCategory, Devices::kDeviceRemoved, 0, &device);
    }

    QVNotifier m_appletManager;
    StandInDeviceManager m_deviceManager;
    EventRecorder m_other;
    // Declared last and so destroyed first, since the store is given pointers to the notifier, the
    // device manager and the recorder above.
    std::unique_ptr<TestStore> m_store;
};

} // namespace

TEST_F(StoreDevices, FirstDeviceOfAFamilyMakesItsDefaultAndANewOneStartsFromIt)
{
    const LCDDBActiveDeviceSetting first = Arrive(Device(7, kKeyboards, "First", 1, 40, 100));
    EXPECT_EQ(first.settings.brightness, 40);
    DBLCDSettings defaults {};
    ASSERT_EQ(m_store->GetDefaultDeviceFamilySettings(kKeyboards, &defaults), 1);
    EXPECT_EQ(defaults.brightness, 40);

    // The newcomer brings brightness 90 with a range of 255. It must come back with the family's
    // 40 but its own ranges, because a range belongs to the device and not to the user's choice.
    const LCDDBActiveDeviceSetting second = Arrive(Device(8, kKeyboards, "Second", 2, 90, 255));
    EXPECT_EQ(second.settings.brightness, 40) << "the family's settings";
    EXPECT_EQ(second.settings.contrast, 20);
    EXPECT_EQ(second.settings.brightnessRange, 255) << "its own range";
    EXPECT_EQ(second.settings.contrastRange, 127.5f);
    EXPECT_EQ(RecordText(second.settings.name), "Second");
    EXPECT_EQ(second.arrivalNumber, 2);

    // Reading by device id checks the store's own copy, not just the record that was filled in for
    // the event.
    DBLCDSettings stored {};
    m_store->GetCopyOfLCDSettings(8, &stored);
    EXPECT_EQ(stored.brightness, 40);
    // A family from which no device has arrived has no defaults, and the lookup answers 0.
    EXPECT_EQ(m_store->GetDefaultDeviceFamilySettings(kSpeakers, &defaults), 0);
}

TEST_F(StoreDevices, DeviceBackInTheSameRunGetsItsSettingsAtRemovalAndItsNewArrivalNumber)
{
    LCDDBActiveDeviceSetting device = Arrive(Device(7, kKeyboards, "Keyboard", 1, 40));
    device.settings.brightness = 75;
    device.settings.algorithm = 3;
    Remove(device);
    // Removal takes the device off the active list at once, although its settings are still
    // remembered.
    std::vector<LCDDBActiveDeviceSetting> attached;
    m_store->GetCopyOfAllActiveDeviceSettings(attached);
    EXPECT_TRUE(attached.empty());

    // The returning device claims brightness 10, and the 75 kept from its removal wins. Its
    // arrival number is the exception: the new 5 replaces the old 1.
    const LCDDBActiveDeviceSetting back = Arrive(Device(7, kKeyboards, "Keyboard", 5, 10));
    EXPECT_EQ(back.settings.brightness, 75);
    EXPECT_EQ(back.settings.algorithm, 3u);
    EXPECT_EQ(back.arrivalNumber, 5);
}

TEST_F(StoreDevices, AbsentDeviceKeepsItsSettingsOverARestartAndReturnsAsKnown)
{
    LCDDBActiveDeviceSetting gone = Arrive(Device(7, kKeyboards, "Gone", 1, 40));
    // A fraction is used to show the conversion: 61.9 is written as 61, where rounding would give
    // 62, and 61 is what the device gets back after the restart.
    gone.settings.brightness = 61.9f;
    SetRecordText(gone.settings.manualModeApplet, QStringLiteral("/applets/clock"));
    Remove(gone);
    // This device is still attached at the restart, so the file has to hold both an absent and a
    // present device.
    Arrive(Device(9, kSpeakers, "Speakers", 2, 30));
    Restart();

    const QVariantList devices = ReadWithPlistlib().value("LCDDeviceFamilies").toList();
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].toMap().value("FamilyName"), "Gone");
    EXPECT_EQ(devices[0].toMap().value("Brightness"), 61) << "written cut toward zero";

    const LCDDBActiveDeviceSetting back = Arrive(Device(7, kKeyboards, "Gone", 3, 10));
    // The arrival was sent with number 3. A device known from the file gets -1 instead, while the
    // newcomer below keeps its own 4.
    EXPECT_EQ(back.arrivalNumber, -1);
    EXPECT_EQ(back.settings.brightness, 61);
    EXPECT_EQ(RecordText(back.settings.manualModeApplet), "/applets/clock");
    const LCDDBActiveDeviceSetting newcomer = Arrive(Device(8, kKeyboards, "New", 4, 10));
    EXPECT_EQ(newcomer.arrivalNumber, 4);
}

TEST_F(StoreDevices, ArrivalAndRemovalPostNoticesAsTheSettingsSay)
{
    struct Row {
        signed char alerts;
        signed char preference;
        // Notices expected for an arrival, a removal and a second arrival, in that order. Alerts
        // use type 1 for arrival and 0 for removal; the preference notice comes for the two
        // arrivals, also when the device is already known, and not for the removal.
        QStringList posted;
    };
    for (const Row& row :
         {Row {1, 0,
               {"DeviceAlertNotification DeviceAlertType=1 FamilyName=Keyboard",
                "DeviceAlertNotification DeviceAlertType=0 FamilyName=Keyboard",
                "DeviceAlertNotification DeviceAlertType=1 FamilyName=Keyboard"}},
          Row {0, 1, {"OpenSystemPreference", "OpenSystemPreference"}},
          Row {0, 0, {}}}) {
        SCOPED_TRACE(testing::Message() << int(row.alerts) << int(row.preference));
        Restart();
        m_store->ShowDeviceConnectionAlerts(row.alerts);
        m_store->ShowPreferenceForNewDevices(row.preference);
        // Created after the restart, because start-up posts a system menu notice that would
        // otherwise be counted.
        NotificationRecorder notifications;
        const LCDDBActiveDeviceSetting device = Arrive(Device(7, kKeyboards, "Keyboard", 1));
        Remove(device);
        Arrive(Device(7, kKeyboards, "Keyboard", 2));
        EXPECT_EQ(notifications.Posted(), row.posted);
        // This leaves the device detached for the next row; its notice comes after the comparison.
        Remove(device);
    }
}

TEST_F(StoreDevices, ArrivalAndRemovalEventsCarryTheRecordAndReachTheDeviceManagerAlone)
{
    Arrive(Device(7, kKeyboards, "Keyboard", 1, 40));
    const std::vector<SeenEvent> managerEvents = m_deviceManager.Events();
    ASSERT_EQ(managerEvents.size(), 2u);
    EXPECT_EQ(managerEvents[0].code, Store::kDeviceSettings);
    EXPECT_EQ(managerEvents[0].value, 1);
    EXPECT_EQ(managerEvents[0].device->deviceId, 7);
    EXPECT_EQ(managerEvents[1].code, Store::kDeviceArrivalRecorded);
    // The filled-in settings go to the device manager alone, while the recorded arrival also
    // reaches other listeners.
    EXPECT_EQ(m_other.Codes(), std::vector<int32_t> {Store::kDeviceArrivalRecorded});
    EXPECT_EQ(m_other.Events()[0].device->settings.brightness, 40);

    m_other.Clear();
    DBLCDSettings changed = Device(7, kKeyboards, "Keyboard", 0, 55).settings;
    m_store->LCDSettingsChangedByLCDSoftButtons(7, &changed);
    LCDDBActiveDeviceSetting byUser = Device(7, kKeyboards, "Keyboard", 1, 66);
    m_store->LCDSettingsChangedByUser(&byUser);
    Remove(Device(7, kKeyboards, "Keyboard", 1, 66));
    // The repeated removal is deliberate: the second one finds no attached device and must still
    // be announced.
    Remove(Device(7, kKeyboards, "Keyboard", 1, 66));
    const std::vector<SeenEvent> events = m_other.Events();
    // Four calls, four events: each change or removal above tells this listener exactly once.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].code, Store::kSettingsChangedWithSoftButtons);
    EXPECT_EQ(events[0].device->settings.brightness, 55);
    // The same code as on arrival, but with value 0 instead of 1, and this time other listeners
    // receive it too.
    EXPECT_EQ(events[1].code, Store::kDeviceSettings);
    EXPECT_EQ(events[1].value, 0);
    EXPECT_EQ(events[1].device->settings.brightness, 66);
    EXPECT_EQ(events[2].code, Store::kDeviceRemovalRecorded);
    EXPECT_EQ(events[3].code, Store::kDeviceRemovalRecorded) << "also for a device no longer attached";
    ASSERT_TRUE(Saved(*m_store));
    EXPECT_EQ(ReadWithPlistlib().value("LCDDeviceFamilies").toList().value(0).toMap().value("Brightness"), 66);
}

TEST_F(StoreDevices, ArrivalAddsAllowedPermissionsOnlyWhereAnAppletHasNone)
{
    AppletFolder applets;
    StandInSession stranger(AppletRecord("Stranger", applets.Add("stranger")));
    StandInSession refuser(AppletRecord("Refuser", applets.Add("refuser")));
    LCDDBDevicePermission elsewhere {kKeyboards, 3, LCDDBDevicePermission::kAllowed, {}};
    // Covers two families in one record, 0x1 | 0x4 = 0x5, and names the device that will arrive.
    // The other applet's record names device 3, so it has no entry for device 7.
    LCDDBDevicePermission refused {kKeyboards | kSpeakers, 7, LCDDBDevicePermission::kAllowed, {}};
    for (StandInSession* session : {&stranger, &refuser}) {
        m_store->HandleNewClientConnection(session);
        const QVClientInformation record = session->GetCopyOfClientInformation();
        LCDDBClientDevicePermission entry;
        m_store->GetClientDevicePermissions(&record, entry);
    }
    m_store->HandlePossibleClientDevPermissionChange(&elsewhere, &stranger, 0);
    m_store->HandlePossibleClientDevPermissionChange(&refused, &refuser, 0);
    refused.permission = LCDDBDevicePermission::kRefused;
    m_store->HandlePossibleClientDevPermissionChange(&refused, &refuser, 0);

    m_other.Clear();
    Arrive(Device(7, kKeyboards, "Keyboard", 1));
    const std::vector<SeenEvent> events = m_other.Events();
    ASSERT_FALSE(events.empty());
    // The permission event comes first and carries no data, so a listener has to fetch the current
    // list itself.
    EXPECT_EQ(events[0].code, Store::kClientPermissionsRead);
    EXPECT_EQ(events[0].value, 0);
    EXPECT_EQ(events[0].data, nullptr);

    std::vector<LCDDBClientDevicePermission> entries;
    m_store->GetCopyOfCurrentListOfClientDevicePermissions(entries);
    ASSERT_EQ(entries.size(), 2u);
    // Entries follow the order of connection. The first applet had a permission for device 3, and
    // the one for device 7 is appended behind it.
    ASSERT_EQ(entries[0].permissions.size(), 2u);
    EXPECT_EQ(entries[0].permissions[1].deviceId, 7);
    EXPECT_EQ(entries[0].permissions[1].permission, LCDDBDevicePermission::kAllowed);
    // The refusal for device 7 counts as an existing entry, so the arrival neither adds a second
    // one nor turns it into an allowance.
    ASSERT_EQ(entries[1].permissions.size(), 1u);
    EXPECT_EQ(entries[1].permissions[0].permission, LCDDBDevicePermission::kRefused);
}

TEST_F(StoreDevices, ColourAppletsStartOnceOnTheFirstColourDeviceEver)
{
    AppletFolder applets;
    const QString colour = applets.Add("Color Only/bigclock");
    // Lies outside the colour folder, so it must not appear among the started applets.
    applets.Add("mono");
    LaunchLog launches;

    Arrive(Device(7, kKeyboards, "Quorvant Wren", 1));
    EXPECT_TRUE(launches.Started().isEmpty());
    Arrive(Device(9, 0x10, "Color Facsimor", 2));
    EXPECT_EQ(launches.Started(), QStringList {colour});
    // The applet runs as a process of its own, so the main loop turns until its mark file appears.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return QFile::exists(applets.MarkOf(colour)); }));

    Arrive(Device(10, 0x10, "Color Facsimor", 3));
    // With a new store, the knowledge that a colour device was once connected can come only from
    // the file, where it is the string "1".
    Restart();
    Arrive(Device(9, 0x10, "Color Facsimor", 1));
    EXPECT_EQ(launches.Started(), QStringList {colour});
    EXPECT_EQ(ReadWithPlistlib().value("General").toMap().value("IsEverColordeviceConnected"), "1");
}
