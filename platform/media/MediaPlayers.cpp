#include "MediaPlayers.h"

#include "mpris_player_interface.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QLoggingCategory>

#include <algorithm>
#include <utility>

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcMediaPlayers, "suite.media.players", QtInfoMsg)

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

// Dictionaries of properties and metadata are read off the bus entry by
// entry: only the entries asked for, each value converted on its own and cut
// at once (texts to kReadTextLength characters, lists to kMaxArtists
// entries), the rest stepped over unconverted. Converted whole, a player's
// megabytes were held twice over beside the message, as UTF-16 texts and as
// lists of every name.

// Longer than any page shows and than an address kept: what is cut further
// or refused afterwards still reads as too long.
constexpr qsizetype kReadTextLength = MediaTrack::kMaxAddressLength + 1;

QString readText(const QDBusArgument& argument)
{
    QString whole;
    argument >> whole;
    if (whole.size() <= kReadTextLength)
        return whole;
    // A copy of its own: the cut text keeps no hold on the whole one.
    return QString(whole.constData(), kReadTextLength);
}

QStringList readTexts(const QDBusArgument& argument)
{
    QStringList texts;
    argument.beginArray();
    while (!argument.atEnd() && texts.size() < MediaTrack::kMaxArtists)
        texts.append(readText(argument));
    argument.endArray(); // steps over the rest unread
    return texts;
}

QVariantMap readDictionary(const QDBusArgument& argument, const QStringList& keys,
                           const QHash<QString, QStringList>& nested = {});

// The value inside the variant under the cursor, a dictionary read with the
// keys given; a value of another shape reads empty.
QVariant readVariant(const QDBusArgument& argument, const QStringList& keys)
{
    // Opened like a structure, the variant shows its content unconverted;
    // read as a QDBusVariant, it would be converted whole.
    argument.beginStructure();
    const QString signature = argument.currentSignature();
    QVariant value;
    if (signature == QLatin1String("s"))
        value = readText(argument);
    else if (signature == QLatin1String("as"))
        value = readTexts(argument);
    else if (signature == QLatin1String("a{sv}"))
        value = readDictionary(argument, keys);
    else if (signature.size() == 1 && QLatin1String("ybnqiuxtd").contains(signature.front()))
        value = argument.asVariant();
    argument.endStructure();
    return value;
}

// The entries named in `keys` of the "a{sv}" under the cursor; the
// dictionaries of those named in `nested` read with the keys given there.
// Anything but a dictionary of that shape reads empty.
QVariantMap readDictionary(const QDBusArgument& argument, const QStringList& keys,
                           const QHash<QString, QStringList>& nested)
{
    QVariantMap entries;
    if (argument.currentSignature() != QLatin1String("a{sv}"))
        return entries;
    argument.beginMap();
    while (!argument.atEnd()) {
        argument.beginMapEntry();
        QString key;
        argument >> key;
        if (keys.contains(key))
            entries.insert(key, readVariant(argument, nested.value(key)));
        argument.endMapEntry(); // steps over what was not read
    }
    argument.endMap();
    return entries;
}

// What is kept of the properties of a player's interface, read off the bus.
QVariantMap playerProperties(const QVariant& dictionary)
{
    if (dictionary.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    static const QStringList keys{kPlaybackStatus, kMetadata};
    static const QHash<QString, QStringList> nested{
        {kMetadata,
         {QStringLiteral("xesam:title"), QStringLiteral("xesam:artist"), QStringLiteral("xesam:album"),
          QStringLiteral("mpris:length"), QStringLiteral("xesam:url"), QStringLiteral("mpris:artUrl")}}};
    return readDictionary(dictionary.value<QDBusArgument>(), keys, nested);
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
    auto player = m_players.find(name);
    if (player == m_players.end())
        return;
    // One read at a time: a player that keeps invalidating its properties
    // gets one more read after the answer, not one per announcement.
    if (player->reading) {
        player->readAgain = true;
        return;
    }
    player->reading = true;
    QDBusMessage getAll = QDBusMessage::createMethodCall(name, kObjectPath, kPropertiesInterface, QStringLiteral("GetAll"));
    getAll.setArguments({playerInterface()});
    const QString owner = player->owner;
    whenAnswered(this, m_bus.asyncCall(getAll, m_callTimeoutMs), [this, name, owner](const QDBusMessage& reply) {
        // The answer of a player that has gone, or of an earlier owner, is dropped.
        auto player = m_players.find(name);
        if (player == m_players.end() || player->owner != owner)
            return;
        player->reading = false;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            applyProperties(name, playerProperties(reply.arguments().constFirst()));
        player = m_players.find(name);
        if (player != m_players.end() && std::exchange(player->readAgain, false))
            readProperties(name);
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
    const QVariantMap changed = playerProperties(arguments.at(1));
    applyProperties(name, changed);
    const QStringList invalidated = busValue<QStringList>(arguments.at(2));
    const auto unknown = [&](const QString& property) {
        return invalidated.contains(property) && !changed.contains(property);
    };
    if (unknown(kPlaybackStatus) || unknown(kMetadata))
        readProperties(name);
}

void MediaPlayers::applyProperties(const QString& name, const QVariantMap& properties)
{
    auto player = m_players.find(name);
    if (player == m_players.end())
        return;
    if (properties.contains(kMetadata)) {
        player->track = trackFromMetadata(properties.value(kMetadata).toMap());
        qCDebug(lcMediaPlayers).noquote() << name << "plays"
                                          << (player->track ? player->track->title : QStringLiteral("nothing"));
    }
    if (properties.contains(kPlaybackStatus)) {
        const QString status = properties.value(kPlaybackStatus).toString();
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
