#pragma once

#include "IPCClass/AppletProtocol.h"
#include "IPCClass/QVTransport.h"
#include "Threads/QVWorkerThread.h"

#include <atomic>
#include <memory>
#include <span>
#include <vector>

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
    // The connection is over (peer gone, bad input, a failed write, or
    // stopped); nothing more reaches or leaves it.
    virtual void ConnectionEnded(QVConnectionThread& connection) {}
};

// The thread of one accepted applet connection. It reads one request per
// readiness of its socket and hands it to the dispatcher; requests with
// unknown codes are dropped without a reply; a malformed one ends this
// connection and nothing else. Other threads add their own sources to its
// run loop to have work done on it.
class QVConnectionThread : public QVWorkerThread {
public:
    QVConnectionThread(int socket, std::shared_ptr<IAppletRequestDispatcher> dispatcher);
    ~QVConnectionThread() override;

    // Writes a reply or packet in one piece, from any thread. A failed write
    // ends the connection and answers false.
    bool Send(std::span<const uint8_t> bytes);

    // Ends the connection from any thread; the dispatcher hears of it on the
    // connection's thread.
    void End();
    bool HasEnded() const { return m_ended.load(); }

    IAppletRequestDispatcher& Dispatcher() { return *m_dispatcher; }

protected:
    int WorkerThread() override;
    void ThreadIsStopping() override;

private:
    void dealWithDataTransfer();

    QVTransport m_transport;
    std::shared_ptr<IAppletRequestDispatcher> m_dispatcher;
    std::vector<uint8_t> m_buffer;
    QVRunLoop::SourceId m_readSource = 0;
    std::atomic<bool> m_ended {false};
};
