// The agent's answers to devices, its login entries and first-run state,
// with the controller in the test's process and stand-in programs.
#include "AgentTesting.h"

#include "AgentDevices.h"
#include "BaloonWindow.h"
#include "QVDEDMWrapper.h"

#include "MainLoop.h"
#include "SimulatedPlugInBus.h"

#include "EDM/ProductIds.h"
#include "platform/PropertyList.h"
#include "platform/desktop/ApplicationTerminationWatcher.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>

namespace {

// These ids name the login entries found through Autostart(), and kAgentId is also the domain of
// the agent's saved settings.
const QString kAgentId = QVDDevAgentController::kBundleIdentifier;
const QString kVistrelId = QVDDevAgentController::kVistrelLoginId;
const QString kProfilerId = QVDDevAgentController::kProfilerLoginId;

// A file that can't be opened reads as empty, so a contains() check on a missing entry fails as a
// plain mismatch.
QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the missing parent folders first, because QFile doesn't, and replaces what the file
// held. True means the file was opened and took the whole of the contents.
bool Write(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

} // namespace

// The last two rows pair known product ids with the vendor id plus one, so a check by product id
// alone would fail here. Egret and KeyboardA are the opposite case: the right vendor, but neither
// an LCD nor a P-key device.
TEST(AgentDevices, ClassifiesTheMakersProducts)
{
    struct Row {
        uint16_t vendor;
        uint16_t product;
        bool lcd;
        bool pKey;
        bool colour;
    };
    const Row rows[] = {
        {kVendorID, kProductIDWren, true, false, false},         {kVendorID, kProductIDWrenSecond, true, false, false},
        {kVendorID, kProductIDVireo, true, false, true},         {kVendorID, kProductIDLark, true, false, false},
        {kVendorID, kProductIDFinch, true, false, false},        {kVendorID, kProductIDFinchSecond, true, false, false},
        {kVendorID, kProductIDFurtherLCDA, true, false, false},  {kVendorID, kProductIDFurtherLCDB, true, false, false},
        {kVendorID, kProductIDHeron, false, true, false},        {kVendorID, kProductIDTern, false, true, false},
        {kVendorID, kProductIDEgret, false, false, false},       {kVendorID, kProductIDKeyboardA, false, false, false},
        {static_cast<uint16_t>(kVendorID + 1), kProductIDWren, false, false, false},
        {static_cast<uint16_t>(kVendorID + 1), kProductIDHeron, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.vendor << ":" << row.product);
        EXPECT_EQ(isLCDEnabledDevice(row.vendor, row.product), row.lcd);
        EXPECT_EQ(isPKeyDeviceAttached(row.vendor, row.product), row.pKey);
        EXPECT_EQ(isColorLCDDevice(row.vendor, row.product), row.colour);
    }
    // Ten is the number of rows above that answer true for LCD or P-key: eight LCD products and
    // two P-key ones. A model added to the table needs a row here and a new count.
    EXPECT_EQ(AgentModelTable().size(), 10u);
}

// Time moves by m_clock.advance() alone, so the two-second gaps are checked to the millisecond,
// while the programs are real processes that have to be waited for.
TEST_F(AgentTest, LCDArrivalStartsVistrelOnceAndTheAppletsTwoSecondsApartInFolderOrder)
{
    Start();
    // Two LCD devices at once.
    EDMTestSimulatedBus()->Attach({"/sys/devices/agent-test/a", "/dev/bus/usb/009/1", kVendorID, kProductIDWren});
    Attach(kProductIDFinch);
    EXPECT_EQ(Running(Program("Vistrel")), 1);
    ASSERT_TRUE(testsupport::runMainLoopUntil(VistrelNameOwned));
    Attach(kProductIDLark);
    EXPECT_EQ(Running(Program("Vistrel")), 1);

    // Arrivals are handled while the applets wait their turn.
    ASSERT_TRUE(QFile::remove(Autostart(kProfilerId)));
    Attach(kProductIDHeron);
    EXPECT_TRUE(QFile::exists(Autostart(kProfilerId)));

    // Stops one millisecond short of Alpha's turn at 2000, then steps onto it. Beta's turn follows
    // at 4000, counted from the same arrival.
    m_clock.advance(1999);
    EXPECT_EQ(Running(Applet("Alpha")), 0);
    m_clock.advance(1);
    EXPECT_EQ(Running(Applet("Alpha")), 1);
    EXPECT_EQ(Running(Applet("Beta")), 0);
    m_clock.advance(2000);
    EXPECT_EQ(Running(Applet("Beta")), 1);
    // Colour-only applets are for the colour LCD keyboard.
    m_clock.advance(10'000);
    EXPECT_EQ(Running(Applet("Color Only/Gamma")), 0);
    // An empty clock shows that Gamma was left out altogether and isn't merely waiting for a later
    // turn.
    EXPECT_EQ(m_clock.pending(), 0u);

    // Removals change nothing, and the applets start once per run.
    for (const QString& applet : {Applet("Alpha"), Applet("Beta")})
        for (long long pid : platform::ApplicationTerminationWatcher::processesRunning(QFileInfo(applet).canonicalFilePath()))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    // SIGKILL takes effect asynchronously, so the old processes must be gone before the counts
    // below can prove that nothing was started again.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return Running(Applet("Alpha")) + Running(Applet("Beta")) == 0; }));
    Detach(kProductIDFinch);
    Attach(kProductIDWrenSecond);
    // Ten times the gap between applets, ample for a second round of starts to show itself if the
    // new LCD device had set one off.
    m_clock.advance(20'000);
    EXPECT_EQ(Running(Applet("Alpha")) + Running(Applet("Beta")), 0);
    EXPECT_EQ(Running(Program("Vistrel")), 1);
    // A P-key device did arrive, but after an LCD device, so the profiler isn't started.
    EXPECT_EQ(Running(Program("HalvexZentrik")), 0);
}

// The test starts Alpha itself before the agent exists. The agent must notice that process and
// skip the start, yet still use up Alpha's two seconds.
TEST_F(AgentTest, ARunningAppletIsNotStartedAgainAndTheNextKeepsItsTurn)
{
    QProcess running;
    running.start(Applet("Alpha"), {});
    ASSERT_TRUE(running.waitForStarted());
    // The agent is started once the process lookup used by the test can see Alpha; before that, a
    // second copy could be started for good reason.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return Running(Applet("Alpha")) == 1; }));
    Start();
    Attach(kProductIDWren);
    // Alpha's turn at 2000 passes with one copy running. Beta isn't moved forward: at 2000 + 1999
    // = 3999 it is still idle, and the last millisecond starts it.
    m_clock.advance(2000);
    EXPECT_EQ(Running(Applet("Alpha")), 1);
    m_clock.advance(1999);
    EXPECT_EQ(Running(Applet("Beta")), 0);
    m_clock.advance(1);
    EXPECT_EQ(Running(Applet("Beta")), 1);
    running.kill();
    running.waitForFinished();
}

TEST_F(AgentTest, TheColourLCDKeyboardAddsTheColourOnlyApplets)
{
    Start();
    Attach(kProductIDVireo);
    // A single advance covers both turns, 2000 and 4000, because the manual clock sets its time to
    // each call's due time before firing it. Gamma comes after the ordinary applets, at 6000.
    m_clock.advance(4000);
    EXPECT_EQ(Running(Applet("Alpha")) + Running(Applet("Beta")), 2);
    EXPECT_EQ(Running(Applet("Color Only/Gamma")), 0);
    m_clock.advance(2000);
    EXPECT_EQ(Running(Applet("Color Only/Gamma")), 1);
}

TEST(AgentApplets, AreListedInNameOrderDepthFirstFromTrustedFoldersOnly)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    for (const QString& name : QStringList{"b-applet", "a-applet", "Color Only/c-applet", "Color Only/Deeper/d-applet"})
        ASSERT_TRUE(Write(root.filePath(name), "#!/bin/sh\n"));
    // Write() creates files without the execute bit, so it is added here. The text file below
    // doesn't get it and must be missing from both lists.
    for (const QString& name : QStringList{"b-applet", "a-applet", "Color Only/c-applet", "Color Only/Deeper/d-applet"})
        QFile::setPermissions(root.filePath(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(Write(root.filePath("notes.txt"), "not a program\n"));
    const QString top = root.path();
    EXPECT_EQ(QVDDevAgentController::GetFilesAtPath(top, false),
              QStringList({top + "/a-applet", top + "/b-applet"}));
    // Names sort by character code, so the capital C of the folder puts it before a-applet, and
    // Deeper likewise comes before c-applet. A folder's contents stand at the folder's own place
    // in the order.
    EXPECT_EQ(QVDDevAgentController::GetFilesAtPath(top, true),
              QStringList({top + "/Color Only/Deeper/d-applet", top + "/Color Only/c-applet", top + "/a-applet",
                           top + "/b-applet"}));
    // A folder others may write to is passed over.
    QFile::setPermissions(root.filePath("Color Only"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                           | QFile::WriteOther | QFile::ExeOther | QFile::ReadOther);
    // Just a-applet and b-applet remain: passing over the folder drops c-applet and also d-applet
    // in the subfolder, whose own permissions weren't changed.
    EXPECT_EQ(QVDDevAgentController::GetFilesAtPath(top, true).size(), 2);
    EXPECT_TRUE(QVDDevAgentController::GetFilesAtPath(top + "/missing", true).isEmpty());
}

// The profiler starts when three things hold together: the agent was started at login, the first
// P-key start is still pending, and no LCD device came before. The first row meets them all, and
// each other row breaks one.
TEST_F(AgentTest, FirstPKeyDeviceStartsTheProfilerOnlyAtLoginAfterAnInstallation)
{
    struct Row {
        const char* name;
        bool startedAtLogin;
        bool pKeyPending;
        bool lcdFirst;
        int profilers;
    };
    const Row rows[] = {
        {"at login after an installation", true, true, false, 1},
        {"by hand", false, true, false, 0},
        {"after an LCD device", true, true, true, 0},
        {"once the first P-key start is done", true, false, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The fixture has already been set up once when the body begins, so each row tears it down
        // first and gets fresh settings, entries and processes.
        TearDown();
        SetUp();
        if (!row.pKeyPending) {
            platform::UserDefaults defaults(kAgentId);
            defaults.setValue(QVDDevAgentController::kPKeyLaunchPendingKey, false);
            // The value has to be written out before Start(), since the agent reads its settings
            // through an object of its own.
            ASSERT_TRUE(defaults.synchronize());
        }
        Start(row.startedAtLogin);
        m_clock.advance(QVDDevAgentController::kBalloonDelayMs);
        // A balloon that is due may need a few turns of the event loop to become visible. When
        // none is expected there is nothing to wait for, so its state is read at once.
        const bool balloonShown = row.pKeyPending
            ? testsupport::runMainLoopUntil([&] { return m_controller->balloon()->isVisible(); })
            : m_controller->balloon()->isVisible();
        if (row.lcdFirst)
            Attach(kProductIDWren);
        Attach(kProductIDHeron);
        // The second P-key device checks that the first row's count stays at one.
        Attach(kProductIDTern);
        EXPECT_EQ(Running(Program("HalvexZentrik")), row.profilers);
        // The pending mark is used up by the start itself. It turns false in the first row, stays
        // true in the two rows where the start was held back, and was false from the outset in the
        // last.
        EXPECT_EQ(Setting(QVDDevAgentController::kPKeyLaunchPendingKey), row.pKeyPending && row.profilers == 0);
        // Either way the profiler starts at the next login, and the balloon
        // has gone.
        EXPECT_TRUE(QFile::exists(Autostart(kProfilerId)));
        EXPECT_EQ(balloonShown, row.pKeyPending);
        EXPECT_FALSE(m_controller->balloon()->isVisible());
    }
}

// The foreign entry runs the same program as Vistrel's own entry, so the agent must know its
// entries by file name and not by their Exec line.
TEST_F(AgentTest, LoginEntriesAreOnlyOurOwn)
{
    const QString other = QFileInfo(Autostart(kVistrelId)).absolutePath() + "/org.example.Launcher.desktop";
    const QByteArray otherEntry = "[Desktop Entry]\nType=Application\nName=Other\nExec=" + Program("Vistrel").toUtf8()
        + "\n";
    ASSERT_TRUE(Write(other, otherEntry));
    // Leftover entries with old paths: the first run must delete them, and the LCD device must
    // bring them back with the present paths.
    ASSERT_TRUE(Write(Autostart(kVistrelId), "[Desktop Entry]\nType=Application\nExec=/old/Vistrel\n"));
    ASSERT_TRUE(Write(Autostart(kProfilerId), "[Desktop Entry]\nType=Application\nExec=/old/HalvexZentrik\n"));

    // First run: only the agent starts at login.
    Start();
    EXPECT_TRUE(Contents(Autostart(kAgentId)).contains("Exec=\"/opt/agent under test/QVDDevAgent\" --login-item\n"));
    EXPECT_FALSE(QFile::exists(Autostart(kVistrelId)));
    EXPECT_FALSE(QFile::exists(Autostart(kProfilerId)));

    // An LCD device: Vistrel and the profiler from now on.
    Attach(kProductIDWren);
    EXPECT_TRUE(Contents(Autostart(kVistrelId)).contains("Exec=" + Program("Vistrel").toUtf8() + "\n"));
    EXPECT_TRUE(Contents(Autostart(kProfilerId)).contains("Exec=" + Program("HalvexZentrik").toUtf8() + " --login-item\n"));
    EXPECT_EQ(Contents(other), otherEntry);

    // Later runs leave the entries as they are.
    m_controller.reset();
    // Removing the agent's own entry makes a rewrite visible: a later run must not put back what
    // has been deleted.
    ASSERT_TRUE(QFile::remove(Autostart(kAgentId)));
    Start();
    EXPECT_FALSE(QFile::exists(Autostart(kAgentId)));
    EXPECT_TRUE(QFile::exists(Autostart(kVistrelId)));
}

TEST_F(AgentTest, FirstRunClearsTheProfilersTutorialFlagsAndKeepsTheRest)
{
    const QString preferences = QFileInfo(Autostart(kAgentId)).absolutePath() + "/../com.quorvant.HalvexZentrik.plist";
    // A missing file is left alone.
    Start();
    EXPECT_FALSE(QFile::exists(preferences));
    m_controller.reset();

    // Four of the five video flags are to go. The Wren flag and the unrelated setting must
    // survive, which rules out clearing by the common prefix or deleting the file.
    QVariantMap values {{"FlashVideoAutoLaunchedLark", true}, {"FlashVideoAutoLaunchedVireo", true},
                        {"FlashVideoAutoLaunchedTern", true}, {"FlashVideoAutoLaunchedFinch", true},
                        {"FlashVideoAutoLaunchedWren", true}, {"ProfileActivationLCDEnable", false}};
    ASSERT_TRUE(platform::PropertyList::writeFile(preferences, values));
    // This second start still clears the flags, so starting once doesn't end the first-run state.
    // What ends it for this test is the welcome mark set to false further down.
    Start();
    EXPECT_EQ(platform::PropertyList::readFile(preferences).value_or(QVariant()).toMap(),
              QVariantMap({{"FlashVideoAutoLaunchedWren", true}, {"ProfileActivationLCDEnable", false}}));

    // Not on a later run.
    m_controller.reset();
    ASSERT_TRUE(platform::PropertyList::writeFile(preferences, values));
    platform::UserDefaults defaults(kAgentId);
    defaults.setValue(QVDDevAgentController::kWelcomePendingKey, false);
    ASSERT_TRUE(defaults.synchronize());
    Start();
    EXPECT_EQ(platform::PropertyList::readFile(preferences).value_or(QVariant()).toMap(), values);
}
