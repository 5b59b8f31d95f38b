#pragma once

#include "Movieglance/AudioSink.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class LCDMVMovieDecoder;
class QTemporaryFile;

// A timer's alarm: one sound file played once from its start, decoded by the
// movie decoder and sent to the desktop's sound server, or played silently
// at its pace where no server answers. A file that holds no sound plays a
// short tone of our own instead, so an alarm is never silent. Once the sound
// has ended, by itself or by stop(), its stream has left the sound server.
class AlarmSound {
public:
    using SinkFactory = std::function<std::unique_ptr<AudioSink>(PlaybackClock&)>;

    // Without a factory: the sound server, else the silent sink.
    explicit AlarmSound(SinkFactory makeSink = {});
    ~AlarmSound();
    AlarmSound(const AlarmSound&) = delete;
    AlarmSound& operator=(const AlarmSound&) = delete;

    // Stops what plays and plays the file once.
    void play(const QString& path);
    void stop();
    bool isPlaying() const;
    // The last play fell back to the tone.
    bool playedTone() const { return m_playedTone; }

    // The tone: 16-bit mono WAV, three short beeps.
    static QByteArray toneWave();

private:
    std::unique_ptr<LCDMVMovieDecoder> open(const QString& path, QString* error);
    QString toneFile();

    // Hears the decoder's end, after which its sound stream is closed.
    class EndWatcher;

    SinkFactory m_makeSink;
    std::unique_ptr<EndWatcher> m_endWatcher;
    std::unique_ptr<LCDMVMovieDecoder> m_decoder;
    std::unique_ptr<QTemporaryFile> m_tone;
    bool m_playedTone = false;
};
