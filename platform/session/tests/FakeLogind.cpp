/*
 * Starts a message bus for the tests and plays the login manager on it. The manager and session
 * objects live on a thread of their own, so that code under test can block in a call from the
 * test's thread and still be answered. A delay lock is a pipe: the client gets the write end, and
 * the read end kept here shows whether it is still open. Signals are sent directly on the
 * connection by the test's thread, so their effects on the client come later and have to be waited
 * for.
 */
#include "FakeLogindObjects.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QThread>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace sessiontest {

namespace {

constexpr int kDaemonStartMs = 20'000;
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");

} // namespace

PrivateBus::PrivateBus()
{
    // The daemon ends with the test process however that ends: a bus kept
    // in a static is not always reached by its destructor, and every bus
    // left behind holds file watches the machine has few of.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // With --nofork the daemon stays the direct child that the destructor kills, and it prints its
    // address on standard output, where the loop below reads it.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    // The address stays empty, so later connections do not come up.
    if (!m_daemon.waitForStarted(kDaemonStartMs))
        return;
    // Output may arrive in pieces, so this waits for a complete line. It also ends when the daemon
    // exits or stays silent for the time allowed.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(kDaemonStartMs)) {
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus()
{
    // Connections are kept by name for the whole process; unless removed, a later bus asking for
    // the same name would be given the old connection.
    for (const QString& name : m_connections)
        QDBusConnection::disconnectFromBus(name);
    m_daemon.kill();
    m_daemon.waitForFinished();
}

QDBusConnection PrivateBus::Connect(const QString& name)
{
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

FakeLogind::Manager::~Manager()
{
    for (int end : m_lockReadEnds)
        ::close(end);
}

// The id is ignored: any session asked for is the one session served here, and the same goes for
// process ids.
QDBusObjectPath FakeLogind::Manager::GetSession(const QString&)
{
    return QDBusObjectPath(kSessionPath);
}

QDBusObjectPath FakeLogind::Manager::GetSessionByPID(uint)
{
    return QDBusObjectPath(kSessionPath);
}

QDBusUnixFileDescriptor FakeLogind::Manager::Inhibit(const QString& what, const QString& who, const QString&,
                                                     const QString& mode)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    // The wrapper duplicates the descriptor, so this side's write end must be closed as well. Left
    // open, it would keep the pipe from hanging up and the lock would look held forever.
    QDBusUnixFileDescriptor handed(ends[1]); // a copy of its own
    ::close(ends[1]);
    // Calls from the bus run on the manager's thread while the test reads the same lists from its
    // own.
    std::lock_guard lock(m_mutex);
    m_lockReadEnds.push_back(ends[0]);
    // Gives for example "sleep:shutdown name delay"; the reason is left out.
    m_inhibitCalls.append(QStringLiteral("%1 %2 %3").arg(what, who, mode));
    return handed;
}

int FakeLogind::Manager::HeldDelayLocks() const
{
    std::lock_guard lock(m_mutex);
    // Read ends stay in the list after their lock is released, so the list's size is not the
    // answer. A poll without waiting sorts them out: with three locks taken and two closed, two
    // ends report a hang-up and one is counted.
    int held = 0;
    for (int end : m_lockReadEnds) {
        pollfd state {end, POLLIN, 0};
        // Every writer gone: the holder let the lock go.
        if (::poll(&state, 1, 0) == 0 || !(state.revents & POLLHUP))
            ++held;
    }
    return held;
}

QStringList FakeLogind::Manager::InhibitCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_inhibitCalls;
}

FakeLogind::FakeLogind(PrivateBus& bus)
    : m_connection(bus.Connect(QStringLiteral("fake logind"))),
      m_thread(std::make_unique<QThread>()),
      m_manager(new Manager),
      m_session(new Session)
{
    m_thread->start();
    // Moved before being registered, so that the very first call is already handled on the other
    // thread.
    m_manager->moveToThread(m_thread.get());
    m_session->moveToThread(m_thread.get());
    if (!m_connection.isConnected())
        return;
    // The name is claimed last, so whoever sees it finds both objects in place. If a step fails
    // the rest are skipped and m_serving stays false.
    m_serving = m_connection.registerObject(kManagerPath, m_manager, QDBusConnection::ExportAllSlots)
        && m_connection.registerObject(kSessionPath, m_session, QDBusConnection::ExportAllProperties)
        && m_connection.interface()->registerService(kService).value() == QDBusConnectionInterface::ServiceRegistered;
}

FakeLogind::~FakeLogind()
{
    m_connection.unregisterObject(kManagerPath);
    m_connection.unregisterObject(kSessionPath);
    m_connection.interface()->unregisterService(kService);
    m_thread->quit();
    // Once the thread has ended, nothing can be running in the two objects, so they can be deleted
    // from here.
    m_thread->wait();
    delete m_manager;
    delete m_session;
}

void FakeLogind::PrepareForSleep(bool sleeping)
{
    QDBusMessage signal = QDBusMessage::createSignal(kManagerPath, QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    m_connection.send(signal);
}

void FakeLogind::PrepareForShutdown(bool poweringOff)
{
    QDBusMessage signal = QDBusMessage::createSignal(kManagerPath, QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForShutdown"));
    signal << poweringOff;
    m_connection.send(signal);
}

void FakeLogind::SetActive(bool active, bool announceValue)
{
    // Stored before the signal goes out, because a client told only that the value is invalid
    // reads it back.
    m_session->m_active = active;
    QDBusMessage signal = QDBusMessage::createSignal(kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    QVariantMap changed;
    QStringList invalidated;
    // The two forms a property change can take: with the new value, or by name alone.
    if (announceValue)
        changed.insert(QStringLiteral("Active"), active);
    else
        invalidated.append(QStringLiteral("Active"));
    signal << QStringLiteral("org.freedesktop.login1.Session") << changed << invalidated;
    m_connection.send(signal);
}

int FakeLogind::HeldDelayLocks() const
{
    return m_manager->HeldDelayLocks();
}

QStringList FakeLogind::InhibitCalls() const
{
    return m_manager->InhibitCalls();
}

} // namespace sessiontest
