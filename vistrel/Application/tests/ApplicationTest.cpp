// Vistrel's application object in this process: the simulated device
// plug-ins, a stand-in logind on a private bus given as the system bus, the
// test's session bus, and (for the emulator) the real Facsimor and emulator
// plug-in.

#include "Application/QVApplicationManager.h"

#include "ApplicationTesting.h"
#include "FacsimorTestSupport.h"
#include "FakeLogind.h"
#include "FakeNotificationServer.h"
#include "LoggedMessages.h"
#include "MainLoop.h"
#include "PlugInTestSupport.h"

#include "EDMVistrelLayerAPI/VistrelInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "IPCClass/QVServer.h"
#include "Server/QVAppletManager.h"
#include "Server/QVDeviceManager.h"
#include "Server/QVLCDDevice.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/Places.h"
#include "platform/session/SessionEvents.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <functional>

using namespace vistreltest;
using namespace std::chrono_literals;

namespace {

const QString kFacsimorName = QStringLiteral("com.quorvant.Facsimor");

class NoSessions final : public IAppletSessionFactory {
public:
    std::shared_ptr<IAppletRequestDispatcher> HandleNewClientConnection() override { return nullptr; }
};

class Application : public testing::Test {
public:
    void SetUp() override
    {
        // A session bus of this test's own, so that the notifications every
        // Vistrel broadcasts ("AppShouldTerminate" on an interrupt) reach
        // no other test.
        ASSERT_TRUE(UsePrivateSessionBus()) << "dbus-daemon did not start";
        ASSERT_TRUE(systemBus.Started()) << "dbus-daemon did not start";
        ASSERT_TRUE(logind.Serving());
        QDir(platform::Places::preferencesFolder()).removeRecursively();
        qputenv("SUITE_APPLET_DIR", QFile::encodeName(applets.path()));
        plugIns.Add("edmtest_keyboard", "keyboard.so");
        options.pluginFolder = QString::fromStdString(plugIns.Path());
        options.socketPath = runtime.filePath(QStringLiteral("vistrel.socket"));
        options.programFolder = QStringLiteral(SUITE_BIN_DIR);
    }
    void TearDown() override
    {
        if (vistrel)
            vistrel->quitVistrel();
        vistrel.reset();
        keyboard.reset();
        screen.reset();
        qunsetenv("SUITE_APPLET_DIR");
        QDir(platform::Places::preferencesFolder()).removeRecursively();
    }

    // From now on $DISPLAY names an X server of this test's own, for Vistrel
    // and the programs it starts.
    void UsePrivateScreen() { screen = std::make_unique<facsimortest::EmulatorScreen>(); }

    // Starts Vistrel with the options; the logind source is the fixture's.
    bool Launch()
    {
        events = std::make_unique<platform::LogindSessionEvents>(QStringLiteral("Vistrel"),
                                                                 systemBus.Connect(QStringLiteral("Vistrel system")));
        options.sessionEvents = events.get();
        vistrel = std::make_unique<QVApplicationManager>(options);
        QObject::connect(vistrel.get(), &QVApplicationManager::finished, [this](int status) { finished = status; });
        if (!vistrel->launch())
            return false;
        const std::string path = EDMVistrelRegistry().PlugInPath("40");
        if (!path.empty())
            keyboard = std::make_unique<edmtest::PlugInControl>(path);
        return true;
    }

    sessiontest::PrivateBus systemBus;
    sessiontest::FakeLogind logind {systemBus};
    QTemporaryDir runtime;
    QTemporaryDir applets;
    edmtest::PlugInFolder plugIns;
    QVApplicationOptions options;
    std::unique_ptr<platform::LogindSessionEvents> events;
    std::unique_ptr<QVApplicationManager> vistrel;
    std::unique_ptr<edmtest::PlugInControl> keyboard;
    std::unique_ptr<facsimortest::EmulatorScreen> screen;
    int finished = -1;
};

} // namespace

TEST_F(Application, StartsServingAnnouncesItselfAndEndsCleanlyEveryWayOut)
{
    const struct {
        const char* way;
        std::function<void(Application&, OtherProgram&)> ask;
    } ways[] = {
        {"interrupt", [](Application&, OtherProgram&) { ::raise(SIGINT); }},
        {"termination signal", [](Application&, OtherProgram&) { ::raise(SIGTERM); }},
        {"AppShouldTerminate", [](Application&, OtherProgram& other) { other.Post("AppShouldTerminate"); }},
        {"quit command", [](Application& test, OtherProgram&) { test.vistrel->quitVistrel(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        const QString mark = runtime.filePath(QStringLiteral("applet ran"));
        QFile::remove(mark);
        QDir(platform::Places::preferencesFolder()).removeRecursively();
        ASSERT_TRUE(WriteMarkingApplet(applets.path(), QStringLiteral("Marker"), mark));
        OtherProgram other;
        // What an observer finds when the news arrives: the name owned and
        // the socket served at launch, both gone at the end.
        other.Observe({"VistrelDidLaunch", "VistrelWillTerminate"}, [this] {
            return QStringLiteral("%1 %2").arg(HasOwner(QVApplicationManager::kBusName) ? "owned" : "free",
                                               SomeoneListens(options.socketPath) ? "served" : "closed");
        });
        finished = -1;
        ASSERT_TRUE(Launch());
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return other.Seen().size() == 1; }));
        EXPECT_EQ(other.Seen().value(0), "VistrelDidLaunch owned served");
        // First run: every applet of the folder is started.
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return QFile::exists(mark); }));

        way.ask(*this, other);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return finished != -1; }));
        EXPECT_EQ(finished, 0);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return other.Seen().size() == 2; }));
        EXPECT_TRUE(other.Seen().value(1).startsWith("VistrelWillTerminate")) << other.Seen().join(", ").toStdString();
        EXPECT_FALSE(HasOwner(QVApplicationManager::kBusName));
        EXPECT_FALSE(SomeoneListens(options.socketPath));
        EXPECT_EQ(QVAppletManager::GetAppletManager(), nullptr);
        EXPECT_EQ(QVDeviceManager::GetDeviceManager(), nullptr);
        EXPECT_EQ(vistrel->server(), nullptr);
        EDMTestCounters counters = keyboard->Counters();
        EXPECT_GE(counters.deinitialize, 1u);
        // The socket is free for the next server.
        NoSessions factory;
        QVServer next(factory, options.socketPath);
        EXPECT_EQ(next.StartServer(), QVServer::StartResult::Started);
        next.StopServer();
        vistrel.reset();
        keyboard.reset();
        events.reset();
    }
}

// Once, as a debug line of the database's category: a normal start prints
// none of them.
TEST_F(Application, EachAppletStartIsLoggedOnce)
{
    const QString mark = runtime.filePath(QStringLiteral("applet ran"));
    ASSERT_TRUE(WriteMarkingApplet(applets.path(), QStringLiteral("Marker"), mark));
    QLoggingCategory::setFilterRules(QStringLiteral("suite.vistrel.database.debug=true"));
    const testsupport::LoggedMessages logged;
    ASSERT_TRUE(Launch());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return QFile::exists(mark); }));
    QLoggingCategory::setFilterRules(QString());
    const QString applet = QDir(applets.path()).filePath(QStringLiteral("Marker"));
    QStringList starts;
    for (const auto& message : logged.containing(applet))
        if (message.text.contains(QStringLiteral("start"), Qt::CaseInsensitive)) {
            starts << message.text;
            EXPECT_EQ(message.type, QtDebugMsg) << message.text.toStdString();
        }
    EXPECT_EQ(starts.size(), 1) << starts.join(QStringLiteral(" | ")).toStdString();
}

TEST_F(Application, SleepSessionSwitchesAndPowerOffReachTheDevices)
{
    ASSERT_TRUE(Launch());
    ASSERT_TRUE(keyboard);
    const uint32_t id = keyboard->Attach(0x1111, 0x2222);
    keyboard->WaitIdle();
    QVLCDDevice* device = QVDeviceManager::GetDeviceManager()->GetDeviceForId(id);
    ASSERT_NE(device, nullptr);
    device->SetBypassSettleTime(0ms);
    const auto lit = [&] {
        const std::vector<uint8_t> frame = keyboard->LastFrame(id);
        return frame.size() == 6884u && std::any_of(frame.begin() + 4, frame.end(), [](uint8_t p) { return p != 0; });
    };
    ASSERT_TRUE(testsupport::runMainLoopUntil(lit));

    logind.PrepareForSleep(true);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return device->GetBypassDeviceState(); }));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !lit(); })); // the blank frame
    EXPECT_EQ(logind.HeldDelayLocks(), 0);

    logind.PrepareForSleep(false);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !device->GetBypassDeviceState() && lit(); }));

    logind.SetActive(false);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return keyboard->Counters().suspended == 1; }));
    EXPECT_TRUE(device->GetBypassDeviceState());
    logind.SetActive(true);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return keyboard->Counters().suspended == 0; }));
    EXPECT_FALSE(device->GetBypassDeviceState());

    logind.PrepareForShutdown(true);
    EXPECT_TRUE(testsupport::runMainLoopUntil(
        [&] { return QVDeviceManager::GetDeviceManager()->GetTotalDeviceCount() == 0; }));
}

TEST_F(Application, TrayItemFollowsShowSystemMenuAndTheHotKeyShowsTheEmulatorCommands)
{
    // The hot key on an X server of the test's own: no other program can
    // hold it, nor hold keys down or the keyboard grabbed meanwhile.
    UsePrivateScreen();
    ASSERT_TRUE(screen->Usable());
    ASSERT_TRUE(Launch());
    auto& center = platform::LocalNotificationCenter::defaultCenter();
    const auto show = [&](int value) { center.post("ShowSystemMenu", {{"ShowSystemMenu", value}}); };

    show(0);
    EXPECT_EQ(vistrel->statusItem(), nullptr);
    show(1);
    QSystemTrayIcon* item = vistrel->statusItem();
    ASSERT_NE(item, nullptr);
    show(1);
    EXPECT_EQ(vistrel->statusItem(), item);
    EXPECT_EQ(vistrel->statusItemMenu(), vistrel->menuWithOutEmulator());

    const auto titles = [](QMenu* menu) {
        QStringList texts;
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                texts.append(action->text());
        return texts.join(", ");
    };
    EXPECT_EQ(titles(vistrel->menuWithEmulator()), "About Vistrel, Vistrel Preferences…, Open Halvex Zentrik, New "
                                                   "Monochrome Emulator, New Colour Emulator, Quit Vistrel");
    EXPECT_EQ(titles(vistrel->menuWithOutEmulator()),
              "About Vistrel, Vistrel Preferences…, Open Halvex Zentrik, Quit Vistrel");

    // About Vistrel names the suite's version.
    vistrel->menuWithOutEmulator()->actions().first()->trigger();
    auto* about = [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->objectName() == QLatin1String("aboutVistrel"))
                return qobject_cast<QMessageBox*>(window);
        return static_cast<QMessageBox*>(nullptr);
    }();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->text().contains(QStringLiteral("Version " SUITE_VERSION))) << about->text().toStdString();
    about->close();

    ASSERT_TRUE(vistrel->hotKeyRegistered());
    // Without Super the key is not ours.
    ASSERT_TRUE(PressKeys({"Control_L", "Shift_L", "z"}));
    ASSERT_TRUE(PressKeys({"Control_L", "Shift_L", "Super_L", "z"}));
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return vistrel->statusItemMenu() == vistrel->menuWithEmulator(); }));
    // Showing a menu validates it: back to the one without.
    emit vistrel->menuWithEmulator()->aboutToShow();
    EXPECT_EQ(vistrel->statusItemMenu(), vistrel->menuWithOutEmulator());

    show(0);
    EXPECT_EQ(vistrel->statusItem(), nullptr);
}

TEST_F(Application, DeviceNoticesReachTheDesktopsNotificationServer)
{
    testsupport::FakeNotificationServer server;
    ASSERT_TRUE(Launch());
    struct Row {
        int type;
        const char* summary;
    };
    const Row rows[] = {{1, "Pad - Arrived"}, {0, "Pad - Removed"}, {2, "Pad - Removed"}};
    size_t posted = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        platform::LocalNotificationCenter::defaultCenter().post(
            QStringLiteral("DeviceAlertNotification"),
            {{QStringLiteral("DeviceAlertType"), row.type}, {QStringLiteral("FamilyName"), QStringLiteral("Pad")}});
        ++posted;
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return server.notices().size() == posted; }));
        const testsupport::FakeNotificationServer::Notice notice = server.notices().back();
        EXPECT_EQ(notice.summary, row.summary);
        EXPECT_EQ(notice.timeoutMs, 5000);
        EXPECT_TRUE(notice.icon.endsWith(QLatin1String("/Vistrel/Orvella.png"))) << notice.icon.toStdString();
        EXPECT_TRUE(QFile::exists(notice.icon));
        // Each notice takes the place of the one before.
        EXPECT_EQ(notice.replacesId, posted == 1 ? 0u : server.notices().front().id);
    }
}

TEST_F(Application, LoginItemIsOnlyOurOwnAutostartEntry)
{
    // An installed Vistrel: its folder lies in no build tree.
    QTemporaryDir install;
    ASSERT_TRUE(install.isValid());
    options.programFolder = install.path() + "/bin";
    QVApplicationManager manager(options);
    const QString folder = platform::Places::preferencesFolder() + "/autostart";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QFile other(folder + "/Vistrel.desktop");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("[Desktop Entry]\nExec=/elsewhere/Vistrel\n");
    other.close();

    EXPECT_TRUE(manager.addAppToLoginItems(true));
    EXPECT_TRUE(manager.addAppToLoginItems(true));
    QStringList entries = QDir(folder).entryList(QDir::Files);
    entries.sort();
    EXPECT_EQ(entries, (QStringList {"Vistrel.desktop", "com.quorvant.Vistrel.desktop"}));
    QFile ours(folder + "/com.quorvant.Vistrel.desktop");
    ASSERT_TRUE(ours.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ours.readAll().contains(("\nExec=" + options.programFolder + "/Vistrel\n").toUtf8()));

    EXPECT_TRUE(manager.addAppToLoginItems(false));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList {"Vistrel.desktop"});

    // The build tree's Vistrel (what scripts/run.sh starts) writes none.
    options.programFolder = SUITE_BIN_DIR;
    QVApplicationManager built(options);
    EXPECT_FALSE(built.addAppToLoginItems(true));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList {"Vistrel.desktop"});
    QDir(folder).removeRecursively();
}

namespace {

// The test's plug-in folder holds the emulator plug-in alone.
class Emulator : public Application {
protected:
    void SetUp() override
    {
        Application::SetUp();
        ASSERT_TRUE(QFile::copy(QStringLiteral(MIMIC_PLUGIN), emulatorPlugIns.filePath("EDMMimicClient.so")));
        options.pluginFolder = emulatorPlugIns.path();
    }
    static bool HasDevice(uint32_t id)
    {
        QVDeviceManager* devices = QVDeviceManager::GetDeviceManager();
        return devices && devices->GetDeviceForId(id);
    }

    QTemporaryDir emulatorPlugIns;
};

} // namespace

TEST_F(Emulator, IsStartedAndAskedForTheWindowAfterItsLaunchNoticeAndClosedAtTheEnd)
{
    ASSERT_TRUE(Launch());
    EXPECT_FALSE(vistrel->emulatorLaunched());
    OtherProgram other;
    other.Observe({"EmulatorLaunchNotification"});

    vistrel->createBWEmulator();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return HasDevice(5001); }, 60'000));
    EXPECT_EQ(other.Seen(), QStringList {"EmulatorLaunchNotification"});
    EXPECT_TRUE(vistrel->emulatorLaunched());
    // Running: asked at once.
    vistrel->createColorEmulator();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return HasDevice(5051); }, 60'000));
    EXPECT_EQ(other.Seen().size(), 1);

    // Facsimor dies: Vistrel notices, and the next command starts a new one.
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(kFacsimorName);
    ASSERT_TRUE(pid.isValid());
    ::kill(static_cast<pid_t>(pid.value()), SIGKILL);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !vistrel->emulatorLaunched(); }, 60'000));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !HasDevice(5001) && !HasDevice(5051); }, 60'000));
    vistrel->createBWEmulator();
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return HasDevice(5001); }, 60'000));
    EXPECT_EQ(other.Seen().size(), 2);

    // Quitting closes its windows; without Vistrel's name it ends.
    vistrel->quitVistrel();
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !HasOwner(kFacsimorName); }, 60'000));
}

// With emulation and a Facsimor from before, both windows are asked for as
// Vistrel starts, before its emulator plug-in has subscribed; they still
// become devices.
TEST_F(Emulator, EmulationWithARunningFacsimorGetsBothWindows)
{
    facsimortest::FacsimorProcess facsimor;
    ASSERT_TRUE(facsimor.Start());
    options.emulate = true;
    ASSERT_TRUE(Launch());
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return HasDevice(5001) && HasDevice(5051); }, 60'000));

    vistrel->quitVistrel();
    EXPECT_EQ(facsimor.WaitForExit(), 0);
}

TEST_F(Emulator, ARunningFacsimorIsAskedToCloseItsWindowsNotEndedAndAskedAtOnceForNewOnes)
{
    // Facsimor's windows on an X server of the test's own, where no other
    // window has their title.
    UsePrivateScreen();
    ASSERT_TRUE(screen->Usable());
    facsimortest::FacsimorProcess facsimor;
    ASSERT_TRUE(facsimor.Start());
    // Only the owner of Vistrel's name opens windows: this program's
    // connection, which the Vistrel launched below keeps as its own.
    ASSERT_TRUE(QDBusConnection::sessionBus().registerService(QVApplicationManager::kBusName));
    facsimortest::EmulatorService()->CreateBlackEmulator();
    // Without a client its window has no id, and its title no number.
    const QString title = facsimor::MonochromeLayout().displayName;
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return ShowsWindowTitled(title); }));

    BusMonitor monitor("type='method_call',interface='com.quorvant.Facsimor.EmulatorConnection'");
    ASSERT_TRUE(monitor.Ready());
    ASSERT_TRUE(Launch());
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return monitor.Calls("CloseAllEmulators") == 1; }));
    EXPECT_EQ(facsimor.Process().state(), QProcess::Running);
    EXPECT_TRUE(vistrel->emulatorLaunched());
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !ShowsWindowTitled(title); }));
    // Once the emulator plug-in has subscribed, the commands ask at once.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return monitor.Calls("subscribeClient") == 1; }));
    vistrel->createBWEmulator();
    vistrel->createColorEmulator();
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return HasDevice(5001) && HasDevice(5051); }, 60'000));

    vistrel->quitVistrel();
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return monitor.Calls("CloseAllEmulators") == 2; }));
    EXPECT_EQ(facsimor.WaitForExit(), 0);
}
