/*
 * Serves one media player object on D-Bus out of plain fields that the test sets. The outer class
 * opens a connection of its own and registers a virtual object on it, and the bus name is claimed
 * separately, in Launch. Calls on the Properties interface reach handleMessage, where two flags
 * decide whether a call is dropped, queued or passed to answer(), which builds the reply from the
 * fields. Status and metadata setters store the value first and then send PropertiesChanged, so a
 * client that reads on the signal finds the new value.
 */
#include "StandInMediaPlayer.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDBusObjectPath>
#include <QFile>

#include <atomic>

namespace mediatest {

namespace {

const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

// Numbers the connections, because connectToBus hands back the existing connection when a name is
// already in use in the process.
std::atomic<int> connections{0};

// The interface description the player's client is built from.
QString introspection()
{
    QFile file(QStringLiteral(SUITE_MPRIS_XML));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString xml = QString::fromUtf8(file.readAll());
    // A node's own description starts at <node>; the doctype goes first.
    const qsizetype node = xml.indexOf(QLatin1String("<node"));
    // For "<node><interface/></node>" node is 0, inner is 5 and end is 18, so 12 characters from
    // index 6 are returned: "<interface/>". QtDBus writes the enclosing node element itself.
    const qsizetype inner = xml.indexOf(QLatin1Char('>'), node);
    // Searched from the back, so the closing tag of a nested node does not cut the description
    // short.
    const qsizetype end = xml.lastIndexOf(QLatin1String("</node>"));
    return node < 0 || inner < 0 || end < 0 ? QString() : xml.mid(inner + 1, end - inner - 1);
}

} // namespace

class StandInMediaPlayer::Object final : public QDBusVirtualObject {
public:
    explicit Object(QDBusConnection& connection) : m_connection(connection) {}

    QString introspect(const QString& path) const override { return path == kPath ? introspection() : QString(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // False leaves the call to QtDBus, which is how an Introspect call gets to introspect().
        if (message.interface() != kProperties)
            return false;
        // Returning true without a reply makes the caller wait for its own time-out. This flag is
        // looked at before m_holding, so once answering has stopped nothing more is queued.
        if (!m_answering)
            return true; // taken, never answered
        if (m_holding) {
            // The stored message keeps its sender and serial, which createReply needs later to
            // address the answer.
            m_held.append(message);
            return true;
        }
        return answer(message, connection);
    }

    // Runs straight from handleMessage or later from release(). The properties are looked up here
    // and not when the call came in, so a held call gets the values of the moment it is answered.
    bool answer(const QDBusMessage& message, const QDBusConnection& connection)
    {
        const QList<QVariant> arguments = message.arguments();
        // value() gives an invalid QVariant when the argument is absent, so the interface becomes
        // an empty string: GetAll then returns an empty map and Get an error.
        const QString interface = arguments.value(0).toString();
        if (message.member() == QLatin1String("GetAll")) {
            // Reads of the root interface are left out of the count.
            if (interface == kPlayer)
                ++propertyReads;
            connection.send(message.createReply(QVariant::fromValue(properties(interface))));
            return true;
        }
        if (message.member() == QLatin1String("Get")) {
            const QString name = arguments.value(1).toString();
            const QVariantMap all = properties(interface);
            if (!all.contains(name)) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                         QStringLiteral("No such property")));
                return true;
            }
            // Counted at the time of the answer: a held read adds nothing until it is released,
            // and a dropped one is not counted.
            if (name == QLatin1String("Position"))
                ++positionReads;
            // Get is declared to return a variant, so the value is wrapped in QDBusVariant;
            // unwrapped it would go out with its own type and not match what clients expect.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(name)))));
            return true;
        }
        return false;
    }

    void release()
    {
        m_holding = false;
        // The queue is emptied before the first answer, so the loop walks a list that nothing else
        // changes, in order of arrival. If two reads are held and the status then becomes
        // "Paused", both replies say "Paused".
        const QList<QDBusMessage> held = std::exchange(m_held, {});
        for (const QDBusMessage& message : held)
            answer(message, m_connection);
    }

    QVariantMap properties(const QString& interface) const
    {
        if (interface == kRoot)
            return {{QStringLiteral("Identity"), QStringLiteral("Stand-in player")}};
        if (interface == kPlayer)
            return {{QStringLiteral("PlaybackStatus"), status},
                    {QStringLiteral("Metadata"), metadata},
                    {QStringLiteral("Position"), position}};
        return {};
    }

    // Sends PropertiesChanged with the player interface as its first argument. Names in `changed`
    // come with their values, names in `invalidated` without, which leaves the client to read
    // them.
    void announce(const QVariantMap& changed, const QStringList& invalidated = {})
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kProperties, QStringLiteral("PropertiesChanged"));
        signal << kPlayer << changed << invalidated;
        m_connection.send(signal);
    }

    QString status = QStringLiteral("Stopped");
    QVariantMap metadata;
    // 64 bits wide so that it travels as D-Bus type x, the type MPRIS gives Position.
    qint64 position = 0;
    int positionReads = 0;
    int propertyReads = 0;
    bool m_answering = true;
    bool m_holding = false;
    QList<QDBusMessage> m_held;

private:
    // Refers to the outer object's connection, which is declared before m_object and so is built
    // earlier and destroyed later than this object.
    QDBusConnection& m_connection;
};

// The connection name has to be ready before connectToBus uses it, which the order of the members
// in the class ensures. A failed connection is not reported here but makes Launch return false.
StandInMediaPlayer::StandInMediaPlayer(const QString& busAddress, const QString& name)
    : m_connectionName(QStringLiteral("stand-in player %1").arg(++connections)),
      m_connection(QDBusConnection::connectToBus(busAddress, m_connectionName)),
      m_object(std::make_unique<Object>(m_connection)), m_busName(QStringLiteral("org.mpris.MediaPlayer2.") + name)
{
    m_connection.registerVirtualObject(kPath, m_object.get(), QDBusConnection::SingleNode);
}

// The object is taken off the connection while it still exists; m_object is destroyed only after
// this body has run.
StandInMediaPlayer::~StandInMediaPlayer()
{
    m_connection.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool StandInMediaPlayer::Launch()
{
    // The object has been registered since construction, so a client that sees the name appear can
    // call it at once.
    m_launched = m_connection.isConnected() && m_connection.registerService(m_busName);
    return m_launched;
}

void StandInMediaPlayer::Quit()
{
    // Only the name is given up. Connection, object and properties stay, so Launch can follow
    // again.
    if (m_launched)
        m_connection.unregisterService(m_busName);
    m_launched = false;
}

QString StandInMediaPlayer::BusName() const
{
    return m_busName;
}

void StandInMediaPlayer::SetStatus(const QString& status)
{
    m_object->status = status;
    m_object->announce({{QStringLiteral("PlaybackStatus"), status}});
}

void StandInMediaPlayer::SetMetadata(const QVariantMap& metadata)
{
    m_object->metadata = metadata;
    m_object->announce({{QStringLiteral("Metadata"), metadata}});
}

void StandInMediaPlayer::InvalidateMetadata(const QVariantMap& metadata)
{
    m_object->metadata = metadata;
    m_object->announce({}, {QStringLiteral("Metadata")});
}

void StandInMediaPlayer::SetPosition(qint64 microseconds)
{
    m_object->position = microseconds;
}

void StandInMediaPlayer::StopAnswering()
{
    // Lasts for the rest of the object's life, as nothing sets the flag back. Calls queued earlier
    // are still answered by ReleaseAnswers.
    m_object->m_answering = false;
}

void StandInMediaPlayer::HoldAnswers()
{
    m_object->m_holding = true;
}

void StandInMediaPlayer::ReleaseAnswers()
{
    m_object->release();
}

int StandInMediaPlayer::PositionReads() const
{
    return m_object->positionReads;
}

int StandInMediaPlayer::PropertyReads() const
{
    return m_object->propertyReads;
}

QVariantMap StandInMediaPlayer::Track(const QString& title, const QStringList& artists, qint64 lengthSeconds,
                                      const QString& artUrl, const QString& album)
{
    // The track id is the same for all tracks, so clients can tell two of them apart only by the
    // other entries. The length goes out in microseconds: 180 seconds become 180,000,000.
    QVariantMap track{{QStringLiteral("mpris:trackid"),
                       QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/Track/1")))},
                      {QStringLiteral("xesam:title"), title},
                      {QStringLiteral("xesam:artist"), artists},
                      {QStringLiteral("mpris:length"), lengthSeconds * 1'000'000}};
    // An empty argument leaves the key out instead of sending an empty string.
    if (!artUrl.isEmpty())
        track.insert(QStringLiteral("mpris:artUrl"), artUrl);
    if (!album.isEmpty())
        track.insert(QStringLiteral("xesam:album"), album);
    return track;
}

} // namespace mediatest
