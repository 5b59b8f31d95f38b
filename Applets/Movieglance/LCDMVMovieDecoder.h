#pragma once

#include "Movieglance/AudioSink.h"
#include "Movieglance/PlaybackClock.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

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

// Plays one movie file as pictures for the colour LCD, with its sound: a
// decode thread reads and decodes the file, paces each picture by the sound
// (or by the clock when there is none) and hands it to the main thread,
// where the delegate shows it. Only the given file is opened.
class LCDMVMovieDecoder : public QObject {
    Q_OBJECT

public:
    LCDMVMovieDecoder(const QString& path, QString* error, MovieDecoderOptions options = {});
    ~LCDMVMovieDecoder() override;

    bool hasMovie() const { return mMovie != nullptr; }
    void setDelegate(LCDMVMovieDecoderDelegate* delegate) { mDelegate = delegate; }
    LCDMVMovieDecoderDelegate* delegate() const { return mDelegate; }

    void resumeMovie();
    void pauseMovie();
    void stopMovie();
    void exitMovie();
    void forward();
    void backward();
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

private:
    struct Movie;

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

    std::atomic<float> mVolume{1.0f};
    std::atomic<bool> mMuted{false};
    std::atomic<int> mPicturesDecoded{0};

    std::mutex mPictureMutex;
    std::optional<QImage> mLatestPicture;
    bool mPicturePosted = false;

    std::thread mThread;
};
