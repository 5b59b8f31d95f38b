#pragma once

// A private D-Bus daemon and a stand-in for systemd-logind on it, for tests
// of programs that follow sleep, session switches and power-off. Give the
// private bus to the program as its system bus (LogindSessionEvents takes a
// connection; a child process gets DBUS_SYSTEM_BUS_ADDRESS).

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class QThread;

namespace sessiontest {

// A dbus-daemon of its own, ended with the object.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    bool Started() const { return !m_address.isEmpty(); }
    const QString& Address() const { return m_address; }
    // A new connection of this process to the bus, closed with the object.
    QDBusConnection Connect(const QString& name);

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

// Owns org.freedesktop.login1 on the bus: the manager object with
// GetSession, GetSessionByPID and Inhibit, and one session object whose
// "Active" property the test sets. It runs on a thread of its own, so that
// the code under test may call it from the test's thread and wait.
class FakeLogind {
public:
    static inline const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

    explicit FakeLogind(PrivateBus& bus);
    ~FakeLogind();
    bool Serving() const { return m_serving; }

    // The manager's signals and the session's property, as logind sends them.
    void PrepareForSleep(bool sleeping);
    void PrepareForShutdown(bool poweringOff);
    // Changes "Active" and announces it, with its value or (as logind does
    // for some properties) only as invalidated.
    void SetActive(bool active, bool announceValue = true);

    // Delay locks handed out whose holders have not let go yet.
    int HeldDelayLocks() const;
    // "what who mode" of every Inhibit call so far.
    QStringList InhibitCalls() const;

    class Manager;
    class Session;

private:
    QDBusConnection m_connection;
    std::unique_ptr<QThread> m_thread;
    Manager* m_manager = nullptr;
    Session* m_session = nullptr;
    bool m_serving = false;
};

} // namespace sessiontest
