#include "CTransporter.h"

#include "AppletProtocol/AppletSocket.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>
#include <variant>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace AppletProtocol;

namespace {

constexpr std::chrono::milliseconds kReplyTimeLimit {15'000};

timeval asTimeval(std::chrono::milliseconds limit)
{
    return timeval {static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
}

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
    {
        std::lock_guard lock(m_standAsideMutex);
        m_stopping = true;
    }
    m_stopReading.notify_all();
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
    if (m_reader.joinable())
        m_reader.join();
    if (m_socket >= 0)
        ::close(m_socket);
    if (m_readerCall >= 0)
        ::close(m_readerCall);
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
    // Room for a whole colour frame: with the default buffer the requesting
    // thread fell asleep two thirds into each frame until Vistrel had read
    // that much, and Vistrel had to wait for it to wake and write the rest.
    // The kernel doubles the size asked for, up to twice net.core.wmem_max,
    // which leaves room for the frame's bookkeeping with the stock limit too.
    const int sendBuffer = static_cast<int>(kLargestRequestSize);
    ::setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    // A Vistrel that stops reading cannot hold a request longer than its reply may take.
    const timeval socketLimit = asTimeval(ReplyTimeLimit());
    ::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &socketLimit, sizeof socketLimit);
    m_readerCall = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_readerCall < 0)
        return errno;
    try {
        m_reader = std::thread([this] { requestHandlerThread(); });
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    ::pthread_setname_np(m_reader.native_handle(), "qvlcd-reader"); // as tools and tests know it
    return 0;
}

// ---- Reading ---------------------------------------------------------------------
//
// Whoever holds m_readMutex reads from the socket: the reader thread when
// packets come while no request waits, the requesting thread itself while it
// waits for its reply, so that a reply wakes the requester directly instead
// of waking the reader thread that would then wake the requester.
//
// A requester sending back to back first waits for its reply in a read
// asleep in the kernel: one system call for the wait and the reply's bytes.
// A thread asleep in a read of the socket is also woken each time Vistrel
// takes bytes of a request off it (the kernel tells the socket's sleepers of
// the room made to write); for a frame that comes once, when Vistrel has
// read the request and is about to answer, so the requester is on its way
// back to a core as the reply comes. Waiting in poll (which sleeps through
// that) before a read cost a system call more per frame, and the requester
// then woke from the reply alone: against a bare peer that answers at once,
// a monochrome frame took about an eighth longer that way.
//
// An applet drawing at its own pace waits in poll all the same. The early
// wake-up puts the requester on the core of Vistrel's thread that took the
// request (the kernel places a woken partner beside its waker), where it
// takes the core from that thread before it can answer, and sleeps again:
// two more thread switches a frame on each side, which with many applets
// cost Vistrel more than the system call saves. Every other wait for bytes
// is a poll for them until the deadline: the reader thread's, whose read
// never sleeps, and a requester's after the first, for the rest of a reply
// that came in pieces or a packet that came ahead of it.

bool CTransporter::waitReadable(Deadline deadline) const
{
    for (;;) {
        int timeout = -1;
        if (deadline == Deadline::min())
            timeout = 0;
        else if (deadline != Deadline::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Deadline::clock::now());
            timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
        }
        pollfd watch {m_socket, POLLIN, 0};
        const int ready = ::poll(&watch, 1, timeout);
        if (ready > 0)
            return true; // bytes, the end of the stream or an error: the read says which
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

bool CTransporter::readExactly(uint8_t* into, size_t count, PacketRead& read)
{
    size_t done = 0;
    while (done < count) {
        const bool inRead = std::exchange(read.wait, Wait::InPoll) == Wait::InRead;
        const ssize_t got = ::recv(m_socket, into + done, count - done, inRead ? 0 : MSG_DONTWAIT);
        if (got > 0)
            done += static_cast<size_t>(got);
        else if (got < 0 && errno == EINTR)
            continue; // a wait in the read goes on in poll, until the deadline
        else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (inRead) {
                read.nothingCame = true; // the receive limit passed before any byte came
                return false;
            }
            if (!waitReadable(read.deadline))
                return false; // a packet cut off in the middle: the stream cannot be followed any more
        } else
            return false; // end of stream, ECONNRESET or any other error: the connection is over
    }
    return true;
}

std::optional<CTransporter::ServerPacket>
CTransporter::ReadServerPacket(const std::function<bool(uint8_t*, size_t)>& readExactly)
{
    uint8_t bytes[kLargestServerMessageSize];
    if (!readExactly(bytes, kHeaderSize))
        return std::nullopt;
    uint32_t length = 0;
    std::memcpy(&length, bytes, sizeof length);
    if (length < kHeaderSize || length > kLargestServerMessageSize)
        return std::nullopt;
    if (length > kHeaderSize && !readExactly(bytes + kHeaderSize, length - kHeaderSize))
        return std::nullopt;
    return DecodeServerMessage(std::span<const uint8_t>(bytes, length));
}

void CTransporter::ReadServerPackets(const std::function<bool(uint8_t*, size_t)>& readExactly,
                                     const std::function<void(ServerPacket)>& deliver)
{
    while (std::optional<ServerPacket> packet = ReadServerPacket(readExactly))
        deliver(std::move(*packet));
}

CTransporter::ReadResult CTransporter::readPacket(Deadline deadline, Wait wait)
{
    // Two words of capture, which the function object holds without an allocation.
    PacketRead read {deadline, wait};
    std::optional<ServerPacket> packet =
        ReadServerPacket([this, &read](uint8_t* into, size_t count) { return readExactly(into, count, read); });
    if (!packet)
        return read.nothingCame ? ReadResult::NothingCame : ReadResult::Over;
    const bool reply = isReply(*packet);
    {
        std::lock_guard lock(m_queueMutex);
        if (!queueWithinBound(std::move(*packet)))
            return ReadResult::Over; // a server that sends faster than the applet takes: the connection ends
    }
    if (!reply)
        postDrain();
    return ReadResult::Queued;
}

CTransporter::Wait CTransporter::replyWait(std::chrono::milliseconds limit, Deadline deadline, bool backToBack)
{
    if (!backToBack)
        return Wait::InPoll;
    if (limit != m_receiveLimit) {
        const timeval receiveLimit = asTimeval(limit);
        if (::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &receiveLimit, sizeof receiveLimit) != 0)
            return Wait::InPoll;
        m_receiveLimit = limit;
    }
    // A request whose sending took a while (a colour frame Vistrel was slow
    // to take) has less than the limit left: its wait is a poll to the deadline.
    const auto waitEnds = Deadline::clock::now() + limit;
    return waitEnds <= deadline + std::chrono::milliseconds(1) ? Wait::InRead : Wait::InPoll;
}

bool CTransporter::queueWithinBound(ServerPacket&& packet)
{
    if (m_queue.size() < kMaxQueuedPackets) {
        m_queue.push_back(std::move(packet));
        return true;
    }
    if (const auto* reply = std::get_if<VistrelCommandResponse>(&packet)) {
        if (m_waitingSequence != 0 && reply->sequence == m_waitingSequence)
            m_queue.push_back(std::move(packet));
        return true; // a reply nobody waits for would be dropped anyway
    }
    const auto* state = std::get_if<VistrelSoftButtonPacket>(&packet);
    auto* last = std::get_if<VistrelSoftButtonPacket>(&m_queue.back());
    if (state && last && last->device == state->device) {
        last->buttons = state->buttons;
        return true;
    }
    return false;
}

void CTransporter::postDrain()
{
    if (!m_drainPosted.exchange(true, std::memory_order_acq_rel))
        m_postDrain();
}

bool CTransporter::requestingLately() const
{
    const auto ended = Deadline(Deadline::duration(m_lastRequestEnded.load()));
    return m_requestsUnderway.load() > 0 || Deadline::clock::now() < ended + kReaderStandsAside;
}

bool CTransporter::standAsideWhileRequesting()
{
    std::unique_lock lock(m_standAsideMutex);
    while (!m_stopping) {
        const auto now = Deadline::clock::now();
        const auto quietFrom = Deadline(Deadline::duration(m_lastRequestEnded.load())) + kReaderStandsAside;
        if (m_requestsUnderway.load() == 0 && now >= quietFrom)
            return true;
        // Requests do not wake this thread here: it looks again when the
        // last one may have become the last for a while.
        m_stopReading.wait_until(lock, m_requestsUnderway.load() > 0 ? now + kReaderStandsAside : quietFrom);
    }
    return false;
}

// A thread waiting in poll for the socket is woken by every reply that
// comes, even one that the requester waiting beside it reads first; the
// poll then finds nothing and sleeps again without returning. So the reader
// must not wait there through a burst of requests: the first request of a
// burst calls it off, and it stands aside until the requests pause.
CTransporter::ReaderWait CTransporter::readerWaitsForBytes()
{
    uint64_t calls = 0;
    [[maybe_unused]] const ssize_t drained = ::read(m_readerCall, &calls, sizeof calls); // a call nobody needed
    m_readerWaitsForBytes.store(true);
    // Either a request that begins from here on sees the flag and calls,
    // or this sees the request (both sequentially consistent).
    ReaderWait result = ReaderWait::CalledOff;
    if (m_requestsUnderway.load() == 0) {
        std::array<pollfd, 2> watch {{{m_socket, POLLIN, 0}, {m_readerCall, POLLIN, 0}}};
        int ready = -1;
        do
            ready = ::poll(watch.data(), watch.size(), -1);
        while (ready < 0 && errno == EINTR);
        if (ready < 0)
            result = ReaderWait::Failed;
        else if (watch[1].revents == 0)
            result = ReaderWait::Bytes; // bytes, the end of the stream or an error: the read says which
    }
    m_readerWaitsForBytes.store(false);
    return result;
}

void CTransporter::callReaderOff()
{
    if (m_readerWaitsForBytes.exchange(false)) {
        const uint64_t call = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_readerCall, &call, sizeof call);
    }
}

void CTransporter::requestHandlerThread()
{
    for (;;) {
        if (!standAsideWhileRequesting())
            break;
        const ReaderWait wait = readerWaitsForBytes();
        if (wait == ReaderWait::Failed)
            break;
        if (wait == ReaderWait::CalledOff)
            continue;
        // A request made since reads what woke this thread, or the next one does.
        if (requestingLately())
            continue;
        std::lock_guard read(m_readMutex);
        // A requester may have read what woke this thread; only what is
        // there now is read, and a packet once begun is read whole.
        bool over = false;
        while (!over && waitReadable(Deadline::min()))
            over = readPacket(Deadline::max()) != ReadResult::Queued;
        if (over)
            break;
    }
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
    postDrain();
}

// ---- Requests (the requesting thread) ----------------------------------------------

bool CTransporter::sendAll(std::span<const iovec> parts)
{
    // A request has two parts at most (a bitmap's words, then the applet's record).
    std::array<iovec, 4> kept {};
    std::vector<iovec> more;
    std::span<iovec> left(kept.data(), parts.size());
    if (parts.size() > kept.size()) {
        more.assign(parts.begin(), parts.end());
        left = more;
    } else
        std::copy(parts.begin(), parts.end(), kept.begin());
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

int CTransporter::SendData(uint32_t sequence, std::span<const iovec> parts, VistrelCommandResponse& reply)
{
    const std::chrono::milliseconds limit = ReplyTimeLimit();
    const auto now = Deadline::clock::now();
    const auto deadline = now + limit;
    const bool backToBack = now - Deadline(Deadline::duration(m_lastRequestEnded.load())) < kBackToBackRequests;
    const VistrelCommandResponse failure {16, kGeneralFailure, sequence, 0, {}};
    // Keeps the reader thread off the socket from now until a while after this request.
    struct Underway {
        CTransporter& transporter;
        explicit Underway(CTransporter& t) : transporter(t)
        {
            transporter.m_requestsUnderway.fetch_add(1);
            transporter.callReaderOff();
        }
        ~Underway()
        {
            transporter.m_lastRequestEnded.store(Deadline::clock::now().time_since_epoch().count());
            transporter.m_requestsUnderway.fetch_sub(1);
        }
        Underway(const Underway&) = delete;
        Underway& operator=(const Underway&) = delete;
    } underway(*this);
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
    if (!sendAll(parts)) {
        const int error = errno;
        stopWaiting();
        reply = failure;
        // Vistrel has gone. The reader thread stays off the socket while
        // requests keep coming, so it would not see the hang-up while the
        // applet keeps drawing: the connection ends here, and the applet
        // hears of it and looks for the next Vistrel.
        if (error == EPIPE || error == ECONNRESET || error == ENOTCONN)
            closeWithNotice();
        return 0;
    }

    const auto replyQueued = [&] {
        std::lock_guard lock(m_queueMutex);
        if (m_closed)
            return true;
        for (const ServerPacket& packet : m_queue) {
            if (const auto* queued = std::get_if<VistrelCommandResponse>(&packet); queued && queued->sequence == sequence)
                return true;
        }
        return false;
    };
    // This thread reads until its reply is queued (by itself, or by the
    // reader thread that held the socket when the reply came).
    {
        std::unique_lock read(m_readMutex, std::defer_lock);
        if (!read.try_lock_until(deadline)) {
            stopWaiting();
            return ETIMEDOUT;
        }
        Wait wait = replyWait(limit, deadline, backToBack);
        while (!replyQueued()) {
            if (wait == Wait::InPoll && !waitReadable(deadline)) {
                stopWaiting();
                return ETIMEDOUT;
            }
            const ReadResult result = readPacket(deadline, std::exchange(wait, Wait::InPoll));
            if (result == ReadResult::NothingCame) {
                stopWaiting();
                return ETIMEDOUT;
            }
            if (result == ReadResult::Over) {
                read.unlock();
                closeWithNotice();
                break;
            }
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
        postDrain();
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
    // Packets queued from here on post a drain of their own.
    m_drainPosted.store(false, std::memory_order_release);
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
