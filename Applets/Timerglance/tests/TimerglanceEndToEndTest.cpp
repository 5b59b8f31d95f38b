// Timerglance as a user meets it: the real Vistrel with emulated LCDs in
// Facsimor's windows on the test's X server and private session bus starts
// it from its applets' folder; the emulated buttons are clicked.
#include "ApplicationTesting.h"
#include "FacsimorTestSupport.h"
#include "MainLoop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <optional>

#include <sys/prctl.h>
#include <unistd.h>

TEST(TimerglanceEndToEnd, StartedByVistrelRunsBothTimersFromTheEmulatedButtons)
{
    facsimortest::EmulatorScreen screen;
    if (!screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(vistreltest::UsePrivateSessionBus()) << "dbus-daemon did not start";
    // Vistrel starts its applets detached: this process adopts them, so
    // that Timerglance's exit code can be read.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    vistreltest::EmulatedSuiteHome home(QStringLiteral(MIMIC_PLUGIN));
    ASSERT_TRUE(home.Ready());
    const QString program = QStringLiteral(SUITE_APPLET_BUILD_DIR "/Timerglance");
    ASSERT_TRUE(QFile::link(program, QDir(home.Applets()).filePath("Timerglance")));

    QProcess vistrel;
    vistrel.setProcessEnvironment(home.environment);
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
        [&] { return (timerglance = vistreltest::RunningProgram(program, ::getpid())) != 0; }, 60'000));

    // Both timers show: the selection frame stands round timer 2.
    const QRect colourLcd = colour.lcd.translated(colourWindow->topLeft());
    const auto frameShown = [&] {
        const QColor pixel = screen.Grab(colourLcd).pixelColor(160, 150);
        return pixel.green() > 150 && pixel.blue() > 150 && pixel.red() < 150;
    };
    ASSERT_TRUE(testsupport::runMainLoopUntil(frameShown, 60'000));

    // OK starts timer 2's stopwatch: the colour LCD changes each second.
    const QPoint ok = facsimortest::ButtonCentre(colour, *colourWindow, 3);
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
    const QPoint monoFirst = facsimortest::ButtonCentre(monochrome, *monoWindow, 1);
    ASSERT_FALSE(monoFirst.isNull());
    screen.Press(monoFirst);
    screen.Release(monoFirst);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return screen.Grab(timer1Status) != status; }, 30'000));
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return screen.Grab(timer1Time) != time; }, 30'000));

    vistrel.terminate();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return vistrel.state() == QProcess::NotRunning; }, 60'000));
    EXPECT_EQ(vistrel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vistrel.exitCode(), 0);
    EXPECT_EQ(vistreltest::Reap(timerglance), 0);
}
