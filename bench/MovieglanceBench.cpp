// Movieglance's roads, each beside its floor, the sides alternating in one
// run:
// - a 320x240, 30 pictures a second clip of 10 s played in real time: the
//   pictures per second that reach the LCD link through the applet beside
//   the pictures the decoder alone hands to a counting delegate (their ratio
//   should be at least 0.98), and the movie screen's own cost per picture
//   (put on the page, drawn, sent) as p50 and p99 in microseconds;
// - a folder tree of 10,000 movie files: from `run` to the playlist's first
//   page sent, beside a bare walk (read and stat every entry) of the same
//   tree, as p50 and p99 in milliseconds.
#include "FakeLcd.h"
#include "LCDMVAppController.h"
#include "LCDMVScreens.h"
#include "MediaSearch/LCDMVSearchThread.h"

#include "LastingApplication.h"
#include "Percentiles.h"

#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

void ensureApplication()
{
    ensureLastingApplication<QApplication>("movieglance_bench");
}

// The applet in this process against the fake colour LCD, on the real
// clocks; its sound goes to a null sink.
struct Applet {
    explicit Applet(const QString& folder)
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
        platform::UserDefaults seeded(QStringLiteral(SUITE_ID_PREFIX ".Movieglance"));
        seeded.setValue(LCDMVAppController::kMovieSearchPath, folder);
        seeded.setValue(LCDMVAppController::kRecursiveSearch, true);
        seeded.synchronize();
        defaults = std::make_unique<platform::UserDefaults>(QStringLiteral(SUITE_ID_PREFIX ".Movieglance"));
        LCDMVStateMachine::Options options;
        options.quitWithVistrel = false;
        options.decoder.makeSink = [](PlaybackClock& clock) { return std::make_unique<NullAudioSink>(clock); };
        controller = std::make_unique<LCDMVAppController>(*defaults, applet::AppletClock::system(), options);
    }
    int32_t device() const { return lcd.device(lcd.connection(0).handle, kFakeLcdColor); }
    size_t sent() const { return lcd.link().bitmaps.size(); }
    // Runs the event loop, sleeping while it has nothing to do, until
    // `done` or the time is up.
    template <typename Done>
    static bool runUntil(Done done, int limitMs)
    {
        QDeadlineTimer deadline(limitMs);
        QEventLoop loop;
        QTimer wake;
        wake.start(50);
        while (!done() && !deadline.hasExpired())
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        return done();
    }

    QTemporaryDir settings;
    FakeLcd lcd{FakeLcd::kColor};
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<LCDMVAppController> controller;
};

QString& clipFolder()
{
    static QTemporaryDir folder;
    static QString path;
    if (path.isEmpty()) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-t",
                      "10", "-c:v", "mpeg4", "-q:v", "4", folder.filePath("clip.mkv")});
        if (ffmpeg.waitForFinished(120'000) && ffmpeg.exitCode() == 0)
            path = folder.path();
    }
    return path;
}

class CountingDelegate final : public LCDMVMovieDecoderDelegate {
public:
    bool isMovieCorrupted() const override { return corrupted; }
    void setIsMovieCorrupted(bool value) override { corrupted = value; }
    bool isMovieInProgress() const override { return inProgress; }
    void setIsMovieInProgress(bool value) override { inProgress = value; }
    void updateScreen(const QImage&) override { ++pictures; }
    void playButtonClicked() override {}
    void movieEnded() override { ended = true; }
    bool corrupted = true;
    bool inProgress = true;
    bool ended = false;
    int pictures = 0;
};

void MoviePicturesToTheLcd(benchmark::State& state)
{
    ensureApplication();
    const QString folder = clipFolder();
    if (folder.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const QString clip = folder + QStringLiteral("/clip.mkv");
    Applet applet(folder);
    applet.controller->run();
    Applet::runUntil([&] { return applet.controller->movieFilesToBePlayed().size() == 1; }, 30'000);
    LCDMVStateMachine& machine = applet.controller->stateMachine();

    std::vector<double> throughApplet;
    std::vector<double> decoderAlone;
    std::vector<double> screenCost;
    double appletPictures = 0;
    double decoderPictures = 0;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            QElapsedTimer timer;
            if (side == 0) {
                machine.setCurrentState(machine.playlistScreen());
                LCDMVMovieScreen& screen = *machine.movieScreen();
                timer.start();
                machine.playlistScreen()->playButtonClicked();
                // From the first picture on, every bitmap sent is a picture
                // until the list comes back at the end.
                Applet::runUntil([&] { return !screen.isMovieCorrupted(); }, 30'000);
                const size_t first = applet.sent() - 1;
                Applet::runUntil([&] { return machine.currentState() != machine.movieScreen(); }, 30'000);
                const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
                const size_t pictures = applet.sent() - first - 1;
                appletPictures += static_cast<double>(pictures);
                throughApplet.push_back(static_cast<double>(pictures) / seconds);
            } else {
                CountingDelegate counting;
                QString error;
                MovieDecoderOptions options;
                options.makeSink = [](PlaybackClock& clock) { return std::make_unique<NullAudioSink>(clock); };
                options.fillPicture = true;
                LCDMVMovieDecoder decoder(clip, &error, options);
                decoder.setDelegate(&counting);
                timer.start();
                decoder.resumeMovie();
                Applet::runUntil([&] { return counting.ended; }, 30'000);
                decoderPictures += counting.pictures;
                decoderAlone.push_back(counting.pictures / (static_cast<double>(timer.nsecsElapsed()) / 1e9));
            }
        }
        // The screen's own cost: a picture put on the page, drawn and sent.
        LCDMVMovieScreen& screen = *machine.movieScreen();
        QImage picture(320, 240, QImage::Format_RGB32);
        for (int i = 0; i < 300; ++i) {
            picture.fill(QColor::fromHsv(i % 360, 200, 200));
            QElapsedTimer timer;
            timer.start();
            screen.updateScreen(picture);
            screenCost.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
        }
        machine.setCurrentState(machine.playlistScreen());
    }
    const double applet50 = Percentile(throughApplet, 0.5);
    const double alone50 = Percentile(decoderAlone, 0.5);
    state.counters["applet_pictures_per_s_p50"] = applet50;
    state.counters["decoder_pictures_per_s_p50"] = alone50;
    state.counters["ratio_p50"] = alone50 > 0 ? applet50 / alone50 : 0;
    state.counters["pictures_ratio"] = decoderPictures > 0 ? appletPictures / decoderPictures : 0;
    state.counters["screen_cost_p50_us"] = Percentile(screenCost, 0.5);
    state.counters["screen_cost_p99_us"] = Percentile(screenCost, 0.99);
}
BENCHMARK(MoviePicturesToTheLcd)->Iterations(2)->Unit(benchmark::kSecond);

// 100 folders of 100 empty movie files.
QString& treeFolder()
{
    static QTemporaryDir folder;
    static bool made = false;
    if (!made) {
        for (int d = 0; d < 100; ++d) {
            QDir().mkpath(folder.filePath(QStringLiteral("folder%1").arg(d)));
            for (int f = 0; f < 100; ++f)
                QFile(folder.filePath(QStringLiteral("folder%1/movie %2.mkv").arg(d).arg(f)))
                    .open(QIODevice::WriteOnly);
        }
        made = true;
    }
    static QString path = folder.path();
    return path;
}

// readdir and stat of every entry, into every folder.
int walk(const QByteArray& path)
{
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return 0;
    int files = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            files += walk(path + '/' + entry->d_name);
        else
            ++files;
    }
    ::closedir(dir);
    return files;
}

void TenThousandFilesToTheFirstPage(benchmark::State& state)
{
    ensureApplication();
    const QString folder = treeFolder();
    Applet applet(folder);
    applet.controller->run();
    LCDMVStateMachine& machine = applet.controller->stateMachine();
    Applet::runUntil([&] { return machine.currentState() == machine.playlistScreen(); }, 60'000);
    std::vector<double> firstPage;
    std::vector<double> bareWalk;
    int listed = 0;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            QElapsedTimer timer;
            timer.start();
            if (side == 0) {
                applet.controller->run();
                Applet::runUntil([&] { return machine.currentState() == machine.playlistScreen(); }, 60'000);
                firstPage.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
                listed = static_cast<int>(applet.controller->movieFilesToBePlayed().size());
            } else {
                benchmark::DoNotOptimize(walk(QFile::encodeName(folder)));
                bareWalk.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            }
        }
    }
    state.counters["listed"] = listed;
    state.counters["first_page_p50_ms"] = Percentile(firstPage, 0.5);
    state.counters["first_page_p99_ms"] = Percentile(firstPage, 0.99);
    state.counters["walk_p50_ms"] = Percentile(bareWalk, 0.5);
    state.counters["walk_p99_ms"] = Percentile(bareWalk, 0.99);
    state.counters["ratio_p50"] = Percentile(firstPage, 0.5) / std::max(Percentile(bareWalk, 0.5), 1e-9);
}
BENCHMARK(TenThousandFilesToTheFirstPage)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
