#include "IPCClass/QVConnectionThread.h"

#include <QtGlobal>

QVConnectionThread::QVConnectionThread(int socket, std::shared_ptr<IAppletRequestDispatcher> dispatcher)
    : m_transport(socket), m_dispatcher(std::move(dispatcher))
{
}

QVConnectionThread::~QVConnectionThread()
{
    End();
    WaitOnThreadToFinish();
}

int QVConnectionThread::WorkerThread()
{
    m_readSource = RunLoop().AddReadSource(m_transport.NativeSocket(), [this] { dealWithDataTransfer(); });
    m_dispatcher->ConnectionStarted(*this);
    return 1;
}

void QVConnectionThread::ThreadIsStopping()
{
    RunLoop().RemoveSource(m_readSource);
    m_ended.store(true);
    m_dispatcher->ConnectionEnded(*this);
}

void QVConnectionThread::End()
{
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

void QVConnectionThread::dealWithDataTransfer()
{
    if (HaveYouStoppedRunning())
        return;
    switch (m_transport.ReadRequest(m_buffer)) {
    case QVTransport::ReadResult::PeerGone:
        End();
        return;
    case QVTransport::ReadResult::BadLength:
        qWarning("Vistrel: applet request with a bad length word; closing its connection");
        End();
        return;
    case QVTransport::ReadResult::Request:
        break;
    }
    const AppletProtocol::DecodedRequest decoded = AppletProtocol::DecodeAppletRequest(m_buffer);
    switch (decoded.kind) {
    case AppletProtocol::DecodedRequest::Kind::Dropped:
        return;
    case AppletProtocol::DecodedRequest::Kind::Malformed:
        qWarning("Vistrel: malformed applet request 0x%x (%s); closing its connection", decoded.header.command,
                 decoded.problem);
        End();
        return;
    case AppletProtocol::DecodedRequest::Kind::Request:
        m_dispatcher->DispatchRequest(*this, *decoded.request);
        return;
    }
}
