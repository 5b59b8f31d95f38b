// Tuneglance with a real MPRIS player: mpv with its MPRIS plug-in on the
// test's private bus, playing a tagged tone made by ffmpeg, silently.
#include "TuneglanceTesting.h"

#include "MainLoop.h"
#include "TestHome.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

using namespace tuneglancetest;

namespace {

constexpr auto kMprisPlugIn = "/usr/lib/mpv-mpris/mpris.so";

// A 10 s tone with a title and an artist, in the test's home.
QString taggedTone()
{
    const QString path = testsupport::homeFolder() + QStringLiteral("/tone.flac");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=10",
                  "-metadata", "title=Test Tone", "-metadata", "artist=The Oscillators", path});
    if (!ffmpeg.waitForFinished(60'000) || ffmpeg.exitCode() != 0)
        return {};
    return path;
}

class RealPlayerTest : public TuneglanceTest {};

TEST_F(RealPlayerTest, MpvsTrackShowsAndItsTimeAdvances)
{
    if (QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty() || !QFile::exists(kMprisPlugIn))
        GTEST_SKIP() << "needs mpv and mpv-mpris (scripts/deps.sh installs them)";
    const QString tone = taggedTone();
    ASSERT_FALSE(tone.isEmpty()) << "ffmpeg made no tone";
    Start();

    QProcess mpv;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    environment.insert("HOME", testsupport::homeFolder());
    mpv.setProcessEnvironment(environment);
    mpv.setProcessChannelMode(QProcess::MergedChannels);
    mpv.start(QStringLiteral("mpv"), {"--no-config", QStringLiteral("--script=") + kMprisPlugIn, "--ao=null",
                                      "--no-video", "--no-terminal", "--loop-file=inf", tone});
    ASSERT_TRUE(mpv.waitForStarted());
    // The player names the file first, then the tags it read.
    ASSERT_TRUE(TrackTitled("Test Tone", 60'000)) << mpv.readAll().toStdString();
    // A busy player may miss a pass's time-out; the next pass asks again.
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return NextPass() && text(CLCDMediaScreen::kColorSong) == "Test Tone"; }, 60'000));
    EXPECT_EQ(text(CLCDMediaScreen::kMonoArtist), "The Oscillators");
    EXPECT_EQ(text(CLCDMediaScreen::kColorTotalTime), "0: 10");

    const QString first = text(CLCDMediaScreen::kColorElapsedTime);
    bool advanced = false;
    for (int attempt = 0; attempt < 120 && !advanced; ++attempt) {
        testsupport::runMainLoopUntil([] { return false; }, 250);
        ASSERT_TRUE(NextPass());
        advanced = text(CLCDMediaScreen::kColorElapsedTime) != first;
    }
    EXPECT_TRUE(advanced) << "still " << first.toStdString();

    mpv.terminate();
    EXPECT_TRUE(mpv.waitForFinished(30'000));
}

} // namespace
