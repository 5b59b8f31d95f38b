#include "platform/DistributedNotificationCenter.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>

#include <vector>

namespace {

const QString kSignature = QStringLiteral("ssa{sv}");

// Values of the user info that D-Bus hands over still wrapped.
QVariant unwrapped(const QVariant& value)
{
    if (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>())
        return unwrapped(value.value<QDBusVariant>().variant());
    return value;
}

} // namespace

DistributedNotificationCenter::DistributedNotificationCenter(const QDBusConnection& connection, QObject* parent)
    : QObject(parent), m_connection(connection)
{
}

DistributedNotificationCenter::~DistributedNotificationCenter()
{
    for (const auto& [name, count] : m_watchedNames)
        m_connection.disconnect(QString(), kPath, kInterface, kSignal, {name}, kSignature, this,
                                SLOT(notificationArrived(QDBusMessage)));
}

bool DistributedNotificationCenter::isConnected() const
{
    return m_connection.isConnected();
}

bool DistributedNotificationCenter::postNotification(const QString& name, const QString& sender,
                                                     const QVariantMap& userInfo) const
{
    if (!m_connection.isConnected() || name.isEmpty())
        return false;
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, kSignal);
    signal << name << sender << userInfo;
    return m_connection.send(signal);
}

DistributedNotificationCenter::ObserverToken DistributedNotificationCenter::addObserver(const QString& name,
                                                                                       Observer observer)
{
    if (name.isEmpty() || !observer || !watchName(name))
        return 0;
    const ObserverToken token = m_nextToken++;
    m_observers.emplace(token, Entry {name, std::move(observer)});
    return token;
}

void DistributedNotificationCenter::removeObserver(ObserverToken token)
{
    const auto found = m_observers.find(token);
    if (found == m_observers.end())
        return;
    const QString name = found->second.name;
    m_observers.erase(found);
    unwatchName(name);
}

bool DistributedNotificationCenter::watchName(const QString& name)
{
    int& count = m_watchedNames[name];
    if (count == 0) {
        if (!m_connection.connect(QString(), kPath, kInterface, kSignal, {name}, kSignature, this,
                                  SLOT(notificationArrived(QDBusMessage)))) {
            m_watchedNames.erase(name);
            return false;
        }
        if (!waitUntilTheBusMatches()) {
            // Without the bus's word the rule may not be in force yet: no
            // observer is promised what it might miss.
            m_connection.disconnect(QString(), kPath, kInterface, kSignal, {name}, kSignature, this,
                                    SLOT(notificationArrived(QDBusMessage)));
            m_watchedNames.erase(name);
            return false;
        }
    }
    ++count;
    return true;
}

bool DistributedNotificationCenter::waitUntilTheBusMatches()
{
    // The match rule travels to the bus without waiting for its answer, so a
    // notification posted by another program right after this observer was
    // added could overtake it and be lost. The bus handles one connection's
    // messages in order: once a ping on this connection is answered, the
    // rule is in force. A bus busy with the session's other traffic may take
    // seconds to answer; it gets as long as any call to it.
    QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus.Peer"),
                                                       QStringLiteral("Ping"));
    return m_connection.call(ping, QDBus::Block, kMatchWaitMilliseconds).type() == QDBusMessage::ReplyMessage;
}

void DistributedNotificationCenter::unwatchName(const QString& name)
{
    const auto found = m_watchedNames.find(name);
    if (found == m_watchedNames.end() || --found->second > 0)
        return;
    m_watchedNames.erase(found);
    m_connection.disconnect(QString(), kPath, kInterface, kSignal, {name}, kSignature, this,
                            SLOT(notificationArrived(QDBusMessage)));
}

void DistributedNotificationCenter::notificationArrived(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 3)
        return;
    DistributedNotification notification;
    notification.name = arguments.at(0).toString();
    notification.sender = arguments.at(1).toString();
    const QVariantMap userInfo = qdbus_cast<QVariantMap>(arguments.at(2));
    for (auto it = userInfo.begin(); it != userInfo.end(); ++it)
        notification.userInfo.insert(it.key(), unwrapped(it.value()));

    // An observer may add or remove observers, itself included: walk the
    // tokens as they were and skip those removed meanwhile.
    std::vector<ObserverToken> tokens;
    for (const auto& [token, entry] : m_observers) {
        if (entry.name == notification.name)
            tokens.push_back(token);
    }
    for (ObserverToken token : tokens) {
        const auto found = m_observers.find(token);
        if (found == m_observers.end())
            continue;
        const Observer observer = found->second.observer;
        observer(notification);
    }
}
