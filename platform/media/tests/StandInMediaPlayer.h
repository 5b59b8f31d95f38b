#pragma once

// A small MPRIS 2 media player for tests: it owns a bus name
// org.mpris.MediaPlayer2.<name> and serves the player's properties from
// what the test sets, announcing status and metadata changes as a player
// does. It can stop answering (to try time-outs) and vanish.

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace mediatest {

class StandInMediaPlayer {
public:
    // Serves on a connection of its own to the bus at that address.
    StandInMediaPlayer(const QString& busAddress, const QString& name);
    ~StandInMediaPlayer();
    StandInMediaPlayer(const StandInMediaPlayer&) = delete;
    StandInMediaPlayer& operator=(const StandInMediaPlayer&) = delete;

    // Takes the bus name; the player has launched.
    bool Launch();
    // Gives the name up: the player has quit.
    void Quit();
    QString BusName() const;

    // "Playing", "Paused" or "Stopped"; announced.
    void SetStatus(const QString& status);
    // Announced; an empty dictionary is no track.
    void SetMetadata(const QVariantMap& metadata);
    // Announced only as changed, without the value, as some players do.
    void InvalidateMetadata(const QVariantMap& metadata);
    // Microseconds; never announced, as players do.
    void SetPosition(qint64 microseconds);
    // Calls are taken but never answered.
    void StopAnswering();
    // Calls are taken and answered, in order, only at ReleaseAnswers (with
    // the properties as they are then).
    void HoldAnswers();
    void ReleaseAnswers();
    // Position reads answered so far.
    int PositionReads() const;
    // Reads of all the player's properties answered so far.
    int PropertyReads() const;

    // Metadata as players send it.
    static QVariantMap Track(const QString& title, const QStringList& artists, qint64 lengthSeconds,
                             const QString& artUrl = {}, const QString& album = {});

    class Object;

private:
    QString m_connectionName;
    QDBusConnection m_connection;
    std::unique_ptr<Object> m_object;
    QString m_busName;
    bool m_launched = false;
};

} // namespace mediatest
