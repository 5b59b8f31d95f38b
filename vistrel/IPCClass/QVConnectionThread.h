#pragma once

#include "AppletProtocol/AppletProtocol.h"
#include "IPCClass/QVTransport.h"
#include "Threads/QVWorkerThread.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>

class QVConnectionThread;

// What an applet session does with its connection's requests. Every call
// runs on the connection's own thread.
class IAppletRequestDispatcher {
public:
    virtual ~IAppletRequestDispatcher() = default;

    virtual void ConnectionStarted(QVConnectionThread& connection) {}
    // One well-formed request with a known command; the request's views into
    // the receive buffer are valid during the call.
    virtual void DispatchRequest(QVConnectionThread& connection, const AppletProtocol::AppletRequest& request) = 0;
    // Whether a request left work for the next one to supersede or do
    // first; such work is put off only while the next request is already on
    // its way (QVConnectionThread::HasUnreadBytes), so the connection reads
    // it before it waits again.
    virtual bool HasPutOffWork() const { return false; }
    // No whole request is left to read; the connection is about to wait.
    // Work put off is done now.
    virtual void RequestsDrained(QVConnectionThread& connection) {}
    // The connection is over (peer gone, bad input, a failed write, or
    // stopped); nothing more reaches or leaves it. Once this returns the
    // connection may be destroyed at any moment: a session that calls the
    // connection from other threads (its packets) must have no such call
    // running when this returns, and start none afterwards; sending under
    // the session's lock and taking that lock here does it.
    virtual void ConnectionEnded(QVConnectionThread& connection) {}
};

// The thread of one accepted applet connection. It hands each whole request
// to the dispatcher; requests with unknown codes are dropped without a reply;
// a malformed one, or one that does not arrive whole within the request time
// limit, ends this connection and nothing else, and so does a peer that has
// not completed its Connect within the connect time limit. Other threads add
// their own sources to its run loop to have work done on it.
class QVConnectionThread : public QVWorkerThread {
public:
    // How long an accepted peer may take to complete its Connect. An applet
    // connects as soon as its socket is open; peers that hold a connection
    // without ever connecting would otherwise keep the connection cap full.
    static constexpr std::chrono::milliseconds kConnectTimeLimit {10'000};

    // `threadFinished` runs as the last thing on the connection's thread,
    // after the dispatcher heard of the end; the thread may then be joined
    // without waiting.
    QVConnectionThread(int socket, std::shared_ptr<IAppletRequestDispatcher> dispatcher,
                       std::chrono::milliseconds requestTimeLimit = QVTransport::kRequestTimeLimit,
                       std::function<void()> threadFinished = {},
                       std::chrono::milliseconds connectTimeLimit = kConnectTimeLimit);
    ~QVConnectionThread() override;

    // Writes a reply or packet in one piece, from any thread, without ever
    // waiting for the peer: what it does not take yet is queued. A peer that
    // is gone, or that has stopped reading until the queue is full, ends the
    // connection and the call answers false.
    bool Send(std::span<const uint8_t> bytes);
    size_t PendingOutputBytes() const { return m_transport.PendingOutputBytes(); }

    // Ends the connection from any thread; the dispatcher hears of it on the
    // connection's thread.
    void End();
    bool HasEnded() const { return m_ended.load(); }
    // Whether the connection's thread has done all its work.
    bool HasFinished() const { return m_finished.load(); }

    IAppletRequestDispatcher& Dispatcher() { return *m_dispatcher; }

    // On the connection's thread: whether more of the peer's bytes wait,
    // already read or still in the socket.
    bool HasUnreadBytes() const;

    // During DispatchRequest: the request being dispatched, or `part` of it,
    // for a dispatcher that keeps its bytes after the call without copying
    // them; they stay as they are while any holder keeps them (see
    // QVTransport::ShareRequest).
    std::shared_ptr<const uint8_t> ShareRequest() { return m_transport.ShareRequest(); }
    std::shared_ptr<const uint8_t> ShareRequest(std::span<const uint8_t> part) { return m_transport.ShareRequest(part); }

    // The dispatcher tells, on the connection's thread, that the peer's
    // Connect succeeded; the connect time limit no longer applies.
    void ConnectCompleted();
    // From any thread: for a peer whose Connect succeeded, the time of its
    // last request; nothing before.
    std::optional<std::chrono::steady_clock::time_point> ConnectedAndIdleSince() const;
    // The executable of the process at the other end, as the kernel tells;
    // empty when it cannot be told.
    QString PeerExecutable() const;

protected:
    int WorkerThread() override;
    void ThreadIsStopping() override;

private:
    void DealWithDataTransfer();
    // Reads and serves the next request; false when there is none whole yet
    // or the connection has ended.
    bool ServeOneRequest();
    void ConnectTimeLimitPassed();

    QVTransport m_transport;
    std::shared_ptr<IAppletRequestDispatcher> m_dispatcher;
    std::function<void()> m_threadFinished;
    const std::chrono::milliseconds m_connectTimeLimit;
    bool m_connectCompleted = false; // on the connection's thread
    QVRunLoop::SourceId m_connectTimer = 0;
    std::atomic<bool> m_ended {false};
    std::atomic<bool> m_finished {false};
    std::atomic<bool> m_connected {false};
    std::atomic<std::chrono::steady_clock::rep> m_lastRequest {0};
};
