// Applets in the store: connections and disconnections from the applet
// manager, permissions, the applet entries of the file, and the launches.

#include "StoreTesting.h"

#include "MainLoop.h"
#include "Server/QVUtilities.h"

#include <QTemporaryDir>

#include <unistd.h>

using namespace storetesting;

namespace {

namespace Session = QVEvent::AppletSession;

// Each test begins with an emptied preferences folder and an applet folder holding one applet, the
// clock. SetUp does not build the store: a test calls Start itself, so that it can first write the
// file the store is to load.
class StoreApplets : public testing::Test {
protected:
    void SetUp() override
    {
        QDir(platform::Places::preferencesFolder()).removeRecursively();
        m_applets = std::make_unique<AppletFolder>();
        m_clockPath = m_applets->Add("clock");
    }
    void TearDown() override
    {
        // The store goes before its folder is removed, so nothing it does while being destroyed
        // can put a file back for the next test to find.
        m_store.reset();
        QDir(platform::Places::preferencesFolder()).removeRecursively();
    }

    void Start()
    {
        m_store = std::make_unique<TestStore>();
        m_store->Init(&m_appletManager, nullptr);
        // The recorder joins after Init, so m_events holds nothing that was sent while the store
        // loaded its file.
        m_store->AddListener(&m_events);
    }
    void Restart()
    {
        m_store.reset();
        Start();
    }
    // Takes the route of the applet manager's own events, through the notifier given to Init. What
    // the arguments carry depends on the code: a new connection has the session in data, a closed
    // connection or a priority change has a client record there, and the two permission codes have
    // the permission's address in value and the session in data.
    void Send(int32_t code, intptr_t value, void* data)
    {
        m_appletManager.NotifyAllAndKeep(Session::kCategory, code, value, data);
    }
    std::vector<QVClientInformation> Clients()
    {
        std::vector<QVClientInformation> clients;
        m_store->GetCopyOfCurrentListOfClients(clients);
        return clients;
    }
    // The stored permissions of the first applet with a permission entry.
    std::vector<LCDDBDevicePermission> Permissions()
    {
        std::vector<LCDDBClientDevicePermission> entries;
        m_store->GetCopyOfCurrentListOfClientDevicePermissions(entries);
        // An empty result does not tell a store without entries from a first entry without
        // permissions.
        return entries.empty() ? std::vector<LCDDBDevicePermission> {} : entries[0].permissions;
    }

    QVNotifier m_appletManager;
    EventRecorder m_events;
    std::unique_ptr<AppletFolder> m_applets;
    QString m_clockPath;
    // Declared last and so destroyed first: the store was handed the addresses of m_appletManager
    // and m_events, which must outlive it.
    std::unique_ptr<TestStore> m_store;
};

// A file of version 30 with the given applet entries, in JSON.
QByteArray FileWithApplets(const QString& entries, const QString& language = GetCurrentLanguage())
{
    // The entries land inside the array brackets, so several of them must come joined by commas.
    // The language defaults to the current one; a different one makes the store see a change of
    // system language.
    return QStringLiteral(R"({"General": {"Version": "30", "SystemLanguage": "%1"}, "ClientApplications": [%2]})")
        .arg(language, entries)
        .toUtf8();
}

QString AppletEntry(const QString& name, const QString& path, const QString& extra = {},
                    const QString& permissions = QStringLiteral("[]"))
{
    // The extra keys follow directly after the path's closing quote, so that text must begin with
    // a comma, and permissions must be a whole JSON array. Name and path are inserted unescaped
    // and may not contain quotes or backslashes.
    return QStringLiteral(R"({"GeneralInfo": {"StrFriendlyName": "%1", "StrPath": "%2"%3},
                             "PermissionDescription": %4})")
        .arg(name, path, extra, permissions);
}

} // namespace

TEST_F(StoreApplets, FirstConnectionIsRecordedAndGetsPermissionsForEverySeenDevice)
{
    Start();
    auto device = Device(7, 1, "Keyboard", 1);
    m_store->HandleDeviceArrival(&device);
    // This recorder is given the store so that it can note for each event whether the store's
    // mutex was free. It is added after the device's arrival, which keeps the arrival out of the
    // two events counted below.
    auto probed = std::make_unique<EventRecorder>(m_store.get());
    m_store->AddListener(probed.get());

    QVClientInformation record = AppletRecord("Clock", m_clockPath);
    // Enable state, lock state and priority are set to the opposite of what the store should
    // record for a first connection: 0, 0 and 200 go in, 1, 1 and 0 are expected. Only the
    // auto-start flag is expected to be taken over from the applet.
    record.SetEnableState(0);
    record.SetCanLockLCDState(0);
    record.SetPriority(200);
    record.SetAutoStartItState(1);
    StandInSession session(record);
    Send(Session::kNewConnection, 0, session.AsEventData());
    // The save has to be over before the events are read, because the second expected event is
    // sent from inside it.
    ASSERT_TRUE(Saved(*m_store));

    const std::vector<SeenEvent> events = probed->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, Store::kClientRecorded);
    EXPECT_TRUE(events[0].storeMutexFree);
    EXPECT_EQ(events[0].client->GetRunningState(), 1);
    EXPECT_EQ(events[1].code, Store::kClientPermissionsRead) << "the save asked for the new entry";
    EXPECT_FALSE(events[1].storeMutexFree) << "sent from inside the save";
    EXPECT_EQ(events[1].client->GetFriendlyName(), "Clock");
    ASSERT_EQ(events[1].entry->permissions.size(), 1u);
    EXPECT_EQ(events[1].entry->permissions[0].deviceId, 7);
    EXPECT_EQ(events[1].entry->permissions[0].permission, LCDDBDevicePermission::kAllowed);

    const std::vector<QVClientInformation> clients = Clients();
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].GetEnableState(), 1);
    EXPECT_EQ(clients[0].GetRunningState(), 1);
    EXPECT_EQ(clients[0].GetCanLockLCDState(), 1);
    EXPECT_EQ(clients[0].GetPriority(), 0u);
    EXPECT_EQ(clients[0].GetAutoStartItState(), 1);
    const QVariantMap application = ReadWithPlistlib().value("ClientApplications").toList().value(0).toMap();
    EXPECT_EQ(application.value("GeneralInfo").toMap().value("RunningState"), "1");
    EXPECT_EQ(application.value("PermissionDescription").toList().size(), 1);
}

TEST_F(StoreApplets, DisconnectionKeepsOnlyPersistentAppletsAndReconnectionKeepsTheUsersChoices)
{
    Start();
    QVClientInformation record = AppletRecord("Clock", m_clockPath);
    record.SetPersistentState(1);
    record.SetAutoStartItState(1);
    StandInSession session(record);
    Send(Session::kNewConnection, 0, session.AsEventData());
    // The user's choice reaches the store alone; record still says auto-start 1, so the
    // reconnection below brings a value that contradicts the user's.
    QVClientInformation choice = record;
    choice.SetEnableState(0);
    choice.SetAutoStartItState(0);
    m_store->ClientInformationChangedByUser(choice);

    m_events.Clear();
    Send(Session::kConnectionClosed, 0, &record);
    ASSERT_EQ(Clients().size(), 1u);
    EXPECT_EQ(Clients()[0].GetRunningState(), 0);
    EXPECT_EQ(m_events.Events().at(0).client->GetRunningState(), 0);

    QVClientInformation again = record;
    again.SetIconPath("/icons/new.png");
    again.SetAutoStartItState(1);
    StandInSession returning(again);
    Send(Session::kNewConnection, 0, returning.AsEventData());
    ASSERT_EQ(Clients().size(), 1u);
    // The two sources are merged: enable and auto-start state stay as the user set them, while
    // running state and icon path come from the returning applet.
    EXPECT_EQ(Clients()[0].GetEnableState(), 0);
    EXPECT_EQ(Clients()[0].GetAutoStartItState(), 0);
    EXPECT_EQ(Clients()[0].GetRunningState(), 1);
    EXPECT_EQ(Clients()[0].GetIconPath(), "/icons/new.png");

    // This applet is not marked persistent, and it shares the clock's path. The two differ by
    // friendly name, so a store that removed by path alone would lose the clock's record as well.
    QVClientInformation passing = AppletRecord("Passing", m_clockPath);
    StandInSession passingSession(passing);
    Send(Session::kNewConnection, 0, passingSession.AsEventData());
    Send(Session::kConnectionClosed, 0, &passing);
    ASSERT_EQ(Clients().size(), 1u);
    ASSERT_TRUE(Saved(*m_store));
    EXPECT_EQ(ReadWithPlistlib().value("ClientApplications").toList().size(), 1);
}

TEST_F(StoreApplets, AppletEntriesLoadWithTheirOwnIconPermissionsAndExistingPathsOnly)
{
    // The path is only composed and no program is added there, so of the three entries written
    // below this one must be dropped on loading.
    const QString gone = m_applets->Folder() + "/uninstalled";
    WriteWithPlistlib(FileWithApplets(
        AppletEntry("Clock", m_clockPath, R"(, "IconPath": "/icons/clock.png", "Enabled": "0")") + ","
        + AppletEntry("Gone", gone) + ","
        + AppletEntry("Plain", m_applets->Add("plain"), {},
                      R"([{"DeviceFamilId": 1, "DeviceId": 1, "Permission": 0},
                          {"DeviceFamilId": 1, "DeviceId": 2, "Permission": 1},
                          {"DeviceFamilId": 1, "DeviceId": 3, "Permission": 2},
                          {"DeviceFamilId": 1, "DeviceId": 4, "Permission": 5},
                          {"DeviceFamilId": 1, "DeviceId": 5, "Permission": -1}])")));
    Start();
    const std::vector<QVClientInformation> clients = Clients();
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].GetIconPath(), "/icons/clock.png");
    EXPECT_EQ(clients[0].GetEnableState(), 0);
    EXPECT_EQ(clients[1].GetFriendlyName(), "Plain");
    // The entry with an icon stands earlier in the file, so this also catches an icon path carried
    // over from one entry to a later one that has none.
    EXPECT_TRUE(clients[1].GetIconPath().isNull());
    EXPECT_EQ(clients[1].GetCanLockLCDState(), 0) << "a missing key reads as 0";

    std::vector<LCDDBClientDevicePermission> entries;
    m_store->GetCopyOfCurrentListOfClientDevicePermissions(entries);
    ASSERT_EQ(entries.size(), 2u);
    std::vector<int32_t> loaded;
    for (const LCDDBDevicePermission& permission : entries[1].permissions)
        loaded.push_back(permission.permission);
    // The numbers 5 and -1 stand for no known decision and must load as 2, refused, so that an odd
    // value in the file does not grant an applet a device.
    EXPECT_EQ(loaded, (std::vector<int32_t> {0, 1, 2, 2, 2}));

    m_store->SaveDataBase();
    const QVariantList written = ReadWithPlistlib().value("ClientApplications").toList();
    ASSERT_EQ(written.size(), 2);
    // The missing icon must stay a missing key after a save, not become an empty string.
    EXPECT_FALSE(written[1].toMap().value("GeneralInfo").toMap().contains("IconPath"));
}

TEST_F(StoreApplets, RecordsOfAnotherCopyOfTheSuiteNameTheProgramOfThisOneKeepingTheirPermissions)
{
    // Another copy of the suite laid out as a build tree: bin/Vistrel beside
    // lib/quorvant, with a "clock" of its own and a program this copy lacks.
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    const QString applets = other.path() + "/lib/quorvant/Applets";
    for (const QString& program : {other.path() + "/bin/Vistrel", applets + "/clock", applets + "/only-there"}) {
        QDir().mkpath(QFileInfo(program).absolutePath());
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The three entries cover the cases: a program found in both copies, one found only in the
    // other copy, and one whose copy is gone from the disk but whose file name this copy's applet
    // folder has. The first and third should be redirected to this copy's programs, the second
    // dropped.
    WriteWithPlistlib(FileWithApplets(
        AppletEntry("Clock", applets + "/clock", {}, R"([{"DeviceFamilId": 1, "DeviceId": 2, "Permission": 1}])")
        + "," + AppletEntry("Only there", applets + "/only-there") + ","
        + AppletEntry("Gone", "/a/deleted/clone/build/normal/lib/quorvant/Applets/plain")));
    // The third entry can be matched only if this program exists before Start loads the file.
    m_applets->Add("plain");
    Start();
    const std::vector<QVClientInformation> clients = Clients();
    ASSERT_EQ(clients.size(), 2u) << "the program only the other copy has is not started";
    EXPECT_EQ(clients[0].GetPath(), m_clockPath);
    EXPECT_EQ(clients[1].GetPath(), m_applets->Folder() + "/plain");
    const std::vector<LCDDBDevicePermission> permissions = Permissions();
    ASSERT_EQ(permissions.size(), 1u);
    EXPECT_EQ(permissions[0].deviceId, 2);
    EXPECT_EQ(permissions[0].permission, 1);
}

TEST_F(StoreApplets, PermissionRulesAndTheirEvents)
{
    Start();
    StandInSession session(AppletRecord("Clock", m_clockPath));
    m_store->HandleNewClientConnection(&session);
    QVClientInformation record = session.GetCopyOfClientInformation();
    LCDDBDevicePermission refuse {1, 7, LCDDBDevicePermission::kRefused, {}};
    // The applet is connected, but its permissions have not been asked for yet, so there is no
    // entry to update. The same kind of update returns 1 once GetClientDevicePermissions has been
    // called, which is why the order of these two calls matters.
    EXPECT_EQ(m_store->ClientDevicePermissionUpdatedByUser(&record, &refuse),
              QVDBConfigManager::kResultNoPermissionEntry);
    LCDDBClientDevicePermission entry;
    ASSERT_EQ(m_store->GetClientDevicePermissions(&record, entry), 1);

    // The rows spell out the rule: allowing always gives 1, while refusing gives 2 only over a
    // stored 1. Over a stored 0 or an unknown device a refusal leaves 0, not decided, although the
    // call still returns 1.
    struct Row {
        const char* what;
        int32_t stored;  // -1: the device is not in the entry yet
        int32_t set;
        int32_t result;
    };
    int32_t deviceId = 100;
    for (const Row& row : {Row {"0 then 2", 0, 2, 0}, Row {"1 then 2", 1, 2, 2}, Row {"new then 2", -1, 2, 0},
                           Row {"2 then 1", 2, 1, 1}, Row {"new then 1", -1, 1, 1}}) {
        SCOPED_TRACE(row.what);
        // Every row gets a device of its own, 101 to 105, so no row sees the permission left by
        // the one before, and the row's device is the last in the list.
        ++deviceId;
        if (row.stored >= 0) {
            // A stored 2 cannot be set directly, since refusing an unknown device leaves 0. For "2
            // then 1" the device is therefore allowed first and refused in a second call.
            LCDDBDevicePermission first {1, deviceId, row.stored == 2 ? 1 : row.stored, {}};
            m_store->ClientDevicePermissionUpdatedByUser(&record, &first);
            if (row.stored == 2) {
                first.permission = 2;
                m_store->ClientDevicePermissionUpdatedByUser(&record, &first);
            }
        }
        LCDDBDevicePermission change {1, deviceId, row.set, {}};
        EXPECT_EQ(m_store->ClientDevicePermissionUpdatedByUser(&record, &change), 1);
        EXPECT_EQ(Permissions().back().permission, row.result);
    }

    // From a session through the bus: 0x607 announces, 0x608 does not;
    // both are saved.
    m_events.Clear();
    LCDDBDevicePermission allow {1, 7, LCDDBDevicePermission::kAllowed, {}};
    Send(Session::kPermissionGrantedBroadcast, reinterpret_cast<intptr_t>(&allow), session.AsEventData());
    const std::vector<SeenEvent> events = m_events.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, Store::kClientPermissionChangedByUser);
    EXPECT_EQ(events[0].client->GetFriendlyName(), "Clock");
    EXPECT_EQ(events[0].permission->deviceId, 7);
    EXPECT_EQ(events[1].code, Store::kSessionPermissionChangeHandled);
    EXPECT_EQ(events[1].value, reinterpret_cast<intptr_t>(session.AsEventData()));
    m_events.Clear();
    // Device 7 was allowed just above, so this refusal takes effect as 2 rather than ending at 0.
    LCDDBDevicePermission refuse7 {1, 7, LCDDBDevicePermission::kRefused, {}};
    Send(Session::kPermissionChanged, reinterpret_cast<intptr_t>(&refuse7), session.AsEventData());
    EXPECT_TRUE(m_events.Events().empty());
    ASSERT_TRUE(Saved(*m_store));
    const QVariantList written =
        ReadWithPlistlib().value("ClientApplications").toList().value(0).toMap().value("PermissionDescription").toList();
    ASSERT_FALSE(written.isEmpty());
    // Device 7 was added after the five devices of the rows and is therefore last in the file.
    // Permissions are written as integers, unlike the decimal strings of GeneralInfo.
    EXPECT_EQ(written.last().toMap().value("Permission"), 2);
}

TEST_F(StoreApplets, PriorityChangeIsKeptButNotWritten)
{
    Start();
    QVClientInformation record = AppletRecord("Clock", m_clockPath);
    StandInSession session(record);
    Send(Session::kNewConnection, 0, session.AsEventData());
    // The connection itself causes a save. It must be finished first, or it would be mistaken for
    // one caused by the priority change and would also alter the bytes compared below.
    ASSERT_TRUE(Saved(*m_store));
    const QByteArray before = FileBytes(StorePath());
    record.SetPriority(128);
    Send(Session::kPriorityInformation, 0, &record);
    EXPECT_FALSE(m_store->IsSavePending());
    EXPECT_EQ(FileBytes(StorePath()), before);
    EXPECT_EQ(Clients()[0].GetPriority(), 128u);
    // The new priority waits in memory, and any later save, here an explicit one, writes it along.
    m_store->SaveDataBase();
    EXPECT_EQ(ReadWithPlistlib().value("ClientApplications").toList().value(0).toMap().value("GeneralInfo").toMap().value(
                  "Priority"),
              "128");
}

TEST_F(StoreApplets, StartLaunchesAutoStartAppletsAndOnFirstRunTheAppletFolder)
{
    // The folder launch of a first run should take the programs directly in the applet folder,
    // here this one and the clock, and leave those in subfolders alone. That keeps bigclock out,
    // and leaves the disabled and manual applets to their own records.
    const QString folderApplet = m_applets->Add("mail");
    m_applets->Add("Color Only/bigclock");
    const QString autoStart = m_applets->Add("elsewhere/timer");
    const QString disabled = m_applets->Add("elsewhere/disabled");
    const QString manual = m_applets->Add("elsewhere/manual");
    Start();
    ASSERT_TRUE(m_store->IsFirstRun());
    struct Row {
        QString path;
        signed char enabled;
        int method;
        signed char autoStart;
    };
    // Only the first row meets all conditions for starting by its record: enabled, method other
    // than 3, auto-start set. The second fails on the enable state, the third on the method and
    // the clock on auto-start, so the clock starts only as part of the folder.
    for (const Row& row : {Row {autoStart, 1, 2, 1}, Row {disabled, 0, 1, 1}, Row {manual, 1, 3, 1},
                           Row {m_clockPath, 1, 1, 0}}) {
        QVClientInformation record = AppletRecord(QFileInfo(row.path).fileName(), row.path);
        record.SetMethodOfStart(row.method);
        record.SetAutoStartItState(row.autoStart);
        StandInSession session(record);
        m_store->HandleNewClientConnection(&session);
        // The enable state has to come as a user's change after the connection, because a first
        // connection is recorded as enabled whatever the applet says.
        record.SetEnableState(row.enabled);
        m_store->ClientInformationChangedByUser(record);
    }

    const QStringList launched = m_store->LaunchAutoStartableAndDefaultClients();
    // The order is part of the result: applets started by their records come first, then the
    // folder's programs.
    EXPECT_EQ(launched, (QStringList {autoStart, m_clockPath, folderApplet}));
    EXPECT_FALSE(m_store->IsFirstRun());
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] {
        return std::all_of(launched.begin(), launched.end(),
                           [&](const QString& applet) { return QFile::exists(m_applets->MarkOf(applet)); });
    }));
    // Applets start in the background: a program that runs already stays
    // where it is.
    for (const QString& applet : launched) {
        QFile mark(m_applets->MarkOf(applet));
        EXPECT_TRUE(mark.open(QIODevice::ReadOnly));
        EXPECT_EQ(mark.readAll(), "1") << applet.toStdString();
    }
    // The first run ended with the first call, so the folder is left out now and only the applet
    // with a matching record starts again.
    EXPECT_EQ(m_store->LaunchAutoStartableAndDefaultClients(), QStringList {autoStart});
}

TEST_F(StoreApplets, LanguageChangeRelaunchesAllButMethodThreeAndEmptiesTheFile)
{
    const QString methods[] = {m_applets->Add("one"), m_applets->Add("two"), m_applets->Add("three"),
                               m_applets->Add("zero")};
    const QString file = ScratchFolder("other") + "/QVLCDDB.plist";
    // The entries differ in what would normally hold an applet back: "one" is disabled, "three"
    // has method 3, and "zero" has no method, which reads as 0. After a language change only
    // method 3 should count.
    WriteWithPlistlib(FileWithApplets(AppletEntry("one", methods[0], R"(, "MethodOfStart": "1", "Enabled": "0")") + ","
                                          + AppletEntry("two", methods[1], R"(, "MethodOfStart": "2")") + ","
                                          + AppletEntry("three", methods[2], R"(, "MethodOfStart": "3")") + ","
                                          + AppletEntry("zero", methods[3]),
                                      "xx-Elsewhere"),
                      file);
    // No file here makes a first run; the file loaded next brings the change
    // of language, as a file from the former place would.
    Start();
    m_store->LoadDataBase(file);
    ASSERT_TRUE(m_store->IsFirstRun());
    ASSERT_TRUE(m_store->HasSystemLanguageChanged());

    // The clock lies in the applet folder and this is still a first run, so its absence shows that
    // the relaunch takes the place of the folder launch.
    EXPECT_EQ(m_store->LaunchAutoStartableAndDefaultClients(), (QStringList {methods[0], methods[1], methods[3]}))
        << "the applet folder is not launched";
    EXPECT_TRUE(Clients().empty());
    ASSERT_TRUE(Saved(*m_store));
    // The save goes to the file loaded last, not to the usual place, so that path has to be named
    // here.
    const QVariantMap root = ReadWithPlistlib(file);
    EXPECT_TRUE(root.value("ClientApplications").toList().isEmpty());
    EXPECT_EQ(root.value("General").toMap().value("SystemLanguage"), GetCurrentLanguage());
    EXPECT_FALSE(m_store->HasSystemLanguageChanged());
}

TEST_F(StoreApplets, AppletsThatOthersCouldHaveChangedAreNotStarted)
{
    Start();
    // Besides being recorded below, this program lies directly in the applet folder, so the folder
    // launch of the first run comes across it as well and must also pass it over.
    const QString writable = m_applets->Add("writable");
    QFile::setPermissions(writable, QFile::permissions(writable) | QFile::WriteGroup);
    const QString openFolderApplet = m_applets->Add("open/inside");
    ::chmod(QFile::encodeName(QFileInfo(openFolderApplet).absolutePath()).constData(), 0777);
    const QString linked = m_applets->Folder() + "/linked";
    QFile::link(writable, linked);
    // The last two have nothing wrong with their file mode: "clock" is a relative path, though a
    // program of that name exists in the applet folder, and "missing" names no file.
    QStringList refused {writable, openFolderApplet, linked, QStringLiteral("clock"),
                         m_applets->Folder() + "/missing"};
    // Giving a file to another user takes root, so this case is added only when the tests run as
    // root.
    if (::geteuid() == 0) {
        const QString foreign = m_applets->Add("foreign");
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        refused.append(foreign);
    }
    for (const QString& path : refused) {
        QVClientInformation record = AppletRecord(path, path);
        // Method 1 and auto-start would be enough to start each of these applets, which leaves the
        // check of the program itself as the reason for a refusal.
        record.SetMethodOfStart(1);
        record.SetAutoStartItState(1);
        StandInSession session(record);
        m_store->HandleNewClientConnection(&session);
    }
    // The log has to exist before the launch it is to record.
    LaunchLog launches;
    m_store->LaunchAutoStartableAndDefaultClients();
    EXPECT_EQ(launches.Started(), QStringList {m_clockPath}) << "only the applet folder's own applet";
}

TEST_F(StoreApplets, ProgramServingSeveralAppletsStartsOnce)
{
    // A program that registers two applets, and that the applet folder of a
    // first run holds as well.
    const QString program = m_applets->Add("glance");
    Start();
    ASSERT_TRUE(m_store->IsFirstRun());
    // Two names with one path make two client records, so together with the applet folder there
    // are three reasons to start the same program.
    for (const QString& name : {QStringLiteral("Clock"), QStringLiteral("Performance Monitor")}) {
        QVClientInformation record = AppletRecord(name, program);
        record.SetMethodOfStart(1);
        record.SetAutoStartItState(1);
        StandInSession session(record);
        m_store->HandleNewClientConnection(&session);
    }
    ASSERT_EQ(Clients().size(), 2u);
    LaunchLog launches;
    // The program comes before the clock because its records are handled ahead of the folder, and
    // the folder must then skip it.
    EXPECT_EQ(m_store->LaunchAutoStartableAndDefaultClients(), (QStringList {program, m_clockPath}));
    EXPECT_EQ(launches.Started(), (QStringList {program, m_clockPath}));
}

TEST_F(StoreApplets, UserChangesConfigurationRequestsAndRemovalAreAnnounced)
{
    Start();
    QVClientInformation record = AppletRecord("Clock", m_clockPath);
    StandInSession session(record);
    m_store->HandleNewClientConnection(&session);
    LCDDBDevicePermission allow {1, 7, LCDDBDevicePermission::kAllowed, {}};
    LCDDBClientDevicePermission entry;
    // Asking for the permissions first provides the entry; without it the update that follows
    // would be turned down with kResultNoPermissionEntry.
    m_store->GetClientDevicePermissions(&record, entry);
    m_store->ClientDevicePermissionUpdatedByUser(&record, &allow);

    m_events.Clear();
    QVClientInformation stranger = AppletRecord("Stranger", m_clockPath);
    stranger.SetMethodOfStart(3);
    m_store->ClientInformationChangedByUser(stranger);
    m_store->ClientConfigurationRequestedByUser(&record);
    const std::vector<SeenEvent> events = m_events.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, Store::kClientChangedByUser) << "also for an applet not in the list";
    EXPECT_EQ(events[0].client->GetMethodOfStart(), 3);
    EXPECT_EQ(events[1].code, Store::kConfigureClient);
    // The event carries the caller's own pointer, not a copy, so a listener may rely on it only
    // while the caller's record lives.
    EXPECT_EQ(events[1].data, &record);
    EXPECT_EQ(Clients().size(), 1u);

    m_store->RemoveClientFromDatabase(&record);
    EXPECT_TRUE(Clients().empty());
    // The file is read without waiting for a save, so the removal must have been written by the
    // time RemoveClientFromDatabase returns.
    EXPECT_TRUE(ReadWithPlistlib().value("ClientApplications").toList().isEmpty());
    m_store->HandleNewClientConnection(&session);
    EXPECT_EQ(Permissions().at(0).deviceId, 7) << "a removed applet that returns in the same run keeps its permissions";
}
