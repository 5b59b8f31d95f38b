#include "IPCClass/QVTransport.h"

#include "AppletProtocol/AppletProtocol.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

QVTransport::QVTransport(int socket, std::chrono::milliseconds requestTimeLimit)
    : m_requestTimeLimit(requestTimeLimit)
{
    SetSocketNativeRef(socket);
}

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
    const int flags = ::fcntl(m_socket, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        ::fcntl(m_socket, F_SETFL, flags | O_NONBLOCK);
}

int QVTransport::CreateCommincationChannelToClient(QVRunLoop& loop, QVRunLoop::Callback readable)
{
    if (m_socket < 0)
        return 1;
    m_loop = &loop;
    m_readable = std::move(readable);
    m_readSource = loop.AddReadSource(m_socket, m_readable);
    std::lock_guard lock(m_outputMutex);
    m_writeLoop = &loop;
    if (m_outputStart < m_output.size() && m_writeSource == 0)
        m_writeSource = loop.AddWriteSource(m_socket, [this] { flushOutput(); });
    return 0;
}

void QVTransport::CloseCommincationChannel()
{
    if (!m_loop)
        return;
    m_loop->RemoveSource(m_readSource);
    m_readSource = 0;
    disarmDeadline();
    std::lock_guard lock(m_outputMutex);
    if (m_writeSource != 0)
        m_writeLoop->RemoveSource(m_writeSource);
    m_writeSource = 0;
    m_writeLoop = nullptr;
}

// ---- Reading ----------------------------------------------------------------

QVTransport::Progress QVTransport::readUpTo(size_t target)
{
    for (;;) {
        const ssize_t got = ::recv(m_socket, m_incoming.data() + m_have, target - m_have, 0);
        if (got > 0) {
            if (m_have == 0)
                m_deadline = QVRunLoop::Clock::now() + m_requestTimeLimit;
            m_have += static_cast<size_t>(got);
            return Progress::Some;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Progress::None;
        return Progress::Closed;
    }
}

QVTransport::ReadResult QVTransport::incomplete()
{
    if (m_have == 0)
        return ReadResult::Incomplete; // between requests a connection may idle for ever
    const auto now = QVRunLoop::Clock::now();
    if (now >= m_deadline)
        return ReadResult::TimedOut;
    if (m_deadlineTimer == 0 && m_loop) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - now);
        m_deadlineTimer = m_loop->AddTimer(left, false, [this] {
            m_deadlineTimer = 0;
            m_readable();
        });
    }
    return ReadResult::Incomplete;
}

void QVTransport::disarmDeadline()
{
    if (m_deadlineTimer != 0 && m_loop)
        m_loop->RemoveSource(m_deadlineTimer);
    m_deadlineTimer = 0;
}

QVTransport::ReadResult QVTransport::ReadRequest()
{
    using namespace AppletProtocol;
    if (m_socket < 0)
        return ReadResult::PeerGone;
    if (m_whole) {
        m_whole = false;
        m_have = 0;
    }
    if (m_have < kHeaderSize) {
        // The buffer only grows: each request is read over the bytes of the
        // last, which is cheaper than clearing a colour bitmap's worth first.
        if (m_incoming.size() < kHeaderSize)
            m_incoming.resize(kHeaderSize);
        m_length = kHeaderSize;
        const Progress progress = readUpTo(kHeaderSize);
        if (progress == Progress::Closed)
            return ReadResult::PeerGone;
        if (m_have < kHeaderSize)
            return incomplete();
        const uint32_t length = ReadRequestHeader(std::span<const uint8_t, kHeaderSize>(m_incoming.data(), kHeaderSize)).length;
        if (!IsAcceptableRequestLength(length))
            return ReadResult::BadLength;
        if (m_incoming.size() < length)
            m_incoming.resize(length);
        m_length = length;
    }
    if (m_have < m_length) {
        const Progress progress = readUpTo(m_length);
        if (progress == Progress::Closed)
            return ReadResult::PeerGone;
        if (m_have < m_length)
            return incomplete();
    }
    disarmDeadline();
    m_whole = true;
    return ReadResult::Request;
}

// ---- Writing ----------------------------------------------------------------

// Under m_outputMutex: sends what the socket takes now and leaves the rest in
// `bytes`. False when the peer is gone.
bool QVTransport::sendNow(std::span<const uint8_t>& bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes = bytes.subspan(static_cast<size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        } else {
            m_broken = true;
            return false;
        }
    }
    return true;
}

bool QVTransport::SendDataToClient(std::span<const uint8_t> bytes)
{
    if (bytes.empty() || m_socket < 0)
        return false;
    std::lock_guard lock(m_outputMutex);
    if (m_broken)
        return false;
    const bool queueEmpty = m_outputStart == m_output.size();
    if (queueEmpty && !sendNow(bytes))
        return false;
    if (bytes.empty())
        return true;
    if (m_output.size() - m_outputStart + bytes.size() > kOutputQueueLimit) {
        qWarning("Vistrel: an applet has stopped reading (%zu bytes wait for it); closing its connection",
                 m_output.size() - m_outputStart);
        m_broken = true;
        return false;
    }
    if (queueEmpty) {
        m_output.clear();
        m_outputStart = 0;
    }
    m_output.insert(m_output.end(), bytes.begin(), bytes.end());
    if (m_writeLoop && m_writeSource == 0)
        m_writeSource = m_writeLoop->AddWriteSource(m_socket, [this] { flushOutput(); });
    return true;
}

void QVTransport::flushOutput()
{
    bool failed = false;
    {
        std::lock_guard lock(m_outputMutex);
        std::span<const uint8_t> pending(m_output.data() + m_outputStart, m_output.size() - m_outputStart);
        failed = !sendNow(pending);
        if (failed || pending.empty()) {
            if (m_writeSource != 0)
                m_writeLoop->RemoveSource(m_writeSource);
            m_writeSource = 0;
            m_output.clear();
            m_outputStart = 0;
        } else {
            m_outputStart = m_output.size() - pending.size();
            if (m_outputStart * 2 >= m_output.size()) {
                m_output.erase(m_output.begin(), m_output.begin() + static_cast<std::ptrdiff_t>(m_outputStart));
                m_outputStart = 0;
            }
        }
    }
    // The reader then sees the end of the stream and ends the connection.
    if (failed)
        Shutdown();
}

size_t QVTransport::PendingOutputBytes() const
{
    std::lock_guard lock(m_outputMutex);
    return m_output.size() - m_outputStart;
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
