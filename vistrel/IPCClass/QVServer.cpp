/*
 * Serves applets on a Unix stream socket, with a lock file to keep a second server off the same
 * path. StartServer takes the lock, binds the socket and starts a reaper and an accept thread; an
 * accepted peer must pass the uid check and the cap before it gets a QVConnectionThread. A
 * finishing connection signals the reaper, which joins and destroys it, as a thread cannot join
 * itself. These threads share m_connections under m_mutex. closeEverything undoes a start from
 * whatever stage it reached.
 */
#include "IPCClass/QVServer.h"

#include "AppletProtocol/AppletSocket.h"
#include "IPCClass/QVSignalHandling.h"
#include "platform/Assert.h"

#include <QFile>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

class QVServer::AcceptThread : public QVWorkerThread {
public:
    explicit AcceptThread(QVServer& server) : m_server(server) {}
    // Joined in this destructor, while the derived object whose WorkerThread may still run is
    // whole.
    ~AcceptThread() override { WaitOnThreadToFinish(); }

protected:
    int WorkerThread() override
    {
        m_server.RunServerInNewThread(RunLoop());
        return 1;
    }

private:
    QVServer& m_server;
};

// Joins the threads of finished connections, so that nobody else ever waits
// for one.
class QVServer::ReaperThread : public QVWorkerThread {
public:
    // The source is added before the thread starts, so no connection can signal ahead of it.
    explicit ReaperThread(QVServer& server)
        : m_source(RunLoop().AddPerformSource([&server] { server.reapFinishedConnections(); }))
    {
    }
    ~ReaperThread() override { WaitOnThreadToFinish(); }

    // Called on the finished connection's thread. One pass can answer several signals, because
    // reapFinishedConnections collects every connection that has finished.
    void ConnectionFinished() { RunLoop().Signal(m_source); }

protected:
    int WorkerThread() override { return 1; }

private:
    const QVRunLoop::SourceId m_source;
};

namespace {

bool makeAddress(const QString& path, sockaddr_un& address)
{
    const QByteArray encoded = QFile::encodeName(path);
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // Measured in encoded bytes, with one left for the closing zero from the memset: Linux has 108
    // bytes here, so a path of 107 fits and one of 108 is refused.
    if (encoded.isEmpty() || static_cast<size_t>(encoded.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
    return true;
}

// Whether something accepts connections at the path right now.
bool someoneListens(const sockaddr_un& address)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    // A socket file left by a dead server refuses the connection; a live listener's queue takes it
    // even before that server calls accept.
    const bool listening = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return listening;
}

QString systemReason()
{
    // Reads errno, so it must run before another call can change it. Callers pass the result into
    // fail, so it is formed before the clean-up there.
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QVServer::QVServer(IAppletSessionFactory& factory, QString socketPath, uid_t allowedPeerUid, Limits limits)
    : m_factory(factory),
      m_socketPath(socketPath.isEmpty() ? AppletSocket::SocketPath() : std::move(socketPath)),
      m_allowedPeerUid(allowedPeerUid),
      m_limits(limits)
{
}

QVServer::~QVServer()
{
    StopServer();
}

const char* QVServer::Describe(StartResult result)
{
    switch (result) {
    case StartResult::Started: return "started";
    case StartResult::NoSocketFolder: return "no folder for the applet socket";
    case StartResult::PathTooLong: return "applet socket path too long";
    case StartResult::AlreadyRunning: return "another Vistrel serves the applet socket";
    case StartResult::SocketFailed: return "cannot make the applet socket";
    case StartResult::BindFailed: return "Binding Error";
    case StartResult::ListenFailed: return "listening Error";
    case StartResult::ThreadFailed: return "cannot start the accept thread";
    }
    QVD_UNHANDLED_SWITCH();
    return "";
}

// Common exit of a failed start: it keeps and logs a text such as "Binding Error: Address already
// in use", undoes what was set up so far and hands the result back for the caller to return.
QVServer::StartResult QVServer::fail(StartResult result, const QString& reason)
{
    m_errorText = QStringLiteral("%1: %2").arg(QString::fromLatin1(Describe(result)), reason);
    qWarning("Vistrel: %s", qPrintable(m_errorText));
    closeEverything();
    return result;
}

QVServer::StartResult QVServer::takeSingleInstanceLock()
{
    const QByteArray lockPath = QFile::encodeName(m_socketPath + QStringLiteral(".lock"));
    // The kernel drops the lock when the process dies, so a leftover file does not block the next
    // start. O_CLOEXEC keeps programs we launch from holding the lock on, and O_NOFOLLOW refuses a
    // symbolic link in the file's place.
    m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd < 0)
        return fail(StartResult::SocketFailed, systemReason());
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return fail(StartResult::AlreadyRunning, m_socketPath);
        return fail(StartResult::SocketFailed, systemReason());
    }
    return StartResult::Started;
}

QVServer::StartResult QVServer::CreateServerToListenClients()
{
    sockaddr_un address;
    if (!makeAddress(m_socketPath, address))
        return fail(StartResult::PathTooLong, m_socketPath);

    // We hold the lock, so a socket file here belongs to a server that is
    // gone, unless a server that knows nothing of the lock still listens.
    struct stat info {};
    // lstat also sees a dangling symbolic link, which would make bind fail just as a stale socket
    // does.
    if (::lstat(address.sun_path, &info) == 0) {
        if (someoneListens(address))
            return fail(StartResult::AlreadyRunning, m_socketPath);
        // A directory is left alone; bind then fails and the start reports it.
        if (!S_ISDIR(info.st_mode))
            ::unlink(address.sun_path);
    }

    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0)
        return fail(StartResult::SocketFailed, systemReason());
    if (::bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(StartResult::BindFailed, systemReason());
    // From here the file is ours, and closeEverything may remove it even if listen fails. Before
    // this point it may belong to another server.
    m_socketBound = true;
    if (::listen(m_listenFd, 5) != 0)
        return fail(StartResult::ListenFailed, systemReason());
    return StartResult::Started;
}

QVServer::StartResult QVServer::StartServer()
{
    if (m_acceptThread)
        return StartResult::Started;
    m_errorText.clear();
    if (m_socketPath.isEmpty())
        return fail(StartResult::NoSocketFolder, QStringLiteral("temporary-items folder not found"));
    // Checked before the lock is taken, so an overlong path leaves no lock file behind.
    if (sockaddr_un address; !makeAddress(m_socketPath, address))
        return fail(StartResult::PathTooLong, m_socketPath);
    InstallSignalHandlers();
    if (StartResult result = takeSingleInstanceLock(); result != StartResult::Started)
        return result;
    if (StartResult result = CreateServerToListenClients(); result != StartResult::Started)
        return result;
    // Started ahead of the accept thread, since connections report their end through
    // m_reaperThread.
    m_reaperThread = std::make_unique<ReaperThread>(*this);
    if (!m_reaperThread->Start())
        return fail(StartResult::ThreadFailed, systemReason());
    m_acceptThread = std::make_unique<AcceptThread>(*this);
    if (!m_acceptThread->Start())
        return fail(StartResult::ThreadFailed, systemReason());
    return StartResult::Started;
}

void QVServer::RunServerInNewThread(QVRunLoop& loop)
{
    // Runs on the accept thread, whose callbacks use these fields without a lock. They are set
    // afresh because the server can be started again after a stop.
    m_acceptLoop = &loop;
    m_acceptPause = std::chrono::milliseconds(0);
    m_refusedOverCap = 0;
    m_acceptSource = loop.AddReadSource(m_listenFd, [this] { ClientConnectionAccepted(); });
}

void QVServer::ClientConnectionAccepted()
{
    for (;;) {
        // The listening socket is non-blocking, so this loop drains the queue and ends at EAGAIN.
        // The flags are given here because Linux does not pass them on from the listening socket.
        const int socket = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (socket < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                pauseAccepting(errno);
            return; // EAGAIN: nothing more pending; anything else: try at the next readiness
        }
        if (m_acceptPause.count() > 0) {
            qWarning("Vistrel: accepting applet connections again");
            m_acceptPause = std::chrono::milliseconds(0);
        }
        ucred peer {};
        socklen_t size = sizeof peer;
        // The uid is the kernel's record from the time of the connect, not something the peer
        // sends.
        if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != m_allowedPeerUid) {
            qWarning("Vistrel: refused an applet connection from uid %d", static_cast<int>(peer.uid));
            ::close(socket);
            continue;
        }
        if (refuseOverCap()) {
            ::close(socket);
            continue;
        }
        startConnection(socket);
    }
}

// Out of descriptors (or memory): the pending connection stays readable, so
// stop watching it for a while instead of failing to accept it in a loop.
void QVServer::pauseAccepting(int error)
{
    QVRunLoop& loop = *m_acceptLoop;
    loop.RemoveSource(m_acceptSource);
    m_acceptSource = 0;
    if (m_acceptPause.count() == 0) {
        qWarning("Vistrel: cannot accept applet connections (%s); trying again shortly", std::strerror(error));
        m_acceptPause = kFirstAcceptPause;
    } else {
        // Each further failure doubles the wait: the first pause, twice it, four times it, up to
        // kLongestAcceptPause. A successful accept sets it back to zero.
        m_acceptPause = std::min(m_acceptPause * 2, kLongestAcceptPause);
    }
    loop.AddTimer(m_acceptPause, false, [this, &loop] {
        m_acceptSource = loop.AddReadSource(m_listenFd, [this] { ClientConnectionAccepted(); });
    });
}

bool QVServer::refuseOverCap()
{
    const int cap = m_limits.maxConnections;
    // An idle connection is looked for only when the cap is reached. Closing one makes room at
    // once, because End marks it ended before its thread has stopped.
    if (heldConnectionCount() < cap || closeLongestIdleConnection()) {
        if (m_refusedOverCap > 0)
            qWarning("Vistrel: refused %d applet connections beyond the cap of %d", m_refusedOverCap, cap);
        m_refusedOverCap = 0;
        return false;
    }
    // Only the first refusal of a run is logged: after three refusals the count stands at 3, and
    // that number is logged when a place is next found.
    if (m_refusedOverCap++ == 0)
        qWarning("Vistrel: %d applet connections are open, the most allowed; refusing new ones until some close",
                 cap);
    return true;
}

// Connections still open: those closing make room already.
int QVServer::heldConnectionCount() const
{
    StLock lock(m_mutex);
    return static_cast<int>(std::count_if(m_connections.begin(), m_connections.end(),
                                          [](const auto& connection) { return !connection->HasEnded(); }));
}

bool QVServer::closeLongestIdleConnection()
{
    const auto now = std::chrono::steady_clock::now();
    StLock lock(m_mutex);
    QVConnectionThread* idlest = nullptr;
    std::chrono::steady_clock::time_point idlestSince;
    for (const auto& connection : m_connections) {
        if (connection->HasEnded())
            continue;
        // Empty for a peer that has not completed its Connect; the connect time limit deals with
        // those.
        const std::optional<std::chrono::steady_clock::time_point> since = connection->ConnectedAndIdleSince();
        // With a limit of 60 s and silences of 50, 70 and 90 s, the first is passed over, the
        // second taken and then replaced by the third.
        if (since && now - *since >= m_limits.idleLimit && (!idlest || *since < idlestSince)) {
            idlest = connection.get();
            idlestSince = *since;
        }
    }
    if (!idlest)
        return false;
    qWarning("Vistrel: every applet place is taken; closing the connected applet silent for longest (%lld ms)",
             static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - idlestSince).count()));
    // Still under m_mutex, so the reaper cannot take the connection away and destroy it during
    // this call.
    idlest->End();
    return true;
}

void QVServer::startConnection(int socket)
{
    std::shared_ptr<IAppletRequestDispatcher> dispatcher = m_factory.HandleNewClientConnection();
    // Without a dispatcher there is no connection object to own the socket, so it is closed here.
    if (!dispatcher) {
        ::close(socket);
        return;
    }
    auto connection = std::make_unique<QVConnectionThread>(socket, std::move(dispatcher), m_limits.requestTimeLimit,
                                                           [this] { m_reaperThread->ConnectionFinished(); },
                                                           m_limits.connectTimeLimit);
    // Listed before its thread runs, so that the reaper finds it however soon
    // it finishes.
    StLock lock(m_mutex);
    // The reaper needs m_mutex too, so it cannot look before the connection is listed. On failure
    // the lock, declared later, is released before the connection is destroyed.
    if (!connection->Start()) {
        qWarning("Vistrel: no descriptor or thread left for an applet connection; refusing it");
        return; // the connection closes its socket
    }
    m_connections.push_back(std::move(connection));
}

void QVServer::reapFinishedConnections()
{
    // Declared outside the locked block, so that the destructors, which join threads, run after
    // m_mutex is released.
    std::vector<std::unique_ptr<QVConnectionThread>> finished;
    {
        StLock lock(m_mutex);
        // Finished connections go to the end and the others keep their order: A, finished B, C
        // becomes A, C, B.
        auto firstFinished = std::stable_partition(m_connections.begin(), m_connections.end(),
                                                   [](const auto& connection) { return !connection->HasFinished(); });
        std::move(firstFinished, m_connections.end(), std::back_inserter(finished));
        m_connections.erase(firstFinished, m_connections.end());
    }
    // Their threads have done their work; joining them here takes no time.
}

int QVServer::LiveConnectionCount() const
{
    StLock lock(m_mutex);
    // Unlike heldConnectionCount, this includes connections that have ended but whose threads are
    // still winding down.
    return static_cast<int>(std::count_if(m_connections.begin(), m_connections.end(),
                                          [](const auto& connection) { return !connection->HasFinished(); }));
}

void QVServer::StopThread()
{
    // Destroying the accept thread joins it, so no connection is added after this.
    m_acceptThread.reset();
}

void QVServer::closeEverything()
{
    StopThread();
    std::vector<std::unique_ptr<QVConnectionThread>> connections;
    {
        StLock lock(m_mutex);
        // Taken out under the lock but destroyed without it: a join under m_mutex would wait for
        // ever on a connection thread that itself wanted the mutex.
        connections.swap(m_connections);
    }
    connections.clear();
    // Last, since ending connections tell it. Joined before the pointer goes:
    // a connection it is joining may still be telling it.
    if (m_reaperThread)
        m_reaperThread->WaitOnThreadToFinish();
    m_reaperThread.reset();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    // Still under the lock, so no other server has put its own file there.
    if (m_socketBound)
        ::unlink(QFile::encodeName(m_socketPath).constData());
    m_socketBound = false;
    // Given up last, because once this is closed another server may take the path.
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

void QVServer::StopServer()
{
    // A repeated call, such as the destructor's after an explicit stop, finds nothing left to
    // close.
    closeEverything();
}
