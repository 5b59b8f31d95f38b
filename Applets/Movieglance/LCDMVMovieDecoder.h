#pragma once

#include "Movieglance/AudioSink.h"
#include "Movieglance/MovieDecoderModule.h"
#include "Movieglance/PlaybackClock.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <memory>

// Plays one movie as pictures for the colour LCD, with its sound: a decode
// thread reads and decodes it, paces each picture by the sound (or by the
// clock when there is none) and hands it to the main thread, where the
// delegate shows it. A file movie opens only that file. A network movie is
// an http or https address: it is opened on the decode thread (so the
// caller never waits for the network), over https only for an https
// address (no redirect from https to http), and reports `opened` or
// `failed` on the main thread; until then it has no movie.
//
// The decoding itself is the movie decoder module's (MovieDecoderModule.h),
// loaded on the first movie; where it cannot be loaded, no movie opens and
// the error says why.
class LCDMVMovieDecoder : public QObject {
    Q_OBJECT

public:
    // Connecting and each read give up after this long without progress.
    static constexpr std::chrono::seconds kNetworkTimeout = MovieDecoderEngine::kNetworkTimeout;
    static constexpr std::size_t kPicturesAhead = MovieDecoderEngine::kPicturesAhead;

    LCDMVMovieDecoder(const QString& path, QString* error, MovieDecoderOptions options = {});
    LCDMVMovieDecoder(const QUrl& address, MovieDecoderOptions options = {});
    ~LCDMVMovieDecoder() override;

    // Whether an address may be played: http or https with a host.
    static bool isPlayableAddress(const QUrl& address) { return isPlayableMovieAddress(address); }

    bool hasMovie() const { return mEngine && mEngine->hasMovie(); }
    void setDelegate(LCDMVMovieDecoderDelegate* delegate);
    LCDMVMovieDecoderDelegate* delegate() const { return mDelegate; }

    void resumeMovie();
    void pauseMovie();
    void stopMovie();
    void exitMovie() { pauseMovie(); }
    void forward();
    void backward();
    // To that many seconds from the start, within the movie.
    void seekToSeconds(double seconds);
    bool isPlaying() const { return mEngine && mEngine->isPlaying(); }

    void muteVolume(bool muted);
    bool isMovieMuted() const { return mEngine && mEngine->isMovieMuted(); }
    void increaseVolume();
    void decreaseVolume();
    float movieVolume() const { return mEngine ? mEngine->movieVolume() : 1.0f; }
    void setMovieVolume(float volume);

    // Seconds.
    double currentTime() const { return mEngine ? mEngine->currentTime() : 0.0; }
    double movieDuration() const { return mEngine ? mEngine->movieDuration() : 0.0; }
    bool hasSound() const { return mEngine && mEngine->hasSound(); }
    bool hasPicture() const { return mEngine && mEngine->hasPicture(); }

    // A seek step for a movie of this many seconds: a tenth, at most 300 s.
    static int64_t seekStepSeconds(int64_t durationSeconds) { return movieSeekStepSeconds(durationSeconds); }

    // Pictures the decode thread has decoded so far (for tests and benchmarks).
    int picturesDecoded() const { return mEngine ? mEngine->picturesDecoded() : 0; }

    // The movie's size in bytes as its source gives it (0 when unknown), and
    // how much of it can be read without waiting: all of it where the source
    // reads at any place at once (a file, a server that answers byte
    // ranges), else how far it has been read in order.
    qint64 totalBytes() const { return mEngine ? mEngine->totalBytes() : 0; }
    qint64 loadedBytes() const { return mEngine ? mEngine->loadedBytes() : 0; }

signals:
    // A network movie: it opened (its length in seconds, 0 when unknown),
    // or it could not be opened.
    void opened(double durationSeconds);
    void failed(const QString& why);

private:
    LCDMVMovieDecoderDelegate* mDelegate = nullptr;
    std::unique_ptr<MovieDecoderEngine> mEngine;
};

// The movie decoder module, loaded on the first call: SUITE_MOVIE_DECODER_MODULE
// names its file, else lib/<suite>/MovieDecoder.so beside the program's bin/
// folder (applets have the variable set from their install prefix). Null
// when it cannot be loaded, with the reason, which names the file, in
// `problem`.
const MovieDecoderModule* movieDecoderModule(QString* problem = nullptr);

// A movie file's pictures through the module; null when the module or the
// movie cannot be opened (see MovieDecoderModule::openPictureReader).
std::unique_ptr<MoviePictureReader> openMoviePictureReader(const QString& path, QString* error, bool* missing);
