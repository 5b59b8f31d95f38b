#include "MediaPlayers.h"

#include "mpris_player_interface.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <algorithm>

namespace platform {

namespace {

const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kPlaybackStatus = QStringLiteral("PlaybackStatus");
const QString kMetadata = QStringLiteral("Metadata");

QString playerInterface()
{
    return QString::fromLatin1(OrgMprisMediaPlayer2PlayerInterface::staticInterfaceName());
}

// A value as it came off the bus: variants unwrapped, containers still in
// their wire form turned into Qt's.
template <typename Value>
Value busValue(QVariant value)
{
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<Value>(value.value<QDBusArgument>());
    return value.value<Value>();
}

// The text cut to what any page shows, never inside a character.
QString cutText(QString text)
{
    if (text.size() > MediaTrack::kMaxTextLength) {
        text.truncate(MediaTrack::kMaxTextLength);
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

QString shortText(const QVariant& value)
{
    return cutText(busValue<QString>(value));
}

QStringList shortStrings(const QVariant& value)
{
    QStringList strings = value.userType() == QMetaType::QString ? QStringList{value.toString()}
                                                                  : busValue<QStringList>(value);
    strings = strings.mid(0, MediaTrack::kMaxArtists);
    for (QString& text : strings)
        text = cutText(std::move(text));
    return strings;
}

// Runs `done` with the reply of an asynchronous call, on this thread's loop.
void whenAnswered(QObject* owner, const QDBusPendingCall& call, std::function<void(const QDBusMessage&)> done)
{
    auto* watcher = new QDBusPendingCallWatcher(call, owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         done(finished->reply());
                     });
}

} // namespace

MediaPlayers::MediaPlayers(const QDBusConnection& bus, int callTimeoutMs, QObject* parent)
    : QObject(parent), m_bus(bus), m_callTimeoutMs(callTimeoutMs)
{
    if (!m_bus.isConnected())
        return;
    // "org.mpris.MediaPlayer2*" watches the whole name space below it.
    auto* names = new QDBusServiceWatcher(QStringLiteral("org.mpris.MediaPlayer2*"), m_bus,
                                          QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(names, &QDBusServiceWatcher::serviceOwnerChanged, this, &MediaPlayers::ownerChanged);
    m_bus.connect(QString(), kObjectPath, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(propertiesChanged(QDBusMessage)));
    listPlayers();
}

MediaPlayers::~MediaPlayers()
{
    if (m_bus.isConnected())
        m_bus.disconnect(QString(), kObjectPath, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                         SLOT(propertiesChanged(QDBusMessage)));
}

void MediaPlayers::listPlayers()
{
    const QDBusMessage list = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    whenAnswered(this, m_bus.asyncCall(list, m_callTimeoutMs), [this](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        m_watching = true;
        QStringList players;
        for (const QString& name : reply.arguments().constFirst().toStringList()) {
            if (name.startsWith(kNamePrefix))
                players.append(name);
        }
        players.sort();
        for (const QString& name : std::as_const(players)) {
            QDBusMessage owner = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
            owner.setArguments({name});
            whenAnswered(this, m_bus.asyncCall(owner, m_callTimeoutMs), [this, name](const QDBusMessage& answer) {
                if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
                    addPlayer(name, answer.arguments().constFirst().toString());
            });
        }
    });
}

void MediaPlayers::ownerChanged(const QString& name, const QString&, const QString& newOwner)
{
    if (!name.startsWith(kNamePrefix))
        return;
    if (newOwner.isEmpty())
        removePlayer(name);
    else
        addPlayer(name, newOwner);
}

void MediaPlayers::addPlayer(const QString& name, const QString& owner)
{
    const bool first = m_players.isEmpty();
    auto found = m_players.find(name);
    if (found != m_players.end() && found->owner == owner)
        return;
    // A new owner of a known name is another program: nothing of the old one holds.
    m_players.insert(name, Player{owner, {}, {}, 0});
    if (first)
        emit firstPlayerLaunched();
    readProperties(name);
}

void MediaPlayers::removePlayer(const QString& name)
{
    if (!m_players.remove(name))
        return;
    if (m_players.isEmpty()) {
        m_announcedPlayer.clear();
        m_announcedStatus.clear();
        emit lastPlayerQuit();
        return;
    }
    announceStatus();
}

void MediaPlayers::readProperties(const QString& name)
{
    QDBusMessage getAll = QDBusMessage::createMethodCall(name, kObjectPath, kPropertiesInterface, QStringLiteral("GetAll"));
    getAll.setArguments({playerInterface()});
    const QString owner = m_players.value(name).owner;
    whenAnswered(this, m_bus.asyncCall(getAll, m_callTimeoutMs), [this, name, owner](const QDBusMessage& reply) {
        // The answer of a player that has gone, or of an earlier owner, is dropped.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()
            || m_players.value(name).owner != owner)
            return;
        applyProperties(name, busValue<QVariantMap>(reply.arguments().constFirst()));
    });
}

void MediaPlayers::propertiesChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 3 || arguments.at(0).toString() != playerInterface())
        return;
    const auto sender = std::find_if(m_players.cbegin(), m_players.cend(),
                                     [&](const Player& player) { return player.owner == message.service(); });
    if (sender == m_players.cend())
        return;
    const QString name = sender.key();
    applyProperties(name, busValue<QVariantMap>(arguments.at(1)));
    const QStringList invalidated = busValue<QStringList>(arguments.at(2));
    if (invalidated.contains(kPlaybackStatus) || invalidated.contains(kMetadata))
        readProperties(name);
}

void MediaPlayers::applyProperties(const QString& name, const QVariantMap& properties)
{
    auto player = m_players.find(name);
    if (player == m_players.end())
        return;
    if (properties.contains(kMetadata))
        player->track = trackFromMetadata(busValue<QVariantMap>(properties.value(kMetadata)));
    if (properties.contains(kPlaybackStatus)) {
        const QString status = busValue<QString>(properties.value(kPlaybackStatus));
        if (status != player->status) {
            // A player's first status, read when it was found, is no change.
            if (!player->status.isEmpty())
                player->statusChangedAt = ++m_changes;
            player->status = status;
        }
    }
    announceStatus();
}

QString MediaPlayers::currentPlayer() const
{
    QString chosen;
    const Player* best = nullptr;
    const auto rank = [](const Player& player) {
        return std::pair{player.status == QLatin1String("Playing"), player.statusChangedAt};
    };
    for (auto it = m_players.cbegin(); it != m_players.cend(); ++it) {
        const bool better = !best || rank(*it) > rank(*best) || (rank(*it) == rank(*best) && it.key() < chosen);
        if (better) {
            best = &it.value();
            chosen = it.key();
        }
    }
    return chosen;
}

QString MediaPlayers::playbackStatus() const
{
    return m_players.value(currentPlayer()).status;
}

std::optional<MediaTrack> MediaPlayers::track() const
{
    if (m_players.isEmpty())
        return std::nullopt;
    return m_players.value(currentPlayer()).track;
}

void MediaPlayers::announceStatus()
{
    const QString player = currentPlayer();
    const QString status = m_players.value(player).status;
    if (player.isEmpty() || (player == m_announcedPlayer && status == m_announcedStatus))
        return;
    m_announcedPlayer = player;
    m_announcedStatus = status;
    emit playbackStatusChanged(status);
}

void MediaPlayers::requestPosition(std::function<void(std::optional<qint64>)> done)
{
    const QString player = currentPlayer();
    if (player.isEmpty()) {
        QMetaObject::invokeMethod(this, [done = std::move(done)] { done(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(player, kObjectPath, kPropertiesInterface, QStringLiteral("Get"));
    get.setArguments({playerInterface(), QStringLiteral("Position")});
    whenAnswered(this, m_bus.asyncCall(get, m_callTimeoutMs), [done = std::move(done)](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            done(std::nullopt);
            return;
        }
        bool number = false;
        const qint64 position = busValue<QVariant>(reply.arguments().constFirst()).toLongLong(&number);
        done(number ? std::optional<qint64>(position) : std::nullopt);
    });
}

std::optional<MediaTrack> MediaPlayers::trackFromMetadata(const QVariantMap& metadata)
{
    MediaTrack track;
    track.title = shortText(metadata.value(QStringLiteral("xesam:title")));
    track.lengthMicroseconds = std::max<qint64>(0, busValue<QVariant>(metadata.value(QStringLiteral("mpris:length"))).toLongLong());
    const bool hasAddress = !busValue<QString>(metadata.value(QStringLiteral("xesam:url"))).isEmpty();
    if (track.title.isEmpty() && !hasAddress && track.lengthMicroseconds == 0)
        return std::nullopt;
    track.artists = shortStrings(metadata.value(QStringLiteral("xesam:artist")));
    track.album = shortText(metadata.value(QStringLiteral("xesam:album")));
    // A cut address would lead elsewhere: a longer one is none.
    const QString artUrl = busValue<QString>(metadata.value(QStringLiteral("mpris:artUrl")));
    if (artUrl.size() <= MediaTrack::kMaxAddressLength)
        track.artUrl = artUrl;
    return track;
}

} // namespace platform
