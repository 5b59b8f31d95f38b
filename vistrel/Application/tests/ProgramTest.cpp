// The Vistrel program as the session starts it: its own process, a session
// bus of the test's own, no display and no system bus, simulated device
// plug-ins and an applet folder in the test's temporary home.

#include "ApplicationTesting.h"
#include "FacsimorTestSupport.h"
#include "AppletProtocol/AppletProtocol.h"
#include "TestApplet.h"
#include "MainLoop.h"
#include "PlugInTestSupport.h"
#include "PrivateXServer.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QImage>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>
#include <functional>
#include <optional>
#include <tuple>

using namespace vistreltest;

namespace {

const QString kBusName = QStringLiteral("com.quorvant.Vistrel");

// A Vistrel the test started is ended however the test ends, a failed
// assertion's early return among the ways: asked with SIGTERM, and killed
// when it has not ended within 10 s. No Vistrel (and so no Facsimor it
// started) outlives the test that started it.
struct EndsVistrel {
    // Runs when a RunningVistrel goes out of scope. The waits come before the delete because
    // QProcess's destructor kills a process that is still running, which would cut an orderly end
    // short. A Vistrel that has already ended is only deleted.
    void operator()(QProcess* vistrel) const
    {
        if (vistrel->state() != QProcess::NotRunning) {
            vistrel->terminate();
            if (!vistrel->waitForFinished(10'000)) {
                vistrel->kill();
                vistrel->waitForFinished();
            }
        }
        delete vistrel;
    }
};
using RunningVistrel = std::unique_ptr<QProcess, EndsVistrel>;

// Gives each test fresh folders and an environment that points Vistrel at them. Start() uses the
// environment as it stands at the call, so a test that needs a display or other plug-ins changes
// it first. A RunningVistrel held in a test's body is destroyed before these members, so the
// folders outlast the process using them.
class Program : public testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the environment is copied below: an earlier copy would miss what this call
        // sets for the programs started from here.
        ASSERT_TRUE(UsePrivateSessionBus()) << "dbus-daemon did not start";
        plugIns.Add("edmtest_keyboard", "keyboard.so");
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("SUITE_PLUGIN_DIR", QString::fromStdString(plugIns.Path()));
        environment.insert("SUITE_APPLET_DIR", applets.path());
        // Nothing listens at this path, so a program that looks for the system bus fails to
        // connect instead of reaching the machine's own.
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home.filePath("no system bus"));
        // Without these the programs would inherit the display of whoever runs the tests. The
        // tests with an X server put DISPLAY and QT_QPA_PLATFORM back themselves.
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        ASSERT_TRUE(QDir().mkpath(home.filePath("runtime")));
        // The XDG rules want the runtime folder to be accessible to its user alone, which is mode
        // 0700.
        QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Must agree with the path Vistrel serves at; for user id 1000 the file name is
        // com.quorvant.vistrel.1000.
        socketPath = home.filePath("runtime") + QStringLiteral("/com.quorvant.vistrel.%1").arg(::getuid());
    }

    // Returns when the process runs, which is before it serves anything: callers still wait for
    // VistrelDidLaunch, the socket or the windows. A failed start is only recorded here, because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    RunningVistrel Start(const QStringList& arguments = {})
    {
        RunningVistrel vistrel(new QProcess);
        vistrel->setProcessEnvironment(environment);
        vistrel->start(QStringLiteral(SUITE_BIN_DIR "/Vistrel"), arguments);
        EXPECT_TRUE(vistrel->waitForStarted());
        return vistrel;
    }
    // Gives the exit code, or nothing when the process still runs after 60 s or was ended by a
    // signal, so a crash is never mistaken for a status. The main loop runs during the wait, so
    // notifications keep arriving meanwhile.
    static std::optional<int> WaitForExit(QProcess& vistrel)
    {
        // The exit status means something only once the process has ended, hence the order of the
        // two conditions.
        if (!testsupport::runMainLoopUntil([&] { return vistrel.state() == QProcess::NotRunning; }, 60'000)
            || vistrel.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return vistrel.exitCode();
    }
    // Describes Vistrel as seen from outside, "owned served" while it is up and "free closed" once
    // it is gone. OtherProgram adds this text to a notification's name on arrival, so
    // "VistrelDidLaunch owned served" records the state at that very moment.
    QString Check() const
    {
        return QStringLiteral("%1 %2").arg(HasOwner(kBusName) ? "owned" : "free",
                                           SomeoneListens(socketPath) ? "served" : "closed");
    }

    QTemporaryDir home;
    QTemporaryDir applets;
    edmtest::PlugInFolder plugIns;
    QProcessEnvironment environment;
    QString socketPath;
};

} // namespace

TEST_F(Program, RunsAloneAnnouncesItselfStartsTheAppletsAndEndsWithStatusZero)
{
    const struct {
        const char* way;
        std::function<void(QProcess&, OtherProgram&)> ask;
    } ways[] = {
        {"termination signal", [](QProcess& vistrel, OtherProgram&) { vistrel.terminate(); }},
        {"interrupt", [](QProcess& vistrel, OtherProgram&) { ::kill(static_cast<pid_t>(vistrel.processId()), SIGINT); }},
        {"AppShouldTerminate", [](QProcess&, OtherProgram& other) { other.Post("AppShouldTerminate"); }},
    };
    // The check for a second Vistrel is made in the first round only, as it does not depend on how
    // the first Vistrel is ended later.
    bool secondTried = false;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        const QString mark = home.filePath(QStringLiteral("applet ran"));
        // The mark and the config folder of the round before are removed; an old mark would make
        // the applet seem started when it was not.
        QFile::remove(mark);
        QDir(home.filePath("config")).removeRecursively();
        ASSERT_TRUE(WriteMarkingApplet(applets.path(), QStringLiteral("Marker"), mark));
        // Observing starts before Vistrel does, otherwise the launch notification could pass
        // unseen.
        OtherProgram other;
        other.Observe({"VistrelDidLaunch", "VistrelWillTerminate"}, [this] { return Check(); });

        const RunningVistrel vistrel = Start();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !other.Seen().isEmpty(); }, 60'000))
            << vistrel->readAllStandardError().toStdString();
        // Name and socket must both be in place when the launch is announced, so that a program
        // reacting to it can connect at once.
        EXPECT_EQ(other.Seen().value(0), "VistrelDidLaunch owned served");
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return QFile::exists(mark); }));

        if (!secondTried) {
            secondTried = true;
            // The second Vistrel shares the bus, the socket path and the folders with the first.
            // It must give up with an error status and leave the first one running, with its name
            // and socket untouched.
            const RunningVistrel second = Start();
            const std::optional<int> status = WaitForExit(*second);
            ASSERT_TRUE(status.has_value());
            EXPECT_NE(*status, 0);
            EXPECT_TRUE(second->readAllStandardError().contains("already running"));
            EXPECT_EQ(vistrel->state(), QProcess::Running);
            EXPECT_EQ(Check(), "owned served");
        }

        way.ask(*vistrel, other);
        EXPECT_EQ(WaitForExit(*vistrel), 0) << vistrel->readAllStandardError().toStdString();
        // The process can be gone before its last notification is delivered here, so the second
        // entry is waited for.
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return other.Seen().size() == 2; }));
        // Only the name is compared, since the state of bus name and socket at this moment is left
        // open. Had the second Vistrel announced a launch, that would stand at this index instead.
        EXPECT_TRUE(other.Seen().value(1).startsWith("VistrelWillTerminate"));
        EXPECT_EQ(Check(), "free closed");
        EXPECT_FALSE(QFile::exists(socketPath)) << "the socket file goes with the program";
    }
}

// A database that is no file at all (a FIFO, a folder, a device) is refused
// at once with a log line and set aside: Vistrel starts, serves and ends as
// usual, and leaves a database file of its own.
TEST_F(Program, StartsAndEndsBesideADatabaseThatIsNotARegularFile)
{
    const QString folder = home.filePath("config");
    const QString database = folder + "/QVLCDDB.plist";
    const struct {
        const char* kind;
        // Each kind would trouble a plain open and read in its own way: a FIFO without a writer
        // blocks, a folder cannot be read as a file, and /dev/zero never comes to an end.
        std::function<bool()> make;
    } kinds[] = {
        {"FIFO", [&] { return ::mkfifo(QFile::encodeName(database).constData(), 0600) == 0; }},
        {"folder", [&] { return QDir().mkpath(database); }},
        {"device", [&] { return QFile::link("/dev/zero", database); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.kind);
        // Clears away the previous kind's entry and whatever Vistrel stored, so that only the new
        // entry stands at the database's path.
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(kind.make());
        OtherProgram other;
        other.Observe({"VistrelDidLaunch", "VistrelWillTerminate"}, [this] { return Check(); });

        const RunningVistrel vistrel = Start();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !other.Seen().isEmpty(); }, 60'000))
            << vistrel->readAllStandardError().toStdString();
        EXPECT_EQ(other.Seen().value(0), "VistrelDidLaunch owned served");
        vistrel->terminate();
        EXPECT_EQ(WaitForExit(*vistrel), 0);
        // Read after the exit, when the error output is complete.
        const QByteArray log = vistrel->readAllStandardError();
        EXPECT_TRUE(log.contains("QVLCDDB.plist is not a regular file")) << log.toStdString();
        // QFileInfo::isFile follows symbolic links, so the link is ruled out separately: the
        // database must be a regular file at the path itself.
        EXPECT_TRUE(QFileInfo(database).isFile() && !QFileInfo(database).isSymLink());
    }
}

TEST_F(Program, ReplacesTheSocketFileACrashLeftBehind)
{
    const RunningVistrel crashing = Start();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return SomeoneListens(socketPath); }, 60'000))
        << crashing->readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(crashing->processId()), SIGKILL);
    // SIGKILL cannot be caught, so this Vistrel had no chance to clean up, and WaitForExit gives
    // nothing for an end by signal. The next check makes sure that the socket file really stayed
    // behind, without which the rest would prove nothing.
    EXPECT_EQ(WaitForExit(*crashing), std::nullopt) << "killed";
    ASSERT_TRUE(QFile::exists(socketPath));

    const RunningVistrel vistrel = Start();
    // The old file exists from the start, so its presence says nothing; only an accepted
    // connection shows that the new Vistrel serves there.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return SomeoneListens(socketPath); }, 60'000))
        << vistrel->readAllStandardError().toStdString();
    vistrel->terminate();
    EXPECT_EQ(WaitForExit(*vistrel), 0) << vistrel->readAllStandardError().toStdString();
    EXPECT_FALSE(QFile::exists(socketPath));
}

namespace {

// The picture each LCD gets: monochrome white on the left half, black on
// the right; colour red above, blue below.
std::vector<uint8_t> SmokeFrame(bool isColor)
{
    // Four bytes stand before the pixels: 4 + 320 * 240 * 4 = 307204 for colour and 4 + 160 * 43 =
    // 6884 for monochrome. Bytes not set below stay 0.
    std::vector<uint8_t> record(isColor ? 307204 : 6884);
    record[0] = isColor ? AppletProtocol::kColourFormat : AppletProtocol::kMonochromeFormat;
    uint8_t* pixels = record.data() + 4;
    const int width = isColor ? 320 : 160;
    const int height = isColor ? 240 : 43;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (!isColor) {
                // One byte for each pixel: columns 0 to 79 get 255, columns 80 to 159 get 0.
                pixels[y * width + x] = x < width / 2 ? 255 : 0;
                continue;
            }
            // Four bytes for each pixel, red first and blue third. Rows 0 to 119 become 255, 0, 0,
            // 255 and rows 120 to 239 become 0, 0, 255, 255.
            uint8_t* pixel = pixels + (y * width + x) * 4;
            pixel[0] = y < height / 2 ? 255 : 0;
            pixel[2] = y < height / 2 ? 0 : 255;
            pixel[3] = 255;
        }
    return record;
}

// The picture of SmokeFrame as the screen should show it. It is built from colours and not from
// the record's bytes, so comparing it with a grab also covers the conversion on the way. A change
// to one of the two functions needs the same change in the other.
QImage SmokeImage(bool isColor)
{
    const int width = isColor ? 320 : 160;
    const int height = isColor ? 240 : 43;
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, isColor ? (y < height / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255))
                                         : (x < width / 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0)));
    return image;
}

} // namespace

// The whole suite without hardware: Vistrel with emulation starts Facsimor,
// an applet draws on both emulated LCDs, the windows show it on the X
// server, and a click on the monochrome window's first button reaches the
// applet.
TEST_F(Program, SmokeTestAnAppletOnBothEmulatedLCDs)
{
    facsimortest::EmulatorScreen screen;
    if (!screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    QTemporaryDir emulatorPlugIns;
    ASSERT_TRUE(QFile::copy(QStringLiteral(MIMIC_PLUGIN), emulatorPlugIns.filePath("EDMMimicClient.so")));
    // Replaces the fixture's simulated keyboard with the emulator plug-in. All three entries must
    // be set before Start(), which hands the environment over.
    environment.insert("SUITE_PLUGIN_DIR", emulatorPlugIns.path());
    environment.insert("DISPLAY", QString::fromLocal8Bit(screen.DisplayName()));
    environment.insert("QT_QPA_PLATFORM", "xcb");

    const RunningVistrel vistrel = Start({QStringLiteral("--emulate")});
    const facsimor::EmulatorLayout& monochrome = facsimor::MonochromeLayout();
    const facsimor::EmulatorLayout& colour = facsimor::ColorLayout();
    std::optional<QRect> monoWindow, colourWindow;
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            monoWindow = screen.WindowFor(monochrome, 5001);
            colourWindow = screen.WindowFor(colour, 5051);
            return monoWindow && colourWindow;
        },
        60'000))
        << vistrel->readAllStandardError().toStdString();

    TestApplet applet(socketPath);
    ASSERT_TRUE(applet.IsConnected());
    applet.ConnectEnabled(u"Smoke");
    // A window is shown a moment before Vistrel hears of its device.
    const auto open = [&](uint32_t type) {
        // Asks again until the reply has the awaited status, and keeps the handle of the last
        // reply. If the time runs out, the comparisons with 5001 and 5051 below report it.
        uint32_t handle = 0;
        testsupport::runMainLoopUntil([&] {
            const std::optional<TestApplet::Bytes> reply = applet.OpenByType(type);
            handle = TestApplet::Value(reply);
            return TestApplet::Status(reply) == 0x900u;
        });
        return handle;
    };
    const uint32_t monoHandle = open(AppletProtocol::kMonochromeDeviceType);
    const uint32_t colourHandle = open(AppletProtocol::kColourDeviceType);
    EXPECT_EQ(monoHandle, 5001u);
    EXPECT_EQ(colourHandle, 5051u);

    for (const auto& [handle, isColor, window, layout] :
         {std::tuple {monoHandle, false, *monoWindow, &monochrome}, std::tuple {colourHandle, true, *colourWindow, &colour}}) {
        SCOPED_TRACE(isColor ? "colour" : "monochrome");
        const std::optional<std::vector<uint8_t>> request =
            AppletProtocol::EncodeUpdateBitmapRequest(applet.NextSequence(), handle, 128, SmokeFrame(isColor));
        ASSERT_TRUE(request);
        EXPECT_EQ(TestApplet::Status(applet.Call(*request)), 0x900u);
        // The layout counts from the window's corner, while the grab needs the place on the
        // screen.
        const QRect lcd = layout->lcd.translated(window.topLeft());
        const QImage expected = SmokeImage(isColor);
        // The reply to the request does not mean that the window is already painted, so the LCD is
        // grabbed again until every pixel agrees.
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return screen.Grab(lcd) == expected; }, 30'000));
    }

    // Looks the button up by its tag, so the test does not rely on the order of the layout's list.
    const auto first = std::find_if(monochrome.buttons.begin(), monochrome.buttons.end(),
                                     [](const facsimor::ButtonPlace& place) { return place.tag == 1; });
    ASSERT_NE(first, monochrome.buttons.end());
    const QPoint button = monoWindow->topLeft() + first->rect.center();
    screen.Press(button);
    // The button is let go only after the packet for the press has come, which keeps press and
    // release two separate events.
    std::optional<TestApplet::Bytes> pressed = applet.WaitForPacket(TestApplet::kSoftButtons);
    screen.Release(button);
    std::optional<TestApplet::Bytes> released = applet.WaitForPacket(TestApplet::kSoftButtons);
    ASSERT_TRUE(pressed && released);
    // The last value is 0x1 while the button is held and 0 after its release. The value before it
    // is the handle, so the click must be reported for the monochrome LCD and not the colour one.
    EXPECT_EQ(*pressed, fixture::request(20, {20, 0x702, 0, monoHandle, 0x1}));
    EXPECT_EQ(*released, fixture::request(20, {20, 0x702, 0, monoHandle, 0}));

    vistrel->terminate();
    EXPECT_EQ(WaitForExit(*vistrel), 0);
    // Only Vistrel was asked to end; the freed bus name shows that Facsimor went with it.
    EXPECT_TRUE(testsupport::runMainLoopUntil([] { return !HasOwner(QStringLiteral("com.quorvant.Facsimor")); }));
    // A normal quit is quiet: Facsimor, which writes to Vistrel's error
    // output, refused no frame still on its way as it closed the windows.
    const QByteArray log = vistrel->readAllStandardError();
    EXPECT_FALSE(log.contains("refusing")) << log.toStdString();
}

// The X server going away (a crash, the user's session ending) ends Vistrel
// at once, with emulation or without, through its own way out: it says
// goodbye on the bus, closes the applets' connections, gives up its name
// and socket, and leaves its database whole. Facsimor, on the same display,
// ends too.
TEST_F(Program, EndsThroughItsOwnWayOutWhenTheXServerGoesAway)
{
    // Kept aside because the loop overwrites the entry, and the round without emulation needs the
    // fixture's own plug-ins again.
    const QString ownPlugIns = environment.value("SUITE_PLUGIN_DIR");
    QTemporaryDir emulatorPlugIns;
    ASSERT_TRUE(QFile::copy(QStringLiteral(MIMIC_PLUGIN), emulatorPlugIns.filePath("EDMMimicClient.so")));
    // Both rounds share the config folder, so the second one starts with the database that the
    // first left.
    for (const bool emulate : {true, false}) {
        SCOPED_TRACE(emulate ? "with emulation" : "without emulation");
        // Each round needs an X server of its own, since it kills the one it has.
        const std::unique_ptr<testsupport::PrivateXServer> server = testsupport::PrivateXServer::start();
        if (!server)
            GTEST_SKIP() << "needs Xvfb";
        environment.insert("SUITE_PLUGIN_DIR", emulate ? emulatorPlugIns.path() : ownPlugIns);
        environment.insert("DISPLAY", QString::fromLocal8Bit(server->displayName()));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        OtherProgram other;
        other.Observe({"VistrelDidLaunch", "VistrelWillTerminate"}, [this] { return Check(); });

        const RunningVistrel vistrel = Start(emulate ? QStringList {QStringLiteral("--emulate")} : QStringList {});
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return SomeoneListens(socketPath); }, 60'000))
            << vistrel->readAllStandardError().toStdString();
        TestApplet applet(socketPath);
        ASSERT_TRUE(applet.IsConnected());
        applet.ConnectEnabled(u"Goes with the display");
        // A device of each emulator window is served: Facsimor and the
        // plug-in's thread run.
        for (const uint32_t type : {AppletProtocol::kMonochromeDeviceType, AppletProtocol::kColourDeviceType})
            ASSERT_TRUE(!emulate || testsupport::runMainLoopUntil(
                [&] { return TestApplet::Status(applet.OpenByType(type)) == 0x900u; }, 60'000))
                << vistrel->readAllStandardError().toStdString();
        // Checks both directions: with emulation Facsimor owns its name, without it nobody does.
        ASSERT_EQ(HasOwner(QStringLiteral("com.quorvant.Facsimor")), emulate);

        server->killServer();
        QElapsedTimer ending;
        ending.start();
        // The applet does not hang up itself, so a close seen here comes from the other end.
        EXPECT_TRUE(applet.Peer().SeesClose(std::chrono::seconds(20)));
        const std::optional<int> status = WaitForExit(*vistrel);
        const QByteArray log = vistrel->readAllStandardError();
        // Losing the display gives status 1, unlike the 0 of an end that was asked for.
        EXPECT_EQ(status, 1) << log.toStdString();
        // WaitForExit alone would allow 60 s. This limit counts from the killing of the server and
        // includes the wait for the applet's connection to close.
        EXPECT_LT(ending.elapsed(), 20'000);
        // The status alone would not tell a sanitizer's report from the expected end, as
        // AddressSanitizer also exits with 1 by default. The log is therefore searched for such
        // reports too.
        for (const char* fault : {"Sanitizer", "runtime error", "did not end within"})
            EXPECT_FALSE(log.contains(fault)) << log.toStdString();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return other.Seen().size() == 2; }));
        EXPECT_TRUE(other.Seen().value(1).startsWith("VistrelWillTerminate")) << other.Seen().join(", ").toStdString();
        EXPECT_EQ(Check(), "free closed");
        EXPECT_FALSE(QFile::exists(socketPath));
        EXPECT_TRUE(testsupport::runMainLoopUntil([] { return !HasOwner(QStringLiteral("com.quorvant.Facsimor")); }));
        const QString database = home.filePath("config") + QStringLiteral("/QVLCDDB.plist");
        ASSERT_TRUE(QFile::exists(database));
        // Parsing the file shows more than its presence does: a property list cut off in the
        // middle of writing would not be read.
        EXPECT_TRUE(platform::PropertyList::readFile(database));
    }
}
