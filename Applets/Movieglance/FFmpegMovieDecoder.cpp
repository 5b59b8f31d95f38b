#include "Movieglance/FFmpegMovieDecoder.h"

#include "Movieglance/PulseAudioSink.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

using namespace std::chrono;

namespace {

// Each picture's way out, for finding where a picture stood too long: its
// time in the movie and the wall clock (seconds since the epoch) when it was
// decoded and made ready, sent to the main thread, and handed to the screen.
// Off unless QT_LOGGING_RULES turns "suite.movieglance.timeline" on.
Q_LOGGING_CATEGORY(lcTimeline, "suite.movieglance.timeline", QtInfoMsg)

void notePicture(const char* step, nanoseconds pts)
{
    if (lcTimeline().isDebugEnabled())
        qCDebug(lcTimeline, "picture %lld ms %s at %.4f", static_cast<long long>(duration_cast<milliseconds>(pts).count()),
                step, duration<double>(system_clock::now().time_since_epoch()).count());
}

struct ResamplerFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

nanoseconds toNanoseconds(int64_t timestamp, AVRational base)
{
    if (timestamp == AV_NOPTS_VALUE)
        return nanoseconds(0);
    return nanoseconds(av_rescale_q(timestamp, base, AVRational{1, 1'000'000'000}));
}

constexpr int kOutputRate = 44100;
// The pictures follow the sound while it keeps within this of the clock
// counted from the start; a sound server slow to start or stalled (one that
// plays what it was first given and then takes no more for a while) holds no
// picture longer than this: the clock goes on this far behind, and the
// sound that would come later than that is dropped until it joins again.
constexpr nanoseconds kSoundSlack = milliseconds(50);
constexpr int kOutputChannels = 2;
// The decode thread queues the sound this far ahead of the position: as much
// as a sink holds (the null sink's 200 ms, the sound server's buffer).
constexpr nanoseconds kSoundLead = milliseconds(200);
// A picture is waited for once the sound given reaches this far past it: the
// sound, which the pictures follow, must not run dry while the decode thread
// waits for a picture's time (it would hold the picture until the clock's
// fallback behind it took over).
constexpr nanoseconds kSoundCover = milliseconds(50);
// At most this many pictures are held while the sound is read on to them (a
// sound track that ends before the pictures, or sound stored far behind them).
constexpr size_t kMostHeldPictures = 16;

// The play time of `frames` sound frames: counted whole, since lengths summed
// frame by frame fall short of the pictures' times by a little each; rounded
// down, as the sinks count what they were given, so that a wait for the end
// of the sound given ends when the sink has played it.
nanoseconds soundFramesLength(int64_t frames)
{
    return nanoseconds(av_rescale_rnd(frames, 1'000'000'000, kOutputRate, AV_ROUND_DOWN));
}

} // namespace

struct FFmpegMovieDecoder::Movie {
    MovieFile format;
    int videoStream = -1;
    int audioStream = -1;
    MovieCodec video;
    MovieCodec audio;
    MovieScaler scaler;
    std::unique_ptr<SwrContext, ResamplerFreer> resampler;
    nanoseconds duration{0};
    nanoseconds frameInterval{milliseconds(40)};
};

std::unique_ptr<FFmpegMovieDecoder::Movie> FFmpegMovieDecoder::openMovie(MovieFile file, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return nullptr;
    };
    auto movie = std::make_unique<Movie>();
    if (!file)
        return nullptr;
    movie->format = std::move(file);
    AVFormatContext* format = movie->format.get();
    movie->videoStream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    movie->audioStream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (movie->videoStream >= 0) {
        AVStream* stream = format->streams[movie->videoStream];
        movie->video = openMovieDecoder(stream);
        if (!movie->video)
            movie->videoStream = -1;
        const AVRational rate = av_guess_frame_rate(format, stream, nullptr);
        if (rate.num > 0 && rate.den > 0)
            movie->frameInterval = nanoseconds(av_rescale(1'000'000'000, rate.den, rate.num));
    }
    if (movie->audioStream >= 0) {
        movie->audio = openMovieDecoder(format->streams[movie->audioStream]);
        SwrContext* resampler = nullptr;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        if (!movie->audio
            || swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16, kOutputRate, &movie->audio->ch_layout,
                                   movie->audio->sample_fmt, movie->audio->sample_rate, 0, nullptr) < 0
            || swr_init(resampler) < 0) {
            swr_free(&resampler);
            movie->audio.reset();
            movie->audioStream = -1;
        } else {
            movie->resampler.reset(resampler);
        }
    }
    if (movie->videoStream < 0 && movie->audioStream < 0)
        return fail(QStringLiteral("The movie has neither picture nor sound."));
    if (format->duration > 0)
        movie->duration = nanoseconds(format->duration * 1000);
    return movie;
}

void FFmpegMovieDecoder::initializeClock()
{
    if (!mOptions.clock)
        mOwnClock = std::make_unique<SteadyPlaybackClock>();
    mClock = mOptions.clock ? mOptions.clock : mOwnClock.get();
}

FFmpegMovieDecoder::FFmpegMovieDecoder(const QString& path, QString* error, MovieDecoderOptions options)
    : mOptions(std::move(options))
{
    initializeClock();
    std::unique_ptr<Movie> movie = openMovie(openMovieFile(path, error), error);
    if (!movie)
        return;
    noteSource(*movie);
    install(std::move(movie));
    mThread = std::thread([this] { decodeThread(); });
}

FFmpegMovieDecoder::FFmpegMovieDecoder(const QUrl& address, MovieDecoderOptions options, MovieDecoderReports reports)
    : mOptions(std::move(options))
    , mReports(std::move(reports))
{
    initializeClock();
    if (!isPlayableMovieAddress(address)) {
        QMetaObject::invokeMethod(
            this, [this] { mReports.failed(QStringLiteral("Only http and https addresses are played.")); },
            Qt::QueuedConnection);
        return;
    }
    mThread = std::thread([this, bytes = address.toEncoded()] { networkThread(bytes); });
}

void FFmpegMovieDecoder::install(std::unique_ptr<Movie> movie)
{
    mMovie = std::move(movie);
    if (mMovie->audioStream >= 0) {
        if (mOptions.makeSink)
            mSink = mOptions.makeSink(*mClock);
        else if (!(mSink = openPulseAudioSink("Movieglance")))
            mSink = std::make_unique<NullAudioSink>(*mClock);
    }
    {
        std::lock_guard lock(mMutex);
        mInstalled = true;
    }
    if (mSink)
        mSoundThread = std::thread([this] { soundThread(); });
    mOpened.store(true, std::memory_order_release);
    mChanged.notify_all();
}

void FFmpegMovieDecoder::noteSource(const Movie& movie)
{
    AVIOContext* source = movie.format->pb;
    if (!source)
        return;
    const int64_t size = std::max<int64_t>(0, avio_size(source));
    mTotalBytes.store(size);
    // A server that answers byte ranges is as good as a file: a seek reads
    // from its place at once, so nothing needs to have arrived before.
    mReadsAnywhere.store(size > 0 && (source->seekable & AVIO_SEEKABLE_NORMAL) != 0);
}

void FFmpegMovieDecoder::networkThread(QByteArray address)
{
    const AVIOInterruptCB interrupt{[](void* decoder) {
                                        return static_cast<FFmpegMovieDecoder*>(decoder)->mAbort.load() ? 1 : 0;
                                    },
                                    this};
    QString error;
    auto movie = std::make_shared<std::unique_ptr<Movie>>(openMovie(
        openMovieAddress(address, duration_cast<microseconds>(kNetworkTimeout).count(), interrupt, &error), &error));
    if (!*movie) {
        if (!mAbort.load())
            QMetaObject::invokeMethod(this, [this, error] { mReports.failed(error); }, Qt::QueuedConnection);
        return;
    }
    noteSource(**movie);
    // The main thread takes the movie over; decoding starts once it has.
    QMetaObject::invokeMethod(
        this,
        [this, movie] {
            install(std::move(*movie));
            mReports.opened(movieDuration());
        },
        Qt::QueuedConnection);
    {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [&] { return mExit || mInstalled; });
        if (mExit)
            return;
    }
    decodeThread();
}

FFmpegMovieDecoder::~FFmpegMovieDecoder()
{
    mAbort.store(true);
    {
        std::lock_guard lock(mMutex);
        mExit = true;
        mPlaying = false;
    }
    // A stopped sink takes no more samples, so the decode thread cannot sleep
    // in a write again on its way out.
    if (mSink)
        mSink->stop();
    wakeDecoder();
    if (mThread.joinable())
        mThread.join();
    if (mSoundThread.joinable())
        mSoundThread.join();
}

unsigned FFmpegMovieDecoder::restartSink(std::unique_lock<std::mutex>& lock, nanoseconds position)
{
    ++mSoundPlayback;
    mSoundPieces.clear();
    mSoundStarted = false;
    // A write under way ends before the start, so that none of the sound
    // before lands after it; the stop makes room for it in a full sink.
    if (mSoundWriting) {
        lock.unlock();
        mSink->stop();
        mSink->interrupt();
        lock.lock();
        mSoundChanged.wait(lock, [&] { return !mSoundWriting; });
    }
    mSoundStarted = mSink->start(kOutputRate, kOutputChannels, position);
    // The clock counts from here, where the sink counts from: a sink that
    // took a while to start is not behind the clock by that while.
    if (mPlaying) {
        mBase = position;
        mClockAtBase = mClock->now();
    }
    return mSoundPlayback;
}

void FFmpegMovieDecoder::soundThread()
{
    std::unique_lock lock(mMutex);
    for (;;) {
        mSoundChanged.wait(lock, [&] { return mExit || !mSoundPieces.empty(); });
        if (mExit)
            return;
        SoundPiece piece = std::move(mSoundPieces.front());
        mSoundPieces.pop_front();
        if (piece.playback != mSoundPlayback)
            continue;
        if (soundBehindLocked()) {
            // Too late for its pictures: counted as played, so that the
            // sound joins the clock again.
            mSink->skip(piece.frames);
            mClock->wake();
            continue;
        }
        mSoundWriting = true;
        lock.unlock();
        mSink->write(piece.samples.data(), piece.frames);
        lock.lock();
        mSoundWriting = false;
        mSoundChanged.notify_all();
        // The sound written moves the position on: a decode thread that
        // reckoned its wake-up before looks again.
        mClock->wake();
    }
}

void FFmpegMovieDecoder::wakeDecoder()
{
    mChanged.notify_all();
    mSoundChanged.notify_all();
    mClock->wake();
    if (mSink)
        mSink->interrupt();
}

bool FFmpegMovieDecoder::soundBehindLocked() const
{
    if (!mPlaying || !mSoundStarted)
        return false;
    return mSink->playedPosition() < mBase + (mClock->now() - mClockAtBase) - kSoundSlack;
}

nanoseconds FFmpegMovieDecoder::positionLocked() const
{
    return positionLockedAt(mClock->now());
}

nanoseconds FFmpegMovieDecoder::positionLockedAt(nanoseconds clockNow) const
{
    if (!mPlaying)
        return mBase;
    const nanoseconds byClock = mBase + (clockNow - mClockAtBase);
    // The sound leads, once the sink plays this playback's; where it has run
    // out or falls behind (a sound track shorter than the picture, a starved
    // device, a sound server slow to start) the clock takes over, a little
    // behind.
    if (mSink)
        return std::max(mSoundStarted ? mSink->playedPosition() : mBase, byClock - kSoundSlack);
    return byClock;
}

double FFmpegMovieDecoder::currentTime() const
{
    std::lock_guard lock(mMutex);
    return duration<double>(positionLocked()).count();
}

double FFmpegMovieDecoder::movieDuration() const
{
    return hasMovie() ? duration<double>(mMovie->duration).count() : 0.0;
}

bool FFmpegMovieDecoder::hasSound() const
{
    return hasMovie() && mMovie->audioStream >= 0;
}

bool FFmpegMovieDecoder::hasPicture() const
{
    return hasMovie() && mMovie->videoStream >= 0;
}

bool FFmpegMovieDecoder::isPlaying() const
{
    std::lock_guard lock(mMutex);
    return mPlaying;
}

void FFmpegMovieDecoder::resumeMovie()
{
    if (!hasMovie())
        return;
    {
        std::lock_guard lock(mMutex);
        if (mPlaying || mEndPending)
            return;
        mPlaying = true;
        mClockAtBase = mClock->now();
        mMovieEnded = false;
        // The sound queued before the pause was dropped: go back to where the
        // pictures stopped, so both go on together.
        if (mSink)
            mSeekRequest = mBase;
    }
    wakeDecoder();
}

void FFmpegMovieDecoder::pauseMovie()
{
    {
        std::lock_guard lock(mMutex);
        if (!mPlaying)
            return;
        mBase = positionLocked();
        mPlaying = false;
        ++mSoundPlayback; // the queued sound goes with the sink's
        mSoundPieces.clear();
        mSoundStarted = false;
    }
    if (mSink)
        mSink->stop();
    wakeDecoder();
}

void FFmpegMovieDecoder::stopMovie()
{
    if (!hasMovie() || !isPlaying())
        return;
    pauseMovie();
    {
        std::lock_guard lock(mMutex);
        mBase = mMovie->duration;
    }
    // A stopped movie stands at its end, and the screen leaves on the end report.
    QMetaObject::invokeMethod(this, [this] { movieDidEnd(); }, Qt::QueuedConnection);
}

void FFmpegMovieDecoder::seekTo(nanoseconds target)
{
    {
        std::lock_guard lock(mMutex);
        mBase = target;
        mClockAtBase = mClock->now();
        mSeekRequest = target;
        mEndPending = false;
    }
    wakeDecoder();
}

void FFmpegMovieDecoder::seekToSeconds(double seconds)
{
    if (!hasMovie())
        return;
    nanoseconds target(static_cast<int64_t>(std::max(0.0, seconds) * 1e9));
    if (mMovie->duration > nanoseconds(0))
        target = std::min(target, mMovie->duration);
    mMovieEnded = false;
    seekTo(target);
}

void FFmpegMovieDecoder::forward()
{
    if (!hasMovie())
        return;
    const int64_t step = movieSeekStepSeconds(duration_cast<seconds>(mMovie->duration).count());
    const nanoseconds target = duration_cast<seconds>(nanoseconds(static_cast<int64_t>(currentTime() * 1e9)))
                               + seconds(step);
    if (target < mMovie->duration) {
        mMovieEnded = false;
        seekTo(target);
    } else if (!mMovieEnded) {
        pauseMovie();
        {
            std::lock_guard lock(mMutex);
            mBase = mMovie->duration;
        }
        if (mDelegate)
            mDelegate->setIsMovieInProgress(false);
        if (mOptions.flushSoftButtonNotificationQueue)
            mOptions.flushSoftButtonNotificationQueue();
        movieDidEnd();
        return;
    } else {
        return;
    }
    if (!isPlaying() && !mMovieEnded && mDelegate)
        mDelegate->playButtonClicked();
}

void FFmpegMovieDecoder::backward()
{
    if (!hasMovie())
        return;
    const int64_t step = movieSeekStepSeconds(duration_cast<seconds>(mMovie->duration).count());
    nanoseconds target = duration_cast<seconds>(nanoseconds(static_cast<int64_t>(currentTime() * 1e9)))
                         - seconds(step);
    seekTo(std::max(target, nanoseconds(0)));
    if (!isPlaying() && mDelegate)
        mDelegate->playButtonClicked();
}

void FFmpegMovieDecoder::setMovieVolume(float volume)
{
    mVolume.store(std::clamp(volume, 0.0f, 1.0f));
}

void FFmpegMovieDecoder::publish(QImage picture, nanoseconds pts)
{
    bool post = false;
    {
        std::lock_guard lock(mPictureMutex);
        mLatestPicture = std::move(picture); // an undelivered one is dropped
        mLatestPictureTime = pts;
        post = !mPicturePosted;
        mPicturePosted = true;
    }
    notePicture("sent", pts);
    if (post) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                std::optional<QImage> picture;
                nanoseconds pts{0};
                {
                    std::lock_guard lock(mPictureMutex);
                    picture.swap(mLatestPicture);
                    pts = mLatestPictureTime;
                    mPicturePosted = false;
                }
                if (picture) {
                    setBitmapImage(*picture);
                    notePicture("handed", pts);
                }
            },
            Qt::QueuedConnection);
    }
}

void FFmpegMovieDecoder::setBitmapImage(const QImage& picture)
{
    if (!mDelegate || !mDelegate->isMovieInProgress())
        return;
    if (mDelegate->isMovieCorrupted())
        mDelegate->setIsMovieCorrupted(false); // the first picture has arrived
    mDelegate->updateScreen(picture);
}

void FFmpegMovieDecoder::movieDidEnd()
{
    if (mMovieEnded)
        return;
    mMovieEnded = true;
    {
        std::lock_guard lock(mMutex);
        // An ended movie stands at its end, however it got there; a file
        // that names no length stays where playing stopped.
        mBase = mMovie->duration > nanoseconds(0) ? mMovie->duration : positionLocked();
        mPlaying = false;
    }
    movieEnded();
}

void FFmpegMovieDecoder::movieEnded()
{
    if (mOptions.flushSoftButtonNotificationQueue)
        mOptions.flushSoftButtonNotificationQueue();
    if (mDelegate)
        mDelegate->movieEnded();
}

void FFmpegMovieDecoder::decodeThread()
{
    Movie& movie = *mMovie;
    MoviePacket packet(av_packet_alloc());
    MovieFrame frame(av_frame_alloc());
    std::vector<int16_t> samples;
    nanoseconds skipBefore{0};
    nanoseconds endAt{0};
    // Where the sink's played position ends once it has played all it was
    // given: the sound frames given since `soundFrom`.
    nanoseconds soundFrom{0};
    int64_t soundFramesGiven = 0;
    const auto soundGiven = [&] { return soundFrom + soundFramesLength(soundFramesGiven); };
    const auto restartSound = [&](nanoseconds from) {
        soundFrom = from;
        soundFramesGiven = 0;
    };
    // Decoded pictures waiting for the sound to be read on to them.
    std::deque<MovieFrame> heldPictures;
    // Pictures ready for the LCD, in the order of their times, waiting for
    // them (only this thread touches them).
    struct ReadyPicture {
        nanoseconds pts;
        QImage picture;
    };
    std::deque<ReadyPicture> ready;
    bool atEnd = false;
    bool sinkStarted = false;
    unsigned soundPlayback = 0; // the playback the sound read belongs to

    // Shows the ready pictures whose time the position `now` has reached,
    // unless a newer one is due too (not under mMutex).
    const auto showDuePictures = [&](nanoseconds now) {
        while (!ready.empty() && ready.front().pts <= now) {
            ReadyPicture due = std::move(ready.front());
            ready.pop_front();
            const bool late = now - due.pts > movie.frameInterval
                              || (!ready.empty() && ready.front().pts <= now);
            if (!late)
                publish(std::move(due.picture), due.pts);
        }
    };

    // Waits, interruptibly, until the movie's position reaches `at`, showing
    // the ready pictures as their times come; false when a seek or the exit
    // came first.
    auto waitFor = [&](nanoseconds at) {
        std::unique_lock lock(mMutex);
        for (;;) {
            if (mExit || mSeekRequest)
                return false;
            if (!mPlaying) {
                mChanged.wait(lock, [&] { return mExit || mSeekRequest || mPlaying; });
                continue;
            }
            // One reading of the clock for both: a step between two readings
            // would push the wake-up a whole step too far. The sound thread
            // wakes the clock after each write, which moves the position on.
            const unsigned seen = mClock->wakeups();
            const nanoseconds clockNow = mClock->now();
            const nanoseconds now = positionLockedAt(clockNow);
            if (!ready.empty() && ready.front().pts <= now) {
                lock.unlock();
                showDuePictures(now);
                lock.lock();
                continue;
            }
            if (now >= at)
                return true;
            const nanoseconds next = ready.empty() ? at : std::min(at, ready.front().pts);
            const nanoseconds wakeAt = clockNow + (next - now);
            lock.unlock();
            mClock->sleepUntil(wakeAt, seen);
            lock.lock();
        }
    };

    // At the end: where the sound ends a little before the picture, it is
    // played out and the rest goes by the clock at once (the clock's
    // fallback behind the sound would hold the last picture longer); false
    // when a seek or the exit came first.
    auto waitForTheEnd = [&](nanoseconds sound, nanoseconds end) {
        if (!mSink || sound <= nanoseconds(0) || sound >= end)
            return waitFor(end);
        if (!waitFor(sound))
            return false;
        std::unique_lock lock(mMutex);
        // When the clock reaches the end, counted from the last start, and
        // at the latest the rest of the picture after the sound from now.
        const nanoseconds until = std::min(mClockAtBase + (end - mBase),
                                           mClock->now() + (end - std::max(sound, positionLocked())));
        for (;;) {
            if (mExit || mSeekRequest)
                return false;
            if (!mPlaying) {
                mChanged.wait(lock, [&] { return mExit || mSeekRequest || mPlaying; });
                continue;
            }
            if (mClock->now() >= until)
                return true;
            lock.unlock();
            mClock->sleepUntil(until);
            lock.lock();
        }
    };

    const auto pictureTime = [&](const AVFrame& decoded) {
        return toNanoseconds(decoded.best_effort_timestamp, movie.format->streams[movie.videoStream]->time_base);
    };

    // Makes a picture ready for the LCD, to be shown at its time, once
    // there is room among the ready ones (the oldest shown at its time makes
    // room); one already late is passed over.
    auto readyPicture = [&](const AVFrame& decoded) {
        const nanoseconds pts = pictureTime(decoded);
        while (ready.size() >= kPicturesAhead)
            if (!waitFor(ready.front().pts))
                return;
        {
            std::lock_guard lock(mMutex);
            if (positionLocked() - pts > movie.frameInterval)
                return; // late: a newer picture is already due
        }
        QImage picture = convertMovieFrame(
            decoded, mOptions.fillPicture ? mOptions.pictureSize : fittedPictureSize(decoded, mOptions.pictureSize),
            movie.scaler);
        if (picture.isNull())
            return;
        notePicture("ready", pts);
        ready.push_back({pts, std::move(picture)});
        // Shown now when its time has come already (the first picture).
        waitFor(nanoseconds::min());
    };

    // Shows the held pictures the sound given reaches past (all of them with
    // `all`: at the end, where no more sound comes), oldest first.
    auto showHeldPictures = [&](bool all) {
        while (!heldPictures.empty()) {
            const bool covered = !mSink || soundGiven() >= pictureTime(*heldPictures.front()) + kSoundCover;
            if (!all && !covered && heldPictures.size() <= kMostHeldPictures)
                return;
            const MovieFrame picture = std::move(heldPictures.front());
            heldPictures.pop_front();
            readyPicture(*picture);
        }
    };

    auto deliverVideo = [&](AVFrame* decoded) {
        const nanoseconds pts = pictureTime(*decoded);
        mPicturesDecoded.fetch_add(1);
        endAt = std::max(endAt, pts + movie.frameInterval);
        if (pts < skipBefore)
            return;
        heldPictures.emplace_back(av_frame_clone(decoded));
        if (!heldPictures.back())
            heldPictures.pop_back();
        showHeldPictures(false);
    };

    auto deliverAudio = [&](AVFrame* decoded) {
        const nanoseconds pts = toNanoseconds(decoded->best_effort_timestamp,
                                              movie.format->streams[movie.audioStream]->time_base);
        const int capacity = swr_get_out_samples(movie.resampler.get(), decoded->nb_samples);
        if (capacity <= 0)
            return;
        samples.resize(static_cast<size_t>(capacity) * kOutputChannels);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(samples.data())};
        const int frames = swr_convert(movie.resampler.get(), out, capacity,
                                       const_cast<const uint8_t**>(decoded->extended_data), decoded->nb_samples);
        if (frames <= 0)
            return;
        const nanoseconds length = soundFramesLength(frames);
        endAt = std::max(endAt, pts + length);
        if (pts + length <= skipBefore)
            return;
        // Queued when the position comes within the lead of its end: a sink
        // holds no more, and the decode thread reads no further meanwhile.
        if (!waitFor(soundFramesLength(soundFramesGiven + frames) + soundFrom - kSoundLead))
            return;
        soundFramesGiven += frames;
        const float gain = mMuted.load() ? 0.0f : mVolume.load();
        if (gain < 1.0f)
            for (int i = 0; i < frames * kOutputChannels; ++i)
                samples[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(samples[static_cast<size_t>(i)] * gain));
        {
            std::lock_guard lock(mMutex);
            mSoundPieces.push_back(SoundPiece{
                std::vector<int16_t>(samples.begin(), samples.begin() + frames * kOutputChannels), frames, soundPlayback});
        }
        mSoundChanged.notify_all();
        showHeldPictures(false);
    };

    auto drain = [&](AVCodecContext* codec, bool video) {
        while (avcodec_receive_frame(codec, frame.get()) == 0) {
            if (video)
                deliverVideo(frame.get());
            else
                deliverAudio(frame.get());
            av_frame_unref(frame.get());
        }
    };

    for (;;) {
        std::optional<nanoseconds> seek;
        {
            std::unique_lock lock(mMutex);
            mChanged.wait(lock, [&] { return mExit || mSeekRequest || (mPlaying && !atEnd); });
            if (mExit)
                return;
            seek.swap(mSeekRequest);
        }
        if (seek) {
            const int64_t target = duration_cast<microseconds>(*seek).count();
            av_seek_frame(movie.format.get(), -1, target, AVSEEK_FLAG_BACKWARD);
            if (movie.video)
                avcodec_flush_buffers(movie.video.get());
            if (movie.audio)
                avcodec_flush_buffers(movie.audio.get());
            skipBefore = *seek;
            atEnd = false;
            endAt = *seek;
            restartSound(*seek);
            heldPictures.clear();
            ready.clear();
            if (mSink) {
                std::unique_lock lock(mMutex);
                sinkStarted = mPlaying;
                if (mPlaying)
                    soundPlayback = restartSink(lock, *seek);
            }
            continue;
        }
        if (mSink && !sinkStarted) {
            // The first start; later ones follow a seek (every resume with sound seeks).
            std::unique_lock lock(mMutex);
            soundPlayback = restartSink(lock, mBase);
            sinkStarted = true;
            restartSound(mBase);
        }

        const int read = av_read_frame(movie.format.get(), packet.get());
        if (movie.format->pb)
            mLoadedBytes.store(std::max<qint64>(mLoadedBytes.load(), avio_tell(movie.format->pb)));
        if (read < 0) {
            // The end, or damage that ends the movie there: play out what is
            // decoded, then report the end.
            for (AVCodecContext* codec : {movie.video.get(), movie.audio.get()}) {
                if (!codec)
                    continue;
                avcodec_send_packet(codec, nullptr);
                drain(codec, codec == movie.video.get());
            }
            showHeldPictures(true);
            atEnd = true;
            if ((ready.empty() || waitFor(ready.back().pts)) && waitForTheEnd(soundGiven(), endAt)) {
                {
                    std::lock_guard lock(mMutex);
                    mEndPending = true;
                }
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        {
                            std::lock_guard lock(mMutex);
                            mEndPending = false;
                        }
                        movieDidEnd();
                    },
                    Qt::QueuedConnection);
            }
            continue;
        }
        if (packet->stream_index == movie.videoStream && movie.video) {
            if (avcodec_send_packet(movie.video.get(), packet.get()) >= 0)
                drain(movie.video.get(), true);
        } else if (packet->stream_index == movie.audioStream && movie.audio) {
            if (avcodec_send_packet(movie.audio.get(), packet.get()) >= 0)
                drain(movie.audio.get(), false);
        }
        av_packet_unref(packet.get());
    }
}
