/*
 * Calls to the notification path arrive in handleMessage, which records them under the mutex and
 * sends the reply itself. Tests read copies of the records through notices() and closed(),
 * possibly while further calls come in. The object and the bus name last as long as the server
 * object does.
 */
#pragma once

// A desktop notification server for tests: it takes the name
// org.freedesktop.Notifications on a connection of its own to the session
// bus, keeps every notice it is sent and answers each with a new number.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <vector>

namespace testsupport {

// The connection has a fixed name, and Qt hands out the existing connection for a name already in
// use, so have one of these at a time in a process.
class FakeNotificationServer final : public QDBusVirtualObject {
public:
    struct Notice {
        QString application;
        // 0 when the notice replaces none.
        uint32_t replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        int timeoutMs = 0;
        uint32_t id = 0;
    };

    FakeNotificationServer()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notices")))
    {
        // The object is registered before the name is taken, so that a client that sees the name
        // appear finds something behind it. The destructor goes the other way round.
        m_bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this);
        m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    ~FakeNotificationServer() override
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notices"));
    }

    std::vector<Notice> notices() const
    {
        QMutexLocker lock(&m_mutex);
        return m_notices;
    }

    // The numbers of the notices taken off the screen, in order.
    std::vector<uint32_t> closed() const
    {
        QMutexLocker lock(&m_mutex);
        return m_closed;
    }

    // Describes the interface to clients that ask for it. It checks nothing: handleMessage
    // compares the method names and argument counts itself, and has to be changed along with this
    // text.
    QString introspect(const QString&) const override
    {
        return QStringLiteral(R"(<interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface>)");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QVariantList args = message.arguments();
        // The count is checked before args[0] is read; a call with another count ends in the error
        // reply below. Any number is recorded, whether or not a notice has it, and the notice
        // stays in m_notices.
        if (message.member() == QLatin1String("CloseNotification") && args.size() == 1) {
            QMutexLocker lock(&m_mutex);
            m_closed.push_back(args[0].toUInt());
            connection.send(message.createReply());
            return true;
        }
        if (message.member() != QLatin1String("Notify") || args.size() != 8) {
            // True also for a refused call, because the error reply has been sent here and Qt is
            // not to answer it again.
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("not here")));
            return true;
        }
        Notice notice;
        notice.application = args[0].toString();
        notice.replacesId = args[1].toUInt();
        notice.icon = args[2].toString();
        notice.summary = args[3].toString();
        notice.body = args[4].toString();
        // Arguments 5 and 6, the string list and the map, are not kept.
        notice.timeoutMs = args[7].toInt();
        {
            QMutexLocker lock(&m_mutex);
            // A replacement keeps its number and does not use up a new one: sending with 0, then
            // replacing 1, then sending with 0 answers 1, 1 and 2. All three stay in m_notices as
            // separate entries.
            notice.id = notice.replacesId ? notice.replacesId : ++m_lastId;
            m_notices.push_back(notice);
        }
        // The number is an unsigned 32-bit value, so it goes out as the type u that introspect
        // declares for the result.
        connection.send(message.createReply(QVariant::fromValue(notice.id)));
        return true;
    }

private:
    QDBusConnection m_bus;
    mutable QMutex m_mutex;
    std::vector<Notice> m_notices;
    std::vector<uint32_t> m_closed;
    // Raised before use, so the first notice gets 1 and 0 remains free to mean no notice.
    uint32_t m_lastId = 0;
};

} // namespace testsupport
