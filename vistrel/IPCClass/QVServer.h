#pragma once

#include "IPCClass/QVConnectionThread.h"
#include "Threads/QVMutex.h"
#include "Threads/QVWorkerThread.h"

#include <QString>

#include <memory>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

// Makes the session of each accepted applet connection.
class IAppletSessionFactory {
public:
    virtual ~IAppletSessionFactory() = default;
    // Runs on the accept thread; null refuses the connection.
    virtual std::shared_ptr<IAppletRequestDispatcher> HandleNewClientConnection() = 0;
};

// The listening socket of the applet protocol and its accept thread. Only
// one server per socket path runs at a time: a second one refuses to start
// and never removes the socket of a live server; a socket file left by a
// server that is gone is taken over. Peers of another user are refused.
class QVServer {
public:
    enum class StartResult {
        Started,
        NoSocketFolder,  // the temporary-items folder cannot be found
        PathTooLong,     // the path does not fit a local socket address
        AlreadyRunning,  // another server serves this path
        SocketFailed,    // the socket or its lock file cannot be made
        BindFailed,
        ListenFailed,
        ThreadFailed,
    };

    // `socketPath` empty means the user's applet socket. Only peers with
    // `allowedPeerUid` (normally our own) are served.
    explicit QVServer(IAppletSessionFactory& factory, QString socketPath = {}, uid_t allowedPeerUid = ::getuid());
    ~QVServer();
    QVServer(const QVServer&) = delete;
    QVServer& operator=(const QVServer&) = delete;

    // Binds, listens and starts the accept thread. Any failure is answered
    // (and logged with the system's reason); see ErrorText.
    StartResult StartServer();
    // Stops accepting and ends every connection; idempotent.
    void StopServer();

    const QString& SocketPath() const { return m_socketPath; }
    const QString& ErrorText() const { return m_errorText; }
    // Connections whose thread still runs.
    int LiveConnectionCount() const;

    static const char* Describe(StartResult result);

private:
    class AcceptThread;
    StartResult fail(StartResult result, const QString& reason);
    StartResult takeSingleInstanceLock();
    StartResult bindAndListen();
    void acceptPending();
    void reapEndedConnections();
    void closeEverything();

    IAppletSessionFactory& m_factory;
    QString m_socketPath;
    uid_t m_allowedPeerUid;
    QString m_errorText;
    int m_lockFd = -1;
    int m_listenFd = -1;
    std::unique_ptr<AcceptThread> m_acceptThread;
    mutable QVMutex m_mutex;
    std::vector<std::unique_ptr<QVConnectionThread>> m_connections;
};
