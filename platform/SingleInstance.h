#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace platform {

// One copy of a program per user. The first copy holds an advisory lock on
// <temporary items folder>/<name>.lock for as long as it runs (the kernel
// drops it when the process ends, however it ends) and owns <name> on the
// session bus, serving the method Raise at kPath. A later copy finds the lock
// held and asks the running one to come forward with that call.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quorvant.SingleInstance")

public:
    static inline const QString kPath = QStringLiteral("/SingleInstance");
    static inline const QString kInterface = QStringLiteral("com.quorvant.SingleInstance");

    enum class Claim { First, AnotherRuns };

    // name: a bus name such as "com.quorvant.HalvexZentrik"; also names the
    // lock file.
    explicit SingleInstance(const QString& name, const QDBusConnection& connection = QDBusConnection::sessionBus());
    ~SingleInstance() override;

    // Takes the lock and, when it is ours, the bus name. A lock file that
    // cannot be opened is reported and counts as ours: the program then runs
    // without protection rather than not at all.
    Claim claim();

    // Called on this object's thread when another copy asks for the running
    // one.
    void setRaiseHandler(std::function<void()> handler) { m_raiseHandler = std::move(handler); }

    // Asks the running copy to come forward; false when none answered
    // within the time (a copy still starting gets a few tries).
    bool raiseRunningCopy(int timeoutMs = 5000) const;

    // For a copy that holds the lock but cannot be reached (its session's
    // bus gone with the session, or hung): ends the holder, a process of
    // this user, with SIGTERM, and with SIGKILL if it still holds the lock
    // after `grace`, then claims. Whether this copy is now the first. A copy
    // that answers is never asked for this.
    bool takeOverFromStaleCopy(int graceMs = 3000);

    // Whether the bus name has an owner on this copy's bus: the running copy
    // is in this session and reachable.
    bool runningCopyIsReachable() const;

    QString lockPath() const;

public slots:
    Q_SCRIPTABLE void Raise();

private:
    QString m_name;
    QDBusConnection m_connection;
    std::function<void()> m_raiseHandler;
    int m_lockFd = -1;
    bool m_serving = false;
};

} // namespace platform
