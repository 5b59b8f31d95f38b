#pragma once

#include "Movieglance/AudioSink.h"
#include "Movieglance/MovieFrames.h"
#include "Movieglance/PlaybackClock.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>


// The movie screen, as the decoder sees it. Every call comes on the main thread.
class LCDMVMovieDecoderDelegate {
public:
    virtual ~LCDMVMovieDecoderDelegate() = default;
    virtual bool isMovieCorrupted() const = 0;
    virtual void setIsMovieCorrupted(bool corrupted) = 0;
    virtual bool isMovieInProgress() const = 0;
    virtual void setIsMovieInProgress(bool inProgress) = 0;
    virtual void updateScreen(const QImage& picture) = 0;
    virtual void playButtonClicked() = 0;
    virtual void movieEnded() = 0;
};

struct MovieDecoderOptions {
    // The clock pictures are paced by when the movie has no sound, and the
    // null sink's; the monotonic clock when not given.
    PlaybackClock* clock = nullptr;
    // Where the sound goes; the desktop's sound server, else a null sink.
    std::function<std::unique_ptr<AudioSink>(PlaybackClock&)> makeSink;
    // Empties the applet's soft-button queue before the end is reported.
    std::function<void()> flushSoftButtonNotificationQueue;
    // Pictures are scaled to fit this size, keeping their proportions, or,
    // with `fillPicture`, to fill it exactly.
    QSize pictureSize{320, 240};
    bool fillPicture = false;
};

// Plays one movie as pictures for the colour LCD, with its sound: a decode
// thread reads and decodes it, paces each picture by the sound (or by the
// clock when there is none) and hands it to the main thread, where the
// delegate shows it. A file movie opens only that file. A network movie is
// an http or https address: it is opened on the decode thread (so the
// caller never waits for the network), over https only for an https
// address (no redirect from https to http), and reports `opened` or
// `failed` on the main thread; until then it has no movie.
class LCDMVMovieDecoder : public QObject {
    Q_OBJECT

public:
    // Connecting and each read give up after this long without progress.
    static constexpr std::chrono::seconds kNetworkTimeout{15};

    LCDMVMovieDecoder(const QString& path, QString* error, MovieDecoderOptions options = {});
    LCDMVMovieDecoder(const QUrl& address, MovieDecoderOptions options = {});
    ~LCDMVMovieDecoder() override;

    // Whether an address may be played: http or https with a host.
    static bool isPlayableAddress(const QUrl& address);

    bool hasMovie() const { return mOpened.load(std::memory_order_acquire); }
    void setDelegate(LCDMVMovieDecoderDelegate* delegate) { mDelegate = delegate; }
    LCDMVMovieDecoderDelegate* delegate() const { return mDelegate; }

    void resumeMovie();
    void pauseMovie();
    void stopMovie();
    void exitMovie();
    void forward();
    void backward();
    // To that many seconds from the start, within the movie.
    void seekToSeconds(double seconds);
    bool isPlaying() const;

    void muteVolume(bool muted) { mMuted.store(muted); }
    bool isMovieMuted() const { return mMuted.load(); }
    void increaseVolume();
    void decreaseVolume();
    float movieVolume() const { return mVolume.load(); }
    void setMovieVolume(float volume);

    // Seconds.
    double currentTime() const;
    double movieDuration() const;
    bool hasSound() const;
    bool hasPicture() const;

    // A seek step for a movie of this many seconds: a tenth, at most 300 s.
    static int64_t seekStepSeconds(int64_t durationSeconds);

    // Pictures the decode thread has decoded so far (for tests and benchmarks).
    int picturesDecoded() const { return mPicturesDecoded.load(); }

    // The movie's size in bytes as its source gives it (0 when unknown), and
    // how far it has been read.
    qint64 totalBytes() const { return mTotalBytes.load(); }
    qint64 loadedBytes() const { return mLoadedBytes.load(); }

signals:
    // A network movie: it opened (its length in seconds, 0 when unknown),
    // or it could not be opened.
    void opened(double durationSeconds);
    void failed(const QString& why);

private:
    struct Movie;

    // The streams of an opened movie; null when it has none that play.
    static std::unique_ptr<Movie> openMovie(MovieFile file, QString* error);
    // The opened movie becomes this decoder's, with a sink for its sound
    // (main thread).
    void install(std::unique_ptr<Movie> movie);
    void networkThread(QByteArray address);
    void decodeThread();
    void setBitmapImage(const QImage& picture);
    void publish(QImage picture);
    void movieDidEnd();
    void movieEnded();
    void seekTo(std::chrono::nanoseconds target);
    std::chrono::nanoseconds positionLocked() const;
    // The position at the clock reading `clockNow`.
    std::chrono::nanoseconds positionLockedAt(std::chrono::nanoseconds clockNow) const;
    void wakeDecoder();

    LCDMVMovieDecoderDelegate* mDelegate = nullptr;
    MovieDecoderOptions mOptions;
    std::unique_ptr<PlaybackClock> mOwnClock;
    PlaybackClock* mClock;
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

    std::atomic<bool> mOpened{false};
    std::atomic<bool> mAbort{false}; // the decoder goes: network waits end
    bool mInstalled = false;         // the network movie is installed (under mMutex)
    std::atomic<qint64> mTotalBytes{0};
    std::atomic<qint64> mLoadedBytes{0};

    std::atomic<float> mVolume{1.0f};
    std::atomic<bool> mMuted{false};
    std::atomic<int> mPicturesDecoded{0};

    std::mutex mPictureMutex;
    std::optional<QImage> mLatestPicture;
    bool mPicturePosted = false;

    std::thread mThread;
};
