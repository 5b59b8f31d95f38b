/*
 * Plays one alarm sound at a time through a movie decoder that m_decoder owns. play() drops the
 * previous decoder, opens the file and, if it yields no sound, opens a generated tone from a
 * temporary file instead. The decoder reports its end to EndWatcher, which queues a stop(), so a
 * finished sound releases its decoder just as a stopped one does.
 */
#include "AlarmSound.h"

#include "Movieglance/LCDMVMovieDecoder.h"

#include <QDir>
#include <QTemporaryFile>
#include <QtEndian>

#include <cmath>
#include <numbers>

// Only movieEnded() acts here; the other answers are fixed because an alarm has no screen or
// buttons to keep in step.
class AlarmSound::EndWatcher final : public LCDMVMovieDecoderDelegate {
public:
    explicit EndWatcher(AlarmSound& alarm) : m_alarm(alarm) {}
    bool isMovieCorrupted() const override { return false; }
    void setIsMovieCorrupted(bool) override {}
    bool isMovieInProgress() const override { return true; }
    void setIsMovieInProgress(bool) override {}
    void updateScreen(const QImage&) override {}
    void playButtonClicked() override {}
    // The decoder is still reporting: it goes on the next turn of the loop,
    // unless another sound has taken its place by then.
    void movieEnded() override
    {
        LCDMVMovieDecoder* ended = m_alarm.m_decoder.get();
        // With the decoder as context, Qt drops the queued call if that decoder is destroyed
        // first. Deleting it right here would destroy an object whose own method is still running.
        QMetaObject::invokeMethod(ended, [alarm = &m_alarm, ended] {
            if (alarm->m_decoder.get() == ended)
                alarm->stop();
        }, Qt::QueuedConnection);
    }

private:
    AlarmSound& m_alarm;
};

AlarmSound::AlarmSound(SinkFactory makeSink) : m_makeSink(std::move(makeSink)), m_endWatcher(std::make_unique<EndWatcher>(*this))
{
    if (!m_makeSink) {
        m_makeSink = [](PlaybackClock& clock) -> std::unique_ptr<AudioSink> {
            if (auto sink = makePulseAudioSink("Timerglance"))
                return sink;
            return std::make_unique<NullAudioSink>(clock);
        };
    }
}

AlarmSound::~AlarmSound() = default;

std::unique_ptr<LCDMVMovieDecoder> AlarmSound::open(const QString& path, QString* error)
{
    MovieDecoderOptions options;
    options.makeSink = m_makeSink;
    auto decoder = std::make_unique<LCDMVMovieDecoder>(path, error, std::move(options));
    // A file can open and still carry no sound track; the decoder is then discarded, so callers
    // need only test for null.
    if (!decoder->hasSound())
        return nullptr;
    return decoder;
}

void AlarmSound::play(const QString& path)
{
    stop();
    QString error;
    m_decoder = open(path, &error);
    m_playedTone = !m_decoder;
    if (!m_decoder) {
        qWarning("Timerglance: the alarm \"%s\" has no sound we can play (%s); a tone sounds instead.",
                 qUtf8Printable(path), qUtf8Printable(error.isEmpty() ? QStringLiteral("no sound track") : error));
        const QString tone = toneFile();
        if (!tone.isEmpty())
            m_decoder = open(tone, nullptr);
    }
    if (m_decoder) {
        // The delegate must be in place before playback starts, or an early end would go unheard
        // and the decoder would stay.
        m_decoder->setDelegate(m_endWatcher.get());
        m_decoder->resumeMovie();
    }
}

void AlarmSound::stop()
{
    m_decoder.reset();
}

bool AlarmSound::isPlaying() const
{
    return m_decoder && m_decoder->isPlaying();
}

QByteArray AlarmSound::toneWave()
{
    constexpr int kRate = 22050;
    // 22050 * 6 / 10 gives 13230 frames, exactly three beep periods of 4410 frames, each sounding
    // for its first 3307.
    constexpr int kFrames = kRate * 6 / 10;
    QByteArray samples(kFrames * 2, '\0');
    for (int i = 0; i < kFrames; ++i) {
        // 880 Hz, on for 0.15 s of every 0.2 s.
        const bool on = (i % (kRate / 5)) < kRate * 15 / 100;
        const double value = on ? 0.4 * std::sin(2 * std::numbers::pi * 880.0 * i / kRate) : 0.0;
        qToLittleEndian<qint16>(static_cast<qint16>(std::lround(value * 32767)), samples.data() + 2 * i);
    }
    QByteArray wave;
    const auto u32 = [&](quint32 v) {
        char bytes[4];
        qToLittleEndian(v, bytes);
        wave.append(bytes, 4);
    };
    const auto u16 = [&](quint16 v) {
        char bytes[2];
        qToLittleEndian(v, bytes);
        wave.append(bytes, 2);
    };
    wave.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 36 header bytes plus 26460 of samples give
    // 26496.
    u32(static_cast<quint32>(36 + samples.size()));
    wave.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    wave.append("data");
    u32(static_cast<quint32>(samples.size()));
    wave.append(samples);
    return wave;
}

QString AlarmSound::toneFile()
{
    if (!m_tone) {
        auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/timerglance-tone-XXXXXX.wav"));
        const QByteArray wave = toneWave();
        // The flush matters because the decoder opens the file by name and would miss bytes still
        // buffered here. On failure m_tone stays empty, so the next call tries again.
        if (!file->open() || file->write(wave) != wave.size() || !file->flush()) {
            qWarning("Timerglance: the alarm tone could not be written.");
            return {};
        }
        m_tone = std::move(file);
    }
    return m_tone->fileName();
}
