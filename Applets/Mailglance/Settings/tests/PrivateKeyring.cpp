/*
 * Runs a dbus-daemon and, on request, a gnome-keyring-daemon as child processes for the lifetime
 * of one object. The constructor takes the steps in order, folder, bus, keyring, and a step that
 * fails leaves its reason in m_failure and ends the start. startBus hands the new bus on through
 * DBUS_SESSION_BUS_ADDRESS: the keyring daemon inherits that variable, and the probe in
 * startKeyring reads it back.
 */
#include "PrivateKeyring.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>

namespace {

constexpr int kStartLimitMs = 30000;
const QString kSecretServiceName = QStringLiteral("org.freedesktop.secrets");

QString busConfiguration(const QString& folder)
{
    // With unix:dir= the daemon picks the socket's name inside the folder itself, so the address
    // is not known until it prints it.
    return QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
        .arg(folder);
}

// Asks the process to end and waits 5 s before killing it; a process that was not started is left
// alone, so this also works after a failed start.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace

PrivateKeyring::PrivateKeyring(With with)
{
    if (!m_folder.isValid()) {
        m_failure = QStringLiteral("no temporary folder");
        return;
    }
    if (startBus() && with == With::kKeyring)
        startKeyring();
}

PrivateKeyring::~PrivateKeyring()
{
    // The keyring daemon is a client of the bus, so it goes first.
    stop(m_keyring);
    stop(m_bus);
}

bool PrivateKeyring::startBus()
{
    const QString configPath = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) || config.write(busConfiguration(m_folder.path()).toUtf8()) < 0) {
        m_failure = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    config.close();
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                 QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted()) {
        m_failure = QStringLiteral("dbus-daemon does not start");
        return false;
    }
    // Ends on a whole line, on the time limit or when the daemon exits; in the last two cases
    // readLine can come back empty, which is reported below.
    const QDeadlineTimer deadline(kStartLimitMs);
    while (!m_bus.canReadLine() && m_bus.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
    }
    const QByteArray address = m_bus.readLine().trimmed();
    if (address.isEmpty()) {
        m_failure = QStringLiteral("dbus-daemon gives no address");
        return false;
    }
    // Must be set before startKeyring, whose child process copies the environment when it starts.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    return true;
}

bool PrivateKeyring::startKeyring()
{
    m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                    {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                     QStringLiteral("--components=secrets")});
    if (!m_keyring.waitForStarted()) {
        m_failure = QStringLiteral("gnome-keyring-daemon does not start");
        return false;
    }
    // --unlock reads the login keyring's password up to the end of input.
    m_keyring.write("test keyring password");
    m_keyring.closeWriteChannel();

    const QString connectionName = QStringLiteral("private-keyring-probe");
    bool served = false;
    {
        // A named connection of its own leaves Qt's shared session connection alone. The inner
        // scope ends the handle before disconnectFromBus drops the connection by name.
        QDBusConnection bus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                            connectionName);
        const QDeadlineTimer deadline(kStartLimitMs);
        while (bus.isConnected() && m_keyring.state() == QProcess::Running && !deadline.hasExpired()) {
            if (bus.interface()->isServiceRegistered(kSecretServiceName)) {
                served = true;
                break;
            }
            // The daemon claims its name on its own schedule; ask again soon.
            m_keyring.waitForFinished(20);
        }
    }
    QDBusConnection::disconnectFromBus(connectionName);
    if (!served)
        m_failure = QStringLiteral("gnome-keyring-daemon does not serve the Secret Service");
    return served;
}
