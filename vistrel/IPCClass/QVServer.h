#pragma once

#include "IPCClass/QVConnectionThread.h"
#include "Threads/QVMutex.h"
#include "Threads/QVWorkerThread.h"

#include <QString>

#include <chrono>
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

// What one socket server allows its applets.
struct QVServerLimits {
    // The applets of one user are few (the nine shipped applets, the profiler,
    // the settings program and a handful of others); the cap leaves ample
    // room for them and keeps a flood of connections from taking a thread
    // and two descriptors each without end.
    static constexpr int kMaxConnections = 64;
    // When every place is taken, the connected applet that has sent nothing
    // for longest is closed for a newcomer, once it has been silent this
    // long: connections that connect and then stay silent cannot keep every
    // new applet out, and applets at work keep theirs.
    static constexpr std::chrono::milliseconds kIdleLimit {30'000};

    int maxConnections = kMaxConnections;
    std::chrono::milliseconds requestTimeLimit = QVTransport::kRequestTimeLimit;
    std::chrono::milliseconds connectTimeLimit = QVConnectionThread::kConnectTimeLimit;
    std::chrono::milliseconds idleLimit = kIdleLimit;
};

// The listening socket of the applet protocol and its accept thread. Only
// one server per socket path runs at a time: a second one refuses to start
// and never removes the socket of a live server; a socket file left by a
// server that is gone is taken over. Peers of another user are refused, and
// so are connections beyond the cap, unless a connected applet idle past the
// limit makes room; a connection that has not completed its Connect in time
// is closed, so that silent peers cannot hold the cap. The accept thread only accepts: the
// threads of ended connections are joined by a reaper thread of their own.
class QVServer {
public:
    // After running out of descriptors the accept thread pauses, first this
    // long, then twice as long each time up to a second, and tries again.
    static constexpr std::chrono::milliseconds kFirstAcceptPause {100};
    static constexpr std::chrono::milliseconds kLongestAcceptPause {1000};

    using Limits = QVServerLimits;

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
    explicit QVServer(IAppletSessionFactory& factory, QString socketPath = {}, uid_t allowedPeerUid = ::getuid(),
                      Limits limits = {});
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
    // Connections whose thread still runs; they count against the cap.
    int LiveConnectionCount() const;

    static const char* Describe(StartResult result);

private:
    class AcceptThread;
    class ReaperThread;
    StartResult fail(StartResult result, const QString& reason);
    StartResult takeSingleInstanceLock();
    StartResult CreateServerToListenClients();
    void RunServerInNewThread(QVRunLoop& loop);
    void ClientConnectionAccepted();
    void pauseAccepting(int error);
    bool refuseOverCap();
    int heldConnectionCount() const;
    bool closeLongestIdleConnection();
    void startConnection(int socket);
    void reapFinishedConnections();
    void StopThread();
    void closeEverything();

    IAppletSessionFactory& m_factory;
    QString m_socketPath;
    uid_t m_allowedPeerUid;
    const Limits m_limits;
    QString m_errorText;
    int m_lockFd = -1;
    int m_listenFd = -1;
    // Whether the socket file at the path is the one this server bound, and
    // so is removed when it stops.
    bool m_socketBound = false;
    std::unique_ptr<ReaperThread> m_reaperThread;
    std::unique_ptr<AcceptThread> m_acceptThread;
    mutable QVMutex m_mutex;
    std::vector<std::unique_ptr<QVConnectionThread>> m_connections;

    // The accept thread's own state.
    QVRunLoop* m_acceptLoop = nullptr;
    QVRunLoop::SourceId m_acceptSource = 0;
    std::chrono::milliseconds m_acceptPause {0};
    int m_refusedOverCap = 0;
};
