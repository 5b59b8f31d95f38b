// The profiler's LCD pages as a user meets them: the real Vistrel with
// emulated LCDs in Facsimor's windows on the test's X server and private
// session bus, Clockglance started by Vistrel, and bin/HalvexZentrik on a
// simulated keyboard. The test program's own window comes to the front
// (the window manager's _NET_ACTIVE_WINDOW) and so activates the profile
// whose target it is.
#include "ActiveWindowSetter.h"
#include "ApplicationTesting.h"
#include "FacsimorTestSupport.h"
#include "MainLoop.h"
#include "PlugInTestSupport.h"

#include "EDM/ProductIds.h"
#include "Model/Interface/ModelResults.h"
#include "ProfileMgr/CAssignmentFactory.h"
#include "ProfileMgr/CEventFactory.h"
#include "ProfileMgr/CMacroFactory.h"
#include "ProfileMgr/CProfileFactory.h"
#include "ProfileStore/CQVDProfileStoreMgr.h"
#include "Utilities/ProfilerIdentity.h"
#include "platform/Places.h"
#include "platform/UserDefaults.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLocalSocket>
#include <QProcess>

#include <optional>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

const char kArenaGuid[] = "A7E4A000-0000-4000-8000-0000000000A7";
const char kBravoGuid[] = "B7A70000-0000-4000-8000-0000000000B7";

// Keeps a picture the test did not expect, for a person to look at (the
// test's own folders go with it).
std::string shown(const QImage& picture, const char* what)
{
    const QString path = QDir::tempPath() + QStringLiteral("/zentrik-lcd-unexpected-%1.png").arg(what);
    picture.save(path);
    return path.toStdString();
}

QImage golden(const char* name)
{
    return QImage(testsupport::sourceFolder() + QStringLiteral("/profiler/LCDUI/tests/golden/") + QLatin1String(name))
        .convertToFormat(QImage::Format_RGB32);
}

// The profiles "Arena Deathmatch" (for this test program) and "Bravo Squad",
// saved where the profiler started in `home` finds its profiles, and the
// setting that lists the keys of a quick macro on the LCD.
bool prepareProfiler(const vistreltest::EmulatedSuiteHome& home)
{
    const QByteArray previousData = qgetenv("XDG_DATA_HOME");
    const QByteArray previousConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_DATA_HOME", home.Folder(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.Folder(QStringLiteral("config")).toUtf8());
    bool saved = false;
    {
        platform::UserDefaults settings(QString::fromLatin1(kProfilerBundleIdentifier));
        settings.setValue(QStringLiteral("QuickMacroLCDEventsEnable"), true);
        saved = settings.synchronize();
        CAssignmentFactory assignments;
        CEventFactory events;
        CMacroFactory macros;
        CProfileFactory profiles;
        CQVDProfileStoreMgr store;
        store.Initialize();
        struct Stored {
            const char* guid;
            const char* name;
            QString target;
        };
        for (const Stored& stored : {Stored{kArenaGuid, "Arena Deathmatch", QCoreApplication::applicationFilePath()},
                                     Stored{kBravoGuid, "Bravo Squad", QString()}}) {
            profiles.BeginConstruction();
            profiles.SetSID(QString::fromLatin1(stored.guid));
            profiles.SetName(QString::fromLatin1(stored.name));
            if (!stored.target.isEmpty()) {
                // This program's profile: every P-key runs its script, and P1
                // writes to the LCD.
                profiles.SetTarget(stored.target);
                profiles.SetScript("function OnEvent(event, arg)\n"
                                   "  if event == \"P_PRESSED\" and arg == 1 then OutputLCDMessage(\"Hello\", 2000) end\n"
                                   "end\n");
            }
            IQVD_Profile* profile = profiles.GetProduct();
            if (!stored.target.isEmpty())
                profile->AssignAllScript(QVDAF_KEYBOARD);
            saved = saved && store.SaveProfile(profile) == QVD_OK;
            profiles.Destroy(profile);
        }
    }
    qputenv("XDG_DATA_HOME", previousData);
    qputenv("XDG_CONFIG_HOME", previousConfig);
    return saved;
}

class Keyboard
{
public:
    explicit Keyboard(const QString& socketBase) : m_path(socketBase + QStringLiteral(".40")) {}
    QString Send(const QString& command)
    {
        if (m_socket.state() != QLocalSocket::ConnectedState
            && !testsupport::runMainLoopUntil([&] {
                   m_socket.connectToServer(m_path);
                   return m_socket.waitForConnected(100);
               }, 60'000))
            return QString();
        m_socket.write((command + "\n").toUtf8());
        m_socket.flush();
        if (!testsupport::runMainLoopUntil([&] { return m_socket.canReadLine() || m_socket.waitForReadyRead(50); },
                                           30'000))
            return QString();
        return QString::fromUtf8(m_socket.readLine()).trimmed();
    }

private:
    QString m_path;
    QLocalSocket m_socket;
};

class ProfilerLCDEndToEnd : public testing::Test
{
protected:
    void SetUp() override
    {
        screen = std::make_unique<facsimortest::EmulatorScreen>();
        if (!screen->Usable())
            GTEST_SKIP() << "needs Xvfb";
        ASSERT_TRUE(vistreltest::UsePrivateSessionBus()) << "dbus-daemon did not start";
        // Vistrel starts its applets detached: this process adopts them.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        home = std::make_unique<vistreltest::EmulatedSuiteHome>(QStringLiteral(MIMIC_PLUGIN));
        ASSERT_TRUE(home->Ready());
        ASSERT_TRUE(prepareProfiler(*home));
    }
    void TearDown() override
    {
        for (QProcess* program : {&profiler, &vistrel}) {
            if (program->state() == QProcess::NotRunning)
                continue;
            program->terminate();
            EXPECT_TRUE(
                testsupport::runMainLoopUntil([&] { return program->state() == QProcess::NotRunning; }, 60'000));
            EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(program->exitCode(), 0);
        }
    }

    // Vistrel with Facsimor's two windows up.
    void StartVistrel()
    {
        vistrel.setProcessEnvironment(home->environment);
        vistrel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vistrel.start(QStringLiteral(SUITE_BIN_DIR "/Vistrel"), {QStringLiteral("--emulate")});
        ASSERT_TRUE(vistrel.waitForStarted());
        ASSERT_TRUE(testsupport::runMainLoopUntil(
            [&] {
                monoWindow = screen->WindowFor(monochrome, 5001);
                colourWindow = screen->WindowFor(colour, 5051);
                return monoWindow && colourWindow;
            },
            60'000));
        monoLcd = monochrome.lcd.translated(monoWindow->topLeft());
        colourLcd = colour.lcd.translated(colourWindow->topLeft());
    }

    // The profiler, with a plug-in folder of its own holding the simulated
    // keyboard, which the test attaches over `controlBase`.
    void StartProfiler()
    {
        controlBase = home->Folder(QStringLiteral("runtime")) + QStringLiteral("/plug-in-control");
        QProcessEnvironment environment = home->environment;
        environment.insert("SUITE_PLUGIN_DIR", QString::fromStdString(plugIns.Path()));
        environment.insert("EDM_TEST_CONTROL_SOCKET", controlBase);
        profiler.setProcessEnvironment(environment);
        profiler.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Started as at login, without its window: the test reads Facsimor's
        // windows off the screen, which the profiler's window would cover.
        profiler.start(QStringLiteral(SUITE_BIN_DIR "/HalvexZentrik"), {QStringLiteral("--login-item")});
        ASSERT_TRUE(profiler.waitForStarted());
    }

    QImage grab(const QRect& area) { return screen->Grab(area).convertToFormat(QImage::Format_RGB32); }

    // This program's window becomes the active one until both LCDs show the
    // activation page of its profile; then that page goes. Each time another
    // program's window comes first, and this program's only once the
    // profiler has seen the other in front: two changes before it looks are
    // no change to it. A page that never shows (the profiler's LCD link was
    // not up yet) has its next turn after the page's time on the LCD.
    void BringThisProgramToTheFront()
    {
        ActiveWindowSetter windowManager;
        ASSERT_TRUE(windowManager.ok());
        const QImage monoActivation = golden("activation-mono.png");
        const QImage colourActivation = golden("activation-colour.png");
        QElapsedTimer sinceActivated;
        bool followed = true;
        ASSERT_TRUE(testsupport::runMainLoopUntil(
            [&] {
                if (!sinceActivated.isValid() || sinceActivated.hasExpired(8000)) {
                    const xcb_window_t other = windowManager.activateProcess(1);
                    followed = testsupport::runMainLoopUntil([&] { return windowManager.isFollowed(other); }, 30'000);
                    if (!followed)
                        return true;
                    windowManager.activateProcess(static_cast<std::uint32_t>(::getpid()));
                    sinceActivated.start();
                }
                return grab(monoLcd) == monoActivation && grab(colourLcd) == colourActivation;
            },
            90'000))
            << shown(grab(monoLcd), "activation-mono") << " " << shown(grab(colourLcd), "activation-colour");
        ASSERT_TRUE(followed) << "the profiler does not follow the program in front";
        ASSERT_TRUE(testsupport::runMainLoopUntil(
            [&] { return grab(monoLcd) != monoActivation && grab(colourLcd) != colourActivation; }, 30'000));
    }

    std::unique_ptr<facsimortest::EmulatorScreen> screen;
    std::unique_ptr<vistreltest::EmulatedSuiteHome> home;
    const facsimor::EmulatorLayout& monochrome = facsimor::MonochromeLayout();
    const facsimor::EmulatorLayout& colour = facsimor::ColorLayout();
    std::optional<QRect> monoWindow, colourWindow;
    QRect monoLcd, colourLcd;
    edmtest::PlugInFolder plugIns{{"edmtest_keyboard", "keyboard.so"}};
    QString controlBase;
    QProcess vistrel;
    QProcess profiler;
};

} // namespace

TEST_F(ProfilerLCDEndToEnd, ActivationAndQuickMacroPagesInFacsimor)
{
    const QString clockglance = QStringLiteral(SUITE_APPLET_BUILD_DIR "/Clockglance");
    ASSERT_TRUE(QFile::link(clockglance, QDir(home->Applets()).filePath("Clockglance")));
    ASSERT_NO_FATAL_FAILURE(StartVistrel());
    // Clockglance's face is up.
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return vistreltest::RunningProgram(clockglance, ::getpid()) != 0; }, 60'000));
    ASSERT_NO_FATAL_FAILURE(StartProfiler());

    // This program comes to the front: both LCDs show the activation page,
    // then the clock is back.
    ASSERT_NO_FATAL_FAILURE(BringThisProgramToTheFront());

    // The keyboard arrives once the profiler is up (its device manager
    // takes a device only after it has started).
    Keyboard keyboard(controlBase);
    const QString device = keyboard.Send(QStringLiteral("attach %1 %2").arg(kVendorID).arg(kProductIDHeron));
    ASSERT_NE(device.toUInt(), 0u) << device.toStdString();
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return keyboard.Send(QStringLiteral("state %1").arg(device)).endsWith("registered 1"); }, 30'000));

    // MR arms a quick macro; P1, a typed key and MR record it: "done" for
    // 3 s. A machine busy enough to let a whole 3 s pass between two looks
    // at the screen makes the test record again, a few times at most.
    const QImage armed = golden("quickmacro-0-mono.png");
    const QImage done = golden("quickmacro-2-mono.png");
    const QRect keyLines(monoLcd.topLeft(), QSize(110, monoLcd.height()));
    const auto recordOnce = [&] {
        EXPECT_EQ(keyboard.Send(QStringLiteral("button %1 3 3 1").arg(device)), "0");
        EXPECT_EQ(keyboard.Send(QStringLiteral("button %1 3 3 0").arg(device)), "0");
        if (!testsupport::runMainLoopUntil([&] { return grab(monoLcd) == armed; }, 30'000))
            return false;
        EXPECT_EQ(keyboard.Send(QStringLiteral("button %1 2 0 1").arg(device)), "0");
        EXPECT_EQ(keyboard.Send(QStringLiteral("button %1 2 0 0").arg(device)), "0");
        if (!testsupport::runMainLoopUntil([&] { return grab(monoLcd) != armed; }, 30'000))
            return false;
        // A typed key is listed once the recorder has it (left of the MR
        // lamp, which blinks meanwhile).
        const QImage recording = grab(keyLines);
        QElapsedTimer sinceTyped;
        if (!testsupport::runMainLoopUntil(
                [&] {
                    if (!sinceTyped.isValid() || sinceTyped.hasExpired(2000)) {
                        vistreltest::PressKeys({QStringLiteral("b")});
                        sinceTyped.start();
                    }
                    return grab(keyLines) != recording;
                },
                30'000))
            return false;
        EXPECT_EQ(keyboard.Send(QStringLiteral("button %1 3 3 1").arg(device)), "0");
        EXPECT_EQ(keyboard.Send(QStringLiteral("button %1 3 3 0").arg(device)), "0");
        return testsupport::runMainLoopUntil([&] { return grab(monoLcd) == done; }, 10'000);
    };
    bool recorded = false;
    for (int attempt = 0; attempt < 4 && !recorded; ++attempt)
        recorded = recordOnce();
    ASSERT_TRUE(recorded) << "the monochrome LCD shows " << shown(grab(monoLcd), "done");
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return grab(monoLcd) != done; }, 30'000));
}

TEST_F(ProfilerLCDEndToEnd, TheSelectorLocksTheSecondProfile)
{
    // No applet but the profiler's: Vistrel shows its profile selector.
    ASSERT_NO_FATAL_FAILURE(StartVistrel());
    ASSERT_NO_FATAL_FAILURE(StartProfiler());
    // Vistrel shows the selector: the stored profiles in the order of their
    // files.
    const QImage list = golden("selector-e2e-mono.png");
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return grab(monoLcd) == list; }, 60'000))
        << "the monochrome LCD shows " << shown(grab(monoLcd), "selector");

    // Down (tag 2), then lock (tag 3, acting on release): the second row
    // shows the lock mark.
    for (int tag : {2, 3}) {
        const QPoint button = facsimortest::ButtonCentre(monochrome, *monoWindow, tag);
        ASSERT_FALSE(button.isNull());
        const QImage before = grab(monoLcd);
        screen->Press(button);
        screen->Release(button);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return grab(monoLcd) != before; }, 30'000));
    }
    const QImage locked = golden("selector-e2e-locked-mono.png");
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return grab(monoLcd) == locked; }, 30'000))
        << "the monochrome LCD shows " << shown(grab(monoLcd), "locked");

    // The profiler's settings file says so.
    const QString file = home->Folder(QStringLiteral("config")) + QStringLiteral("/") +
                         QString::fromLatin1(kProfilerBundleIdentifier) + QStringLiteral(".plist");
    QString settings;
    EXPECT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            QProcess python;
            python.start(QStringLiteral("python3"),
                         {QStringLiteral("-c"),
                          QStringLiteral("import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                                         "print(d.get('PersistentProfileEnable'), d.get('PersistentProfile'))"),
                          file});
            python.waitForFinished(30'000);
            settings = QString::fromUtf8(python.readAllStandardOutput()).trimmed();
            return settings == QStringLiteral("True ") + QLatin1String(kBravoGuid);
        },
        30'000))
        << settings.toStdString();
}

TEST_F(ProfilerLCDEndToEnd, PressingP1ShowsTheScriptsTextOnBothLCDs)
{
    ASSERT_NO_FATAL_FAILURE(StartVistrel());
    ASSERT_NO_FATAL_FAILURE(StartProfiler());
    // This program's profile, whose script P1 runs, becomes the active one.
    ASSERT_NO_FATAL_FAILURE(BringThisProgramToTheFront());

    Keyboard keyboard(controlBase);
    const QString device = keyboard.Send(QStringLiteral("attach %1 %2").arg(kVendorID).arg(kProductIDHeron));
    ASSERT_NE(device.toUInt(), 0u) << device.toStdString();
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return keyboard.Send(QStringLiteral("state %1").arg(device)).endsWith("registered 1"); }, 30'000));
    // The text shows for 2 s; P1 is pressed again while a busy machine lets
    // that pass between two looks at the screen.
    const QImage monoHello = golden("script-hello-mono.png");
    const QImage colourHello = golden("script-hello-colour.png");
    QElapsedTimer sincePressed;
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            if (!sincePressed.isValid() || sincePressed.hasExpired(5000)) {
                EXPECT_EQ(keyboard.Send(QStringLiteral("button %1 2 0 1").arg(device)), "0");
                EXPECT_EQ(keyboard.Send(QStringLiteral("button %1 2 0 0").arg(device)), "0");
                sincePressed.start();
            }
            return grab(monoLcd) == monoHello && grab(colourLcd) == colourHello;
        },
        60'000))
        << "the monochrome LCD shows " << shown(grab(monoLcd), "hello-mono") << ", the colour one "
        << shown(grab(colourLcd), "hello-colour");
    // Two seconds later it is gone again.
    EXPECT_TRUE(testsupport::runMainLoopUntil(
        [&] { return grab(monoLcd) != monoHello && grab(colourLcd) != colourHello; }, 30'000));
}
