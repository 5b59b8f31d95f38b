#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// What the system tells a desktop program about the machine and the user's
// session: sleep and wake, the session becoming active or inactive (another
// user's session switched to the front, or back) and power-off.
//
// Programs connect to these signals; a test or another source may emit them
// itself. Connect with direct connections (objects on the source's thread):
// a source that holds the system back until its programs are ready (the
// login manager's delay lock below) lets it go as soon as the signal returns.
namespace platform {

class SessionEvents : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void willSleep();
    void didWake();
    void sessionDidBecomeActive();
    void sessionDidResignActive();
    void willPowerOff();
};

// The events as systemd-logind (org.freedesktop.login1) sends them on the
// system bus: the manager's PrepareForSleep and PrepareForShutdown, and the
// "Active" property of this process's own session (XDG_SESSION_ID, else
// the session of our process id). While it watches it holds a "delay"
// inhibitor lock on sleep and shutdown, taken in `programName`'s name, so
// that the system waits (a few seconds at most, as logind allows) until
// willSleep or willPowerOff has been handled; the lock is let go right
// after, and taken again on wake or when a shutdown is called off.
//
// Without a system bus or without logind nothing is ever emitted. A session
// that cannot be found leaves only the session signals out. Calls to logind
// give up after kCallTimeoutMs.
class LogindSessionEvents final : public SessionEvents {
    Q_OBJECT

public:
    static constexpr int kCallTimeoutMs = 2000;
    static inline const QString kService = QStringLiteral("org.freedesktop.login1");
    static inline const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
    static inline const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
    static inline const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");

    explicit LogindSessionEvents(const QString& programName,
                                 const QDBusConnection& systemBus = QDBusConnection::systemBus(),
                                 QObject* parent = nullptr);
    ~LogindSessionEvents() override;

    // Whether logind answered: the sleep and power-off signals are watched.
    bool isWatching() const { return m_watching; }
    // This process's session object, empty when none was found.
    const QString& sessionPath() const { return m_sessionPath; }
    // The session's "Active" as last seen (true when unknown).
    bool sessionActive() const { return m_active; }
    // Whether the delay lock is held right now.
    bool holdsDelayLock() const { return m_delayLock >= 0; }

private slots:
    void prepareForSleep(bool sleeping);
    void prepareForShutdown(bool poweringOff);
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    QString findSessionPath();
    bool readActive(bool& active);
    void activeIs(bool active);
    void takeDelayLock();
    void releaseDelayLock();
    void waitUntilTheBusMatches();

    QDBusConnection m_bus;
    QString m_programName;
    QString m_sessionPath;
    bool m_watching = false;
    bool m_active = true;
    bool m_shuttingDown = false;
    int m_delayLock = -1;
};

} // namespace platform
