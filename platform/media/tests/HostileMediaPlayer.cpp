// A media player of its own process, so that a test can weigh what the
// watcher alone holds while it sends metadata of many megabytes:
//   hostile_media_player <bus address>
// It owns org.mpris.MediaPlayer2.hostile, plays, and says "ready". Then each
// line it reads sets and announces a track: "huge" one with a title of
// 1 MiB, an album of 8 MiB and 100,000 artists, "normal" an ordinary one.
// It answers reads of its properties with the track it has, and quits when its
// input ends.
#include "StandInMediaPlayer.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>

#include <unistd.h>

namespace {

QVariantMap hugeTrack()
{
    QVariantMap metadata = mediatest::StandInMediaPlayer::Track(QString(1 << 20, u'T'),
                                                                 QStringList(100'000, QStringLiteral("Artist")), 200);
    metadata.insert(QStringLiteral("xesam:album"), QString(8 << 20, u'A'));
    return metadata;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2)
        return 2;
    mediatest::StandInMediaPlayer player(QString::fromLocal8Bit(argv[1]), QStringLiteral("hostile"));
    player.SetStatus(QStringLiteral("Playing"));
    if (!player.Launch())
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, count);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line == "huge")
                player.SetMetadata(hugeTrack());
            else if (line == "normal")
                player.SetMetadata(mediatest::StandInMediaPlayer::Track(QStringLiteral("Normal"), {QStringLiteral("Band")}, 200));
            else
                continue;
        }
    });
    return QCoreApplication::exec();
}
