// The program's controller: its settings file, the clipboard, the player
// (the movie decoder on clips served by a loopback HTTP server) and the
// settings window, with the fake LCD link and a hand-moved clock.
#include "TubeglanceTesting.h"

#include "Tubeglance/MainController.h"
#include "Tubeglance/TubeglanceSettingsWindow.h"

#include "AppletClock.h"
#include "AppletEnvironment.h"
#include "LCDButtonDialog.h"
#include "LoggedMessages.h"
#include "MainLoop.h"
#include "Movieglance/PlaybackClock.h"
#include "PeakAudioSink.h"
#include "WindowGoldens.h"
#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <csignal>
#include <cmath>
#include <vector>

using namespace tubeglancetest;

namespace {

const QString kBundle = QStringLiteral("com.quorvant.Tubeglance");

// A 60 s clip of 16 by 16 grey pictures, one a second, with sound; made once.
QByteArray clip()
{
    static const QByteArray bytes =
        ffmpegClip("tubeglance-clip.mkv", {"-f", "lavfi", "-i", "color=c=gray:size=16x16:rate=1", "-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=8000", "-t", "60", "-c:v", "ffv1", "-c:a",
                                           "pcm_s16le"});
    return bytes;
}

// The clip with ten pictures a second: a source read in order has then
// read little beyond the start once the streams are known.
QByteArray quickerClip()
{
    static const QByteArray bytes =
        ffmpegClip("tubeglance-clip10.mkv", {"-f", "lavfi", "-i", "color=c=gray:size=16x16:rate=10", "-f", "lavfi",
                                             "-i", "sine=frequency=440:sample_rate=8000", "-t", "60", "-c:v", "ffv1",
                                             "-c:a", "pcm_s16le"});
    return bytes;
}

// The player paced by a clock the test steps, its sound going nowhere.
MovieDecoderOptions steppedPlayer(ManualPlaybackClock& clock)
{
    MovieDecoderOptions options;
    options.clock = &clock;
    options.makeSink = [](PlaybackClock& c) { return std::make_unique<NullAudioSink>(c); };
    return options;
}

class TubeglanceProgram : public TubeglanceTest {
protected:
    void SetUp() override
    {
        TubeglanceTest::SetUp();
        serveStandardFeeds("time=all_time");
    }
    // The settings file as python3's plistlib writes it; nothing for none.
    void writeSettings(const QString& pythonDict) const
    {
        const QString path = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(kBundle + ".plist");
        QProcess python;
        python.start("python3", {"-c", QStringLiteral("import plistlib,sys\nwith open(sys.argv[1],'wb') as f: "
                                                      "plistlib.dump(%1, f)")
                                           .arg(pythonDict),
                                 path});
        ASSERT_TRUE(python.waitForFinished(30'000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    }
    QString settingsPath() const
    {
        return QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(kBundle + ".plist");
    }
    // Serves the movie as "clip1", a few kilobytes at a time, taking byte
    // ranges or not, and stores the service that plays it.
    void serveDrippedClip(const QByteArray& movie, bool acceptsRanges)
    {
        LoopbackHttpServer::Answer dripped{200, movie, "video/x-matroska", LoopbackHttpServer::Mode::Dripped};
        dripped.dripBytes = 4096;
        dripped.acceptsRanges = acceptsRanges;
        server.answer("/media/clip1.mkv", dripped);
        storeService(server.url("/media/").toString() + "%@.mkv");
    }

    void storeService(const QString& media = {}) const
    {
        platform::UserDefaults seeded(kBundle);
        const QString host = server.url("/").toString(QUrl::RemovePath);
        seeded.setValue(VideoServiceKeys::kDataHost, host);
        seeded.setValue(VideoServiceKeys::kWebHost, QStringLiteral("https://videos.example.org"));
        if (!media.isEmpty())
            seeded.setValue(TubeglanceKeys::kMediaAddress, media);
        ASSERT_TRUE(seeded.synchronize());
    }
};

// The controller on the fake link with a hand-moved clock; a test may give
// the player its own clock and sound sink.
struct Program {
    explicit Program(MovieDecoderOptions decoder = {})
        : defaults(kBundle)
    {
        MainController::Options options;
        options.quitWithVistrel = false;
        options.decoder = std::move(decoder);
        controller = std::make_unique<MainController>(defaults, clock, options);
    }
    bool start() { return controller->awakeFromNib(); }

    FakeLcd lcd{FakeLcd::kColor};
    applet::ManualAppletClock clock{QDateTime(QDate(2026, 12, 15), QTime(9, 0))};
    platform::UserDefaults defaults;
    std::unique_ptr<MainController> controller;
};

} // namespace

TEST_F(TubeglanceProgram, SettingsFilesReadPerKey)
{
    struct Row {
        const char* file; // a python dict, or "" for no file
        bool complete;
        bool loadMultiple, smooth;
        unsigned cache;
        int filter, item;
        bool clipboard;
    };
    const char* all = "'LoadMultipleThumbnails': False, 'SmoothThumbnailBlending': True, 'PlayClipboardURLs': True";
    const QList<Row> rows{
        {"", false, true, false, 512, 8, 3, false},
        {"{%1, 'ThumbnailCacheSize': 100, 'FeedFilterValue': 3}", true, false, true, 100, 8, 3, true},
        {"{%1, 'ThumbnailCacheSize': 100, 'FeedFilterValue': 260}", true, false, true, 100, 4, 2, true},
        {"{%1, 'ThumbnailCacheSize': -1, 'FeedFilterValue': 2}", true, false, true, 0, 2, 1, true},
        {"{%1, 'ThumbnailCacheSize': 1024, 'FeedFilterValue': 1}", true, false, true, 1024, 1, 0, true},
        {"{%1, 'FeedFilterValue': 4}", false, false, true, 512, 4, 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        QFile::remove(settingsPath());
        if (*row.file)
            writeSettings(QString::fromLatin1(row.file).arg(QLatin1String(all)));
        const QByteArray before = [&] {
            QFile file(settingsPath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        Program program;
        MainController& controller = *program.controller;
        EXPECT_EQ(controller.readPrefs(), row.complete);
        EXPECT_EQ(controller.thumbnailsLoadMultiple(), row.loadMultiple);
        EXPECT_EQ(controller.thumbnailsBlendSmooth(), row.smooth);
        EXPECT_EQ(controller.thumbnailCacheSize(), row.cache);
        EXPECT_EQ(controller.timeFilter(), row.filter);
        EXPECT_EQ(controller.playsClipboardURLs(), row.clipboard);
        EXPECT_EQ(controller.window()->popupFeedSelector->currentIndex(), row.item);
        EXPECT_EQ(controller.window()->textfieldCacheThumbsValue->text(), QString::number(row.cache));
        QFile file(settingsPath());
        EXPECT_EQ(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), before); // reading writes nothing
    }
}

TEST_F(TubeglanceProgram, ClipboardWatchAddressesPlayOnce)
{
    storeService();
    Program program;
    MainController& controller = *program.controller;
    QClipboard* board = QGuiApplication::clipboard();
    struct Step {
        const char* text;  // put on the clipboard; null: the applet copies "Own_1"
        const char* plays; // the id answered, "" for none
    };
    board->setText("https://videos.example.org/watch?v=AtStart");
    const QList<Step> steps{
        {"https://videos.example.org/watch?v=AtStart", ""}, // there at start: remembered only
        {"https://videos.example.org/watch?v=Fresh_1-x", "Fresh_1-x"},
        {"https://videos.example.org/watch?v=Fresh_1-x", ""}, // the same again
        {"HTTPS://VIDEOS.EXAMPLE.ORG/WATCH?V=CaSe9&t=5&feature=x", "CaSe9"},
        {nullptr, ""},
        {"https://elsewhere.example.net/watch?v=Other", ""},
        {"just some text", ""},
        {"https://videos.example.org/watch?v=bad%20id;rm", ""},
        {"https://videos.example.org/watch?v=", ""},
        {"  https://videos.example.org/watch?v=Trimmed \n", "Trimmed"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text ? step.text : "own copy");
        if (step.text) {
            board->setText(QString::fromUtf8(step.text));
        } else {
            ASSERT_TRUE(controller.writeToPasteboardVideoID("Own_1"));
            EXPECT_EQ(board->text(), "https://videos.example.org/watch?v=Own_1");
        }
        EXPECT_EQ(controller.readURLStringFromPasteboard(), QString::fromUtf8(step.plays));
    }
    // No watch address at the first look: the first one copied after it plays.
    {
        board->setText("just some text");
        Program fresh;
        EXPECT_EQ(fresh.controller->readURLStringFromPasteboard(), QString());
        board->setText("https://videos.example.org/watch?v=First");
        EXPECT_EQ(fresh.controller->readURLStringFromPasteboard(), "First");
        EXPECT_EQ(fresh.controller->readURLStringFromPasteboard(), QString());
    }

    // Copy without an id: no, and the clipboard keeps what it held.
    board->setText("kept");
    EXPECT_FALSE(controller.writeToPasteboardVideoID(QString()));
    EXPECT_EQ(board->text(), "kept");
    const QString longest(64, QLatin1Char('a'));
    EXPECT_TRUE(MainController::IsVideoID(longest));
    EXPECT_FALSE(MainController::IsVideoID(longest + "a"));
}

TEST_F(TubeglanceProgram, StartsWithTimersAndPlaysOnTheInformationTick)
{
    storeService();
    Program program;
    ASSERT_TRUE(program.start());
    MainController& controller = *program.controller;
    EXPECT_TRUE(controller.deviceTimerRunning());
    EXPECT_EQ(controller.infoInterval(), 3);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return controller.dialog()->firstFeedReady(); }));
    program.clock.advance(2900);
    EXPECT_FALSE(controller.primaryInitDone());
    program.clock.advance(100);
    EXPECT_TRUE(controller.primaryInitDone());
    EXPECT_EQ(controller.infoInterval(), 1);
    EXPECT_EQ(program.controller->dialog()->feedViewPage()->feed(), controller.dialog()->feedManager()->getFeedAt(0));

    // Without a media address a video opens its watch page, and the LCD
    // stays on the feed.
    controller.loadVideo("abc");
    EXPECT_FALSE(controller.playing());
    EXPECT_EQ(opener->opened, QList<QUrl>{QUrl("https://videos.example.org/watch?v=abc")});
}

TEST_F(TubeglanceProgram, WithoutTheLcdItSaysSoAndDoesNotStart)
{
    storeService();
    Program program;
    program.lcd.link().vistrelGone = true;
    testsupport::LoggedMessages log;
    EXPECT_FALSE(program.start());
    EXPECT_EQ(log.containing("Error: Quorvant Tubeglance failed to initialize or connect to LCD!! Exiting.").size(), 1u);
    EXPECT_TRUE(program.controller->appShouldTerminate());
    EXPECT_FALSE(program.controller->deviceTimerRunning());
    EXPECT_FALSE(program.controller->infoTimerRunning());
}

// A video that ends, or never opens, takes the LCD back to the feed's
// videos; during play-all the next one starts instead, the last one ending
// play-all.
TEST_F(TubeglanceProgram, TheEndOfAVideoLeavesTheVideoPageOrStartsTheNext)
{
    using namespace std::chrono_literals;
    using B = LCDButtonDialog;
    const QByteArray movie = ffmpegClip("short.mkv", {"-f", "lavfi", "-i", "color=c=gray:size=16x16:rate=2", "-f",
                                                      "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t", "2",
                                                      "-c:v", "ffv1", "-c:a", "pcm_s16le"});
    ASSERT_FALSE(movie.isEmpty()) << "ffmpeg made no clip";
    server.answer(standardFeedPath(0, "time=all_time"),
                  atomFeed("Clips", {{"Gone", "gone"}, {"Short", "short1"}, {"Short too", "short2"}}));
    server.answer("/media/short1.mkv", {200, movie, "video/x-matroska"});
    server.answer("/media/short2.mkv", {200, movie, "video/x-matroska"});
    storeService(server.url("/media/").toString() + "%@.mkv");
    ManualPlaybackClock sound;
    Program program(steppedPlayer(sound));
    ASSERT_TRUE(program.start());
    MainController& controller = *program.controller;
    AppletDialog& dialog = *controller.dialog();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return dialog.firstFeedReady(); }));
    program.clock.advance(3000);
    ASSERT_TRUE(controller.primaryInitDone());
    const auto press = [&](uint32_t button) {
        dialog.OnButtons(button);
        dialog.OnButtons(0);
        program.clock.advance(MainController::kDeviceInterval);
    };
    // Plays the current video on until it is no longer playing, whatever
    // the reason; false when it never stops.
    const auto playedOut = [&] {
        for (int step = 0; step < 100 && controller.playing(); ++step) {
            sound.advance(100ms);
            testsupport::runMainLoopUntil([&] { return !controller.playing() || sound.hasSleeperAhead(); }, 30'000);
        }
        return testsupport::runMainLoopUntil([&] { return !controller.playing(); }, 30'000);
    };
    press(B::kRight);
    ASSERT_EQ(dialog.selectedPage(), AppletDialog::kFeedViewPage);

    struct Row {
        const char* what;
        QList<uint32_t> buttons;
        QStringList played; // media files asked for, in order
    };
    const QList<Row> rows{
        {"a video that cannot be opened", {B::kOK}, {"/media/gone.mkv"}},
        {"a video played to its end", {B::kDown, B::kOK}, {"/media/short1.mkv"}},
        {"play-all", {B::kMenu, B::kDown, B::kDown, B::kDown, B::kDown, B::kOK},
         {"/media/gone.mkv", "/media/short1.mkv", "/media/short2.mkv"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const qsizetype before = server.requests().size();
        for (uint32_t button : row.buttons)
            press(button);
        for (const QString& file : row.played) {
            SCOPED_TRACE(file.toStdString());
            ASSERT_EQ(dialog.selectedPage(), AppletDialog::kVideoPage);
            ASSERT_TRUE(controller.playing());
            ASSERT_TRUE(playedOut());
            EXPECT_TRUE(server.requests().mid(before).contains(file));
            EXPECT_FALSE(controller.playing());
            EXPECT_FALSE(controller.paused());
            program.clock.advance(MainController::kDeviceInterval); // the next starts, or the feed shows
        }
        EXPECT_FALSE(dialog.playAll());
        EXPECT_EQ(dialog.selectedPage(), AppletDialog::kFeedViewPage);
        EXPECT_EQ(dialog.output()->GetShowingPage(), dialog.feedViewPage());
        QStringList asked = server.requests().mid(before).filter("/media/");
        asked.removeDuplicates(); // a player may ask for parts of a file
        EXPECT_EQ(asked, row.played);
    }
}

// Asked to end by the session (SIGTERM) or from a terminal (^C), the applet
// ends with exit code 0, as when Vistrel leaves.
TEST_F(TubeglanceProgram, EndsOnSigtermAndSigint)
{
    applet::PrepareAppletProcess();
    storeService();
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        FakeLcd lcd(FakeLcd::kColor);
        platform::UserDefaults defaults(kBundle);
        MainController controller(defaults, applet::AppletClock::system(), {});
        ASSERT_TRUE(controller.awakeFromNib());
        QTimer::singleShot(0, [signal] { ::raise(signal); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        watchdog.start(60'000);
        EXPECT_EQ(QCoreApplication::exec(), 0);
    }
}

TEST_F(TubeglanceProgram, PlayerStatesVolumeAndSeeks)
{
    const QByteArray movie = clip();
    ASSERT_FALSE(movie.isEmpty()) << "ffmpeg made no clip";
    server.answer("/media/clip1.mkv", {200, movie, "video/x-matroska"});
    server.answer("/media/text.mkv", {200, "no movie at all", "text/plain"});
    storeService(server.url("/media/").toString() + "%@.mkv");
    Program program;
    ASSERT_TRUE(program.start());
    MainController& controller = *program.controller;

    // Only http and https addresses reach the decoder.
    for (const char* refused : {"file:///etc/passwd", "ftp://videos.example.org/a.mkv", "http:///no-host", "clip1"})
        EXPECT_FALSE(LCDMVMovieDecoder::isPlayableAddress(QUrl(QString::fromLatin1(refused)))) << refused;
    EXPECT_TRUE(LCDMVMovieDecoder::isPlayableAddress(QUrl("https://videos.example.org/a.mkv")));

    // Opening fails: stopped.
    for (const char* missing : {"gone", "text"}) {
        controller.loadVideo(QString::fromLatin1(missing));
        EXPECT_TRUE(controller.playing());
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !controller.playing(); }, 30'000)) << missing;
        EXPECT_FALSE(controller.loaded());
    }

    controller.loadVideo("clip1");
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return controller.loaded(); }, 30'000));
    EXPECT_TRUE(controller.playing());
    EXPECT_NEAR(controller.getDuration(), 60, 1);
    EXPECT_EQ(controller.getTotalVideoBytes(), movie.size());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !controller.snapshot().isNull(); }, 30'000));
    EXPECT_EQ(controller.snapshot().size(), QSize(320, 240));
    EXPECT_EQ(controller.snapshot().pixelColor(0, 0), QColor(Qt::black));

    // Toggle: paused with isPlaying kept (snapshots go on), then playing.
    controller.videoTogglePlay();
    EXPECT_TRUE(controller.paused());
    EXPECT_TRUE(controller.playing());
    EXPECT_FALSE(controller.player()->isPlaying());
    controller.videoTogglePlay();
    EXPECT_FALSE(controller.paused());
    EXPECT_TRUE(controller.player()->isPlaying());

    // Volume in steps of ten, within 0 to 100, each step handed to the video
    // page (its next frame covers the bar but for 0.58 pixels a step).
    CLCDScreenYTVideoView& page = *controller.dialog()->videoPage();
    const CLCDBitmap& cover = page.blacktopVolume();
    for (int i = 0; i < 6; ++i)
        controller.videoVolumeUp();
    EXPECT_EQ(controller.currentVolume(), 100);
    EXPECT_FLOAT_EQ(controller.player()->movieVolume(), 1.0f);
    page.UpdateScreen(QImage());
    EXPECT_EQ(cover.GetHeight(), 83 - 58);
    for (int i = 0; i < 11; ++i)
        controller.videoVolumeDown();
    EXPECT_EQ(controller.currentVolume(), 0);
    EXPECT_FLOAT_EQ(controller.player()->movieVolume(), 0.0f);
    page.UpdateScreen(QImage());
    EXPECT_EQ(cover.GetHeight(), 83);

    // Seeks from a paused position, with the clip read to its end (a seek
    // there reads it).
    controller.player()->seekToSeconds(59);
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return controller.getLoadedVideoBytes() > movie.size() * 9 / 10; }, 30'000));
    controller.infoTimerFired();
    struct Seek {
        double from;
        bool forward;
        double to;
    };
    controller.videoTogglePlay();
    for (const Seek& seek : {Seek{50, true, 60}, Seek{7.5, false, 0}, Seek{12.2, true, 28}}) {
        SCOPED_TRACE(seek.from);
        controller.player()->seekToSeconds(seek.from);
        seek.forward ? controller.videoPositionFwd() : controller.videoPositionRwd();
        EXPECT_NEAR(controller.getCurrentTime(), seek.to, 0.01);
    }

    // Stop.
    controller.videoStopPlay();
    EXPECT_FALSE(controller.playing());
    EXPECT_EQ(controller.player(), nullptr);
    EXPECT_TRUE(controller.snapshot().isNull());
}

TEST_F(TubeglanceProgram, TheSoundIsScaledByTheVolumeFromItsFirstSample)
{
    using namespace std::chrono_literals;
    const QByteArray movie = clip();
    ASSERT_FALSE(movie.isEmpty()) << "ffmpeg made no clip";
    server.answer("/media/clip1.mkv", {200, movie, "video/x-matroska"});
    storeService(server.url("/media/").toString() + "%@.mkv");
    ManualPlaybackClock sound;
    std::atomic<int> peak{0};
    MovieDecoderOptions decoder;
    decoder.clock = &sound;
    decoder.makeSink = [&peak](PlaybackClock& clock) { return std::make_unique<PeakAudioSink>(clock, peak); };
    Program program(decoder);
    ASSERT_TRUE(program.start());
    MainController& controller = *program.controller;
    // Whatever the player wrote before it sleeps for the frozen clock.
    const auto written = [&] { return peak.load() > 0 && sound.hasSleeperAhead(); };

    // Volume 50, from the first sample on.
    EXPECT_EQ(controller.currentVolume(), 50);
    controller.loadVideo("clip1");
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return controller.loaded() && written(); }, 30'000));
    const int half = peak.exchange(0);

    for (int i = 0; i < 5; ++i)
        controller.videoVolumeUp();
    EXPECT_EQ(controller.currentVolume(), 100);
    sound.advance(1s);
    // The sound is written on a thread of its own: pieces queued at volume
    // 50 before the change may still be written after it (and after the
    // first reading above), so the louder pieces are waited for.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return peak.load() > half * 3 / 2; }, 30'000))
        << "nothing louder than " << half << " was written at volume 100";
    const int full = peak.load();
    ASSERT_GT(full, 1000);
    EXPECT_NEAR(half, full / 2, full / 50);
}

TEST_F(TubeglanceProgram, AForwardSeekPastWhatHasArrivedWaitsThreeSeconds)
{
    using namespace std::chrono_literals;
    const QByteArray movie = quickerClip();
    ASSERT_FALSE(movie.isEmpty()) << "ffmpeg made no clip";
    // A source read in order: a server that takes no byte ranges.
    ASSERT_NO_FATAL_FAILURE(serveDrippedClip(movie, false));
    ManualPlaybackClock sound;
    Program program(steppedPlayer(sound));
    ASSERT_TRUE(program.start());
    MainController& controller = *program.controller;
    controller.loadVideo("clip1");
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return controller.loaded(); }, 60'000));

    // Played to just under 10 s, a tenth at a time: what has been read ends
    // well before 25 s.
    for (int step = 0; step < 200 && controller.getCurrentTime() < 9.9f; ++step) {
        sound.advance(100ms);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return sound.hasSleeperAhead(); }, 30'000));
    }
    ASSERT_GE(controller.getCurrentTime(), 9.9f);
    EXPECT_LE(controller.getCurrentTime(), 10.0f);
    EXPECT_LT(controller.getLoadedVideoBytes(), movie.size() / 3);
    EXPECT_GT(controller.getLoadedVideoBytes(), 0);

    controller.videoPositionFwd();
    EXPECT_LE(controller.getCurrentTime(), 10.0f);
    program.clock.advance(1000);
    controller.videoPositionFwd(); // within the wait: ignored
    program.clock.advance(1900);
    EXPECT_LE(controller.getCurrentTime(), 10.0f);
    program.clock.advance(100);
    EXPECT_EQ(controller.dialog()->videoPage()->timeText().GetText(), "00:25/01:00");
    // The player settles there once its sound starts again from 25 s.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return std::abs(controller.getCurrentTime() - 25) < 0.01; }));
    // Nothing else waits.
    program.clock.advance(5000);
    EXPECT_NEAR(controller.getCurrentTime(), 25, 0.01);
}

// A server that answers byte ranges reads at any place without waiting:
// the clip counts as wholly loaded and a jump starts at once, however
// little has arrived.
TEST_F(TubeglanceProgram, ASeekIsImmediateWhereTheSourceAnswersByteRanges)
{
    using namespace std::chrono_literals;
    const QByteArray movie = clip();
    ASSERT_FALSE(movie.isEmpty()) << "ffmpeg made no clip";
    ASSERT_NO_FATAL_FAILURE(serveDrippedClip(movie, true));
    ManualPlaybackClock sound;
    Program program(steppedPlayer(sound));
    ASSERT_TRUE(program.start());
    MainController& controller = *program.controller;
    controller.loadVideo("clip1");
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return controller.loaded(); }, 60'000));
    EXPECT_EQ(controller.getLoadedVideoBytes(), movie.size());

    // No time passes on the applet's clock: nothing waits.
    controller.videoPositionFwd();
    EXPECT_EQ(controller.dialog()->videoPage()->timeText().GetText(), "00:15/01:00");
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return std::abs(controller.getCurrentTime() - 15) < 0.01; }));
    controller.videoPositionFwd(); // the next one is taken at once too
    EXPECT_EQ(controller.dialog()->videoPage()->timeText().GetText(), "00:30/01:00");
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return std::abs(controller.getCurrentTime() - 30) < 0.01; }));
}

TEST_F(TubeglanceProgram, TheVideoPageOverAPlayedFrameMatchesItsGolden)
{
    // A still clip, stored losslessly, of a known picture.
    QImage picture(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            picture.setPixelColor(x, y, QColor((x / 40) % 2 ? 230 : 30, y * 255 / 240, (x + y) % 256));
    const QString still = testsupport::homeFolder() + QStringLiteral("/still.png");
    ASSERT_TRUE(picture.save(still));
    const QByteArray movie = ffmpegClip("still.mkv", {"-loop", "1", "-framerate", "1", "-i", still, "-t", "3", "-c:v",
                                                      "ffv1", "-pix_fmt", "bgr0"});
    ASSERT_FALSE(movie.isEmpty()) << "ffmpeg made no clip";
    server.answer("/media/still.mkv", {200, movie, "video/x-matroska"});
    storeService(server.url("/media/").toString() + "%@.mkv");
    ManualPlaybackClock pictures;
    MovieDecoderOptions decoder;
    decoder.clock = &pictures;
    Program program(decoder);
    ASSERT_TRUE(program.start());
    MainController& controller = *program.controller;

    ASSERT_TRUE(controller.dialog()->playVideoFromPasteboardURL("still"));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !controller.snapshot().isNull(); }, 30'000));
    EXPECT_EQ(controller.snapshot().convertToFormat(QImage::Format_RGB32), picture);
    // The control panel up, the play symbol fading.
    for (int frame = 0; frame < 40; ++frame)
        controller.deviceTimerFired();
    const QImage shown = program.lcd.LastFrame(program.lcd.device(program.lcd.connection(0).handle, kFakeLcdColor));
    QString why;
    EXPECT_TRUE(testsupport::matchesWindowGolden(
        shown, testsupport::sourceFolder() + QStringLiteral("/Applets/Tubeglance/tests/golden/video-played.png"), &why))
        << why.toStdString();
}

TEST_F(TubeglanceProgram, SettingsWindowButtons)
{
    storeService();
    Program program;
    ASSERT_TRUE(program.start());
    MainController& controller = *program.controller;
    TubeglanceSettingsWindow& window = *controller.window();
    const auto timersRestarted = [&] {
        return controller.deviceTimerRunning() && controller.infoInterval() == 1;
    };

    controller.openConfigWindow();
    EXPECT_FALSE(controller.deviceTimerRunning());
    EXPECT_FALSE(controller.infoTimerRunning());
    EXPECT_TRUE(window.isVisible());

    // Apply: the filter at once, the thumbnail options not.
    window.popupFeedSelector->setCurrentIndex(0);
    window.buttonBlendSmoothThumbs->setChecked(true);
    window.buttonApply->click();
    EXPECT_TRUE(timersRestarted());
    EXPECT_EQ(controller.timeFilter(), 1);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] {
        return server.requests().contains("/feeds/api/standardfeeds/top_rated?time=today&v=2");
    }));
    EXPECT_TRUE(window.isVisible());

    // Another sender does nothing.
    controller.openConfigWindow();
    QObject stranger;
    controller.buttonAction(&stranger);
    EXPECT_FALSE(controller.deviceTimerRunning());

    // Cancel: the variables stay, the controls keep what was set.
    window.sliderCacheThumbs->setValue(77);
    window.buttonCancel->click();
    EXPECT_TRUE(timersRestarted());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(controller.thumbnailCacheSize(), 512u);
    EXPECT_EQ(window.sliderCacheThumbs->value(), 77);

    // OK: written, then taken.
    controller.openConfigWindow();
    window.buttonOK->click();
    EXPECT_TRUE(timersRestarted());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(controller.thumbnailCacheSize(), 77u);
    EXPECT_TRUE(controller.thumbnailsBlendSmooth());
    platform::UserDefaults stored(kBundle);
    EXPECT_EQ(stored.integer("ThumbnailCacheSize"), 77);
    EXPECT_EQ(stored.integer("FeedFilterValue"), 1);
    EXPECT_TRUE(stored.boolean("SmoothThumbnailBlending"));

    // A write that fails (the file's place holds a folder, which no one can
    // replace with a file): the window stays, nothing is taken.
    ASSERT_TRUE(QFile::remove(settingsPath()));
    ASSERT_TRUE(QDir().mkdir(settingsPath()));
    controller.openConfigWindow();
    window.sliderCacheThumbs->setValue(300);
    window.buttonOK->click();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(controller.thumbnailCacheSize(), 77u);
    EXPECT_TRUE(timersRestarted());
    ASSERT_TRUE(QDir().rmdir(settingsPath()));

    controller.setFeedTimeFilter(2);
    EXPECT_EQ(window.popupFeedSelector->currentIndex(), 1);
}

TEST_F(TubeglanceProgram, SettingsWindowMatchesItsGoldens)
{
    testsupport::pinWindowRendering();
    storeService();
    Program program;
    MainController& controller = *program.controller;
    controller.readPrefs();
    TubeglanceSettingsWindow& window = *controller.window();
    window.fieldDeveloperKey->setText("secret-key");
    window.fieldDataHost->setText("https://feeds.example.org");
    window.resize(520, 300);
    const QString folder = testsupport::sourceFolder() + QStringLiteral("/Applets/Tubeglance/tests/golden/");
    for (int tab : {0, 1}) {
        window.tabView->setCurrentIndex(tab);
        const QString name = folder + QStringLiteral("settings-tab%1.png").arg(tab);
        QString why;
        EXPECT_TRUE(testsupport::matchesWindowGolden(window.grab().toImage(), name, &why)) << why.toStdString();
    }
}

TEST_F(TubeglanceProgram, SettingsWindowOpensAtItsSizeWithEveryControlWhole)
{
    storeService();
    Program program;
    ASSERT_TRUE(program.start());
    MainController& controller = *program.controller;
    TubeglanceSettingsWindow& window = *controller.window();
    controller.openConfigWindow();
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    EXPECT_GE(window.width(), window.sizeHint().width());
    EXPECT_GE(window.height(), window.sizeHint().height());
    // On each tab every control lies whole inside the window, clear of the
    // others, and a field's example text shows whole.
    for (int tab : {0, 1}) {
        SCOPED_TRACE(tab);
        window.tabView->setCurrentIndex(tab);
        testsupport::runMainLoopOnce();
        std::vector<QRect> taken;
        for (QWidget* control : window.findChildren<QWidget*>()) {
            const bool kept = qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control)
                           || qobject_cast<QComboBox*>(control) || qobject_cast<QSlider*>(control);
            if (!kept || !control->isVisible())
                continue;
            const QRect place(control->mapTo(&window, QPoint()), control->size());
            EXPECT_TRUE(window.rect().contains(place)) << control->metaObject()->className();
            EXPECT_GE(control->width(), control->minimumSizeHint().width()) << control->metaObject()->className();
            for (const QRect& other : taken)
                EXPECT_FALSE(other.intersects(place)) << control->metaObject()->className();
            taken.push_back(place);
            if (auto* field = qobject_cast<QLineEdit*>(control); field && !field->placeholderText().isEmpty()) {
                const QMargins margins = field->textMargins();
                EXPECT_GE(field->contentsRect().width() - margins.left() - margins.right(),
                          field->fontMetrics().horizontalAdvance(field->placeholderText()))
                    << field->placeholderText().toStdString();
            }
        }
        EXPECT_GE(taken.size(), 5u);
    }
    window.buttonCancel->click();
}
