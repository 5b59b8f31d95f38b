// The store's file: start-up with and without a file, versions, language,
// the file's types as an independent reader sees them, and damage.

#include "StoreTesting.h"

#include "Server/QVUtilities.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <functional>
#include <thread>

#include <signal.h>
#include <sys/resource.h>

using namespace storetesting;

namespace {

// The whole root of a fresh file is compared with this map, so one extra key would fail the check.
// The flags are strings, not numbers.
const QVariantMap kResetGeneral {{"Version", "30"},
                                 {"DeviceConnectionAlerts", "1"},
                                 {"DeviceConnectionPreference", "0"},
                                 {"SystemMenuIcon", "1"}};

// A file as plistlib writes it, with one applet (whose path must exist),
// one family default and one device.
QByteArray FullFile(const QString& version, const QString& appletPath, const QString& language = GetCurrentLanguage())
{
    // The three flags are the opposite of the reset values, so loaded ones can't be mistaken for
    // defaults. General and GeneralInfo hold strings, while permissions and device settings hold
    // numbers. The applet path fills two places, and the three-argument arg() replaces all markers
    // in one pass, so a percent sign in a path is not expanded again. The last key belongs to no
    // part of the store and shows whether a save keeps foreign data.
    return QStringLiteral(R"({
      "General": {"Version": "%1", "DeviceConnectionAlerts": "0", "DeviceConnectionPreference": "1",
                  "SystemMenuIcon": "0", "IsEverColordeviceConnected": "1", "SystemLanguage": "%3"},
      "ClientApplications": [{
        "GeneralInfo": {"StrFriendlyName": "Clock", "StrPath": "%2", "IconPath": "/icons/clock.png",
                        "Enabled": "1", "AutoStartIt": "1", "MethodOfStart": "2", "CanLockLCD": "0",
                        "ActualDeviceCapabilities": "1"},
        "PermissionDescription": [{"DeviceFamilId": 1, "DeviceId": 7, "Permission": 2}]}],
      "LCDDefaultDeviceFamilies": [{"DeviceFamilId": 1, "name": "Keyboard", "Brightness": 50,
                                    "BrightnessRange": 100, "Contrast": 20, "ContrastRange": 40, "Alerts": 1,
                                    "Algorithm": 3, "Delay": 8, "QuickSwitch": 1, "InvertLCDColor": 0}],
      "LCDDeviceFamilies": [{"FamilyName": "Keyboard", "DeviceFamilId": 1, "DeviceId": 7, "Brightness": 60,
                             "BrightnessRange": 100, "Contrast": 30, "ContrastRange": 40, "Alerts": 0,
                             "Algorithm": 1, "Delay": 4, "QuickSwitch": 0, "InvertLCDColor": 1,
                             "ManualModeApplet": "%2"}],
      "KeptByAnotherProgram": "untouched"})")
        .arg(version, appletPath, language)
        .toUtf8();
}

// Unlike the device tests, SetUp does not start the store, because most tests first put a file of
// their own in place and the store reads it during Init.
class StoreFile : public testing::Test {
protected:
    void SetUp() override
    {
        QDir(platform::Places::preferencesFolder()).removeRecursively();
        m_applets = std::make_unique<AppletFolder>();
        m_appletPath = m_applets->Add("clock");
    }
    void TearDown() override
    {
        // The store's destruction can still write the file, so it comes before the folder is
        // cleared.
        m_store.reset();
        QDir(platform::Places::preferencesFolder()).removeRecursively();
    }

    int Start()
    {
        // A caller that already has a store drops it first; otherwise the new one would be
        // constructed while the old one was alive and might still have a save to write.
        m_store = std::make_unique<TestStore>();
        return m_store->Init(&m_appletManager, &m_deviceManager);
    }
    void Restart()
    {
        m_store.reset();
        Start();
    }
    std::vector<QVClientInformation> Clients()
    {
        std::vector<QVClientInformation> clients;
        m_store->GetCopyOfCurrentListOfClients(clients);
        return clients;
    }

    QVNotifier m_appletManager;
    StandInDeviceManager m_deviceManager;
    std::unique_ptr<AppletFolder> m_applets;
    QString m_appletPath;
    // Last member, so it is destroyed before the notifier and device manager whose addresses Init
    // received.
    std::unique_ptr<TestStore> m_store;
};

} // namespace

TEST_F(StoreFile, WithoutFileStartsFromDefaultsOnFirstRunAndShowsTheMenu)
{
    // Has to exist before Start, as the menu notice is posted during Init.
    NotificationRecorder notifications;
    EXPECT_EQ(Start(), QVDBConfigManager::kResultSuccess);
    EXPECT_TRUE(m_store->IsFirstRun());
    EXPECT_EQ(notifications.Posted(), QStringList {"ShowSystemMenu ShowSystemMenu=1"});
    // No save was asked for, so Init itself must have written the file.
    EXPECT_EQ(ReadWithPlistlib(), (QVariantMap {{"General", kResetGeneral}}));
    EXPECT_EQ(m_store->GetFilePath(), StorePath());
}

TEST_F(StoreFile, FileWrittenByPlistlibLoadsAndIsWrittenBackWithTheSchemaTypes)
{
    WriteWithPlistlib(FullFile("30", m_appletPath));
    NotificationRecorder notifications;
    EXPECT_EQ(Start(), QVDBConfigManager::kResultSuccess);
    EXPECT_FALSE(m_store->IsFirstRun());
    // FullFile uses the current language unless told otherwise, so nothing has changed here.
    EXPECT_FALSE(m_store->HasSystemLanguageChanged());
    EXPECT_EQ(notifications.Posted(), QStringList {"ShowSystemMenu ShowSystemMenu=0"});
    EXPECT_EQ(m_store->GetDeviceConnectionAlertsFlag(), 0);
    EXPECT_EQ(m_store->GetPreferenceForNewDevicesFlag(), 1);

    const std::vector<QVClientInformation> clients = Clients();
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].GetFriendlyName(), "Clock");
    EXPECT_EQ(clients[0].GetIconPath(), "/icons/clock.png");
    EXPECT_EQ(clients[0].GetMethodOfStart(), 2);
    EXPECT_EQ(clients[0].GetCanLockLCDState(), 0);
    // The file says nothing about running; an applet that was merely loaded counts as not running.
    EXPECT_EQ(clients[0].GetRunningState(), 0);
    DBLCDSettings defaults {};
    ASSERT_EQ(m_store->GetDefaultDeviceFamilySettings(1, &defaults), 1);
    EXPECT_EQ(defaults.brightness, 50);
    EXPECT_EQ(defaults.brightnessRange, 100);
    EXPECT_EQ(RecordText(defaults.name), "") << "the name of a family default is not read";

    // Saves directly, without waiting for the main loop, so the file can be read on the next line.
    ASSERT_EQ(m_store->SaveDataBase(), QVDBConfigManager::kResultSuccess);
    const QVariantMap root = ReadWithPlistlib();
    // A save has to carry over keys it does not know rather than build the file from its own data
    // alone.
    EXPECT_EQ(root.value("KeptByAnotherProgram"), "untouched");
    const QVariantMap general = root.value("General").toMap();
    EXPECT_EQ(general.value("Version"), "30");
    EXPECT_EQ(general.value("IsEverColordeviceConnected"), "1");
    const QVariantMap application = root.value("ClientApplications").toList().value(0).toMap();
    const QVariantMap info = application.value("GeneralInfo").toMap();
    EXPECT_EQ(info.value("StrPath"), m_appletPath);
    EXPECT_EQ(info.value("Enabled"), "1");
    EXPECT_EQ(info.value("CanLockLCD"), "0");
    // The loaded file had no Priority; the save adds it as a string, like the other general values
    // of an applet.
    EXPECT_EQ(info.value("Priority"), "0");
    // Permission values must stay integers. The reader keeps the types apart, so a string "7"
    // would not match 7.
    EXPECT_EQ(application.value("PermissionDescription"),
              (QVariantList {QVariantMap {{"DeviceFamilId", 1}, {"DeviceId", 7}, {"Permission", 2}}}));
    const QVariantMap device = root.value("LCDDeviceFamilies").toList().value(0).toMap();
    EXPECT_EQ(device.value("FamilyName"), "Keyboard");
    EXPECT_EQ(device.value("Brightness"), 60);
    EXPECT_EQ(device.value("InvertLCDColor"), 1);
    EXPECT_EQ(device.value("ManualModeApplet"), m_appletPath);
    const QVariantMap family = root.value("LCDDefaultDeviceFamilies").toList().value(0).toMap();
    // Loading skips this name, so the "Keyboard" that was in the file is replaced by an empty
    // string on saving.
    EXPECT_EQ(family.value("name"), "");
    EXPECT_EQ(family.value("Delay"), 8);
}

TEST_F(StoreFile, VersionDecidesWhatLoads)
{
    struct Row {
        const char* version;
        int result;
        bool applets;
        // Judged by the family default, the first part of the device data that can be asked for
        // without an arrival.
        bool devices;
    };
    // Version 30 loads everything. Lower ones, down to a negative number, load applets but no
    // device data. Zero and anything newer load neither and make Init report it.
    for (const Row& row : {Row {"30", QVDBConfigManager::kResultSuccess, true, true},
                           Row {"29", QVDBConfigManager::kResultSuccess, true, false},
                           Row {"-4", QVDBConfigManager::kResultSuccess, true, false},
                           Row {"0", QVDBConfigManager::kResultNotLoaded, false, false},
                           Row {"31", QVDBConfigManager::kResultNotLoaded, false, false}}) {
        SCOPED_TRACE(row.version);
        m_store.reset();
        // Clears the file the previous row saved, along with any copy set aside for a newer
        // version.
        QDir(platform::Places::preferencesFolder()).removeRecursively();
        WriteWithPlistlib(FullFile(row.version, m_appletPath));
        EXPECT_EQ(Start(), row.result);
        EXPECT_EQ(Clients().size(), row.applets ? 1u : 0u);
        DBLCDSettings defaults {};
        EXPECT_EQ(m_store->GetDefaultDeviceFamilySettings(1, &defaults), row.devices ? 1 : 0);
        EXPECT_EQ(m_store->GetVistrelInSystemMenuFlag(), 0) << "the general flags always load";
        m_store->SaveDataBase();
        // Whatever was read, a save stamps version 30, even after a file that was not loaded.
        EXPECT_EQ(ReadWithPlistlib().value("General").toMap().value("Version"), "30");
    }
}

TEST_F(StoreFile, FileNewerThanThisVersionIsCopiedAsideBeforeAnySave)
{
    WriteWithPlistlib(FullFile("31", m_appletPath));
    const QByteArray original = FileBytes(StorePath());
    EXPECT_EQ(Start(), QVDBConfigManager::kResultNotLoaded);
    EXPECT_EQ(FileBytes(StorePath()), original) << "loading leaves the file as it was";
    // The copy is named after the version found in the file, here 31, and matches it byte for
    // byte.
    EXPECT_EQ(FileBytes(StorePath() + ".v31"), original);
    m_store->SaveDataBase();
    EXPECT_EQ(FileBytes(StorePath() + ".v31"), original);
    // The save has turned the main file into version 30, so this start reads an ordinary file and
    // must leave the earlier copy alone.
    Restart();
    EXPECT_EQ(FileBytes(StorePath() + ".v31"), original) << "a copy set aside is never replaced";
}

TEST_F(StoreFile, ChangedLanguageIsNotedAndTheCurrentOneWritten)
{
    // A language no system reports, so the comparison at start-up is sure to differ. The rest of
    // the file is still version 30.
    WriteWithPlistlib(FullFile("30", m_appletPath, "xx-Elsewhere"));
    Start();
    EXPECT_TRUE(m_store->HasSystemLanguageChanged());
    m_store->SaveDataBase();
    EXPECT_EQ(ReadWithPlistlib().value("General").toMap().value("SystemLanguage"), GetCurrentLanguage());
}

TEST_F(StoreFile, SystemMenuSettingIsPostedAndWritten)
{
    Start();
    // Created after Start, so the notice from start-up is not mixed with the one the setting
    // posts.
    NotificationRecorder notifications;
    m_store->ShowVistrelInSystemMenu(0);
    EXPECT_EQ(notifications.Posted(), QStringList {"ShowSystemMenu ShowSystemMenu=0"});
    // The setter merely asks for a save; the file may be read once that save has happened.
    ASSERT_TRUE(Saved(*m_store));
    EXPECT_EQ(ReadWithPlistlib().value("General").toMap().value("SystemMenuIcon"), "0");
    // Both values are the opposite of the reset ones, so the check can't pass on defaults. One
    // wait covers the two changes.
    m_store->ShowDeviceConnectionAlerts(0);
    m_store->ShowPreferenceForNewDevices(1);
    ASSERT_TRUE(Saved(*m_store));
    const QVariantMap general = ReadWithPlistlib().value("General").toMap();
    EXPECT_EQ(general.value("DeviceConnectionAlerts"), "0");
    EXPECT_EQ(general.value("DeviceConnectionPreference"), "1");
}

TEST_F(StoreFile, FileDeletedWhileRunningComesBackWithDefaultFlagsAndTheData)
{
    Start();
    m_store->ShowDeviceConnectionAlerts(0);
    StandInSession session(AppletRecord("Clock", m_appletPath));
    m_store->HandleNewClientConnection(&session);
    ASSERT_TRUE(QFile::remove(StorePath()));

    ASSERT_EQ(m_store->SaveDataBase(), QVDBConfigManager::kResultSuccess);
    const QVariantMap root = ReadWithPlistlib();
    // Alerts were switched off before the file went, yet the reset value 1 is written: the general
    // flags start afresh with a new file, while the applet list comes from memory.
    EXPECT_EQ(root.value("General").toMap().value("DeviceConnectionAlerts"), "1");
    EXPECT_EQ(root.value("ClientApplications").toList().size(), 1);
}

TEST_F(StoreFile, UnreadableFileIsMovedAsideKeptAndReplacedByAFreshOne)
{
    struct Row {
        const char* what;
        // The third row is well-formed XML and a valid property list, but its root is an array
        // where the store needs a dictionary, so it counts as unreadable too.
        QByteArray bytes;
    };
    for (const Row& row : {Row {"not a property list", "this is not XML <plist"},
                           Row {"truncated", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>General"},
                           Row {"an array at the top", "<plist version=\"1.0\"><array/></plist>"}}) {
        SCOPED_TRACE(row.what);
        m_store.reset();
        // Also removes the files set aside in the previous row, so the plain .corrupt name is free
        // again.
        QDir(platform::Places::preferencesFolder()).removeRecursively();
        QDir().mkpath(platform::Places::preferencesFolder());
        QFile file(StorePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(row.bytes);
        file.close();

        EXPECT_EQ(Start(), QVDBConfigManager::kResultNotLoaded);
        // The damaged bytes must survive unchanged under the new name, so that someone can still
        // recover data from them.
        EXPECT_EQ(FileBytes(StorePath() + ".corrupt"), row.bytes);
        StandInSession session(AppletRecord("Clock", m_appletPath));
        m_store->HandleNewClientConnection(&session);
        ASSERT_EQ(m_store->SaveDataBase(), QVDBConfigManager::kResultSuccess);
        EXPECT_EQ(ReadWithPlistlib().value("ClientApplications").toList().size(), 1);

        // Damaged again while running: the save sets it aside under a new name.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Opening for writing empties the good file first, so it now holds just the damaged bytes.
        file.write(row.bytes);
        file.close();
        ASSERT_EQ(m_store->SaveDataBase(), QVDBConfigManager::kResultSuccess);
        // The name .corrupt is taken by the file from start-up, so a number is added and the first
        // copy is kept.
        EXPECT_EQ(FileBytes(StorePath() + ".corrupt.1"), row.bytes);
        // The applet comes from memory, since the file on disk could not supply it.
        EXPECT_EQ(ReadWithPlistlib().value("ClientApplications").toList().size(), 1);
    }
}

TEST_F(StoreFile, SaveThatCannotWriteLeavesTheOldFileAndSaysSo)
{
    Start();
    m_store->ShowDeviceConnectionAlerts(0);
    // Taken before the failing save, as the reference for a file that must not change by a single
    // byte.
    const QByteArray before = FileBytes(StorePath());
    const QString folder = platform::Places::preferencesFolder();

    // A read-only folder stops every user but root; a file-size limit stops
    // root as well.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit previous {};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // Lowers the soft limit to 16 bytes and keeps the hard one, so the old limit can be restored
    // without special rights. With SIGXFSZ ignored, a write beyond the limit fails with an error
    // instead of ending the test program.
    const rlimit tiny {16, previous.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &tiny);

    StandInSession session(AppletRecord("Clock", m_appletPath));
    m_store->HandleNewClientConnection(&session);
    // The result is kept and checked after the limit is lifted, because the test's own output may
    // also go to a file.
    const int result = m_store->SaveDataBase();

    ::setrlimit(RLIMIT_FSIZE, &previous);
    // Write permission has to return before TearDown, or the folder's contents could not be
    // deleted.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(result, QVDBConfigManager::kResultWriteFailed);
    EXPECT_EQ(FileBytes(StorePath()), before);
}

TEST_F(StoreFile, FileOnlyInTheFormerPlaceIsLoadedQuietlyAndWrittenToTheNewPlace)
{
    // The former place is beside the program, so the check runs a copy of a
    // small program that starts the store in a folder of its own.
    const QString programFolder = ScratchFolder("program");
    const QString helper = programFolder + "/store_start_helper";
    // QFile::copy carries the permissions over, so the copy can be run.
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + "/store_start_helper", helper));
    const QString former = programFolder + "/Quorvant/Halvex Software/LCD/QVLCDDB.plist";
    QDir().mkpath(QFileInfo(former).absolutePath());
    WriteWithPlistlib(FullFile("30", m_appletPath), former);
    const QByteArray formerBytes = FileBytes(former);

    QProcess run;
    run.start(helper, {});
    ASSERT_TRUE(run.waitForFinished(60'000));
    // The applet was loaded, yet it still counts as a first run, because the usual place held no
    // file. No notice is posted in this case.
    EXPECT_EQ(run.readAllStandardOutput().trimmed(), "init=1 firstRun=1 posted=0 clients=1");

    // Reads the usual place, where the helper's store must have written everything it loaded from
    // the former one.
    const QVariantMap root = ReadWithPlistlib();
    EXPECT_EQ(root.value("General").toMap().value("Version"), "30");
    EXPECT_EQ(root.value("ClientApplications").toList().size(), 1);
    EXPECT_EQ(root.value("LCDDeviceFamilies").toList().size(), 1);
    EXPECT_EQ(FileBytes(former), formerBytes) << "the former place is never written";
}

TEST_F(StoreFile, ABurstOfChangesIsWrittenOnceAndTheFileHoldsThemAll)
{
    Start();
    // Lets the save from start-up finish, so the counter below starts with nothing pending.
    ASSERT_TRUE(Saved(*m_store));
    FileReplacements writes(StorePath());
    // Applets connecting together, each from its session's thread.
    constexpr int kThreads = 8;
    constexpr int kEach = 8;
    QStringList names;
    // Gives 64 names, "Crowd 00" to "Crowd 63". The leading zero makes alphabetical order equal to
    // numerical order, which the final comparison relies on.
    for (int number = 0; number < kThreads * kEach; ++number)
        names.append(QStringLiteral("Crowd %1").arg(number, 2, 10, QLatin1Char('0')));
    std::vector<std::thread> sessions;
    for (int thread = 0; thread < kThreads; ++thread)
        sessions.emplace_back([&, thread] {
            for (int each = 0; each < kEach; ++each) {
                // Every thread takes its own block of eight names: thread 2 with each 3 uses 2 * 8
                // + 3 = 19, "Crowd 19". The session ends with the pass, so its record has to live
                // on in the store.
                StandInSession session(AppletRecord(names[thread * kEach + each], m_appletPath));
                m_appletManager.NotifyAllAndKeep(QVEvent::AppletSession::kCategory,
                                                 QVEvent::AppletSession::kNewConnection, 0, session.AsEventData());
            }
        });
    // All connections must be in before the counts below mean anything.
    for (std::thread& session : sessions)
        session.join();
    m_store->ShowDeviceConnectionAlerts(0);
    EXPECT_EQ(writes.Count(), 0) << "saves wait for the main loop";

    ASSERT_TRUE(Saved(*m_store));
    // 64 connections and one setting share a single replacement of the file.
    EXPECT_EQ(writes.Count(), 1);
    const QVariantMap root = ReadWithPlistlib();
    QStringList written;
    for (const QVariant& entry : root.value("ClientApplications").toList())
        written.append(entry.toMap().value("GeneralInfo").toMap().value("StrFriendlyName").toString());
    // The threads connect in no fixed order, so the names are sorted before they are compared.
    written.sort();
    EXPECT_EQ(written, names);
    EXPECT_EQ(root.value("General").toMap().value("DeviceConnectionAlerts"), "0");
}

TEST_F(StoreFile, ChangeJustBeforeTheStoreGoesIsWritten)
{
    struct Row {
        const char* what;
        std::function<void()> change;
        std::function<bool(const QVariantMap&)> written;
    };
    // The changes capture the fixture and not a store, so each acts on the store that was started
    // for its own row.
    const Row rows[] = {
        {"a general setting", [this] { m_store->ShowPreferenceForNewDevices(1); },
         [](const QVariantMap& root) {
             return root.value("General").toMap().value("DeviceConnectionPreference") == "1";
         }},
        {"an applet connecting",
         [this] {
             StandInSession session(AppletRecord("Late", m_appletPath));
             m_appletManager.NotifyAllAndKeep(QVEvent::AppletSession::kCategory,
                                              QVEvent::AppletSession::kNewConnection, 0, session.AsEventData());
         },
         [](const QVariantMap& root) { return root.value("ClientApplications").toList().size() == 1; }},
        {"a device arriving",
         [this] {
             // A named variable, because the event takes its address.
             auto device = Device(7, 1, "Keyboard", 1);
             m_deviceManager.NotifyAllAndKeep(QVEvent::DeviceManager::kCategory, QVEvent::DeviceManager::kDeviceAdded,
                                              0, &device);
         },
         [](const QVariantMap& root) { return root.value("LCDDeviceFamilies").toList().size() == 1; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QDir(platform::Places::preferencesFolder()).removeRecursively();
        Start();
        // With the start-up save out of the way, the one replacement counted below belongs to the
        // change.
        ASSERT_TRUE(Saved(*m_store));
        FileReplacements writes(StorePath());
        row.change();
        // Proves that the change is still unwritten, so the write must come from the store's
        // destruction.
        EXPECT_TRUE(m_store->IsSavePending());
        m_store.reset();
        EXPECT_EQ(writes.Count(), 1);
        EXPECT_TRUE(row.written(ReadWithPlistlib()));
        // The save the change asked for goes with the store.
        testsupport::runMainLoopOnce();
        // A save left in the main loop must not run after its store is gone, neither writing again
        // nor touching the destroyed object.
        EXPECT_EQ(writes.Count(), 1);
    }
}

TEST(StoreRecords, NamesAreCutAtACharacterBoundary)
{
    struct Row {
        const char* what;
        QString text;
        // A field of 256 bytes leaves room for 255 and the terminator. After 254 letters, a
        // character of two, three or four bytes would end at 256, 257 or 258, so it is dropped
        // whole and 254 remain. In the last row 253 + 2 = 255 just fits, and the x is dropped.
        qsizetype expectedBytes;
    };
    const QString fill254 = QString(254, u'a');
    for (const Row& row : {Row {"fits", QString(255, u'a'), 255},
                           Row {"ASCII cut", QString(300, u'a'), 255},
                           Row {"two-byte character across the cut", fill254 + QString::fromUtf8("éé"), 254},
                           Row {"three-byte character across the cut", fill254 + QString::fromUtf8("東"), 254},
                           Row {"four-byte character across the cut", fill254 + QString::fromUtf8("🎮"), 254},
                           Row {"character ending at the cut", QString(253, u'a') + QString::fromUtf8("éx"), 255}}) {
        SCOPED_TRACE(row.what);
        char field[256];
        // Filled with letters, not zeros, so a missing terminator shows up as a wrong length.
        std::memset(field, 'z', sizeof field);
        SetRecordText(field, row.text);
        EXPECT_EQ(static_cast<qsizetype>(strnlen(field, sizeof field)), row.expectedBytes);
        // What is read back must be the beginning of the text, so a cut may shorten it but not
        // replace a character.
        EXPECT_TRUE(row.text.startsWith(RecordText(field)));
        EXPECT_TRUE(QByteArray(field).isValidUtf8());
    }
}
