// Movieglance as a user meets it: the real Vistrel with an emulated colour
// LCD in Facsimor's window on the test's X server and private session bus
// starts it from its applets' folder; the emulated buttons are clicked over
// a folder of clips ffmpeg made and one file that is no movie.
#include "EmulatingVistrel.h"
#include "MainLoop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

namespace {

bool makeClip(const QString& path, const QString& source)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                                            "-t", "30", "-c:v", "mpeg4", path});
    return ffmpeg.waitForFinished(120'000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// A file ffmpeg makes from these arguments (inputs and codecs).
bool makeFile(const QString& path, const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{"-nostdin", "-loglevel", "error", "-y"} + arguments + QStringList{path});
    return ffmpeg.waitForFinished(120'000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// Bright pixels (text) in a part of the LCD.
int brightPixels(const QImage& lcd, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += qGray(lcd.pixel(x, y)) > 200 ? 1 : 0;
    return count;
}

// The playlist's names start at x 20; the centred messages further right.
const QRect kNamesStart(20, 32, 40, 190);
const QRect kMessageLine(60, 50, 220, 30);
QRect rowArea(int row)
{
    return QRect(20, 34 + 24 * row, 60, 12);
}

// The playlist with that many names, one to a row, and no more.
bool listShown(const QImage& lcd, int rows)
{
    for (int row = 0; row < 9; ++row)
        if ((brightPixels(lcd, rowArea(row)) > 20) != (row < rows))
            return false;
    return true;
}

// Vistrel started with an emulated colour LCD over a home whose applets'
// folder holds Movieglance, set to search `movies` (made by the test before
// Start) with its subfolders; Movieglance started by Vistrel.
class MovieglanceEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        if (!vistrel.screen.Usable())
            GTEST_SKIP() << "needs Xvfb";
        ASSERT_NO_FATAL_FAILURE(vistrel.MakeHome());
        ASSERT_NO_FATAL_FAILURE(
            vistrel.AddApplet(QStringLiteral("Movieglance"), testsupport::AppletFolder::kColorOnly));
        movies = vistrel.home->Folder("movies");
        ASSERT_TRUE(QDir().mkpath(movies));
    }

    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(vistrel.StoreSettings(QStringLiteral("com.quorvant.Movieglance"),
                                                      {{"MovieSearchPath", movies}, {"RecursiveSearch", true}}));
        ASSERT_NO_FATAL_FAILURE(vistrel.Start());
    }

    // Vistrel ends, and Movieglance with it, both with status 0.
    void Stop() { vistrel.Stop(); }

    QImage Grab() { return vistrel.Grab(colour).convertToFormat(QImage::Format_RGB32); }

    void Press(int tag) { vistrel.Click(colour, tag); }

    testsupport::EmulatingVistrel vistrel;
    QString movies;
    const facsimor::EmulatorLayout& colour = facsimor::ColorLayout();
};

} // namespace

TEST_F(MovieglanceEndToEnd, StartedByVistrelListsPlaysPausesAndFollowsTheFolder)
{
    ASSERT_TRUE(makeClip(movies + "/c.mkv", "color=c=blue:size=320x240:rate=10"));
    ASSERT_TRUE(makeClip(movies + "/a.mkv", "color=c=red:size=320x240:rate=10"));
    ASSERT_TRUE(makeClip(movies + "/b.mkv", "testsrc=size=320x240:rate=10"));
    {
        QFile broken(movies + "/z-broken.mp4");
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write(QByteArray(4096, '\x5a'));
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    enum { kLeft = 1, kRight, kOk, kCancel, kUp, kDown, kMenu };
    const auto showsList = [&](int rows) { return listShown(Grab(), rows); };

    // The four names, one to a row.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return showsList(4); }, 60'000));

    // Down and OK play b.mkv, the moving test picture.
    Press(kDown);
    Press(kOk);
    QImage previous;
    int changes = 0;
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            const QImage now = Grab();
            if (brightPixels(now, kNamesStart) > 0 && now != previous && !previous.isNull()
                && qRed(now.pixel(5, 120)) < 250)
                ++changes;
            previous = now;
            return changes >= 3;
        },
        60'000));

    // OK: the pause picture, and the movie holds.
    Press(kOk);
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            const QImage now = Grab();
            return qGray(now.pixel(151, 120)) > 230 && qGray(now.pixel(159, 120)) < 200;
        },
        30'000));
    const QImage paused = Grab();
    EXPECT_FALSE(testsupport::runMainLoopUntil([&] { return Grab() != paused; }, 2'000));

    // Cancel: back to the list.
    Press(kCancel);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return showsList(4); }, 30'000));

    // The file that is no movie: the cannot-play page.
    Press(kDown);
    Press(kDown);
    Press(kOk);
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            const QImage now = Grab();
            return brightPixels(now, kNamesStart) == 0 && brightPixels(now, kMessageLine) > 50;
        },
        30'000));
    Press(kCancel);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return showsList(4); }, 30'000));

    // A clip deleted from the folder leaves the list.
    ASSERT_TRUE(QFile::remove(movies + "/a.mkv"));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return showsList(3); }, 30'000));

    Stop();
}

// Over a folder with no movie the search ends at once, before Vistrel has
// opened the colour LCD for the applet: the no-movies page must still reach
// the LCD once it is open, so that Vistrel holds the applet at a priority it
// shows and lists, and the user can reach the folder choice from the page.
TEST_F(MovieglanceEndToEnd, EmptyFolderShowsNoMoviesAndItsMenuReachesTheSettings)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    enum { kOk = 3, kMenu = 7 };
    // The page's teal header and the lower lines of its message; neither the
    // screen saver (no teal header) nor the applet list (one row of names)
    // has both.
    const auto showsNoMovies = [&] {
        const QImage now = Grab();
        const QRgb header = now.pixel(200, 20);
        return qGreen(header) > qRed(header) + 40 && qBlue(header) > qRed(header) + 40
            && brightPixels(now, QRect(40, 70, 240, 60)) > 50;
    };
    const auto listsOneApplet = [&] {
        const QImage now = Grab();
        return brightPixels(now, QRect(50, 40, 150, 22)) > 20 && brightPixels(now, QRect(50, 70, 150, 60)) == 0;
    };

    // Vistrel shows the page: it holds the applet at a shown priority.
    ASSERT_TRUE(testsupport::runMainLoopUntil(showsNoMovies, 30'000));

    // The reserved button opens the applet list with Movieglance in it; OK
    // switches to it.
    Press(facsimor::kReservedButtonTag);
    ASSERT_TRUE(testsupport::runMainLoopUntil(listsOneApplet, 30'000));
    Press(kOk);
    ASSERT_TRUE(testsupport::runMainLoopUntil(showsNoMovies, 30'000));
    const QImage noMovies = Grab();

    // Menu shows the popup; OK opens the settings with the folder choice.
    Press(kMenu);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return Grab() != noMovies; }, 30'000));
    Press(kOk);
    EXPECT_TRUE(testsupport::runMainLoopUntil(
        [&] { return vistreltest::ShowsWindowTitled(QStringLiteral("Movieglance Settings")); }, 30'000));

    Stop();
}

// As a new user meets it: a camera's kind of movie (H.264 pictures, AAC
// sound, in MP4) in the folder, Movieglance chosen in Vistrel's LCD menu,
// OK: it plays. A file that is no movie says it cannot be played at once,
// one that opens without pictures after the start watchdog.
TEST_F(MovieglanceEndToEnd, ChosenInVistrelsMenuPlaysAnH264MovieAndSaysWhatItCannotPlay)
{
    ASSERT_TRUE(makeFile(movies + "/pattern.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi",
                                                   "-i", "sine=frequency=440", "-t", "10", "-c:v", "libx264",
                                                   "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}));
    ASSERT_TRUE(
        makeFile(movies + "/sound-only.mp4", {"-f", "lavfi", "-i", "sine=frequency=440", "-t", "10", "-c:a", "aac"}));
    {
        QFile broken(movies + "/z-broken.mp4");
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write(QByteArray(4096, '\x5a'));
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(vistreltest::SwitchAppletsByHand(5051));
    enum { kOk = 3, kCancel = 4, kDown = 6 };
    const auto showsList = [&](int rows) { return listShown(Grab(), rows); };
    const auto listsOneApplet = [&] {
        const QImage now = Grab();
        return brightPixels(now, QRect(50, 40, 150, 22)) > 20 && brightPixels(now, QRect(50, 70, 150, 60)) == 0;
    };
    const auto saysItCannotPlay = [&] {
        const QImage now = Grab();
        return brightPixels(now, kNamesStart) == 0 && brightPixels(now, kMessageLine) > 50;
    };
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return showsList(3); }, 60'000));

    // Vistrel's menu: the applet list, OK on Movieglance.
    Press(facsimor::kReservedButtonTag);
    ASSERT_TRUE(testsupport::runMainLoopUntil(listsOneApplet, 30'000));
    Press(kOk);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return showsList(3); }, 30'000));

    // OK plays the first: the moving test pattern over the whole screen.
    Press(kOk);
    QImage previous;
    int changes = 0;
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            const QImage now = Grab();
            if (!showsList(3) && !saysItCannotPlay() && !previous.isNull() && now != previous)
                ++changes;
            previous = now;
            return changes >= 3;
        },
        30'000));
    Press(kCancel);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return showsList(3); }, 30'000));

    // Sound without pictures, then no movie at all: each says so.
    for (int row = 1; row <= 2; ++row) {
        SCOPED_TRACE(row);
        Press(kDown);
        Press(kOk);
        ASSERT_TRUE(testsupport::runMainLoopUntil(saysItCannotPlay, 30'000));
        Press(kCancel);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return showsList(3); }, 30'000));
    }
    Stop();
}
