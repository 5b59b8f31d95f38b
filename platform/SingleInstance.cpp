#include "platform/SingleInstance.h"

#include "platform/Places.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

SingleInstance::SingleInstance(const QString& name, const QDBusConnection& connection)
    : m_name(name), m_connection(connection)
{
}

SingleInstance::~SingleInstance()
{
    if (m_serving) {
        m_connection.unregisterObject(kPath);
        m_connection.unregisterService(m_name);
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::lockPath() const
{
    return Places::temporaryItemsFolder() + QLatin1Char('/') + m_name + QStringLiteral(".lock");
}

SingleInstance::Claim SingleInstance::claim()
{
    if (m_lockFd < 0) {
        const QByteArray path = QFile::encodeName(lockPath());
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            qWarning("%s: %s; running without the single-instance lock", path.constData(), std::strerror(errno));
            return Claim::First;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return Claim::AnotherRuns;
            qWarning("%s: %s; running without the single-instance lock", path.constData(), std::strerror(error));
            return Claim::First;
        }
        m_lockFd = fd;
    }
    if (!m_serving && m_connection.isConnected()) {
        // The lock is ours, so a holder of the name is a copy that lost its
        // lock file (removed by hand): the name cannot be had, which leaves
        // this copy reachable only through the lock.
        m_serving = m_connection.registerObject(kPath, this, QDBusConnection::ExportScriptableSlots)
            && m_connection.registerService(m_name);
    }
    return Claim::First;
}

bool SingleInstance::raiseRunningCopy(int timeoutMs) const
{
    if (!m_connection.isConnected())
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    QDBusMessage call = QDBusMessage::createMethodCall(m_name, kPath, kInterface, QStringLiteral("Raise"));
    for (;;) {
        // Waited for against this deadline, not with a blocking call: a call
        // made just as the bus goes away may never be answered, nor time out.
        const QDBusPendingCall pending =
            m_connection.asyncCall(call, int(std::max<qint64>(1, deadline.remainingTime())));
        while (!pending.isFinished()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(10);
        }
        const QDBusMessage reply = pending.reply();
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
        // The running copy takes its name just after its lock; give a copy
        // in that moment the time to do so.
        if (deadline.hasExpired() || reply.errorName() != QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"))
            return false;
        QThread::msleep(50);
    }
}

namespace {

// The process that holds the advisory lock on the file with this device and
// inode, as the kernel lists it; 0 when none does.
pid_t lockHolder(dev_t device, ino_t inode)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    // "1: FLOCK  ADVISORY  WRITE 13894 fe:00:11051762 0 EOF"
    const QByteArray identity = QByteArray::number(major(device), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(device), 16).rightJustified(2, '0') + ':' + QByteArray::number(quint64(inode));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[5] == identity) {
            bool ok = false;
            const pid_t pid = fields[4].toInt(&ok);
            return ok && pid > 0 ? pid : 0;
        }
    }
    return 0;
}

bool ownedByThisUser(pid_t pid)
{
    struct stat status {};
    const QByteArray path = "/proc/" + QByteArray::number(pid);
    return ::stat(path.constData(), &status) == 0 && status.st_uid == ::getuid();
}

} // namespace

bool SingleInstance::runningCopyIsReachable() const
{
    const QDBusConnectionInterface* bus = m_connection.isConnected() ? m_connection.interface() : nullptr;
    return bus && bus->isServiceRegistered(m_name).value();
}

bool SingleInstance::takeOverFromStaleCopy(int graceMs)
{
    if (m_lockFd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(lockPath());
    struct stat file {};
    if (::stat(path.constData(), &file) != 0)
        return claim() == Claim::First;
    const pid_t holder = lockHolder(file.st_dev, file.st_ino);
    // Never another user's process, nor this one.
    if (holder <= 0 || holder == ::getpid() || !ownedByThisUser(holder))
        return claim() == Claim::First;
    qWarning("%s: the copy that runs (process %d) does not answer; ending it.", qPrintable(m_name), int(holder));
    ::kill(holder, SIGTERM);
    QDeadlineTimer deadline(graceMs);
    bool killed = false;
    for (;;) {
        if (claim() == Claim::First)
            return true;
        if (deadline.hasExpired()) {
            if (killed)
                return false;
            qWarning("%s: process %d did not end; killing it.", qPrintable(m_name), int(holder));
            ::kill(holder, SIGKILL);
            killed = true;
            // The kernel lets the lock go as the process is taken down.
            deadline = QDeadlineTimer(graceMs);
        }
        QThread::msleep(20);
    }
}

void SingleInstance::Raise()
{
    if (m_raiseHandler)
        m_raiseHandler();
}

} // namespace platform
