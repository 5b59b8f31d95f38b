/*
 * Runs one applet connection on its own thread: incoming data leads to DealWithDataTransfer, which
 * has ServeOneRequest read, decode and dispatch requests until no whole one is left. Bad input, a
 * lost peer and a failed write all go through End, which marks the connection ended and stops the
 * loop; the thread's closing steps are in ThreadIsStopping. The atomics carry state to other
 * threads, while the connect timer and its plain flag belong to the connection's thread.
 */
#include "IPCClass/QVConnectionThread.h"

#include "platform/Places.h"

#include <QtGlobal>

#include <utility>

#include <sys/ioctl.h>
#include <sys/socket.h>

QVConnectionThread::QVConnectionThread(int socket, std::shared_ptr<IAppletRequestDispatcher> dispatcher,
                                       std::chrono::milliseconds requestTimeLimit,
                                       std::function<void()> threadFinished,
                                       std::chrono::milliseconds connectTimeLimit)
    : m_transport(socket, requestTimeLimit), m_dispatcher(std::move(dispatcher)),
      m_threadFinished(std::move(threadFinished)), m_connectTimeLimit(connectTimeLimit)
{
}

QVConnectionThread::~QVConnectionThread()
{
    // Ended and joined here, while the members the thread works with still exist.
    End();
    WaitOnThreadToFinish();
}

int QVConnectionThread::WorkerThread()
{
    if (m_transport.CreateCommincationChannelToClient(RunLoop(), [this] { DealWithDataTransfer(); }) != 0) {
        End();
        return 0;
    }
    m_connectTimer = RunLoop().AddTimer(m_connectTimeLimit, false, [this] {
        // Cleared first: the call below may serve a waiting Connect, and ConnectCompleted would
        // then try to remove the timer that is just firing.
        m_connectTimer = 0;
        ConnectTimeLimitPassed();
    });
    m_dispatcher->ConnectionStarted(*this);
    return 1;
}

void QVConnectionThread::ConnectTimeLimitPassed()
{
    // A Connect that arrived in time but waits behind a busy thread counts.
    if (!m_connectCompleted && !HaveYouStoppedRunning())
        DealWithDataTransfer();
    if (m_connectCompleted || HaveYouStoppedRunning())
        return;
    qWarning("Vistrel: an applet connection did not connect within %lld ms; closing it",
             static_cast<long long>(m_connectTimeLimit.count()));
    End();
}

void QVConnectionThread::ConnectCompleted()
{
    m_connectCompleted = true;
    // The plain flag serves this thread; the atomic one lets ConnectedAndIdleSince answer on
    // others.
    m_connected.store(true);
    // A loop with no timer left waits for the next request in its read.
    if (m_connectTimer != 0)
        RunLoop().RemoveSource(std::exchange(m_connectTimer, 0));
}

std::optional<std::chrono::steady_clock::time_point> QVConnectionThread::ConnectedAndIdleSince() const
{
    // Once this is true m_lastRequest is set, since ServeOneRequest stores the time before it
    // dispatches the Connect.
    if (!m_connected.load())
        return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_lastRequest.load()));
}

QString QVConnectionThread::PeerExecutable() const
{
    ucred peer {};
    socklen_t size = sizeof peer;
    // Linux reports pid 0 for a peer that our pid namespace cannot see, so that counts as unknown.
    if (::getsockopt(m_transport.NativeSocket(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0)
        return {};
    return platform::Places::executablePath(peer.pid);
}

void QVConnectionThread::ThreadIsStopping()
{
    m_transport.CloseCommincationChannel();
    m_ended.store(true);
    m_dispatcher->ConnectionEnded(*this);
    // Set before the callback, because the server's reaper picks out connections by HasFinished.
    // The object outlasts the callback, since its destructor joins this thread.
    m_finished.store(true);
    if (m_threadFinished)
        m_threadFinished();
}

void QVConnectionThread::End()
{
    // Marked first, so Send refuses from here on although the thread has still to run
    // ThreadIsStopping.
    m_ended.store(true);
    StopThreadFromRunning();
    m_transport.Shutdown();
}

bool QVConnectionThread::Send(std::span<const uint8_t> bytes)
{
    if (m_ended.load())
        return false;
    if (m_transport.SendDataToClient(bytes))
        return true;
    End();
    return false;
}

void QVConnectionThread::DealWithDataTransfer()
{
    // Every request that one read brought is served before the thread waits
    // again: the socket's readiness tells nothing of bytes already read. So is
    // a request that was on its way when the dispatcher put work off for it.
    while (!HaveYouStoppedRunning() && ServeOneRequest()
           && (m_transport.HasBufferedAnswer() || m_dispatcher->HasPutOffWork())) {
    }
    // Also reached while a request is incomplete, so work put off does not wait for the rest of
    // it.
    if (!m_ended.load())
        m_dispatcher->RequestsDrained(*this);
}

bool QVConnectionThread::HasUnreadBytes() const
{
    // Bytes already read no longer show in the socket's count, so both places are asked. A failed
    // ioctl counts as nothing waiting.
    if (m_transport.HasBufferedBytes())
        return true;
    int waiting = 0;
    return ::ioctl(m_transport.NativeSocket(), FIONREAD, &waiting) == 0 && waiting > 0;
}

bool QVConnectionThread::ServeOneRequest()
{
    switch (m_transport.ReadRequest()) {
    case QVTransport::ReadResult::Incomplete:
        return false;
    case QVTransport::ReadResult::PeerGone:
        End();
        return false;
    case QVTransport::ReadResult::BadLength:
        qWarning("Vistrel: applet request with a bad length word; closing its connection");
        End();
        return false;
    case QVTransport::ReadResult::TimedOut:
        qWarning("Vistrel: an applet request did not arrive whole in time; closing its connection");
        End();
        return false;
    case QVTransport::ReadResult::Request:
        // Stored before decoding, so a request with an unknown command also counts as activity for
        // the idle limit.
        m_lastRequest.store(std::chrono::steady_clock::now().time_since_epoch().count());
        break;
    }
    const AppletProtocol::DecodedRequest decoded = AppletProtocol::DecodeAppletRequest(m_transport.Request());
    switch (decoded.kind) {
    case AppletProtocol::DecodedRequest::Kind::Dropped:
        return true;
    case AppletProtocol::DecodedRequest::Kind::Malformed:
        qWarning("Vistrel: malformed applet request 0x%x (%s); closing its connection", decoded.header.command,
                 decoded.problem);
        End();
        return false;
    case AppletProtocol::DecodedRequest::Kind::Request:
        m_dispatcher->DispatchRequest(*this, *decoded.request);
        // The dispatcher may have ended the connection meanwhile, for instance through a Send that
        // failed.
        return !m_ended.load();
    }
    return false;
}
