#include "CTransporter.h"

#include <sched.h>

#include "AppletProtocol/AppletSocket.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <variant>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace AppletProtocol;

namespace {

constexpr std::chrono::milliseconds kReplyTimeLimit {15'000};

bool isReply(const CTransporter::ServerPacket& packet)
{
    return std::holds_alternative<VistrelCommandResponse>(packet);
}

} // namespace

std::chrono::milliseconds CTransporter::ReplyTimeLimit()
{
    if (const char* value = std::getenv("QVLCD_REPLY_TIMEOUT_MS")) {
        char* end = nullptr;
        const long milliseconds = std::strtol(value, &end, 10);
        if (end != value && *end == '\0' && milliseconds > 0 && milliseconds <= kReplyTimeLimit.count())
            return std::chrono::milliseconds(milliseconds);
    }
    return kReplyTimeLimit;
}

CTransporter::CTransporter(PacketHandler handler, Poster postDrain)
    : m_handler(std::move(handler)), m_postDrain(std::move(postDrain))
{
}

CTransporter::~CTransporter()
{
    StopCallbacks();
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
    if (m_reader.joinable())
        m_reader.join();
    if (m_socket >= 0)
        ::close(m_socket);
}

int CTransporter::Init()
{
    const QByteArray path = QFile::encodeName(AppletSocket::SocketPath());
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof address.sun_path)
        return -1; // never a truncated path: it could name someone else's socket
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));

    m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        return -1;
    if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_socket);
        m_socket = -1;
        return -1;
    }
    // A Vistrel that stops reading cannot hold a request longer than its reply may take.
    const auto limit = ReplyTimeLimit();
    const timeval sendLimit {static_cast<time_t>(limit.count() / 1000),
                             static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    try {
        m_reader = std::thread([this] { requestHandlerThread(); });
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    return 0;
}

// ---- Reading (the reader thread) -----------------------------------------------

bool CTransporter::readExactly(uint8_t* into, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::recv(m_socket, into + done, count - done, 0);
        if (got > 0)
            done += static_cast<size_t>(got);
        else if (got < 0 && errno == EINTR)
            continue;
        else
            return false; // end of stream, ECONNRESET or any other error: the connection is over
    }
    return true;
}

void CTransporter::ReadServerPackets(const std::function<bool(uint8_t*, size_t)>& readExactly,
                                     const std::function<void(ServerPacket)>& deliver)
{
    uint8_t bytes[kLargestServerMessageSize];
    for (;;) {
        if (!readExactly(bytes, kHeaderSize))
            return;
        uint32_t length = 0;
        std::memcpy(&length, bytes, sizeof length);
        if (length < kHeaderSize || length > kLargestServerMessageSize)
            return;
        if (length > kHeaderSize && !readExactly(bytes + kHeaderSize, length - kHeaderSize))
            return;
        std::optional<ServerPacket> packet = DecodeServerMessage(std::span<const uint8_t>(bytes, length));
        if (!packet)
            return;
        deliver(std::move(*packet));
    }
}

void CTransporter::requestHandlerThread()
{
    ReadServerPackets([this](uint8_t* into, size_t count) { return readExactly(into, count); },
                      [this](ServerPacket packet) {
                          const bool reply = isReply(packet);
                          {
                              std::lock_guard lock(m_queueMutex);
                              m_queue.push_back(std::move(packet));
                          }
                          if (reply) {
                              m_repliesQueued.fetch_add(1, std::memory_order_release);
                              m_arrived.notify_all();
                          }
                          else
                              m_postDrain();
                      });
    closeWithNotice();
}

void CTransporter::closeWithNotice()
{
    ::shutdown(m_socket, SHUT_RDWR);
    {
        std::lock_guard lock(m_queueMutex);
        if (m_closed)
            return;
        m_closed = true;
        m_queue.push_back(VistrelNotifyPacket {3, 0, 0, 0, 0});
    }
    m_arrived.notify_all();
    m_postDrain();
}

// ---- Requests (the requesting thread) ----------------------------------------------

bool CTransporter::sendAll(std::span<const iovec> parts)
{
    std::vector<iovec> left(parts.begin(), parts.end());
    size_t first = 0;
    while (first < left.size()) {
        msghdr message {};
        message.msg_iov = left.data() + first;
        message.msg_iovlen = left.size() - first;
        ssize_t sent = ::sendmsg(m_socket, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        while (first < left.size() && static_cast<size_t>(sent) >= left[first].iov_len) {
            sent -= static_cast<ssize_t>(left[first].iov_len);
            ++first;
        }
        if (first < left.size()) {
            left[first].iov_base = static_cast<uint8_t*>(left[first].iov_base) + sent;
            left[first].iov_len -= static_cast<size_t>(sent);
        }
    }
    return true;
}

void CTransporter::takeHeadPackets(uint32_t sequence, std::vector<ServerPacket>& packets)
{
    while (!m_queue.empty()) {
        ServerPacket& head = m_queue.front();
        if (const auto* reply = std::get_if<VistrelCommandResponse>(&head)) {
            const bool awaited = (sequence != 0 && reply->sequence == sequence) ||
                                 (m_waitingSequence != 0 && reply->sequence == m_waitingSequence);
            if (awaited)
                return;
            m_queue.pop_front(); // the reply of a request that gave up waiting
            continue;
        }
        packets.push_back(std::move(head));
        m_queue.pop_front();
    }
}

namespace {
// How often a requester looks for its reply before it sleeps on the queue.
constexpr int kReplySpins = 200;
} // namespace

int CTransporter::SendData(uint32_t sequence, std::span<const iovec> parts, VistrelCommandResponse& reply)
{
    const auto deadline = std::chrono::steady_clock::now() + ReplyTimeLimit();
    const VistrelCommandResponse failure {16, kGeneralFailure, sequence, 0, {}};
    {
        std::lock_guard lock(m_queueMutex);
        if (m_closed) {
            reply = failure;
            return 0;
        }
        m_waitingSequence = sequence;
    }
    const auto stopWaiting = [&] {
        std::lock_guard lock(m_queueMutex);
        m_waitingSequence = 0;
    };
    const uint64_t repliesBefore = m_repliesQueued.load(std::memory_order_acquire);
    if (!sendAll(parts)) {
        stopWaiting();
        reply = failure;
        return 0;
    }

    const auto replyQueued = [&] {
        for (const ServerPacket& packet : m_queue) {
            if (const auto* queued = std::get_if<VistrelCommandResponse>(&packet); queued && queued->sequence == sequence)
                return true;
        }
        return false;
    };
    // A reply usually comes within tens of microseconds: watch for it briefly
    // before sleeping, which saves the requester a wake-up after the reader's.
    for (int spin = 0; spin < kReplySpins; ++spin) {
        if (m_repliesQueued.load(std::memory_order_acquire) != repliesBefore)
            break;
        sched_yield();
    }
    {
        std::unique_lock lock(m_queueMutex);
        if (!m_arrived.wait_until(lock, deadline, [&] { return m_closed || replyQueued(); })) {
            m_waitingSequence = 0;
            return ETIMEDOUT;
        }
    }

    // Packets that came before the reply run here, in order, before it returns.
    if (!m_dispatchLock.LockUntil(deadline)) {
        stopWaiting();
        return ETIMEDOUT;
    }
    std::vector<ServerPacket> packets;
    bool found = false;
    bool more = false;
    {
        std::lock_guard lock(m_queueMutex);
        takeHeadPackets(sequence, packets);
        if (!m_queue.empty()) {
            reply = std::get<VistrelCommandResponse>(m_queue.front());
            m_queue.pop_front();
            found = true;
        }
        m_waitingSequence = 0;
        more = !m_queue.empty();
    }
    handle(packets);
    m_dispatchLock.Unlock();
    if (more)
        m_postDrain();
    if (!found)
        reply = failure; // the connection closed before the reply came
    return 0;
}

// ---- Callbacks -----------------------------------------------------------------

void CTransporter::handle(const std::vector<ServerPacket>& packets)
{
    for (const ServerPacket& packet : packets) {
        if (m_callbacksStopped)
            return;
        m_handler(packet);
    }
}

void CTransporter::HandleResponse()
{
    m_dispatchLock.Lock();
    std::vector<ServerPacket> packets;
    {
        std::lock_guard lock(m_queueMutex);
        takeHeadPackets(0, packets);
    }
    handle(packets);
    m_dispatchLock.Unlock();
}

void CTransporter::StopCallbacks()
{
    m_dispatchLock.Lock();
    m_callbacksStopped = true;
    m_dispatchLock.Unlock();
}

bool CTransporter::DispatchLock::LockUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    const std::thread::id me = std::this_thread::get_id();
    if (m_owner != me && !m_released.wait_until(lock, deadline, [&] { return m_depth == 0; }))
        return false;
    m_owner = me;
    ++m_depth;
    return true;
}

void CTransporter::DispatchLock::Lock()
{
    std::unique_lock lock(m_mutex);
    const std::thread::id me = std::this_thread::get_id();
    if (m_owner != me)
        m_released.wait(lock, [&] { return m_depth == 0; });
    m_owner = me;
    ++m_depth;
}

void CTransporter::DispatchLock::Unlock()
{
    std::lock_guard lock(m_mutex);
    if (--m_depth == 0) {
        m_owner = std::thread::id();
        m_released.notify_one();
    }
}
