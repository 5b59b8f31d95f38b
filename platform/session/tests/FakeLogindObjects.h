#pragma once

// The objects FakeLogind serves; they live on its thread.

#include "FakeLogind.h"

#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <atomic>
#include <mutex>
#include <vector>

namespace sessiontest {

class FakeLogind::Manager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~Manager() override;
    int HeldDelayLocks() const;
    QStringList InhibitCalls() const;

public slots:
    QDBusObjectPath GetSession(const QString& id);
    QDBusObjectPath GetSessionByPID(uint pid);
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode);

private:
    // Mutable so that the const queries can lock it too.
    mutable std::mutex m_mutex;
    std::vector<int> m_lockReadEnds;
    QStringList m_inhibitCalls;
};

class FakeLogind::Session : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool Active READ active)

public:
    bool active() const { return m_active; }
    // True from the start, so a test begins with an active session.
    std::atomic<bool> m_active {true};
};

} // namespace sessiontest
