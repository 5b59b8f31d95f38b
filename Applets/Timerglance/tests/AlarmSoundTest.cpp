// The alarm: a sound file made by ffmpeg at test time, played into a
// recording sink when a countdown ends, into a PulseAudio server of the
// test's own with a null sink, and silently without any server.
#include "AlarmSound.h"
#include "TimerglanceTesting.h"

#include "MainLoop.h"
#include "PrivatePulseAudio.h"
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace timerglancetest;

namespace {

// A sine of that many seconds as a WAV file in the test's home.
QString makeWave(const QString& name, double seconds)
{
    const QString path = testsupport::homeFolder() + QLatin1Char('/') + name;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                            QStringLiteral("sine=frequency=660:duration=%1").arg(seconds), path});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    return path;
}

class AlarmSoundTest : public FreshSettings {};

} // namespace

TEST_F(AlarmSoundTest, SoundsAtTheFinishingTickAndStopsAtReset)
{
    const QString wave = makeWave("alarm.wav", 0.5);
    ASSERT_FALSE(wave.isEmpty());
    QFile damaged(testsupport::homeFolder() + "/damaged.wav");
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("RIFF and then nothing a decoder could read");
    damaged.close();
    // What is no regular file is refused at once (a FIFO would hold the
    // main thread at the finishing tick): the tone sounds instead.
    const QString fifo = testsupport::homeFolder() + "/alarm-fifo.wav";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = testsupport::homeFolder() + "/alarm-folder.wav";
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case {
        const char* name;
        QString file;
        bool tone;
    };
    for (const Case& c : {Case{"the file", wave, false}, Case{"a damaged file: the tone", damaged.fileName(), true},
                          Case{"a FIFO: the tone", fifo, true},
                          Case{"a device node: the tone", QStringLiteral("/dev/zero"), true},
                          Case{"a folder: the tone", folder, true}}) {
        SCOPED_TRACE(c.name);
        storeTimers(timer(kTimerOne, {{"Load", 2000}, {"Sound", 1}, {"SoundFilename", c.file}}),
                    timer(kTimerTwo, {{"EnableTimer", 0}}));
        TimerglanceApp app;
        app.press(0x400);
        app.clock.advance(1999);
        EXPECT_EQ(app.sound.sinks.load(), 0);
        app.clock.advance(1);
        EXPECT_EQ(app.controller->timerStatus(kTimerOne), kFinished);
        EXPECT_EQ(app.sound.sinks.load(), 1);
        AlarmSound* alarm = app.controller->alarm(kTimerOne);
        EXPECT_TRUE(alarm->isPlaying());
        EXPECT_EQ(alarm->playedTone(), c.tone);
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return app.sound.frames.load() > 0; }, 30000));
        app.press(0x800);
        EXPECT_FALSE(alarm->isPlaying());
        EXPECT_EQ(app.controller->timerStatus(kTimerOne), kReady);
    }
}

// The alarm is a stream of the sound server's mixer while it sounds, and
// leaves it when a reset stops it or when it ends by itself.
TEST_F(AlarmSoundTest, PlaysAsASinkInputOfThePulseAudioServerUntilItEnds)
{
    testsupport::PrivatePulseAudio server(QStringLiteral("timerglance_test"));
    ASSERT_TRUE(server.Started()) << server.Log().toStdString();
    const auto inMixer = [&] { return server.Ask({"list", "sink-inputs"}).contains("application.name = \"Timerglance\""); };
    const struct {
        const char* name;
        double seconds;
        bool stopped;
    } rows[] = {{"stopped by a reset", 20, true}, {"ending by itself", 4, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString wave = makeWave(QStringLiteral("%1.wav").arg(row.seconds), row.seconds);
        ASSERT_FALSE(wave.isEmpty());
        AlarmSound alarm;
        alarm.play(wave);
        EXPECT_TRUE(alarm.isPlaying());
        EXPECT_TRUE(testsupport::runMainLoopUntil(inMixer, 30000)) << server.Ask({"list", "sink-inputs"}).toStdString();
        if (row.stopped)
            alarm.stop();
        else
            EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !alarm.isPlaying(); }, 30000));
        EXPECT_FALSE(alarm.isPlaying());
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !inMixer(); }, 30000))
            << server.Ask({"list", "sink-inputs"}).toStdString();
    }
}

TEST_F(AlarmSoundTest, WithoutAServerItRunsSilently)
{
    const QString wave = makeWave("short.wav", 0.5);
    ASSERT_FALSE(wave.isEmpty());
    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", ("unix:" + testsupport::homeFolder() + "/no sound server").toUtf8());
    AlarmSound alarm;
    alarm.play(wave);
    EXPECT_TRUE(alarm.isPlaying());
    EXPECT_FALSE(alarm.playedTone());
    // The silent sink keeps the pace: the sound ends on its own.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !alarm.isPlaying(); }, 30000));
    qputenv("PULSE_SERVER", previous);
}
