#include "IPCClass/QVTransport.h"

#include "AppletProtocol/AppletProtocol.h"
#include "platform/HeapHeadroom.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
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
    // Every read and write but two waits says MSG_DONTWAIT itself: the
    // connection thread's wait for the next request, which reads as it wakes
    // (as a blocking read of a bare server would), and the wait for the rest
    // of a begun request, bounded by a receive time limit set for it alone.
    const int flags = ::fcntl(m_socket, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK))
        ::fcntl(m_socket, F_SETFL, flags & ~O_NONBLOCK);
    setReceiveLimit(std::chrono::microseconds::zero());
}

void QVTransport::setReceiveLimit(std::chrono::microseconds limit)
{
    const timeval wait {static_cast<time_t>(limit.count() / 1'000'000),
                        static_cast<suseconds_t>(limit.count() % 1'000'000)};
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

int QVTransport::CreateCommincationChannelToClient(QVRunLoop& loop, QVRunLoop::Callback readable)
{
    if (m_socket < 0)
        return 1;
    m_loop = &loop;
    m_readable = std::move(readable);
    m_readSource = loop.AddWaitingReadSource(
        m_socket,
        [this](bool mayWait) {
            m_mayWait = mayWait;
            m_readable();
            m_mayWait = false;
        },
        [this] { return waitInRead(); });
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

namespace {

// The length word of the request starting at `start`, once its header is in.
std::optional<uint32_t> lengthWordAt(const uint8_t* buffer, size_t start, size_t end)
{
    using namespace AppletProtocol;
    if (end - start < kHeaderSize)
        return std::nullopt;
    return ReadRequestHeader(std::span<const uint8_t, kHeaderSize>(buffer + start, kHeaderSize)).length;
}

// A receive buffer of `capacity` bytes. A colour frame's room has a
// mapping of its own: the frames read into it are let go of on other
// threads too, and freed into this thread's heap they would stay resident.
std::shared_ptr<uint8_t[]> makeReceiveBuffer(size_t capacity)
{
    if (capacity > QVTransport::kSmallReceiveBuffer)
        return platform::makeSharedMappedBlock(capacity);
    return std::make_shared_for_overwrite<uint8_t[]>(capacity);
}

} // namespace

// One read takes all that has arrived, up to the end of the buffer: with
// many applets each wake-up of the thread costs more than the read, so one
// read per wake-up, however the requests fall into it.
void QVTransport::makeRoom(size_t needed)
{
    static_assert(AppletProtocol::kMonochromeBitmapRequestSize <= kSmallReceiveBuffer);
    needed = std::min<size_t>(needed, AppletProtocol::kLargestRequestSize);
    if (!m_incoming) {
        m_capacity = needed > kSmallReceiveBuffer ? AppletProtocol::kLargestRequestSize : kSmallReceiveBuffer;
        m_incoming = makeReceiveBuffer(m_capacity);
        return;
    }
    ownReceiveBuffer();
    // The rest of the request must fit behind its start; it almost always
    // does, since reading starts over at the front once all is used.
    if (m_start + needed <= m_capacity)
        return;
    if (needed > m_capacity) {
        // The applet's first colour frame, or its first after it was idle:
        // room for the largest request from now on, and spares of that size.
        auto larger = makeReceiveBuffer(AppletProtocol::kLargestRequestSize);
        std::memcpy(larger.get(), m_incoming.get() + m_start, m_end - m_start);
        m_incoming = std::move(larger);
        m_capacity = AppletProtocol::kLargestRequestSize;
        m_spareBuffers.clear();
    } else {
        std::memmove(m_incoming.get(), m_incoming.get() + m_start, m_end - m_start);
    }
    m_end -= m_start;
    m_start = 0;
}

QVTransport::Progress QVTransport::receive(size_t needed)
{
    makeRoom(needed);
    // Room beyond a small buffer is let go of once the applet is idle: the
    // wait for its next request ends then.
    if (m_idleLimit == std::chrono::microseconds::zero()
        && (!m_spareBuffers.empty() || m_capacity > kSmallReceiveBuffer))
        setIdleLimit(kSpareBuffersKeptWhileIdle);
    // Only the first read of a turn of the loop may wait, and only when the
    // loop handed it the wait.
    const bool wait = std::exchange(m_mayWait, false) && m_loop;
    for (;;) {
        uint8_t* const into = m_incoming.get() + m_end;
        const size_t room = m_capacity - m_end;
        const ssize_t got = wait ? m_loop->WaitInRead(m_socket, into, room, m_idleLimit)
                                 : ::recv(m_socket, into, room, MSG_DONTWAIT);
        if (got > 0) {
            m_lastReceived = QVRunLoop::Clock::now();
            if (m_end == m_start) {
                m_deadline = m_lastReceived + m_requestTimeLimit;
                m_backToBack = m_lastReceived - m_lastRequestBegan < AppletProtocol::kBackToBackRequests;
                m_lastRequestBegan = m_lastReceived;
            }
            m_end += static_cast<size_t>(got);
            receiveRestOfRequest();
            return Progress::Some;
        }
        // A wait that a wake-up ended has read nothing.
        if (got < 0 && errno == EINTR && !wait)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (wait && QVRunLoop::Clock::now() - m_lastReceived >= kSpareBuffersKeptWhileIdle)
                releaseIdleRoom();
            return Progress::None;
        }
        return Progress::Closed;
    }
}

// A colour frame comes in several pieces; going back to the run loop and its
// poll for each piece cost a turn of the loop and a system call more per
// piece than a bare reader pays, while the applet waited. The wait reads
// exactly the missing bytes, so the next request stays in the socket, whose
// readiness tells of it.
void QVTransport::receiveRestOfRequest()
{
    const std::optional<uint32_t> length = lengthWordAt(m_incoming.get(), m_start, m_end);
    if (!length || !AppletProtocol::IsAcceptableRequestLength(*length) || m_end - m_start >= *length
        || m_start + *length > m_capacity)
        return;
    setReceiveLimit(kRestOfRequestWait);
    struct IdleLimitAgain {
        QVTransport& transport;
        ~IdleLimitAgain() { transport.setReceiveLimit(transport.m_idleLimit); }
    } idleLimitAgain {*this};
    for (;;) {
        const ssize_t got = ::recv(m_socket, m_incoming.get() + m_end, *length - (m_end - m_start), MSG_WAITALL);
        if (got > 0) {
            m_lastReceived = QVRunLoop::Clock::now();
            m_end += static_cast<size_t>(got);
            return;
        }
        // The wait ran out, the peer went or the read failed: the next read
        // says which, from the run loop.
        if (got < 0 && errno == EINTR)
            continue;
        return;
    }
}

namespace {

// Two let an applet's frames take turns: one read into while its holders
// keep the other.
constexpr size_t kSpareBuffers = 2;

// Whether the caller holds the only reference to `buffer`; what the holders
// that let go of it did with it is then visible to the caller.
bool heldAlone(const std::shared_ptr<uint8_t[]>& buffer)
{
    if (buffer.use_count() != 1)
        return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

} // namespace

void QVTransport::ownReceiveBuffer()
{
    if (heldAlone(m_incoming))
        return;
    std::shared_ptr<uint8_t[]> fresh;
    if (const auto spare = std::find_if(m_spareBuffers.begin(), m_spareBuffers.end(), heldAlone);
        spare != m_spareBuffers.end()) {
        fresh = std::exchange(*spare, m_incoming);
    } else {
        fresh = makeReceiveBuffer(m_capacity);
        if (m_spareBuffers.size() < kSpareBuffers)
            m_spareBuffers.push_back(m_incoming);
    }
    // Bytes of later requests that came with the shared one.
    std::memcpy(fresh.get(), m_incoming.get() + m_start, m_end - m_start);
    m_end -= m_start;
    m_start = 0;
    m_incoming = std::move(fresh);
}

// A thread asleep in the socket's read wakes also when the applet takes its
// answer. For an applet that sends its next request as soon as it has the
// answer, that wake-up has the thread on its way back to a core as the
// request comes; for one that draws at its own pace it is a wake-up for
// nothing on every frame, which poll sleeps through. Colour room is waited
// for in the read, since only the read's time limit lets it go once the
// applet is idle.
bool QVTransport::waitInRead() const
{
    return m_backToBack || m_capacity > kSmallReceiveBuffer;
}

void QVTransport::setIdleLimit(std::chrono::microseconds limit)
{
    m_idleLimit = limit;
    setReceiveLimit(limit);
}

// Holders that still keep a spare's bytes (or the receive buffer's) free
// them when they let go.
void QVTransport::releaseIdleRoom()
{
    m_spareBuffers.clear();
    // With nothing unread, the next request is waited for in small room;
    // a colour frame takes colour room again as it comes.
    if (m_capacity > kSmallReceiveBuffer && m_start + m_length == m_end) {
        m_capacity = kSmallReceiveBuffer;
        m_incoming = makeReceiveBuffer(m_capacity);
        m_start = m_end = m_length = 0;
    }
    setIdleLimit(std::chrono::microseconds::zero());
}

std::shared_ptr<const uint8_t> QVTransport::ShareRequest(std::span<const uint8_t> part)
{
    const uint8_t* const request = m_incoming ? m_incoming.get() + m_start : nullptr;
    if (m_length == 0 || part.data() < request || part.data() + part.size() > request + m_length)
        return nullptr;
    // A request that needs no colour frame's room (a monochrome frame) gets
    // bytes of its own when it was read into such room: kept, it would hold
    // all of that room for as long as it is kept.
    if (m_capacity > kSmallReceiveBuffer && m_length <= kSmallReceiveBuffer) {
        std::shared_ptr<uint8_t[]> own = std::make_shared_for_overwrite<uint8_t[]>(part.size());
        std::memcpy(own.get(), part.data(), part.size());
        uint8_t* const start = own.get();
        return std::shared_ptr<const uint8_t>(std::move(own), start);
    }
    return std::shared_ptr<const uint8_t>(m_incoming, part.data());
}

QVTransport::ReadResult QVTransport::incomplete()
{
    if (m_end == m_start)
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

bool QVTransport::HasBufferedAnswer() const
{
    const size_t next = m_start + m_length;
    const std::optional<uint32_t> length = lengthWordAt(m_incoming.get(), next, m_end);
    return length && (!AppletProtocol::IsAcceptableRequestLength(*length) || m_end - next >= *length);
}

QVTransport::ReadResult QVTransport::ReadRequest()
{
    using namespace AppletProtocol;
    if (m_socket < 0)
        return ReadResult::PeerGone;
    // The request handed out last is done with.
    m_start += m_length;
    m_length = 0;
    if (m_start == m_end)
        m_start = m_end = 0;
    if (!HasBufferedAnswer()) {
        const std::optional<uint32_t> length = lengthWordAt(m_incoming.get(), m_start, m_end);
        // A length word that is refused below asks for no room.
        const size_t needed = length && IsAcceptableRequestLength(*length) ? *length : kHeaderSize;
        if (receive(needed) == Progress::Closed)
            return ReadResult::PeerGone;
    }
    const std::optional<uint32_t> length = lengthWordAt(m_incoming.get(), m_start, m_end);
    if (!length)
        return incomplete();
    if (!IsAcceptableRequestLength(*length))
        return ReadResult::BadLength;
    if (m_end - m_start < *length)
        return incomplete();
    m_length = *length;
    disarmDeadline();
    // Bytes of the next request came with this one: its time runs from then.
    if (m_end - m_start > m_length)
        m_deadline = m_lastReceived + m_requestTimeLimit;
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
