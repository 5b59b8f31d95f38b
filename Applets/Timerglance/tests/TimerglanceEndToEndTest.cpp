// Timerglance as a user meets it: the real Vistrel with emulated LCDs in
// Facsimor's windows on the test's X server and private session bus starts
// it from its applets' folder; the emulated buttons are clicked.
#include "ApplicationTesting.h"
#include "FacsimorTestSupport.h"
#include "MainLoop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <optional>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QPoint buttonCentre(const facsimor::EmulatorLayout& layout, const QRect& window, int tag)
{
    for (const facsimor::ButtonPlace& place : layout.buttons) {
        if (place.tag == tag)
            return window.topLeft() + place.rect.center();
    }
    return {};
}

// The running program of that file whose parent is `parent`; 0 when none.
pid_t childRunning(const QString& program, pid_t parent)
{
    const QString target = QFileInfo(program).canonicalFilePath();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != target)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (name) state ppid ...
        const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
        if (fields.value(1).toInt() == parent)
            return pid;
    }
    return 0;
}

// Waits for a child of this process (or an orphan it adopted) to end; its
// exit code.
std::optional<int> reap(pid_t pid)
{
    int status = 0;
    std::optional<int> code;
    testsupport::runMainLoopUntil(
        [&] {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid && WIFEXITED(status))
                code = WEXITSTATUS(status);
            return done != 0;
        },
        60'000);
    return code;
}

} // namespace

TEST(TimerglanceEndToEnd, StartedByVistrelRunsBothTimersFromTheEmulatedButtons)
{
    facsimortest::EmulatorScreen screen;
    if (!screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(vistreltest::UsePrivateSessionBus()) << "dbus-daemon did not start";
    // Vistrel starts its applets detached: this process adopts them, so
    // that Timerglance's exit code can be read.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QTemporaryDir home;
    QTemporaryDir applets;
    QTemporaryDir plugIns;
    ASSERT_TRUE(QFile::copy(QStringLiteral(MIMIC_PLUGIN), plugIns.filePath("EDMMimicClient.so")));
    const QString program = QStringLiteral(SUITE_APPLET_BUILD_DIR "/Timerglance");
    ASSERT_TRUE(QFile::link(program, applets.filePath("Timerglance")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* folder : {"runtime", "config", "data"})
        ASSERT_TRUE(QDir().mkpath(home.filePath(folder)));
    QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("SUITE_PLUGIN_DIR", plugIns.path());
    environment.insert("SUITE_APPLET_DIR", applets.path());
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home.filePath("no system bus"));
    environment.insert("PULSE_SERVER", "unix:" + home.filePath("no sound server"));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.remove("SUITE_DATA_DIR");
    environment.remove("SUITE_QVLCD_LIBRARY");

    QProcess vistrel;
    vistrel.setProcessEnvironment(environment);
    vistrel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    vistrel.start(QStringLiteral(SUITE_BIN_DIR "/Vistrel"), {QStringLiteral("--emulate")});
    ASSERT_TRUE(vistrel.waitForStarted());
    const facsimor::EmulatorLayout& monochrome = facsimor::MonochromeLayout();
    const facsimor::EmulatorLayout& colour = facsimor::ColorLayout();
    std::optional<QRect> monoWindow, colourWindow;
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            monoWindow = screen.WindowFor(monochrome, 5001);
            colourWindow = screen.WindowFor(colour, 5051);
            return monoWindow && colourWindow;
        },
        60'000));
    pid_t timerglance = 0;
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return (timerglance = childRunning(program, ::getpid())) != 0; }, 60'000));

    // Both timers show: the selection frame stands round timer 2.
    const QRect colourLcd = colour.lcd.translated(colourWindow->topLeft());
    const auto frameShown = [&] {
        const QColor pixel = screen.Grab(colourLcd).pixelColor(160, 150);
        return pixel.green() > 150 && pixel.blue() > 150 && pixel.red() < 150;
    };
    ASSERT_TRUE(testsupport::runMainLoopUntil(frameShown, 60'000));

    // OK starts timer 2's stopwatch: the colour LCD changes each second.
    const QPoint ok = buttonCentre(colour, *colourWindow, 3);
    ASSERT_FALSE(ok.isNull());
    const QRect timer2Time(colourLcd.left() + 160, colourLcd.top() + 53, 160, 36);
    const QImage ready = screen.Grab(timer2Time);
    screen.Press(ok);
    screen.Release(ok);
    QImage running;
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            running = screen.Grab(timer2Time);
            return running != ready;
        },
        30'000));
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return screen.Grab(timer2Time) != running; }, 30'000));

    // Mono button 1 starts timer 1's countdown: its status picture and its
    // time change.
    const QRect timer1Status(colourLcd.left() + 3, colourLcd.top() + 215, 20, 20);
    const QRect timer1Time(colourLcd.left(), colourLcd.top() + 53, 160, 36);
    const QImage status = screen.Grab(timer1Status);
    const QImage time = screen.Grab(timer1Time);
    const QPoint monoFirst = buttonCentre(monochrome, *monoWindow, 1);
    ASSERT_FALSE(monoFirst.isNull());
    screen.Press(monoFirst);
    screen.Release(monoFirst);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return screen.Grab(timer1Status) != status; }, 30'000));
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return screen.Grab(timer1Time) != time; }, 30'000));

    vistrel.terminate();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return vistrel.state() == QProcess::NotRunning; }, 60'000));
    EXPECT_EQ(vistrel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vistrel.exitCode(), 0);
    EXPECT_EQ(reap(timerglance), 0);
}
