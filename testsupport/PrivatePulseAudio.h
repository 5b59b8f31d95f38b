#pragma once

// A PulseAudio server with one null sink on a socket of its own, for the
// length of a test; this process (and what it starts) talks to it through
// PULSE_SERVER. It runs with a home and runtime folder of its own, also as
// root, and is ended with the object.

#include "MainLoop.h"
#include "TestHome.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

class PrivatePulseAudio {
public:
    explicit PrivatePulseAudio(const QString& sinkName = QStringLiteral("suite_test"))
    {
        QDir().mkpath(m_folder.filePath("runtime"));
        m_socket = m_folder.filePath("native");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", m_folder.path());
        environment.insert("XDG_RUNTIME_DIR", m_folder.filePath("runtime"));
        environment.insert("XDG_CONFIG_HOME", m_folder.filePath("config"));
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        m_server.setProcessEnvironment(environment);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(QStringLiteral("pulseaudio"),
                       {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                        "-L", "module-null-sink sink_name=" + sinkName,
                        "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + m_socket});
        m_previous = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", Address().toUtf8());
    }
    ~PrivatePulseAudio()
    {
        qputenv("PULSE_SERVER", m_previous);
        Stop();
    }
    PrivatePulseAudio(const PrivatePulseAudio&) = delete;
    PrivatePulseAudio& operator=(const PrivatePulseAudio&) = delete;

    bool Started()
    {
        return m_server.waitForStarted()
               && runMainLoopUntil([&] { return Ask({"info"}).contains("Server String"); }, 30000);
    }
    // Ends the server (the socket stays named in PULSE_SERVER).
    void Stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        m_server.waitForFinished(30000);
    }
    QString Address() const { return "unix:" + m_socket; }
    // pactl's answer.
    QString Ask(const QStringList& arguments) const
    {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), QStringList{"--server", Address()} + arguments);
        pactl.waitForFinished(30000);
        return QString::fromUtf8(pactl.readAllStandardOutput());
    }
    QString Log() { return QString::fromUtf8(m_server.readAll()); }

private:
    QTemporaryDir m_folder{homeFolder() + QStringLiteral("/pulse-XXXXXX")};
    QString m_socket;
    QProcess m_server;
    QByteArray m_previous;
};

} // namespace testsupport
