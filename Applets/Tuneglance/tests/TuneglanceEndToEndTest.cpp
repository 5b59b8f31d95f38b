// Tuneglance as a user meets it: the real Vistrel with emulated LCDs in
// Facsimor's windows on the test's X server and private session bus starts
// it from its applets' folder; a stand-in media player on that bus plays
// and quits.
#include "ApplicationTesting.h"
#include "FacsimorTestSupport.h"
#include "MainLoop.h"
#include "TestHome.h"
#include "StandInMediaPlayer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <cstdlib>
#include <optional>

#include <sys/prctl.h>

TEST(TuneglanceEndToEnd, StartedByVistrelShowsThePlayerWhileItRuns)
{
    facsimortest::EmulatorScreen screen;
    if (!screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(vistreltest::UsePrivateSessionBus()) << "dbus-daemon did not start";
    // Vistrel starts its applets detached: this process adopts them, so
    // that Tuneglance's exit code can be read.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    vistreltest::EmulatedSuiteHome home(QStringLiteral(MIMIC_PLUGIN));
    ASSERT_TRUE(home.Ready());
    const QString program = QStringLiteral(SUITE_APPLET_BUILD_DIR "/Tuneglance");
    ASSERT_TRUE(QFile::link(program, QDir(home.Applets()).filePath("Tuneglance")));

    QProcess vistrel;
    ASSERT_TRUE(vistreltest::StartEmulatingVistrel(vistrel, home.environment, QStringLiteral(SUITE_BIN_DIR)));
    const std::optional<QRect> colourLcd = facsimortest::AwaitLcd(screen, facsimor::ColorLayout(), 5051);
    ASSERT_TRUE(colourLcd);
    const pid_t tuneglance = vistreltest::AwaitChildProgram(program);
    ASSERT_NE(tuneglance, 0);

    // Tuneglance's background: the lighter square behind the artwork, left
    // of where the artwork lies.
    const QPoint probe(124, 60);
    const QColor background =
        QImage(testsupport::sourceFolder() + "/Applets/Tuneglance/resources/bkgnd_media.png").pixelColor(probe);
    ASSERT_TRUE(background.isValid());
    const auto pageShown = [&] {
        const QColor pixel = screen.Grab(QRect(colourLcd->topLeft() + probe, QSize(1, 1))).pixelColor(0, 0);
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

    vistrel.terminate();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return vistrel.state() == QProcess::NotRunning; }, 60'000));
    EXPECT_EQ(vistrel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vistrel.exitCode(), 0);
    EXPECT_EQ(vistreltest::Reap(tuneglance), 0);
}
