#include "Movieglance/LCDMVMovieDecoder.h"
#include "PeakAudioSink.h"

#include "LoopbackHttpServer.h"
#include "MainLoop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <thread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using testsupport::runMainLoopUntil;
using namespace std::chrono_literals;

namespace {

// The movies of this test run. Under CTest they are made once before all
// cases (the fixture MovieDecoder.MakeMovies) into the folder that
// MOVIEGLANCE_TEST_MOVIES names; a program run by hand makes its own.
class Media {
public:
    static Media& get()
    {
        static Media media;
        return media;
    }

    QString pictureAndSound, soundOnly, longClip, indexed, nearEnd, boundary, truncated, noMovie;
    bool ok = true;

private:
    Media()
    {
        QString folder = qEnvironmentVariable("MOVIEGLANCE_TEST_MOVIES");
        if (folder.isEmpty()) {
            folder = mDir.filePath("movies");
            ok = run({MOVIEGLANCE_MAKE_TEST_MOVIES, folder});
        }
        ok = ok && QFile::exists(folder + "/complete");
        pictureAndSound = folder + "/both.mkv";
        soundOnly = folder + "/sound.mka";
        longClip = folder + "/long.mkv";
        indexed = folder + "/indexed.mkv";
        nearEnd = folder + "/nearend.mkv";
        boundary = folder + "/boundary.mkv";
        truncated = folder + "/truncated.mkv";
        noMovie = mDir.filePath("random.mp4");
        QFile random(noMovie);
        std::mt19937 generator(7);
        QByteArray bytes(20000, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(generator());
        ok = ok && random.open(QIODevice::WriteOnly) && random.write(bytes) == bytes.size();
    }

    // The script (and ffmpeg) run through posix_spawn, not QProcess:
    // QProcess starts its child on the parent's memory (vfork-style), and the
    // child's calls on the way to exec leave ThreadSanitizer blind to every
    // later lock of the main thread, so that a ThreadSanitizer build reports
    // races that are none. Bounded: a stuck run is killed after two minutes.
    static bool run(QStringList arguments)
    {
        std::vector<QByteArray> bytes;
        for (const QString& argument : arguments)
            bytes.push_back(argument.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& argument : bytes)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return false;
        int status = 0;
        for (auto deadline = std::chrono::steady_clock::now() + 120s;;) {
            const pid_t ended = waitpid(pid, &status, WNOHANG);
            if (ended == pid)
                break;
            if (ended < 0 && errno != EINTR)
                return false;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    QTemporaryDir mDir;
};

class RecordingScreen : public LCDMVMovieDecoderDelegate {
public:
    bool isMovieCorrupted() const override { return corrupted; }
    void setIsMovieCorrupted(bool value) override
    {
        corrupted = value;
        corruptedCleared += value ? 0 : 1;
    }
    bool isMovieInProgress() const override { return inProgress; }
    void setIsMovieInProgress(bool value) override { inProgress = value; }
    void updateScreen(const QImage& picture) override { pictures.append(picture); }
    void playButtonClicked() override
    {
        ++playClicks;
        if (decoder)
            decoder->resumeMovie();
    }
    void movieEnded() override { ++ends; }

    // The grey of the last picture's first pixel, as a frame index.
    int lastIndex() const { return pictures.isEmpty() ? -1 : (qGray(pictures.last().pixel(0, 0)) + 5) / 10; }

    LCDMVMovieDecoder* decoder = nullptr;
    bool corrupted = true;
    bool inProgress = true;
    int corruptedCleared = 0;
    int playClicks = 0;
    int ends = 0;
    QList<QImage> pictures;
};

class MovieDecoder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Media::get().ok) << "the test movies are missing (make-test-movies.sh and ffmpeg)"; }

    std::unique_ptr<LCDMVMovieDecoder> open(const QString& path)
    {
        MovieDecoderOptions options;
        options.clock = &clock;
        options.makeSink = [](PlaybackClock& c) { return std::make_unique<NullAudioSink>(c); };
        options.flushSoftButtonNotificationQueue = [this] { ++flushes; };
        auto decoder = std::make_unique<LCDMVMovieDecoder>(path, &error, options);
        decoder->setDelegate(&screen);
        screen.decoder = decoder.get();
        return decoder;
    }

    // Opens `path` on the test clock with a sink of type `Sink`, noted in
    // `sink` (which outlives the decoder).
    template <class Sink>
    std::unique_ptr<LCDMVMovieDecoder> openWithSink(const QString& path, Sink*& sink)
    {
        MovieDecoderOptions options;
        options.clock = &clock;
        options.makeSink = [&sink](PlaybackClock& c) {
            auto made = std::make_unique<Sink>(c);
            sink = made.get();
            return made;
        };
        auto decoder = std::make_unique<LCDMVMovieDecoder>(path, &error, options);
        decoder->setDelegate(&screen);
        return decoder;
    }

    // Plays, stepping the clock, until the end is reported or `limit` of
    // movie time has passed. Each step waits until the decode thread has
    // done what fell due (it sleeps until a later time, or the end came) and
    // the screen has taken the picture, however slow the machine.
    bool playToTheEnd(LCDMVMovieDecoder& decoder, std::chrono::seconds limit)
    {
        decoder.resumeMovie();
        for (auto played = 0ms; played < limit && screen.ends == 0; played += 100ms) {
            clock.advance(100ms);
            if (!runMainLoopUntil([&] { return screen.ends > 0 || clock.hasSleeperAhead(); }))
                return false;
            testsupport::runMainLoopOnce();
        }
        return runMainLoopUntil([&] { return screen.ends == 1; });
    }

    ManualPlaybackClock clock;
    RecordingScreen screen;
    QString error;
    int flushes = 0;
};

TEST_F(MovieDecoder, EachFrameIntervalReleasesTheNextPicture)
{
    auto decoder = open(Media::get().indexed);
    ASSERT_TRUE(decoder->hasMovie()) << error.toStdString();
    decoder->resumeMovie();
    ASSERT_TRUE(runMainLoopUntil([&] { return screen.pictures.size() == 1; }));
    EXPECT_EQ(screen.lastIndex(), 0);
    EXPECT_FALSE(screen.corrupted);
    EXPECT_EQ(screen.corruptedCleared, 1);
    EXPECT_EQ(screen.pictures.first().size(), QSize(320, 240));

    for (int i = 1; i < 20; ++i) {
        clock.advance(100ms);
        ASSERT_TRUE(runMainLoopUntil([&] { return screen.pictures.size() == i + 1; })) << i;
        EXPECT_EQ(screen.lastIndex(), i);
    }
    clock.advance(100ms);
    ASSERT_TRUE(runMainLoopUntil([&] { return screen.ends == 1; }));
    EXPECT_EQ(screen.pictures.size(), 20);
    EXPECT_EQ(flushes, 1);
    // Played to its end, the movie stands at its end.
    EXPECT_FALSE(decoder->isPlaying());
    EXPECT_DOUBLE_EQ(decoder->currentTime(), decoder->movieDuration());
    EXPECT_NEAR(decoder->movieDuration(), 2.0, 0.01);
}

// Pictures follow the sound: each frame interval of it releases the next
// picture, however the sound is cut. Where the sound ends a little before
// the picture, the end comes with the picture's end, not with the clock's
// fallback behind the sound. Where a piece of sound ends right
// at a picture's time (stored before the sound that goes on from there), the
// picture is not held until that fallback either: the sound is read on first.
TEST_F(MovieDecoder, PicturesKeepThePaceOfTheirSound)
{
    struct Row {
        const char* what;
        QString movie;
    };
    for (const Row& row : {Row{"sound that ends just before the pictures", Media::get().nearEnd},
                           Row{"sound in pieces that end right at pictures", Media::get().boundary}}) {
        SCOPED_TRACE(row.what);
        screen = RecordingScreen{};
        auto decoder = open(row.movie);
        ASSERT_TRUE(decoder->hasMovie()) << error.toStdString();
        ASSERT_TRUE(decoder->hasSound());
        decoder->resumeMovie();
        ASSERT_TRUE(runMainLoopUntil([&] { return screen.pictures.size() == 1; }));
        for (int i = 1; i < 20; ++i) {
            clock.advance(100ms);
            ASSERT_TRUE(runMainLoopUntil([&] { return screen.lastIndex() == i; })) << i;
        }
        // The file keeps the sound's times in whole milliseconds: its last
        // piece ends a fraction of one past the last picture.
        clock.advance(101ms);
        EXPECT_TRUE(runMainLoopUntil([&] { return screen.ends == 1; }));
    }
}

// A sound server that plays on from its buffer but holds the writer: every
// write waits until the sink is stopped, while the played position follows
// the clock.
class HeldAudioSink final : public AudioSink {
public:
    explicit HeldAudioSink(PlaybackClock& clock) : mClock(clock) {}
    bool start(int, int, std::chrono::nanoseconds position) override
    {
        std::lock_guard lock(mMutex);
        mStartPosition = position;
        mStartedAt = mClock.now();
        mHolding = true;
        return true;
    }
    void write(const int16_t*, int) override
    {
        std::unique_lock lock(mMutex);
        ++mWrites;
        mReleased.wait(lock, [&] { return !mHolding; });
    }
    void skip(int) override {}
    void stop() override
    {
        {
            std::lock_guard lock(mMutex);
            mHolding = false;
        }
        mReleased.notify_all();
    }
    std::chrono::nanoseconds playedPosition() const override
    {
        std::lock_guard lock(mMutex);
        return mStartPosition + (mClock.now() - mStartedAt);
    }
    void interrupt() override {}
    int writes() const
    {
        std::lock_guard lock(mMutex);
        return mWrites;
    }

private:
    PlaybackClock& mClock;
    mutable std::mutex mMutex;
    std::condition_variable mReleased;
    bool mHolding = true;
    int mWrites = 0;
    std::chrono::nanoseconds mStartPosition{0};
    std::chrono::nanoseconds mStartedAt{0};
};

// The decode thread never waits on the sound device: with the sink holding
// its writer from the first write on, the pictures keep coming with the clock.
TEST_F(MovieDecoder, PicturesGoOnWhileTheSoundSinkHoldsItsWriter)
{
    HeldAudioSink* sink = nullptr;
    auto decoder = openWithSink(Media::get().nearEnd, sink);
    ASSERT_TRUE(decoder->hasMovie()) << error.toStdString();
    decoder->resumeMovie();
    ASSERT_TRUE(runMainLoopUntil([&] { return screen.pictures.size() == 1 && sink->writes() == 1; }));
    for (int i = 1; i < 10; ++i) {
        clock.advance(100ms);
        ASSERT_TRUE(runMainLoopUntil([&] { return screen.lastIndex() == i; })) << i;
    }
    EXPECT_EQ(sink->writes(), 1);
}

// A sound server slow to start: it plays the sound it is given at the
// clock's pace, but takes the first piece and then holds its writer until
// let go, and what it plays after that starts where it stopped.
class SlowStartingAudioSink final : public AudioSink {
public:
    explicit SlowStartingAudioSink(PlaybackClock& clock) : mClock(clock) {}
    bool start(int rate, int, std::chrono::nanoseconds position) override
    {
        std::lock_guard lock(mMutex);
        mRate = rate;
        mStartPosition = position;
        mGiven = mPlayed = std::chrono::nanoseconds(0);
        mPlayedAt = mClock.now();
        return true;
    }
    void write(const int16_t*, int frames) override
    {
        std::unique_lock lock(mMutex);
        playOnLocked();
        mGiven += length(frames);
        ++mWrites;
        mReleased.wait(lock, [&] { return !mHolding; });
    }
    void skip(int frames) override
    {
        std::lock_guard lock(mMutex);
        playOnLocked();
        mGiven += length(frames);
        mPlayed += length(frames);
        mSkipped += frames;
    }
    void stop() override { letGo(); }
    std::chrono::nanoseconds playedPosition() const override
    {
        std::lock_guard lock(mMutex);
        playOnLocked();
        return mStartPosition + mPlayed;
    }
    void interrupt() override {}
    void letGo()
    {
        {
            std::lock_guard lock(mMutex);
            mHolding = false;
        }
        mReleased.notify_all();
    }
    int writes() const
    {
        std::lock_guard lock(mMutex);
        return mWrites;
    }
    int skipped() const
    {
        std::lock_guard lock(mMutex);
        return mSkipped;
    }

private:
    std::chrono::nanoseconds length(int frames) const
    {
        return std::chrono::nanoseconds(int64_t{frames} * 1'000'000'000 / mRate);
    }
    // Plays on from what it was given, at the clock's pace.
    void playOnLocked() const
    {
        const std::chrono::nanoseconds now = mClock.now();
        mPlayed = std::min(mGiven, mPlayed + (now - mPlayedAt));
        mPlayedAt = now;
    }

    PlaybackClock& mClock;
    mutable std::mutex mMutex;
    std::condition_variable mReleased;
    bool mHolding = true;
    int mWrites = 0;
    int mSkipped = 0;
    int mRate = 44100;
    std::chrono::nanoseconds mStartPosition{0};
    std::chrono::nanoseconds mGiven{0};
    mutable std::chrono::nanoseconds mPlayed{0};
    mutable std::chrono::nanoseconds mPlayedAt{0};
};

// A sound server slow to start holds no picture: the pictures go on with the
// clock, at most a little behind it. Once the server takes sound again, the
// sound that would come too late for its pictures is dropped and the sound
// joins the pictures, which keep their pace.
TEST_F(MovieDecoder, PicturesGoOnWhileTheSoundServerIsSlowToStart)
{
    SlowStartingAudioSink* sink = nullptr;
    auto decoder = openWithSink(Media::get().nearEnd, sink);
    ASSERT_TRUE(decoder->hasMovie()) << error.toStdString();
    decoder->resumeMovie();
    ASSERT_TRUE(runMainLoopUntil([&] { return screen.pictures.size() == 1 && sink->writes() == 1; }));
    // A frame interval is 100 ms: each step shows the picture before the
    // clock's at the latest.
    const auto step = [&](int i) {
        clock.advance(100ms);
        return runMainLoopUntil([&] { return screen.lastIndex() >= i - 1; });
    };
    for (int i = 1; i < 10; ++i)
        ASSERT_TRUE(step(i)) << i << " shows " << screen.lastIndex();
    EXPECT_EQ(sink->writes(), 1);
    sink->letGo();
    ASSERT_TRUE(runMainLoopUntil([&] { return sink->playedPosition() >= 800ms; }))
        << "the sound stands at " << sink->playedPosition().count() << " ns";
    EXPECT_GT(sink->skipped(), 0);
    for (int i = 10; i < 15; ++i)
        ASSERT_TRUE(step(i)) << i << " shows " << screen.lastIndex();
    // The sound keeps with the pictures.
    EXPECT_TRUE(runMainLoopUntil([&] { return sink->playedPosition() >= 1300ms; }))
        << "the sound stands at " << sink->playedPosition().count() << " ns";
}

TEST_F(MovieDecoder, PicturesTheMainThreadCannotTakeAreDropped)
{
    auto decoder = open(Media::get().indexed);
    decoder->resumeMovie();
    for (int i = 1; i < 20; ++i) {
        clock.advance(100ms);
        // The decode thread goes on while the main thread sleeps, until it
        // has handed over what fell due and sleeps until a later time.
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (!clock.hasSleeperAhead() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return !screen.pictures.isEmpty(); }));
    testsupport::runMainLoopOnce();
    EXPECT_LE(screen.pictures.size(), 2);
    EXPECT_GE(screen.lastIndex(), 18);
}

// The pictures are made ready for the LCD a few ahead of their time, and no
// more: a decode thread kept from the processor for a while (every core
// busy) has the next ones at hand when it runs again, and only hands them
// over as their times come, none of them dropped.
TEST_F(MovieDecoder, PicturesAreMadeReadyAFewAheadOfTheirTime)
{
    auto decoder = open(Media::get().indexed);
    ASSERT_TRUE(decoder->hasMovie()) << error.toStdString();
    const int ahead = static_cast<int>(LCDMVMovieDecoder::kPicturesAhead);
    ASSERT_LT(ahead + 2, 20) << "the movie is too short to show the bound";
    decoder->resumeMovie();
    ASSERT_TRUE(runMainLoopUntil([&] { return screen.pictures.size() == 1; }));
    // With the clock standing at the first picture, the decode thread makes
    // the next ones ready and then waits for the first of them to fall due,
    // holding one more decoded picture until there is room for it.
    ASSERT_TRUE(runMainLoopUntil([&] { return clock.hasSleeperAhead(); }));
    EXPECT_EQ(decoder->picturesDecoded(), 1 + ahead + 1);
    testsupport::runMainLoopOnce();
    EXPECT_EQ(screen.pictures.size(), 1);
    for (int i = 1; i < 20; ++i) {
        clock.advance(100ms);
        ASSERT_TRUE(runMainLoopUntil([&] { return screen.pictures.size() == i + 1; })) << i;
        EXPECT_EQ(screen.lastIndex(), i);
        ASSERT_TRUE(runMainLoopUntil([&] { return screen.ends > 0 || clock.hasSleeperAhead(); })) << i;
        EXPECT_EQ(decoder->picturesDecoded(), std::min(i + 1 + ahead + 1, 20)) << i;
    }
    clock.advance(100ms);
    ASSERT_TRUE(runMainLoopUntil([&] { return screen.ends == 1; }));
    EXPECT_EQ(screen.pictures.size(), 20);
}

TEST_F(MovieDecoder, SeekStepsMoveByATenthAndEndOnce)
{
    const std::pair<int64_t, int64_t> steps[] = {{40 * 60, 240}, {2 * 3600, 300}, {5, 0}, {60, 6}};
    for (const auto& [length, step] : steps)
        EXPECT_EQ(LCDMVMovieDecoder::seekStepSeconds(length), step) << length;

    auto decoder = open(Media::get().longClip);
    ASSERT_TRUE(decoder->hasMovie()) << error.toStdString();
    EXPECT_NEAR(decoder->movieDuration(), 60.0, 0.5);
    decoder->resumeMovie();
    clock.advance(50s);
    EXPECT_DOUBLE_EQ(decoder->currentTime(), 50.0);
    decoder->forward();
    EXPECT_DOUBLE_EQ(decoder->currentTime(), 56.0);
    decoder->forward(); // past the end
    EXPECT_FALSE(decoder->isPlaying());
    EXPECT_FALSE(screen.inProgress);
    EXPECT_EQ(screen.ends, 1);
    EXPECT_GE(flushes, 1);
    decoder->forward();
    testsupport::runMainLoopOnce();
    EXPECT_EQ(screen.ends, 1);

    auto early = open(Media::get().longClip);
    screen.inProgress = true;
    early->resumeMovie();
    clock.advance(3s);
    early->backward();
    EXPECT_DOUBLE_EQ(early->currentTime(), 0.0);

    // A step while paused resumes playback.
    early->pauseMovie();
    EXPECT_FALSE(early->isPlaying());
    const int clicks = screen.playClicks;
    early->forward();
    EXPECT_EQ(screen.playClicks, clicks + 1);
    EXPECT_TRUE(early->isPlaying());
    early->pauseMovie();
    early->backward();
    EXPECT_EQ(screen.playClicks, clicks + 2);
    EXPECT_TRUE(early->isPlaying());
}

TEST_F(MovieDecoder, EndIsReportedOnceAfterAStop)
{
    auto decoder = open(Media::get().longClip);
    decoder->resumeMovie();
    clock.advance(2s);
    decoder->stopMovie();
    ASSERT_TRUE(runMainLoopUntil([&] { return screen.ends == 1; }));
    EXPECT_NEAR(decoder->currentTime(), 60.0, 0.5);
    decoder->stopMovie();
    testsupport::runMainLoopOnce();
    EXPECT_EQ(screen.ends, 1);
}

TEST_F(MovieDecoder, TheVolumeScalesTheSound)
{
    auto peakAt = [&](float volume, bool muted) {
        std::atomic<int> peak{0};
        MovieDecoderOptions options;
        options.clock = &clock;
        options.makeSink = [&peak](PlaybackClock& c) { return std::make_unique<PeakAudioSink>(c, peak); };
        LCDMVMovieDecoder decoder(Media::get().soundOnly, &error, options);
        decoder.setMovieVolume(volume);
        decoder.muteVolume(muted);
        decoder.resumeMovie();
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (peak.load() == 0 && !muted && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
        clock.advance(300ms);
        std::this_thread::sleep_for(20ms);
        return peak.load();
    };
    const int full = peakAt(1.0f, false);
    const int half = peakAt(0.5f, false);
    ASSERT_GT(full, 1000);
    EXPECT_NEAR(half, full / 2, full / 50);
    EXPECT_EQ(peakAt(1.0f, true), 0);
}

TEST_F(MovieDecoder, VolumeStepsStayWithinRange)
{
    auto decoder = open(Media::get().pictureAndSound);
    ASSERT_TRUE(decoder->hasSound());
    decoder->setMovieVolume(0.95f);
    decoder->increaseVolume();
    EXPECT_FLOAT_EQ(decoder->movieVolume(), 1.0f);
    decoder->setMovieVolume(0.05f);
    decoder->decreaseVolume();
    EXPECT_FLOAT_EQ(decoder->movieVolume(), 0.0f);
    decoder->muteVolume(true);
    EXPECT_TRUE(decoder->isMovieMuted());
}

TEST_F(MovieDecoder, KindsOfFilePlayAsFarAsTheyCan)
{
    {
        SCOPED_TRACE("picture and sound");
        auto decoder = open(Media::get().pictureAndSound);
        ASSERT_TRUE(decoder->hasMovie());
        EXPECT_TRUE(decoder->hasPicture());
        ASSERT_TRUE(playToTheEnd(*decoder, 3s));
        EXPECT_GE(screen.pictures.size(), 10);
        EXPECT_DOUBLE_EQ(decoder->currentTime(), decoder->movieDuration());
    }
    {
        SCOPED_TRACE("sound only");
        screen = RecordingScreen{};
        auto decoder = open(Media::get().soundOnly);
        ASSERT_TRUE(decoder->hasMovie());
        EXPECT_FALSE(decoder->hasPicture());
        ASSERT_TRUE(playToTheEnd(*decoder, 2s));
        EXPECT_TRUE(screen.pictures.isEmpty());
        EXPECT_DOUBLE_EQ(decoder->currentTime(), decoder->movieDuration());
        EXPECT_TRUE(screen.corrupted);
    }
    {
        SCOPED_TRACE("truncated");
        screen = RecordingScreen{};
        auto decoder = open(Media::get().truncated);
        ASSERT_TRUE(decoder->hasMovie()) << error.toStdString();
        ASSERT_TRUE(playToTheEnd(*decoder, 6s));
        EXPECT_GE(screen.pictures.size(), 5);
        EXPECT_LT(screen.pictures.size(), 40);
    }
    {
        SCOPED_TRACE("random bytes");
        screen = RecordingScreen{};
        error.clear();
        auto decoder = open(Media::get().noMovie);
        EXPECT_FALSE(decoder->hasMovie());
        EXPECT_FALSE(error.isEmpty());
        decoder->resumeMovie();
        decoder->forward();
        decoder->backward();
        decoder->stopMovie();
        decoder->pauseMovie();
        testsupport::runMainLoopOnce();
        EXPECT_TRUE(screen.pictures.isEmpty());
        EXPECT_EQ(screen.ends, 0);
    }
}

// A file named like a movie that holds a concat list or a playlist naming
// another file opens nothing but itself, and answers as a damaged movie. An
// inotify watch on the other file sees every open of it.
TEST_F(MovieDecoder, OnlyTheGivenFileIsOpened)
{
    QTemporaryDir folder;
    const QString other = folder.filePath("other.mkv");
    ASSERT_TRUE(QFile::copy(Media::get().pictureAndSound, other));
    struct Row {
        const char* what;
        QByteArray contents; // empty: the other movie itself is opened
    };
    const Row rows[] = {
        {"the other movie itself", {}},
        {"a concat list", "ffconcat version 1.0\nfile 'other.mkv'\n"},
        {"a concat list with the absolute name", "ffconcat version 1.0\nfile '" + other.toUtf8() + "'\n"},
        {"an HLS playlist", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nother.mkv\n#EXT-X-ENDLIST\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        screen = RecordingScreen {};
        error.clear();
        const bool plays = row.contents.isEmpty();
        QString path = other;
        if (!plays) {
            path = folder.filePath("x.mp4");
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(row.contents);
        }
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(other).constData(), IN_OPEN | IN_ACCESS), 0);
        auto decoder = open(path);
        EXPECT_EQ(decoder->hasMovie(), plays) << error.toStdString();
        alignas(inotify_event) char events[4096];
        EXPECT_EQ(::read(watch, events, sizeof events) > 0, plays) << "whether the other file was opened";
        ::close(watch);
        if (!plays) {
            EXPECT_FALSE(error.isEmpty());
            decoder->resumeMovie();
            testsupport::runMainLoopOnce();
            EXPECT_TRUE(screen.corrupted);
            EXPECT_TRUE(screen.pictures.isEmpty());
        }
    }
}

// What is no regular file is refused at once, whatever its name: a FIFO
// would hold the opening thread until someone writes to it, a device node
// or a folder is no movie.
TEST_F(MovieDecoder, WhatIsNoRegularFileIsRefusedAtOnce)
{
    QTemporaryDir folder;
    const QString fifo = folder.filePath("fifo.mkv");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString movieFolder = folder.filePath("folder.mkv");
    ASSERT_TRUE(QDir().mkpath(movieFolder));
    struct Row {
        const char* what;
        QString path;
    };
    for (const Row& row : {Row{"a FIFO", fifo}, Row{"a device node", QStringLiteral("/dev/zero")},
                           Row{"a folder", movieFolder}}) {
        SCOPED_TRACE(row.what);
        error.clear();
        std::atomic<bool> done{false};
        std::unique_ptr<LCDMVMovieDecoder> decoder;
        std::thread opening([&] {
            decoder = open(row.path);
            done.store(true);
        });
        const bool answered = runMainLoopUntil([&] { return done.load(); }, 10'000);
        if (!answered) {
            // Lets a reader held on the FIFO go, so that the test can end.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        }
        opening.join();
        EXPECT_TRUE(answered) << "the opening waited";
        EXPECT_FALSE(decoder->hasMovie());
        EXPECT_TRUE(error.contains(QLatin1String("not a regular file"))) << error.toStdString();
    }
}

TEST_F(MovieDecoder, PausedMoviesHoldTheirPictureAndLeavePromptly)
{
    auto decoder = open(Media::get().indexed);
    decoder->resumeMovie();
    ASSERT_TRUE(runMainLoopUntil([&] { return screen.pictures.size() == 1; }));
    decoder->pauseMovie();
    clock.advance(1s);
    testsupport::runMainLoopOnce();
    EXPECT_EQ(screen.pictures.size(), 1);
    decoder->resumeMovie();
    clock.advance(100ms);
    ASSERT_TRUE(runMainLoopUntil([&] { return screen.pictures.size() == 2; }));
    EXPECT_EQ(screen.lastIndex(), 1);

    // Once the screen is no longer showing the movie, no picture reaches it.
    screen.inProgress = false;
    clock.advance(100ms);
    testsupport::runMainLoopOnce();
    EXPECT_EQ(screen.pictures.size(), 2);
    decoder->exitMovie();
    decoder.reset(); // joins the decode thread while it waits for its next picture
}

// A network movie opens on the decode thread: the caller returns at once
// and hears `opened` or `failed` later, on its own thread. Only the web's
// protocols are spoken, also after a redirect and for what a fetched
// playlist names: neither opens a local file.
TEST_F(MovieDecoder, NetworkMoviesOpenApartAndOnlyOverTheWeb)
{
    // A copy of its own, so that the watch below sees no other test's opens.
    QTemporaryDir folder;
    const QString localMovie = folder.filePath("local.mkv");
    ASSERT_TRUE(QFile::copy(Media::get().indexed, localMovie));
    QFile movieFile(localMovie);
    ASSERT_TRUE(movieFile.open(QIODevice::ReadOnly));
    const QByteArray movie = movieFile.readAll();
    movieFile.close();
    LoopbackHttpServer server;
    server.answer("/held.mkv", LoopbackHttpServer::Answer{200, movie, "video/x-matroska", LoopbackHttpServer::Mode::Held});
    server.answer("/movie.mkv", LoopbackHttpServer::Answer{200, movie, "video/x-matroska"});
    server.redirect("/moved.mkv", server.url("/movie.mkv"));
    server.redirect("/local.mkv", QUrl::fromLocalFile(localMovie));
    server.answer("/text.mkv", LoopbackHttpServer::Answer{200, "no movie at all", "text/plain"});
    const QByteArray local = QUrl::fromLocalFile(localMovie).toEncoded();
    server.answer("/list.m3u8",
                  LoopbackHttpServer::Answer{200,
                                             "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + local +
                                                 "\n#EXT-X-ENDLIST\n",
                                             "application/vnd.apple.mpegurl"});

    MovieDecoderOptions options;
    options.clock = &clock;
    options.makeSink = [](PlaybackClock& c) { return std::make_unique<NullAudioSink>(c); };
    struct Outcome {
        std::optional<double> opened;
        std::optional<QString> failed;
    };
    const auto start = [&](const QString& path, Outcome& outcome) {
        auto decoder = std::make_unique<LCDMVMovieDecoder>(server.url(path), options);
        QObject::connect(decoder.get(), &LCDMVMovieDecoder::opened, [&outcome](double seconds) { outcome.opened = seconds; });
        QObject::connect(decoder.get(), &LCDMVMovieDecoder::failed, [&outcome](const QString& why) { outcome.failed = why; });
        return decoder;
    };

    // Held by the server: nothing yet, and this thread goes on meanwhile.
    Outcome held;
    auto waiting = start("/held.mkv", held);
    ASSERT_TRUE(runMainLoopUntil([&] { return server.heldCount() == 1; }));
    testsupport::runMainLoopOnce();
    EXPECT_FALSE(waiting->hasMovie());
    EXPECT_FALSE(held.opened || held.failed);
    // Later requests (the movie's index at its end) are answered at once.
    server.answer("/held.mkv", LoopbackHttpServer::Answer{200, movie, "video/x-matroska"});
    server.release("/held.mkv");
    ASSERT_TRUE(runMainLoopUntil([&] { return held.opened || held.failed; }, 30'000));
    ASSERT_TRUE(held.opened) << held.failed->toStdString();
    EXPECT_TRUE(waiting->hasMovie());
    EXPECT_EQ(waiting->totalBytes(), movie.size());

    const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    ASSERT_GE(::inotify_add_watch(inotify, QFile::encodeName(localMovie).constData(), IN_OPEN | IN_ACCESS), 0);
    struct Row {
        const char* path;
        bool opens;
    };
    for (const Row& row : {Row{"/moved.mkv", true}, Row{"/local.mkv", false}, Row{"/list.m3u8", false}, Row{"/text.mkv", false},
                           Row{"/missing.mkv", false}}) {
        SCOPED_TRACE(row.path);
        Outcome outcome;
        auto decoder = start(row.path, outcome);
        ASSERT_TRUE(runMainLoopUntil([&] { return outcome.opened || outcome.failed; }, 30'000));
        EXPECT_EQ(outcome.opened.has_value(), row.opens);
        EXPECT_EQ(decoder->hasMovie(), row.opens);
    }
    alignas(inotify_event) char events[4096];
    EXPECT_LE(::read(inotify, events, sizeof events), 0) << "the local file was opened";
    ::close(inotify);
}

} // namespace
