// Timerglance as a user meets it: the real Vistrel with emulated LCDs in
// Facsimor's windows on the test's X server and private session bus starts
// it from its applets' folder; the emulated buttons are clicked.
#include "EmulatingVistrel.h"
#include "MainLoop.h"

#include <gtest/gtest.h>

#include <QImage>

TEST(TimerglanceEndToEnd, StartedByVistrelRunsBothTimersFromTheEmulatedButtons)
{
    testsupport::EmulatingVistrel vistrel;
    if (!vistrel.screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_NO_FATAL_FAILURE(vistrel.MakeHome());
    ASSERT_NO_FATAL_FAILURE(vistrel.AddApplet(QStringLiteral("Timerglance")));
    ASSERT_NO_FATAL_FAILURE(vistrel.Start());
    const facsimor::EmulatorLayout& monochrome = facsimor::MonochromeLayout();
    const facsimor::EmulatorLayout& colour = facsimor::ColorLayout();
    facsimortest::EmulatorScreen& screen = vistrel.screen;

    // Both timers show: the selection frame stands round timer 2.
    const QRect colourLcd = vistrel.Lcd(colour);
    const auto frameShown = [&] {
        const QColor pixel = screen.Grab(colourLcd).pixelColor(160, 150);
        return pixel.green() > 150 && pixel.blue() > 150 && pixel.red() < 150;
    };
    ASSERT_TRUE(testsupport::runMainLoopUntil(frameShown, 60'000));

    // OK starts timer 2's stopwatch: the colour LCD changes each second.
    const QRect timer2Time(colourLcd.left() + 160, colourLcd.top() + 53, 160, 36);
    const QImage ready = screen.Grab(timer2Time);
    ASSERT_NO_FATAL_FAILURE(vistrel.Click(colour, 3));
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
    ASSERT_NO_FATAL_FAILURE(vistrel.Click(monochrome, 1));
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return screen.Grab(timer1Status) != status; }, 30'000));
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return screen.Grab(timer1Time) != time; }, 30'000));

    vistrel.Stop();
}
