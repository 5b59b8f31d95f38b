#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class QDBusMessage;

namespace platform {

// What a media player says it plays ("Metadata"); a player whose metadata
// has no title, no address ("xesam:url") and no length holds no track (an
// idle player sends only a track id). Texts are cut to kMaxTextLength
// characters and the artists to kMaxArtists as they arrive, and a longer
// artwork address than kMaxAddressLength is none: no page shows more, and a
// player may send megabytes. They are read off the message one value at a
// time, the values not kept never converted.
struct MediaTrack {
    static constexpr qsizetype kMaxTextLength = 1024;
    static constexpr qsizetype kMaxArtists = 16;
    static constexpr qsizetype kMaxAddressLength = 4096;

    QString title;
    QStringList artists;
    QString album;
    qint64 lengthMicroseconds = 0;
    QString artUrl;
};

// The media players of the desktop's session, as MPRIS 2 players: every bus
// name org.mpris.MediaPlayer2.<player> is one. A name gaining an owner is a
// player launching, losing it the player quitting. Of several players the
// one "Playing" counts, else the one whose status changed last, else the
// first by name.
//
// Each player's status and metadata are kept from its announcements
// (PropertiesChanged), so reading them never waits; the position, which
// players never announce, is asked for. Every call to a player is
// asynchronous and gives up after kCallTimeoutMs (or the time-out given); a player that vanished or
// did not answer gives an empty value. Nothing here controls a player.
class MediaPlayers : public QObject {
    Q_OBJECT

public:
    static constexpr int kCallTimeoutMs = 500;
    static inline const QString kNamePrefix = QStringLiteral("org.mpris.MediaPlayer2.");
    static inline const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");

    // Tests on a loaded machine may wait longer for their own stand-ins.
    explicit MediaPlayers(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                          int callTimeoutMs = kCallTimeoutMs, QObject* parent = nullptr);
    ~MediaPlayers() override;

    // Whether the bus answered the first look for players.
    bool isWatching() const { return m_watching; }
    bool anyPlayer() const { return !m_players.isEmpty(); }
    // The bus name of the player that counts; empty without players.
    QString currentPlayer() const;
    // Its "PlaybackStatus" ("Playing", "Paused", "Stopped"); empty when
    // unknown or without players.
    QString playbackStatus() const;
    // Its track; nothing while it has none or without players.
    std::optional<MediaTrack> track() const;
    // Asks the player that counts for its position; `done` runs later on
    // this thread (never inside this call) with microseconds, or nothing
    // without players, when the player did not answer in time or vanished.
    void requestPosition(std::function<void(std::optional<qint64>)> done);

    // The track a metadata dictionary describes, its texts cut; nothing
    // when it holds no track.
    static std::optional<MediaTrack> trackFromMetadata(const QVariantMap& metadata);

signals:
    // The first player appeared (none ran before).
    void firstPlayerLaunched();
    // The last player went (none runs now).
    void lastPlayerQuit();
    // The status of the player that counts changed, or another player
    // counts now; with its status.
    void playbackStatusChanged(const QString& status);

private slots:
    void ownerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    void propertiesChanged(const QDBusMessage& message);

private:
    struct Player {
        QString owner; // the unique name its announcements come from
        QString status;
        std::optional<MediaTrack> track;
        quint64 statusChangedAt = 0; // order of the last status change; 0 never
        bool reading = false;   // a read of all its properties is under way
        bool readAgain = false; // and another is due after it
    };
    void listPlayers();
    void addPlayer(const QString& name, const QString& owner);
    void removePlayer(const QString& name);
    void readProperties(const QString& name);
    void applyProperties(const QString& name, const QVariantMap& properties);
    // Emits playbackStatusChanged when the player that counts or its status
    // differ from what was last announced.
    void announceStatus();

    QDBusConnection m_bus;
    int m_callTimeoutMs;
    QHash<QString, Player> m_players;
    quint64 m_changes = 0;
    QString m_announcedPlayer;
    QString m_announcedStatus;
    bool m_watching = false;
};

} // namespace platform
