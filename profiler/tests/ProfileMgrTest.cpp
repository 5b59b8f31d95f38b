/*
 * The tests drive a profile manager over a store folder and a set of user settings, then check
 * which profile is active, which notifications went out and what the files hold. Profiles are
 * usually stored as files first; initialising the manager loads them, and notifications or direct
 * calls then make it add, replace, remove or activate them. A log object listens on the same
 * notifications and turns them into short strings, so order can be compared as a list. Tests set a
 * host only where they need a foreground program, a device or profiles parsed from one. The last
 * group adds a playback manager on a hand-stepped clock, to see what key presses a script's
 * requests lead to.
 */
#include "ActiveWindowSetter.h"
#include "ProfileStoreFixture.h"

#include "RecordingPoster.h"

#include "Model/Interface/DefaultScript.h"
#include "Model/Interface/IQVD_Event.h"
#include "Model/Interface/IQVD_GameKey.h"
#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/CProfileMgr.h"
#include "ProfileMgr/ForegroundActivation.h"
#include "ProfileMgr/Playback/CMacroPlayStateFactory.h"
#include "ProfileMgr/Playback/CPlaybackMgr.h"
#include "ProfileMgr/Playback/PlaybackServices.h"
#include "Utilities/LocalizedString.h"
#include "Utilities/ProfilerIdentity.h"

#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <cstring>

#include <unistd.h>

namespace {

const QString kDesktop = CProfileMgr::kDesktopProfileGUID;
// The ids contain letters, so looking one up in lower case really tests that case is ignored.
const QString kGuidA = "AAAAAAAA-0000-4000-8000-00000000000A";
const QString kGuidB = "BBBBBBBB-0000-4000-8000-00000000000B";
const QString kGuidC = "CCCCCCCC-0000-4000-8000-00000000000C";

// Writes down the activation notifications as "11 <name>" and "12 <name>".
class ActivationLog : public IQVD_Object
{
public:
    // Expected strings carry the numeric ids: 11 and 12 are the activation pair, and 15, 16 and 17
    // are the other three registered here.
    ActivationLog()
    {
        RegisterForNotification(NOTIFY_PROFILE_DEACTIVATING);
        RegisterForNotification(NOTIFY_PROFILE_ACTIVATED);
        RegisterForNotification(NOTIFY_PROFILE_DELETED);
        RegisterForNotification(NOTIFY_PROFILE_CHANGED);
        RegisterForNotification(NOTIFY_PROFILE_REPLACED);
    }
    void OnNotification(std::uint32_t id, IQVD_Object*, void* context) override
    {
        // The context of all five notifications is taken as a profile. Null is written as "-", so
        // "12 -" means that no profile is active now. The name is copied into the text at once, so
        // an entry can still be read after its profile is gone.
        auto* profile = static_cast<IQVD_Profile*>(context);
        all.append(QStringLiteral("%1 %2").arg(id).arg(profile ? nameOf(profile) : QStringLiteral("-")));
        if (id == NOTIFY_PROFILE_DEACTIVATING || id == NOTIFY_PROFILE_ACTIVATED)
            activation.append(all.last());
    }
    // Empties both lists but returns only the activation entries. A test that wants the other
    // notifications has to read the full list before it calls this.
    QStringList take()
    {
        all.clear();
        return std::exchange(activation, {});
    }
    QStringList activation;
    QStringList all;
};

// The application around the manager, as far as the tests need it.
class TestHost : public IQVD_ProfileMgrHost
{
public:
    QString currentSignature() override { return signature; }
    std::uint32_t currentDevice() override { return device; }
    bool ParseDeviceProfiles(void* deviceHandle, IQVD_ProfileContainer& into) override
    {
        // Without a callback the answer is false, so tests that read nothing from a device need
        // not set one.
        return parse && parse(deviceHandle, into);
    }

    QString signature;
    // Zero stands for no device; script requests then play nothing.
    std::uint32_t device = 0;
    std::function<bool(void*, IQVD_ProfileContainer&)> parse;
};

// The manager is built in SetUp but not initialised, so that each test can put files and settings
// in place before it calls Initialize.
class ProfileMgr : public ProfileStoreFixture
{
protected:
    void SetUp() override
    {
        ProfileStoreFixture::SetUp();
        m_Manager = std::make_unique<CProfileMgr>(m_Settings);
    }
    void TearDown() override
    {
        // Runs in the reverse order of SetUp: the manager is shut down and destroyed while the
        // base fixture and the log still exist.
        m_Manager->ShutDown();
        m_Manager.reset();
        ProfileStoreFixture::TearDown();
    }

    // The profile is destroyed once its file is written, so the caller's pointer must not be used
    // afterwards. What the manager holds later is its own object, loaded from the file. A failing
    // ASSERT leaves only this helper, not the test that called it.
    void store(IQVD_Profile* profile)
    {
        ASSERT_EQ(m_Store.SaveProfile(profile), QVD_OK);
        m_ProfileFactory.Destroy(profile);
    }

    // An empty id switches its rule off: setRules("", kGuidB) disables the persistent profile and
    // enables B as the default. The notification comes last, so the manager sees all four values
    // together when it reacts.
    void setRules(const QString& persistent, const QString& fallback)
    {
        m_Settings.setValue("PersistentProfileEnable", !persistent.isEmpty());
        m_Settings.setValue("PersistentProfile", persistent);
        m_Settings.setValue("DefaultProfileEnable", !fallback.isEmpty());
        m_Settings.setValue("DefaultProfile", fallback);
        m_Dispatcher.SendNotification(NOTIFY_PREFERENCES_CHANGED, nullptr, nullptr);
    }

    // The log is emptied first, so a take() after this call shows only what this one activation
    // sent.
    std::uint32_t activateFor(const QString& path)
    {
        m_Log.take();
        return m_Manager->ActivateProfileByTarget(path);
    }

    QString activeName() { return m_Manager->GetActiveProfile() ? nameOf(m_Manager->GetActiveProfile()) : "-"; }

    platform::UserDefaults m_Settings{kProfilerBundleIdentifier};
    std::unique_ptr<CProfileMgr> m_Manager;
    ActivationLog m_Log;
};

} // namespace

TEST_F(ProfileMgr, ActivationPrefersPersistentThenTargetThenDefault)
{
    store(makeProfile(kGuidA, "game", "/usr/games/Game"));
    store(makeProfile(kGuidB, "fallback"));
    store(makeProfile(kGuidC, "pinned"));
    m_Manager->Initialize();
    ASSERT_EQ(m_Manager->GetProfileCount(), 3);
    // With profiles in the store, no desktop profile is made.
    EXPECT_EQ(m_Manager->GetDesktopProfile(), nullptr);

    // The rows run in order on one manager, so each starts from the profile the row before left
    // active. This matters for the last two: "/usr/bin/other" goes from "game" to none and fails,
    // and only because of that does the empty path find nothing active and return QVD_OK.
    // Reordering rows can change the expected results.
    const struct
    {
        QString persistent, fallback, path, active;
        std::uint32_t result;
    } rows[] = {
        {"", "", "/usr/games/Game", "game", QVD_OK},
        {"", "", "/usr/games/game", "game", QVD_OK}, // targets match ignoring case
        {"", kGuidB, "/usr/bin/other", "fallback", QVD_OK},
        {"", kGuidB, "/usr/games/Game", "game", QVD_OK},
        {kGuidC, kGuidB, "/usr/games/Game", "pinned", QVD_OK},
        {"DDDDDDDD-0000-4000-8000-00000000000D", "", "/usr/games/Game", "game", QVD_OK}, // unknown id skipped
        {"", "", "/usr/bin/other", "-", QVD_E_FAIL},
        {"", "", QString(), "-", QVD_OK}, // none was active already
    };
    for (const auto& row : rows) {
        setRules(row.persistent, row.fallback);
        EXPECT_EQ(activateFor(row.path), row.result) << row.path.toStdString();
        EXPECT_EQ(activeName(), row.active) << row.path.toStdString();
    }
}

TEST_F(ProfileMgr, SwitchingSendsDeactivatingThenActivatedOnlyOnChange)
{
    store(makeProfile(kGuidA, "game", "/usr/games/game"));
    store(makeProfile(kGuidB, "other", "/usr/games/other"));
    m_Manager->Initialize();
    activateFor("/usr/games/game");
    EXPECT_EQ(activateFor("/usr/games/other"), QVD_OK);
    // Only the second activation shows here, because activateFor cleared the entries of the first.
    EXPECT_EQ(m_Log.take(), (QStringList{"11 game", "12 other"}));
    EXPECT_EQ(activateFor("/usr/games/other"), QVD_OK);
    EXPECT_TRUE(m_Log.take().isEmpty());
    EXPECT_EQ(activateFor("/nowhere"), QVD_E_FAIL);
    // A path that no rule covers still switches: "other" is left and no profile follows it, though
    // the call reports failure.
    EXPECT_EQ(m_Log.take(), (QStringList{"11 other", "12 -"}));

    setRules(kGuidB, "");
    activateFor("/usr/games/other");
    // Drops whatever the rule change and the activation before it have sent, so that the check
    // below sees only the request for "game".
    m_Log.take();
    EXPECT_EQ(activateFor("/usr/games/game"), QVD_OK); // the persistent profile stays
    EXPECT_TRUE(m_Log.take().isEmpty());
}

TEST_F(ProfileMgr, NextProfileWithTheSameTargetTakesItsTurn)
{
    store(makeProfile(kGuidA, "first", "/usr/games/game"));
    store(makeProfile(kGuidB, "second", "/usr/games/game"));
    m_Manager->Initialize();
    activateFor("/usr/games/game");
    EXPECT_EQ(activeName(), "first");
    // The turn has to outlast a further lookup: the same path is activated again before the name
    // is checked, and it must now give "second" instead of "first".
    m_Manager->ActivateNextProfile();
    activateFor("/usr/games/game");
    EXPECT_EQ(activeName(), "second");
}

TEST_F(ProfileMgr, EmptyStoreAndLastRemovalGiveTheDesktopProfile)
{
    m_Manager->Initialize();
    // The single profile is the desktop profile, made because the store was empty. It is also
    // written to a file and entered in the settings as the default.
    ASSERT_EQ(m_Manager->GetProfileCount(), 1);
    IQVD_Profile* desktop = m_Manager->GetDesktopProfile();
    ASSERT_NE(desktop, nullptr);
    IQVD_String desktopName;
    LoadLocalizedString(1080, desktopName);
    EXPECT_EQ(nameOf(desktop), desktopName.c_str());
    EXPECT_GT(desktop->GetAssignmentCount(), 0);
    EXPECT_EQ(m_Settings.string("DefaultProfile"), kDesktop);
    EXPECT_EQ(folderEntries(), QStringList{kDesktop + ".qvp"});

    // The setting is removed so that the last checks mean something: if it holds the desktop id
    // again at the end, the second desktop profile put it there and it is not left over from the
    // first.
    m_Settings.remove("DefaultProfile");
    IQVD_Profile* game = makeProfile(kGuidA, "game", "/usr/games/game");
    m_Manager->AddNewProfile(game);
    EXPECT_STREQ(game->GetScriptContent(),
                 "function OnEvent(event, arg)\n\tOutputLogMessage(\"event = %s, arg = %s\\n\", event, arg);\nend\n");
    // Another profile is still held, so the desktop profile goes without a new one taking its
    // place. Only the removal of "game" below empties the manager and brings it back, under the
    // same id.
    m_Manager->RemoveProfile(m_Manager->GetDesktopProfile());
    EXPECT_EQ(m_Manager->GetProfileCount(), 1);
    m_Log.take();
    m_Manager->RemoveProfile(game);
    EXPECT_EQ(m_Log.all.first(), "16 game");
    ASSERT_EQ(m_Manager->GetProfileCount(), 1);
    EXPECT_NE(m_Manager->GetDesktopProfile(), nullptr);
    EXPECT_EQ(m_Settings.string("DefaultProfile"), kDesktop);
    EXPECT_EQ(folderEntries(), QStringList{kDesktop + ".qvp"});
}

// Start-up settles the active profile once all stored profiles are in: the
// default profile is activated once, however many profiles follow it.
TEST_F(ProfileMgr, StartUpActivatesTheProfileTheRulesPickOnce)
{
    store(makeProfile(kGuidA, "A"));
    store(makeProfile(kGuidB, "B"));
    store(makeProfile(kGuidC, "C"));
    // The settings are written directly, with no notification, after the manager was built. It
    // therefore has to pick them up by the time Initialize settles the active profile.
    m_Settings.setValue("DefaultProfileEnable", true);
    m_Settings.setValue("DefaultProfile", kGuidB);
    m_Log.take();
    m_Manager->Initialize();
    // B is loaded between A and C, so one pair of entries rules out two errors: activating A while
    // it is the only one in, and activating again when C follows.
    EXPECT_EQ(m_Log.take(), (QStringList{"11 -", "12 B"}));
    EXPECT_EQ(activeName(), "B");
}

TEST_F(ProfileMgr, StoredProfilesLoadAndEditsReachTheFiles)
{
    store(makeProfile(kGuidA, "game", "/usr/games/game"));
    // The text ends in the middle of a tag. Such a file is reported as a read problem and must not
    // keep the good one from loading.
    writeFile(m_Folder + "/broken.qvp", "<profiles><profile");
    m_Manager->Initialize();
    ASSERT_EQ(m_Manager->GetProfileCount(), 1);
    EXPECT_TRUE(m_Store.TakeReadProblems().join('\n').contains("broken.qvp"));

    IQVD_Profile* game = m_Manager->GetProfileBySID(kGuidA.toLower());
    ASSERT_NE(game, nullptr);
    // An edit works on a copy: the factory starts from the held profile, GetProduct hands out the
    // copy, and UpdateProfile puts it in place of the old one. From then on the id finds the copy,
    // and the old pointer is not used again.
    m_ProfileFactory.BeginConstructionCopy(game);
    IQVD_Profile* copy = m_ProfileFactory.GetProduct();
    copy->SetName("renamed");
    EXPECT_EQ(m_Manager->UpdateProfile(copy), QVD_OK);
    EXPECT_EQ(m_Manager->GetProfileBySID(kGuidA), copy);
    EXPECT_TRUE(readFile(m_Folder + "/" + kGuidA + ".qvp").contains("name=\"renamed\""));
    m_Manager->RemoveProfile(copy);
    EXPECT_FALSE(QFile::exists(m_Folder + "/" + kGuidA + ".qvp"));
}

// Macros whose function or key the model cannot use stay, with their
// assignments, through a start-up and a save.
TEST_F(ProfileMgr, MacrosWithoutFunctionOrKeySurviveStartUpAndSave)
{
    const QString path = m_Folder + "/" + kGuidA + ".qvp";
    // The raw string is split inside the guid attribute to insert the id, so its first part ends
    // with an opening quote and the second begins with the closing one.
    writeFile(path, QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>
<profiles><profile guid=")") + kGuidA.toUtf8() + R"(" name="old" revision="3.01" lock="0"><macros>
<macro name="f" guid="11111111-1111-1111-1111-111111111111" type="function"><event type="function" functionid="0"/></macro>
<macro name="k" guid="22222222-2222-2222-2222-222222222222" type="singlekey"><event type="key" keyname="NOPE"/><event type="modifier" keyname="LCTRL"/></macro>
<macro name="n" guid="33333333-3333-3333-3333-333333333333" type="singlekey"/>
</macros><assignments>
<assignment gamekey="P1" shiftstate="1" macroguid="11111111-1111-1111-1111-111111111111" family="keyboard"/>
<assignment gamekey="P2" shiftstate="1" macroguid="22222222-2222-2222-2222-222222222222" family="keyboard"/>
<assignment gamekey="P3" shiftstate="1" macroguid="33333333-3333-3333-3333-333333333333" family="keyboard"/>
</assignments><script>-- mine</script></profile></profiles>
)");
    // Runs twice, on the profile loaded at start-up and on the one read back after a save.
    // Function id 0 gives QVDMF_NONE. The unknown key "NOPE" gives scan code -1 while its LCTRL
    // modifier survives as 0x01. The macro without events gives -1 and no modifier. A failing
    // ASSERT leaves only the lambda.
    const auto check = [&](IQVD_Profile* profile) {
        ASSERT_NE(profile, nullptr);
        ASSERT_EQ(profile->GetMacroCount(), 3);
        EXPECT_EQ(profile->GetAssignmentCount(), 3);
        const auto* function = QVD_DynamicCast<IQVD_MacroFunction>(profile->GetMacroByNo(0));
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(function->GetFunction(), QVDMF_NONE);
        const auto* keyless = QVD_DynamicCast<IQVD_MacroSingleKey>(profile->GetMacroByNo(1));
        ASSERT_NE(keyless, nullptr);
        EXPECT_EQ(keyless->GetSingleKeyScanCode(), -1);
        EXPECT_EQ(keyless->GetSingleKeyModifier(), 0x01);
        const auto* bare = QVD_DynamicCast<IQVD_MacroSingleKey>(profile->GetMacroByNo(2));
        ASSERT_NE(bare, nullptr);
        EXPECT_EQ(bare->GetSingleKeyScanCode(), -1);
        EXPECT_EQ(bare->GetSingleKeyModifier(), 0);
    };
    m_Manager->Initialize();
    EXPECT_TRUE(m_Store.TakeReadProblems().isEmpty());
    check(m_Manager->GetProfileBySID(kGuidA));
    // The space after "<macro" keeps the enclosing "<macros>" tag out of the count.
    EXPECT_EQ(readFile(path).count("<macro "), 3) << "the start-up kept the file whole";

    IQVD_Profile* held = m_Manager->GetProfileBySID(kGuidA);
    m_ProfileFactory.BeginConstructionCopy(held);
    IQVD_Profile* copy = m_ProfileFactory.GetProduct();
    copy->SetName("renamed");
    ASSERT_EQ(m_Manager->UpdateProfile(copy), QVD_OK);
    const QByteArray saved = readFile(path);
    ASSERT_TRUE(saved.contains("name=\"renamed\"")) << saved.toStdString();

    // Reads the files through the store and past the manager, so the second check sees what was
    // really saved and not the objects in memory. The count is asserted first because the first
    // element is dereferenced below.
    IQVD_ProfileContainer again;
    m_Store.GetProfiles(&again);
    ASSERT_EQ(again.GetCount(), 1);
    for (IQVD_Profile* profile : again)
        keep(profile);
    check(*again.begin());
}

// Start-up writes only the files of profiles it changed. A profile without
// a script is given the default one at every start, so that is no change to
// write; everything that reads the script sees the default all the same, and
// the user's later edit of it is saved.
TEST_F(ProfileMgr, StartUpRewritesOnlyProfilesItChanged)
{
    // A brings its own script and B has none, so only B is given the default. Comparing the files
    // byte for byte shows that neither was written again.
    const QString pathA = m_Folder + "/" + kGuidA + ".qvp";
    const QString pathB = m_Folder + "/" + kGuidB + ".qvp";
    const QByteArray handA = "<profiles><profile guid=\"" + kGuidA.toUtf8() + "\" name=\"A\">"
                             "<script>-- mine</script></profile></profiles>";
    const QByteArray handB = "<profiles><profile guid=\"" + kGuidB.toUtf8() + "\" name=\"B\"/></profiles>";
    writeFile(pathA, handA);
    writeFile(pathB, handB);
    m_Manager->Initialize();
    EXPECT_EQ(readFile(pathA), handA);
    EXPECT_EQ(readFile(pathB), handB);

    IQVD_Profile* b = m_Manager->GetProfileBySID(kGuidB);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->GetScriptContent(), kDefaultScript);
    IQVD_ProfileContainer one;
    one.AddObjectWithID(b);
    QByteArray exported;
    // B's file still has no script here, so the default text in the export can only come from the
    // profile in memory.
    ASSERT_EQ(m_Store.ExportToBuffer(exported, &one, true), QVD_OK);
    EXPECT_TRUE(exported.contains("OutputLogMessage(")) << "an export carries the default script";

    m_ProfileFactory.BeginConstructionCopy(b);
    IQVD_Profile* edited = m_ProfileFactory.GetProduct();
    edited->SetScriptContent("-- edited\n");
    ASSERT_EQ(m_Manager->UpdateProfile(edited), QVD_OK);
    EXPECT_TRUE(readFile(pathB).contains("-- edited")) << readFile(pathB).toStdString();

    // A later edit of anything else writes the default script along.
    IQVD_Profile* a = m_Manager->GetProfileBySID(kGuidA);
    ASSERT_NE(a, nullptr);
    // The held profile is edited in place, without a copy or UpdateProfile, so the change
    // notification with the profile as its context is what leads to the save. The text set is the
    // default itself, which shows that a default script set later does reach the file.
    a->SetScriptContent(kDefaultScript);
    m_Dispatcher.SendNotification(NOTIFY_PROFILE_CHANGED, nullptr, a);
    EXPECT_TRUE(readFile(pathA).contains("OutputLogMessage(")) << readFile(pathA).toStdString();
}

TEST_F(ProfileMgr, UnpluggedDeviceTakesItsProfilesAlong)
{
    m_Manager->Initialize();
    // The desktop profile of the empty store is there already, so A, B and the other device's
    // profile bring the count to 4.
    for (const QString& guid : {kGuidA, kGuidB}) {
        IQVD_Profile* profile = makeProfile(guid, guid.left(1));
        profile->SetProfilesToGoDeviceHandle(reinterpret_cast<void*>(std::uintptr_t(4000001)));
        m_Manager->AddNewProfile(profile);
    }
    IQVD_Profile* other = makeProfile(kGuidC, "other device");
    other->SetProfilesToGoDeviceHandle(reinterpret_cast<void*>(std::uintptr_t(2000001)));
    m_Manager->AddNewProfile(other);
    ASSERT_EQ(m_Manager->GetProfileCount(), 4);
    EXPECT_EQ(m_Manager->GetProfileByNo(0), other); // device profiles stand at the front

    // The context is an array of four 32-bit values: the notification id first, then the handle of
    // the device, which has to match the handle set on A and B.
    const std::uint32_t unplug[4] = {NOTIFY_DEVICE_DISCONNECT, 4000001, 0, 0};
    m_Log.take();
    m_Dispatcher.SendNotification(NOTIFY_DEVICE_DISCONNECT, nullptr, const_cast<std::uint32_t*>(unplug));
    // Keeps only ids 15 and 16, so activation entries cannot disturb the comparison.
    QStringList removals = m_Log.all.filter(QRegularExpression("^1[56] "));
    // Each device profile was added at the front, so the order is other, B, A and B goes before A.
    // Both removals share one closing "15 -" that names no profile.
    EXPECT_EQ(removals, (QStringList{"16 B", "16 A", "15 -"}));
    EXPECT_EQ(m_Manager->GetProfileCount(), 2);
    EXPECT_TRUE(folderEntries().size() == 1); // device profiles have no file
}

TEST_F(ProfileMgr, ForegroundApplicationActivatesItsProfileUnderX11)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X server (scripts/test.sh runs the tests under Xvfb)";
    ActiveWindowSetter desktop;
    ASSERT_TRUE(desktop.ok());
    QProcess game;
    // A real process with its own executable is needed, since the second profile to activate
    // belongs to a program other than the test.
    game.start("sleep", {"60"});
    ASSERT_TRUE(game.waitForStarted());
    // Symbolic links are resolved for both targets, so that a linked name on the search path does
    // not stand in for the file that runs.
    const QString sleepPath = QFileInfo(QStandardPaths::findExecutable("sleep")).canonicalFilePath();

    store(makeProfile(kGuidA, "game", sleepPath.toUpper())); // targets match ignoring case
    store(makeProfile(kGuidB, "test program", QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()));
    ForegroundActivation foreground;
    ASSERT_TRUE(foreground.IsWatching());
    m_Manager->SetHost(&foreground);
    m_Manager->Initialize();

    desktop.activateProcess(std::uint32_t(::getpid()));
    // The activation arrives through events, so the wait keeps the event loop running, for at most
    // five seconds, until the name changes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return activeName() == "test program"; }, 5000)) << activeName().toStdString();
    m_Log.take();
    desktop.activateProcess(std::uint32_t(game.processId()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return activeName() == "game"; }, 5000)) << activeName().toStdString();
    EXPECT_EQ(m_Log.activation, (QStringList{"11 test program", "12 game"}));

    // The host is a local object and TearDown still calls the manager after it is gone, so it has
    // to be detached here.
    m_Manager->SetHost(nullptr);
    game.kill();
    game.waitForFinished();
}

TEST_F(ProfileMgr, LoadingResetsTheGameboardKeysOfRevisionTwoProfilesOnly)
{
    // A and B get the same macro on one gameboard key and one keyboard key, so after loading they
    // can differ only through the revision. The key models are asked for before Initialize, so the
    // manager must supply them from its construction on.
    for (const QString& guid : {kGuidA, kGuidB}) {
        IQVD_Profile* profile = makeProfile(guid, guid.left(1));
        IQVD_Macro* macro = profile->GetMacroByNo(0);
        IQVD_GameKey* stick = m_Manager->GetKeyboardModel(QVDAF_LHC)->GetGameKeyByNo(0);
        IQVD_GameKey* p1 = m_Manager->GetKeyboardModel(QVDAF_KEYBOARD)->GetGameKeyByNo(0);
        ASSERT_EQ(profile->SetAssignment(stick, GAMEKEYSHIFTSTATE_M1, macro, QVDAF_LHC), QVD_OK);
        ASSERT_EQ(profile->SetAssignment(p1, GAMEKEYSHIFTSTATE_M1, macro, QVDAF_KEYBOARD), QVD_OK);
        store(profile);
    }
    // Files of revision 2 come from an older version of the program.
    const QString older = m_Folder + "/" + kGuidA + ".qvp";
    QByteArray bytes = readFile(older);
    // If this text were missing, the replacement below would change nothing and both files would
    // be of the same revision.
    ASSERT_TRUE(bytes.contains("revision=\"3.01\""));
    writeFile(older, bytes.replace("revision=\"3.01\"", "revision=\"2.00\""));
    m_Manager->Initialize();

    // Gives "-" both for a profile that is not held and for a key without a macro, so a failed
    // check prints a readable value.
    const auto macroOn = [&](const QString& guid, ASSIGNMENT_FAMILY family) {
        IQVD_Profile* profile = m_Manager->GetProfileBySID(guid);
        IQVD_GameKey* key = m_Manager->GetKeyboardModel(family)->GetGameKeyByNo(0);
        IQVD_Macro* macro = profile ? profile->GetMacroOnGameKey(key, GAMEKEYSHIFTSTATE_M1, family) : nullptr;
        return macro ? nameOf(macro) : QString("-");
    };
    // Checks only that the assigned macro is gone, since the default for this key may be another
    // macro or none.
    EXPECT_NE(macroOn(kGuidA, QVDAF_LHC), "macro 0") << "revision 2: the gameboard keys are the defaults again";
    EXPECT_EQ(macroOn(kGuidA, QVDAF_KEYBOARD), "macro 0");
    EXPECT_EQ(macroOn(kGuidB, QVDAF_LHC), "macro 0");
    EXPECT_EQ(macroOn(kGuidB, QVDAF_KEYBOARD), "macro 0");
}

TEST_F(ProfileMgr, CreatingAProfileForATargetActivatesItWithoutActivationNotifications)
{
    store(makeProfile(kGuidA, "game", "/usr/games/game"));
    m_Manager->Initialize();
    activateFor("/usr/games/game");
    m_Log.take();

    EXPECT_EQ(m_Manager->CreateProfileForTarget(QString()), QVD_E_INVALIDARG);
    EXPECT_EQ(m_Manager->CreateProfileForTarget("/usr/games/new"), QVD_OK);
    IQVD_Profile* created = m_Manager->GetActiveProfile();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(nameOf(created), "/usr/games/new");
    EXPECT_EQ(m_Manager->GetProfileByTarget("/usr/games/new"), created);
    EXPECT_TRUE(QUuid::fromString(sidOf(created)).isNull() == false) << sidOf(created).toStdString();
    // The two are "game" and the new profile, so the call refused for its empty path added
    // nothing.
    EXPECT_EQ(m_Manager->GetProfileCount(), 2);
    // Only the addition is announced; its reaction activates afresh by the
    // foreground application, which no host names here.
    EXPECT_EQ(m_Log.all.first(), "15 /usr/games/new");
}

TEST_F(ProfileMgr, TargetChosenOnTheLcdAddsANewProfileOrAnnouncesAHeldOne)
{
    m_Manager->Initialize();
    IQVD_Profile* chosen = makeProfile(kGuidA, "chosen", "/usr/games/game");
    m_Log.take();
    m_Dispatcher.SendNotification(NOTIFY_LCD_TARGET_CHOSEN, nullptr, chosen);
    // The desktop profile and the chosen one. The manager takes the object it is given and not a
    // copy, as the pointer comparison below shows.
    EXPECT_EQ(m_Manager->GetProfileCount(), 2);
    EXPECT_EQ(m_Manager->GetProfileBySID(kGuidA), chosen);
    EXPECT_EQ(m_Log.all.first(), "15 chosen");

    m_Log.take();
    m_Dispatcher.SendNotification(NOTIFY_LCD_TARGET_CHOSEN, nullptr, chosen);
    EXPECT_EQ(m_Manager->GetProfileCount(), 2) << "a held profile is not added twice";
    EXPECT_EQ(m_Log.all.first(), "15 chosen");
}

TEST_F(ProfileMgr, ProfilesReadFromADevicesFlashGoToTheFrontAndTakeTheTargetOfTheirNamesake)
{
    store(makeProfile(kGuidA, "game", "/usr/games/game"));
    TestHost host;
    void* const flash = reinterpret_cast<void*>(std::uintptr_t(4000001));
    // Any handle but the flash one is refused, null included, which is how the failed read at the
    // end comes out empty.
    host.parse = [&](void* handle, IQVD_ProfileContainer& into) {
        if (handle != flash)
            return false;
        // B shares its name with the stored profile and C with none; neither is given a target
        // here.
        for (const auto& [guid, name] : {std::pair{kGuidB, "game"}, std::pair{kGuidC, "racing"}}) {
            IQVD_Profile* profile = makeProfile(guid, name);
            profile->SetProfilesToGoDeviceHandle(flash);
            into.AddObject(profile);
        }
        return true;
    };
    m_Manager->SetHost(&host);
    m_Manager->Initialize();

    m_Dispatcher.SendNotification(NOTIFY_FLASH_PROFILES_READ, nullptr, flash);
    ASSERT_EQ(m_Manager->GetProfileCount(), 3);
    // Each added at the front in turn.
    EXPECT_EQ(sidOf(m_Manager->GetProfileByNo(0)), kGuidC);
    EXPECT_EQ(sidOf(m_Manager->GetProfileByNo(1)), kGuidB);
    // B takes the target of the stored "game" because the names are equal. C finds no namesake and
    // stays without one.
    IQVD_String target;
    m_Manager->GetProfileBySID(kGuidB)->GetTarget(target);
    EXPECT_EQ(QString(target.c_str()), "/usr/games/game");
    m_Manager->GetProfileBySID(kGuidC)->GetTarget(target);
    EXPECT_TRUE(QString(target.c_str()).isEmpty());

    m_Dispatcher.SendNotification(NOTIFY_FLASH_PROFILES_READ, nullptr, nullptr);
    EXPECT_EQ(m_Manager->GetProfileCount(), 3) << "a failed read adds nothing";
    m_Manager->SetHost(nullptr);
}

TEST_F(ProfileMgr, UpdatingTheActiveProfileReplacesItAndActivatesTheCopy)
{
    store(makeProfile(kGuidA, "game", "/usr/games/game"));
    TestHost host;
    // The update makes the manager activate afresh by the program the host names. Without this
    // signature no target would match, and the copy would not become active.
    host.signature = "/usr/games/game";
    m_Manager->SetHost(&host);
    m_Manager->Initialize();
    activateFor("/usr/games/game");
    IQVD_Profile* held = m_Manager->GetActiveProfile();
    ASSERT_NE(held, nullptr);

    m_ProfileFactory.BeginConstructionCopy(held);
    IQVD_Profile* copy = m_ProfileFactory.GetProduct();
    copy->SetName("renamed");
    m_Log.take();
    EXPECT_EQ(m_Manager->UpdateProfile(copy), QVD_OK);
    // The replaced profile is gone without being deactivated: the next
    // activation leaves no profile ("11 -").
    EXPECT_EQ(m_Log.all, (QStringList{"17 renamed", "15 renamed", "11 -", "12 renamed"}));
    EXPECT_EQ(m_Manager->GetActiveProfile(), copy);
    EXPECT_EQ(m_Manager->GetProfileCount(), 1);
    m_Manager->SetHost(nullptr);
}

namespace {

// A profile manager whose script requests reach a playback manager stepped
// by hand on a fake clock.
class ScriptRequests : public ProfileMgr
{
protected:
    // Scan codes; they come back in the recorded calls, so pressing kA reads "down 0" and pressing
    // kS "down 1".
    static constexpr int kA = 0, kS = 1;

    void SetUp() override
    {
        // The base goes first because it creates the manager used below. The poster and clock are
        // in place before the playback manager is built, and every clock reads the same counter,
        // so time moves only when a test steps it.
        ProfileMgr::SetUp();
        m_Poster = std::make_shared<RecordingPoster>([this] { return m_Now.load(); });
        PlaybackServices::SetPoster(m_Poster);
        PlaybackServices::SetClock([this] { return m_Now.load(); });
        m_Playback = std::make_unique<CPlaybackMgr>();
        m_Playback->SetClock([this] { return m_Now.load(); });
        m_Host.device = 7;
        m_Manager->SetHost(&m_Host);
        m_Manager->Initialize();

        m_Profile = makeProfile(kGuidA, "game", QString(), 0);
        // The delay of 100 keeps A playing long enough for a test to send further requests or an
        // abort in the middle of it. B has no delay and ends within a few steps.
        m_Profile->AddMacro(multiKey("A", {{IQVD_Event::ET_KEYDOWN, kA}, {IQVD_Event::ET_DELAY, 100}, {IQVD_Event::ET_KEYUP, kA}}));
        m_Profile->AddMacro(multiKey("B", {{IQVD_Event::ET_KEYDOWN, kS}, {IQVD_Event::ET_KEYUP, kS}}));
        m_Manager->AddNewProfile(m_Profile);
        m_Manager->ActivateProfile(m_Profile);
        // The script key plays one-shot: a repeated request adds a pass.
        m_Profile->SetAssignment(scriptKey(), GAMEKEYSHIFTSTATE_SCRIPTING, macroNamed("A"), QVDAF_KEYBOARD);
        // The assignment exists only once SetAssignment has run, so the play mode has to be set
        // after it.
        scriptAssignment()->SetPlayMode(QVDAPM_ONESHOT);
    }
    void TearDown() override
    {
        // The playback manager goes before the poster and clock it plays through. The clock
        // functions capture this fixture, so the shared one is cleared before the fixture is gone.
        m_Playback.reset();
        m_Manager->SetHost(nullptr);
        PlaybackServices::SetPoster(nullptr);
        PlaybackServices::SetClock({});
        ProfileMgr::TearDown();
    }

    // The number in each pair means a delay for ET_DELAY and a scan code for the other types. Each
    // event is finished by its own factory before it is added, and the events play in the order of
    // the list.
    IQVD_Macro* multiKey(const QString& name, std::initializer_list<std::pair<IQVD_Event::EVENT_TYPE, int>> events)
    {
        m_MacroFactory.BeginConstruction();
        m_MacroFactory.SetMacroFamily(QVDM_MULTI_KEY);
        m_MacroFactory.GenerateSID();
        m_MacroFactory.SetName(name);
        for (const auto& [type, value] : events) {
            m_EventFactory.BeginConstruction();
            m_EventFactory.SetEventType(type);
            if (type == IQVD_Event::ET_DELAY)
                m_EventFactory.SetDelay(static_cast<std::uint32_t>(value));
            else
                m_EventFactory.SetScanCode(value);
            m_MacroFactory.AddEvent(m_EventFactory.GetProduct());
        }
        return m_MacroFactory.GetProduct();
    }
    IQVD_Macro* macroNamed(const QString& name) { return m_Profile->GetMacroByName(IQVD_String(name)); }
    IQVD_GameKey* scriptKey() { return m_Manager->GetKeyboardModel(QVDAF_KEYBOARD)->GetGameKeyByCode(GAMEKEY_CODE_SCRIPT); }
    // Looked up afresh at each call, because a script request may assign the key again.
    IQVD_Assignment* scriptAssignment()
    {
        return m_Profile->GetAssignment(scriptKey(), GAMEKEYSHIFTSTATE_SCRIPTING, QVDAF_KEYBOARD);
    }
    QString scriptMacro()
    {
        IQVD_Macro* macro = m_Profile->GetMacroOnGameKey(scriptKey(), GAMEKEYSHIFTSTATE_SCRIPTING, QVDAF_KEYBOARD);
        return macro ? nameOf(macro) : QString("-");
    }
    bool playing() { return m_Playback->IsMacroPlaying(PlaybackDevice(m_Host.device), m_Profile, scriptAssignment()); }

    // The name travels as the untyped context, hence the cast. Tests pass string literals, which
    // live as long as the program.
    void play(const char16_t* name) { m_Dispatcher.SendNotification(NOTIFY_SCRIPT_PLAY_MACRO, nullptr, const_cast<char16_t*>(name)); }
    void abort() { m_Dispatcher.SendNotification(NOTIFY_SCRIPT_ABORT_MACRO, nullptr, nullptr); }
    // Plays each tick from the current one up to but not including the bound, and leaves the clock
    // on the bound. After stepUntil(50), stepUntil(60) plays 50 to 59. A bound already reached
    // plays nothing.
    void stepUntil(std::uint32_t until)
    {
        for (; m_Now < until; ++m_Now)
            m_Playback->AdvanceStep(m_Now);
    }

    TestHost m_Host;
    std::shared_ptr<RecordingPoster> m_Poster;
    std::unique_ptr<CMacroPlayStateFactory> m_PlayStates = std::make_unique<CMacroPlayStateFactory>();
    std::unique_ptr<CPlaybackMgr> m_Playback;
    std::atomic<std::uint32_t> m_Now{0};
    IQVD_Profile* m_Profile = nullptr;
};

} // namespace

TEST_F(ScriptRequests, AnotherMacroWaitsForTheScriptKeysMacroAndTheSameOnePlaysOnceMore)
{
    play(u"A");
    // At 50 A is still in its delay of 100, so its key is down and not yet up.
    stepUntil(50);
    EXPECT_EQ(m_Poster->calls(), QStringList{"down 0"});
    EXPECT_TRUE(playing());

    play(u"B"); // A still plays on the script key: dropped
    stepUntil(60);
    EXPECT_EQ(scriptMacro(), "A");
    EXPECT_EQ(m_Poster->calls(), QStringList{"down 0"});

    play(u"A"); // assigned once more and started: one more pass
    // The second request came during the first pass, so two passes of about 100 each follow one
    // another; 400 leaves room for both.
    stepUntil(400);
    EXPECT_EQ(m_Poster->calls(), (QStringList{"down 0", "up 0", "down 0", "up 0"}));
    EXPECT_FALSE(playing());

    // A has ended, so B is now accepted. The unknown name after it neither plays nor takes B off
    // the script key.
    play(u"B");
    play(u"no such macro");
    stepUntil(410);
    EXPECT_EQ(scriptMacro(), "B");
    // Skips the four calls of A's two passes.
    EXPECT_EQ(m_Poster->calls().mid(4), (QStringList{"down 1", "up 1"}));
}

TEST_F(ScriptRequests, AbortReleasesWhatTheScriptKeysMacroHolds)
{
    abort(); // nothing plays: nothing happens
    play(u"A");
    stepUntil(20);
    // Key 0 is down and its own release is still far off, so the "up 0" expected below comes from
    // the abort.
    abort();
    stepUntil(30);
    EXPECT_EQ(m_Poster->calls(), (QStringList{"down 0", "up 0"}));
    EXPECT_FALSE(playing());
    // Well past the end of A's delay: a macro that had only been paused would send a second
    // release by now.
    stepUntil(300);
    EXPECT_EQ(m_Poster->calls().size(), 2);
}

TEST_F(ScriptRequests, WithoutADeviceOrAnActiveProfileNothingPlays)
{
    m_Host.device = 0;
    play(u"A");
    // The device is back before the second request, so that one fails for the lack of an active
    // profile alone.
    m_Host.device = 7;
    m_Manager->ActivateProfile(nullptr);
    play(u"A");
    // Longer than A's delay, so a macro that had started after all would have shown its calls.
    stepUntil(200);
    EXPECT_TRUE(m_Poster->calls().isEmpty());
}
