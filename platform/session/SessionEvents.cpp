/*
 * Turns the login manager's D-Bus signals into Qt signals and holds a file descriptor that delays
 * sleep and shutdown. The constructor subscribes first, then reads the session's state, waits for
 * the bus to catch up and takes the lock last. Before sleep or power-off the slots emit and then
 * release the lock; on wake they take it again before emitting. Session changes, whether sent with
 * a value or read back, end in activeIs, which emits only on a real change.
 */
#include "platform/session/SessionEvents.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QLoggingCategory>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcSession, "quorvant.session", QtInfoMsg)

const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

LogindSessionEvents::LogindSessionEvents(const QString& programName, const QDBusConnection& systemBus,
                                         QObject* parent)
    : SessionEvents(parent), m_bus(systemBus), m_programName(programName)
{
    if (!m_bus.isConnected()) {
        qCInfo(lcSession, "no system bus: sleep, session and power-off changes are not followed");
        return;
    }
    // Asked once, of the bus itself. Returning here leaves isWatching() false, no lock held and
    // the session counted as active.
    const QDBusReply<bool> present = m_bus.interface()->isServiceRegistered(kService);
    if (!present.isValid() || !present.value()) {
        qCInfo(lcSession, "no login manager on the system bus: sleep, session and power-off changes are not followed");
        return;
    }
    m_bus.connect(kService, kManagerPath, kManagerInterface, QStringLiteral("PrepareForSleep"), this,
                  SLOT(prepareForSleep(bool)));
    m_bus.connect(kService, kManagerPath, kManagerInterface, QStringLiteral("PrepareForShutdown"), this,
                  SLOT(prepareForShutdown(bool)));
    // Set before the session is looked up, since sleep and power-off are followed even when no
    // session is found.
    m_watching = true;

    m_sessionPath = findSessionPath();
    if (m_sessionPath.isEmpty()) {
        qCInfo(lcSession, "this process belongs to no login session: session switches are not followed");
    } else {
        // Subscribed before the property is read, so that a change just after the read still
        // arrives as a signal.
        m_bus.connect(kService, m_sessionPath, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                      SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
        bool active = true;
        // Assigned without a signal, as nothing can be connected to this object during its
        // construction.
        if (readActive(active))
            m_active = active;
    }
    waitUntilTheBusMatches();
    takeDelayLock();
}

LogindSessionEvents::~LogindSessionEvents()
{
    releaseDelayLock();
}

QString LogindSessionEvents::findSessionPath()
{
    // An error, a time-out or a reply of another type comes back as an empty path, which callers
    // treat as not found.
    const auto ask = [this](const QString& method, const QVariant& argument) -> QString {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface, method);
        call << argument;
        const QDBusReply<QDBusObjectPath> reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
        return reply.isValid() ? reply.value().path() : QString();
    };
    const QString sessionId = qEnvironmentVariable("XDG_SESSION_ID");
    if (!sessionId.isEmpty()) {
        // An id the manager does not know falls through to the lookup by process id. With both
        // calls timing out, this blocks for about 4 seconds.
        if (QString path = ask(QStringLiteral("GetSession"), sessionId); !path.isEmpty())
            return path;
    }
    // The method takes an unsigned 32-bit number; a plain pid_t would be sent as a signed one and
    // not fit its signature.
    return ask(QStringLiteral("GetSessionByPID"), QVariant::fromValue(static_cast<uint>(::getpid())));
}

// On failure `active` keeps the value the caller put in.
bool LogindSessionEvents::readActive(bool& active)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, m_sessionPath, kPropertiesInterface, QStringLiteral("Get"));
    call << kSessionInterface << QStringLiteral("Active");
    const QDBusReply<QDBusVariant> reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid())
        return false;
    active = reply.value().variant().toBool();
    return true;
}

void LogindSessionEvents::waitUntilTheBusMatches()
{
    // The match rules travel to the bus without waiting for an answer; the
    // bus handles one connection's messages in order, so once a ping is
    // answered every rule is in force and no signal sent from now on is lost.
    const QDBusMessage ping =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    m_bus.call(ping, QDBus::Block, kCallTimeoutMs);
}

void LogindSessionEvents::takeDelayLock()
{
    // A second take would overwrite the descriptor, and the lost one would keep delaying the
    // system with nothing left to close it.
    if (m_delayLock >= 0)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:shutdown") << m_programName
         << QStringLiteral("Puts its devices in order before the system sleeps or powers off")
         << QStringLiteral("delay");
    const QDBusReply<QDBusUnixFileDescriptor> reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid() || !reply.value().isValid()) {
        qCInfo(lcSession, "the login manager refused a delay lock (%s): sleep may come before the devices are ready",
               qPrintable(reply.error().message()));
        return;
    }
    // The reply closes its own descriptor when it goes out of scope, so a duplicate is kept.
    // Close-on-exec matters because the lock lasts while any copy is open, and a started program
    // would otherwise carry one along. If duplicating fails, the result is -1, the same as no
    // lock.
    m_delayLock = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
}

void LogindSessionEvents::releaseDelayLock()
{
    if (m_delayLock < 0)
        return;
    ::close(m_delayLock);
    // Closing the descriptor is the whole release, with no call to the manager. The -1 makes a
    // second release do nothing and lets takeDelayLock work again.
    m_delayLock = -1;
}

void LogindSessionEvents::prepareForSleep(bool sleeping)
{
    if (sleeping) {
        // Directly connected handlers have finished when emit returns; queued ones would run only
        // after the lock is gone.
        emit willSleep();
        releaseDelayLock();
    } else {
        // Taken before didWake, so the next sleep is already delayed while handlers are still at
        // work.
        takeDelayLock();
        emit didWake();
    }
}

void LogindSessionEvents::prepareForShutdown(bool poweringOff)
{
    // Repeated announcements are dropped, so one shutdown emits willPowerOff once, and a "false"
    // with no shutdown pending does nothing.
    if (poweringOff == m_shuttingDown)
        return;
    m_shuttingDown = poweringOff;
    if (poweringOff) {
        emit willPowerOff();
        releaseDelayLock();
    } else {
        takeDelayLock(); // the shutdown was called off
    }
}

void LogindSessionEvents::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                   const QStringList& invalidated)
{
    if (interface != kSessionInterface)
        return;
    if (const auto found = changed.find(QStringLiteral("Active")); found != changed.end()) {
        activeIs(found->toBool());
    } else if (invalidated.contains(QStringLiteral("Active"))) {
        // Only the name was sent, so the value is fetched with a blocking call. If that fails, the
        // last known state stands and nothing is emitted.
        if (bool active = m_active; readActive(active))
            activeIs(active);
    }
}

void LogindSessionEvents::activeIs(bool active)
{
    if (active == m_active)
        return;
    // Stored before emitting, so a handler that asks sessionActive() gets the new state.
    m_active = active;
    if (active)
        emit sessionDidBecomeActive();
    else
        emit sessionDidResignActive();
}

} // namespace platform
