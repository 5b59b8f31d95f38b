// Tuneglance as a program beside a hostile media player, a process of its
// own on a private bus that sends metadata of megabytes: the applet takes
// it and what follows, stays within its memory while it does and gives the
// memory back afterwards, and still ends on SIGTERM.
#include "FakeLogind.h"
#include "MainLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

namespace {

// Under the sanitizers the resident memory is mostly theirs (shadow memory,
// freed blocks held back): there is nothing of the program's own to weigh.
// (gcc names AddressSanitizer with a macro, clang through __has_feature.)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SUITE_SANITIZER_MEMORY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SUITE_SANITIZER_MEMORY 1
#endif
#if defined(SUITE_SANITIZER_MEMORY)
constexpr bool kResidentMemoryIsWeighed = false;
#else
constexpr bool kResidentMemoryIsWeighed = true;
#endif

// The applet's goal, whatever a player sends.
constexpr qint64 kGoalKilobytes = 64 * 1024;
// What taking one such message may add at its height: the message itself
// (10.5 MB) beside its longest text converted for reading (the 8 MiB album
// as 16 MB of UTF-16), or the message twice over while it is read off the
// socket. The whole dictionary converted at once took 36 MB.
constexpr qint64 kMessageKilobytes = 32 * 1024;
// What may stay once the player sends an ordinary track again.
constexpr qint64 kSettledKilobytes = 4 * 1024;

qint64 statusKilobytes(qint64 pid, const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// A child program's output, read a line at a time as it comes.
class Output {
public:
    explicit Output(QProcess& process) : m_process(process) {}

    // Waits for this line, after those awaited before.
    bool Await(const QByteArray& line)
    {
        return testsupport::runMainLoopUntil(
            [&] {
                m_text += m_process.readAll();
                const qsizetype found = m_text.indexOf(line + '\n', m_read);
                if (found < 0 || (found > 0 && m_text.at(found - 1) != '\n'))
                    return false;
                m_read = found + line.size() + 1;
                return true;
            },
            60'000);
    }

private:
    QProcess& m_process;
    QByteArray m_text;
    qsizetype m_read = 0;
};

TEST(TuneglanceHostilePlayer, MetadataOfMegabytesIsTakenWithinTheMemoryGoalAndGivenBack)
{
    sessiontest::PrivateBus bus;
    ASSERT_TRUE(bus.Started()) << "dbus-daemon did not start";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.Address());
    // The watcher's debug line tells of each track it takes.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("suite.media.players.debug=true"));

    QProcess applet;
    applet.setProcessEnvironment(environment);
    applet.setProcessChannelMode(QProcess::MergedChannels);
    applet.start(QStringLiteral(SUITE_APPLET_BUILD_DIR "/Tuneglance"), {});
    ASSERT_TRUE(applet.waitForStarted());
    Output said(applet);

    QProcess player;
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player.start(QCoreApplication::applicationDirPath() + "/hostile_media_player", {bus.Address()});
    Output playerSaid(player);
    ASSERT_TRUE(playerSaid.Await("ready"));
    const QByteArray prefix = "suite.media.players: org.mpris.MediaPlayer2.hostile plays ";
    ASSERT_TRUE(said.Await(prefix + "nothing")) << "the applet never found the player";

    const qint64 before = statusKilobytes(applet.processId(), "VmRSS");
    ASSERT_GT(before, 0);
    // Twice: the allocator's own tuning kept the second one's memory.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        player.write("huge\n");
        ASSERT_TRUE(said.Await(prefix + QByteArray(1024, 'T'))) << "the title is cut to what a page shows";
    }
    player.write("normal\n");
    ASSERT_TRUE(said.Await(prefix + "Normal"));
    if (kResidentMemoryIsWeighed) {
        const qint64 peak = statusKilobytes(applet.processId(), "VmHWM");
        EXPECT_LT(peak, kGoalKilobytes) << "kilobytes";
        EXPECT_LT(peak - before, kMessageKilobytes) << "kilobytes at most, from " << before;
        EXPECT_LT(statusKilobytes(applet.processId(), "VmRSS") - before, kSettledKilobytes) << "kilobytes";
    }

    applet.terminate();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return applet.state() == QProcess::NotRunning; }, 60'000));
    EXPECT_EQ(applet.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(applet.exitCode(), 0);
    player.closeWriteChannel();
    EXPECT_TRUE(player.waitForFinished(60'000));
}

} // namespace
