// Camglance as a user meets it: the real Vistrel with an emulated colour
// LCD in Facsimor's window on the test's X server and private session bus
// starts it from its applets' folder; the test camera plays a clip ffmpeg
// made; the emulated OK button is clicked.
#include "EmulatingVistrel.h"
#include "MainLoop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

namespace {

const QString kGoldens = QStringLiteral(CAMGLANCE_GOLDEN_DIR);

// Whether the LCD shows about what the page's golden holds: the window
// shows the LCD's pixels, give or take its colour conversion.
bool looksLike(const QImage& lcd, const QString& golden)
{
    const QImage expected = QImage(kGoldens + "/" + golden).convertToFormat(QImage::Format_RGB32);
    if (lcd.size() != expected.size())
        return false;
    const QImage shown = lcd.convertToFormat(QImage::Format_RGB32);
    int different = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y);
            const QRgb b = expected.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 40 || std::abs(qGreen(a) - qGreen(b)) > 40
                || std::abs(qBlue(a) - qBlue(b)) > 40)
                ++different;
        }
    return different < shown.width() * shown.height() / 50;
}

// The camera list: its selection bar over the first row, a name on it.
bool showsList(const QImage& lcd)
{
    const QColor bar = lcd.pixelColor(5, 40);
    if (!(bar.green() > 80 && bar.blue() > 80 && bar.red() < 90))
        return false;
    for (int x = 20; x < 160; ++x)
        for (int y = 34; y < 48; ++y)
            if (lcd.pixelColor(x, y).lightness() > 200)
                return true;
    return false;
}

bool pauseShown(const QImage& lcd)
{
    return lcd.pixelColor(151, 120).lightness() > 230 && lcd.pixelColor(169, 120).lightness() > 230;
}

bool makeClip(const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc=size=320x240:rate=10", "-t", "15", "-c:v", "ffv1", path});
    return ffmpeg.waitForFinished(60'000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

} // namespace

TEST(CamglanceEndToEnd, StartedByVistrelShowsTheTestCameraLiveAndEndsWithVistrel)
{
    testsupport::EmulatingVistrel vistrel;
    if (!vistrel.screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_NO_FATAL_FAILURE(vistrel.MakeHome());
    ASSERT_NO_FATAL_FAILURE(vistrel.AddApplet(QStringLiteral("Camglance"), testsupport::AppletFolder::kColorOnly));
    vistreltest::EmulatedSuiteHome& home = *vistrel.home;
    // No camera of the machine's, and the test camera's movie not there yet.
    const QString devices = home.Folder("devices");
    const QString movie = home.Folder("camera.mkv");
    ASSERT_TRUE(QDir().mkpath(devices));
    home.environment.insert("SUITE_V4L2_DEVICE_DIR", devices);
    home.environment.insert("SUITE_CAMGLANCE_TEST_MOVIE", movie);

    ASSERT_NO_FATAL_FAILURE(vistrel.Start());
    const facsimor::EmulatorLayout& colour = facsimor::ColorLayout();
    const auto shown = [&] { return vistrel.Grab(colour); };

    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return looksLike(shown(), "lcd-no-camera.png"); }, 60'000));

    // The movie arrives whole: the test camera is listed.
    const QString staged = home.Folder("staged.mkv");
    ASSERT_TRUE(makeClip(staged));
    ASSERT_TRUE(QFile::rename(staged, movie));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return showsList(shown()); }, 60'000));

    // OK opens it: the clip's pictures follow one another.
    constexpr int kOk = 3;
    ASSERT_NO_FATAL_FAILURE(vistrel.Click(colour, kOk));
    QImage first;
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            first = shown();
            return !showsList(first);
        },
        30'000));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return shown() != first; }, 30'000));

    // OK again: the pause sign.
    ASSERT_NO_FATAL_FAILURE(vistrel.Click(colour, kOk));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return pauseShown(shown()); }, 30'000));

    // The clip's end is the camera going away: the searching page, then
    // the list again.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return looksLike(shown(), "lcd-searching.png"); }, 60'000));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return showsList(shown()); }, 30'000));

    vistrel.Stop();
}
