// Tuneglance as a user meets it: the real Vistrel with emulated LCDs in
// Facsimor's windows on the test's X server and private session bus starts
// it from its applets' folder; a stand-in media player on that bus plays
// and quits.
#include "EmulatingVistrel.h"
#include "MainLoop.h"
#include "TestHome.h"
#include "StandInMediaPlayer.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>

TEST(TuneglanceEndToEnd, StartedByVistrelShowsThePlayerWhileItRuns)
{
    testsupport::EmulatingVistrel vistrel;
    if (!vistrel.screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_NO_FATAL_FAILURE(vistrel.MakeHome());
    ASSERT_NO_FATAL_FAILURE(vistrel.AddApplet(QStringLiteral("Tuneglance")));
    ASSERT_NO_FATAL_FAILURE(vistrel.Start());
    const QRect colourLcd = vistrel.Lcd(facsimor::ColorLayout());

    // Tuneglance's background: the lighter square behind the artwork, left
    // of where the artwork lies.
    const QPoint probe(124, 60);
    const QColor background =
        QImage(testsupport::sourceFolder() + "/Applets/Tuneglance/resources/bkgnd_media.png").pixelColor(probe);
    ASSERT_TRUE(background.isValid());
    const auto pageShown = [&] {
        const QColor pixel = vistrel.screen.Grab(QRect(colourLcd.topLeft() + probe, QSize(1, 1))).pixelColor(0, 0);
        return std::abs(pixel.red() - background.red()) < 8 && std::abs(pixel.green() - background.green()) < 8
               && std::abs(pixel.blue() - background.blue()) < 8;
    };
    EXPECT_FALSE(testsupport::runMainLoopUntil(pageShown, 3'000)) << "no player, no page";

    mediatest::StandInMediaPlayer player(QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                         QStringLiteral("endtoend"));
    player.SetStatus(QStringLiteral("Playing"));
    player.SetMetadata(mediatest::StandInMediaPlayer::Track(QStringLiteral("Song"), {QStringLiteral("Band")}, 180));
    ASSERT_TRUE(player.Launch());
    EXPECT_TRUE(testsupport::runMainLoopUntil(pageShown, 30'000));
    player.Quit();
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !pageShown(); }, 30'000));

    vistrel.Stop();
}
