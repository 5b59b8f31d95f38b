#include "platform/SessionBusEnd.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <thread>

namespace platform {

QDBusConnection connectSessionBus()
{
    // Qt holds back delivery only for a connection the main thread makes.
    std::thread([] { QDBusConnection::sessionBus(); }).join();
    return QDBusConnection::sessionBus();
}

SessionBusEnd::SessionBusEnd(const QDBusConnection& bus, std::function<void()> ended, QObject* parent)
    : QObject(parent), m_ended(std::move(ended))
{
    // libdbus hands every connection this signal of its own when the bus
    // closes the connection; no message goes over the bus for it.
    QDBusConnection connection(bus);
    const bool watching = connection.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                                             QStringLiteral("org.freedesktop.DBus.Local"),
                                             QStringLiteral("Disconnected"), this, SLOT(disconnected()));
    // A bus that went between the program's start and this watch sends the
    // signal no more; a connection that was made once has its unique name.
    if (!connection.isConnected() && (watching || !connection.baseService().isEmpty()))
        QMetaObject::invokeMethod(this, &SessionBusEnd::disconnected, Qt::QueuedConnection);
}

void SessionBusEnd::disconnected()
{
    if (!m_ended)
        return;
    qInfo("%s: the session bus went away; ending.", qPrintable(QCoreApplication::applicationName()));
    const std::function<void()> ended = std::move(m_ended);
    m_ended = nullptr;
    ended();
}

} // namespace platform
