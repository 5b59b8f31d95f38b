#include "IPCClass/QVTransport.h"

#include "IPCClass/AppletProtocol.h"

#include <cerrno>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

QVTransport::~QVTransport()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

void QVTransport::SetSocketNativeRef(int socket)
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = socket;
    if (m_socket < 0)
        return;
    const timeval receive {kReceiveTimeLimitSeconds, 0};
    const timeval send {kSendTimeLimitSeconds, 0};
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
    ::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
}

bool QVTransport::readExactly(uint8_t* into, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::recv(m_socket, into + done, count - done, MSG_WAITALL);
        if (got > 0)
            done += static_cast<size_t>(got);
        else if (got < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

QVTransport::ReadResult QVTransport::ReadRequest(std::vector<uint8_t>& buffer)
{
    using namespace AppletProtocol;
    if (m_socket < 0)
        return ReadResult::PeerGone;
    uint8_t header[kHeaderSize];
    if (!readExactly(header, kHeaderSize))
        return ReadResult::PeerGone;
    const uint32_t length = ReadRequestHeader(std::span<const uint8_t, kHeaderSize>(header)).length;
    if (!IsAcceptableRequestLength(length))
        return ReadResult::BadLength;
    buffer.resize(length);
    std::copy(header, header + kHeaderSize, buffer.begin());
    if (length > kHeaderSize && !readExactly(buffer.data() + kHeaderSize, length - kHeaderSize))
        return ReadResult::PeerGone;
    return ReadResult::Request;
}

bool QVTransport::SendDataToClient(std::span<const uint8_t> bytes)
{
    if (bytes.empty() || m_socket < 0)
        return false;
    std::lock_guard lock(m_writeMutex);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(m_socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent > 0)
            done += static_cast<size_t>(sent);
        else if (sent < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

void QVTransport::Shutdown()
{
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

int QVTransport::ErrorHandler(int result)
{
    return result < 0 ? errno : 0;
}
