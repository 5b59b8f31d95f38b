#pragma once

/* The movie decoder module (lib/<suite>/MovieDecoder.so): FFmpeg's reading
 * and decoding and the sound server's output, in a shared object of its own
 * that an applet loads when a movie, a camera's test movie or an alarm
 * first needs it, so that the decoder, codec and sound libraries are mapped
 * only in an applet that plays something. The module exports one table,
 * MovieDecoderModuleTable, of the version below; the applet side
 * (LCDMVMovieDecoder.h) loads it. Both sides are built together, so the
 * table speaks C++. */

#include "Movieglance/AudioSink.h"
#include "Movieglance/PlaybackClock.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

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

// What a network movie reports on the main thread: it opened (its length in
// seconds, 0 when unknown), or it could not be opened.
struct MovieDecoderReports {
    std::function<void(double durationSeconds)> opened;
    std::function<void(const QString& why)> failed;
};

// Whether an address may be played: http or https with a host.
inline bool isPlayableMovieAddress(const QUrl& address)
{
    const QString scheme = address.scheme().toLower();
    return address.isValid() && !address.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// A seek step for a movie of this many seconds: a tenth, at most 300 s.
inline int64_t movieSeekStepSeconds(int64_t durationSeconds)
{
    return std::min<int64_t>(durationSeconds / 10, 300);
}

// One movie playing, as LCDMVMovieDecoder describes it; created and called
// on the main thread.
class MovieDecoderEngine {
public:
    // Connecting and each read give up after this long without progress.
    static constexpr std::chrono::seconds kNetworkTimeout{15};
    // Pictures are made ready for the LCD this many ahead of their time
    // (300 KB each): a decode thread kept from the processor for a while
    // (every core busy) still has the next ones at hand when it runs again.
    static constexpr std::size_t kPicturesAhead = 8;

    virtual ~MovieDecoderEngine() = default;
    virtual bool hasMovie() const = 0;
    virtual void setDelegate(LCDMVMovieDecoderDelegate* delegate) = 0;
    virtual void resumeMovie() = 0;
    virtual void pauseMovie() = 0;
    virtual void stopMovie() = 0;
    virtual void forward() = 0;
    virtual void backward() = 0;
    virtual void seekToSeconds(double seconds) = 0;
    virtual bool isPlaying() const = 0;
    virtual void muteVolume(bool muted) = 0;
    virtual bool isMovieMuted() const = 0;
    virtual float movieVolume() const = 0;
    virtual void setMovieVolume(float volume) = 0;
    virtual double currentTime() const = 0;
    virtual double movieDuration() const = 0;
    virtual bool hasSound() const = 0;
    virtual bool hasPicture() const = 0;
    virtual int picturesDecoded() const = 0;
    virtual qint64 totalBytes() const = 0;
    virtual qint64 loadedBytes() const = 0;
};

// A movie's pictures one after the other at the movie's own size, as RGB24
// rows: a camera's test movie. Used on one thread.
class MoviePictureReader {
public:
    struct Picture {
        const uint8_t* rgb = nullptr; // valid until the next call
        int width = 0;
        int height = 0;
        int stride = 0;
    };
    virtual ~MoviePictureReader() = default;
    // The next picture decoded; false at the end or when the file fails.
    virtual bool decodeNext() = 0;
    // The picture just decoded as RGB24; false when it cannot be converted.
    virtual bool convert(Picture& out) = 0;
};

#define MOVIE_DECODER_MODULE_VERSION 2u
#define MOVIE_DECODER_MODULE_SYMBOL "MovieDecoderModuleTable"

struct MovieDecoderModule {
    uint32_t version; // MOVIE_DECODER_MODULE_VERSION

    // A movie file, opened at once: null when it cannot be played, with the
    // reason in `error`.
    std::unique_ptr<MovieDecoderEngine> (*openFile)(const QString& path, QString* error, MovieDecoderOptions options);
    // A movie at a playable address, opened on the decoder's thread; the
    // outcome comes through `reports` on the main thread.
    std::unique_ptr<MovieDecoderEngine> (*openAddress)(const QUrl& address, MovieDecoderOptions options,
                                                       MovieDecoderReports reports);
    // The desktop's sound server; null when none answers.
    std::unique_ptr<AudioSink> (*openSoundServer)(const char* applicationName);
    // A movie file's pictures; null when it has none that decode, with the
    // reason in `error` and `missing` telling a file that could not be read
    // from one without a picture.
    std::unique_ptr<MoviePictureReader> (*openPictureReader)(const QString& path, QString* error, bool* missing);
};
