#include "platform/SingleInstance.h"

#include "platform/Places.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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

void SingleInstance::Raise()
{
    if (m_raiseHandler)
        m_raiseHandler();
}

} // namespace platform
