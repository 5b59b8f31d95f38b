#pragma once

// The movie decoder module's engine: FFmpeg reads and decodes a movie on a
// thread of its own (see LCDMVMovieDecoder.h for what it does).

#include "Movieglance/MovieDecoderModule.h"
#include "Movieglance/MovieFrames.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class FFmpegMovieDecoder final : public QObject, public MovieDecoderEngine {
public:
    FFmpegMovieDecoder(const QString& path, QString* error, MovieDecoderOptions options);
    FFmpegMovieDecoder(const QUrl& address, MovieDecoderOptions options, MovieDecoderReports reports);
    ~FFmpegMovieDecoder() override;

    bool hasMovie() const override { return mOpened.load(std::memory_order_acquire); }
    void setDelegate(LCDMVMovieDecoderDelegate* delegate) override { mDelegate = delegate; }

    void resumeMovie() override;
    void pauseMovie() override;
    void stopMovie() override;
    void forward() override;
    void backward() override;
    void seekToSeconds(double seconds) override;
    bool isPlaying() const override;

    void muteVolume(bool muted) override { mMuted.store(muted); }
    bool isMovieMuted() const override { return mMuted.load(); }
    float movieVolume() const override { return mVolume.load(); }
    void setMovieVolume(float volume) override;

    double currentTime() const override;
    double movieDuration() const override;
    bool hasSound() const override;
    bool hasPicture() const override;

    int picturesDecoded() const override { return mPicturesDecoded.load(); }
    qint64 totalBytes() const override { return mTotalBytes.load(); }
    // All of it where the source reads at any place at once (a file, a
    // server that answers byte ranges), else how far it has been read.
    qint64 loadedBytes() const override { return mReadsAnywhere.load() ? mTotalBytes.load() : mLoadedBytes.load(); }

private:
    struct Movie;

    void initializeClock();
    // The streams of an opened movie; null when it has none that play.
    static std::unique_ptr<Movie> openMovie(MovieFile file, QString* error);
    // The opened movie becomes this decoder's, with a sink for its sound
    // (main thread).
    void install(std::unique_ptr<Movie> movie);
    // The size of the movie's source, and whether it reads at any place.
    void noteSource(const Movie& movie);
    void networkThread(QByteArray address);
    void decodeThread();
    // Writes the decode thread's sound to the sink, so that a sink that
    // holds its writer (a full or stalled sound server) holds no picture.
    void soundThread();
    // Drops the sound queued and written so far and starts the sink at
    // `position` (decode thread, under `lock` of mMutex); the playback the
    // sound queued next belongs to.
    unsigned restartSink(std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds position);
    void setBitmapImage(const QImage& picture);
    // Hands the picture of movie time `pts` to the main thread.
    void publish(QImage picture, std::chrono::nanoseconds pts);
    void movieDidEnd();
    void movieEnded();
    void seekTo(std::chrono::nanoseconds target);
    // Whether the sink's played position lies further behind the clock
    // than the pictures wait for it (under mMutex).
    bool soundBehindLocked() const;
    std::chrono::nanoseconds positionLocked() const;
    // The position at the clock reading `clockNow`.
    std::chrono::nanoseconds positionLockedAt(std::chrono::nanoseconds clockNow) const;
    void wakeDecoder();

    LCDMVMovieDecoderDelegate* mDelegate = nullptr;
    MovieDecoderOptions mOptions;
    MovieDecoderReports mReports;
    std::unique_ptr<PlaybackClock> mOwnClock;
    PlaybackClock* mClock = nullptr;
    std::unique_ptr<Movie> mMovie;
    std::unique_ptr<AudioSink> mSink;

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    bool mPlaying = false;
    bool mExit = false;
    std::optional<std::chrono::nanoseconds> mSeekRequest;
    std::chrono::nanoseconds mBase{0};        // position when the clock was last set
    std::chrono::nanoseconds mClockAtBase{0}; // the clock then
    bool mMovieEnded = false;                 // the end was reported for this playback (main thread)
    bool mEndPending = false;                 // the decode thread reached the end

    // The sound on its way to the sink (under mMutex), each piece of the
    // playback it was queued for.
    struct SoundPiece {
        std::vector<int16_t> samples;
        int frames = 0;
        unsigned playback = 0;
    };
    std::deque<SoundPiece> mSoundPieces;
    std::condition_variable mSoundChanged;
    unsigned mSoundPlayback = 0; // raised by every start and pause: older pieces are dropped
    bool mSoundWriting = false;  // the sound thread is in the sink's write
    bool mSoundStarted = false;  // the sink counts from this playback's start
    std::thread mSoundThread;

    std::atomic<bool> mOpened{false};
    std::atomic<bool> mAbort{false}; // the decoder goes: network waits end
    bool mInstalled = false;         // the network movie is installed (under mMutex)
    std::atomic<qint64> mTotalBytes{0};
    std::atomic<qint64> mLoadedBytes{0};
    std::atomic<bool> mReadsAnywhere{false};

    std::atomic<float> mVolume{1.0f};
    std::atomic<bool> mMuted{false};
    std::atomic<int> mPicturesDecoded{0};

    std::mutex mPictureMutex;
    std::optional<QImage> mLatestPicture;
    std::chrono::nanoseconds mLatestPictureTime{0};
    bool mPicturePosted = false;

    std::thread mThread;
};
