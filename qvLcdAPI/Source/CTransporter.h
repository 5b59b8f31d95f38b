#pragma once

#include "AppletProtocol/AppletProtocol.h"

#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

// The socket of one qvLcd connection. Every reply and packet from Vistrel
// goes into one queue, in arrival order: read by the requesting thread
// itself while it waits for the reply that echoes its sequence, and by a
// reader thread of the connection's own the rest of the time. The reader
// keeps off the socket while requests come one after another (an applet
// sending frames): woken by every reply, it would put two thread switches
// and a lock hand-over on each frame; what Vistrel sends meanwhile is read
// by the next request, or by the reader once requests pause. Server packets
// reach the connection's callbacks on the thread that connected (from its Qt
// event loop), or on the requesting thread when they arrived ahead of its
// reply.
class CTransporter {
public:
    using ServerPacket = AppletProtocol::ServerMessage;
    // Called for each server packet, on a callback thread.
    using PacketHandler = std::function<void(const ServerPacket&)>;
    // Posts work to the connecting thread's event loop.
    using Poster = std::function<void()>;

    // How long a request waits for its reply; QVLCD_REPLY_TIMEOUT_MS
    // shortens it (tests).
    static std::chrono::milliseconds ReplyTimeLimit();

    // How long after a request the reader thread keeps off the socket.
    static constexpr std::chrono::milliseconds kReaderStandsAside {40};

    // Most server packets waiting for their callbacks. A server that sends
    // faster than the applet handles them meets this bound: a soft-button
    // state then takes the place of the one queued just before it for the
    // same device (the state in between is lost, the latest kept), and any
    // other packet ends the connection with notice 3. A reply nobody waits
    // for is dropped; the awaited one is always taken.
    static constexpr size_t kMaxQueuedPackets = 4096;

    CTransporter(PacketHandler handler, Poster postDrain);
    // Shuts the socket down and joins the reader thread.
    ~CTransporter();
    CTransporter(const CTransporter&) = delete;
    CTransporter& operator=(const CTransporter&) = delete;

    // Connects to Vistrel's socket and starts the reader thread: 0, -1 when
    // the socket cannot be reached (or its path does not fit), or the error
    // number of making the reader's eventfd or thread.
    int Init();

    // Sends one request made of `parts` and waits for the reply echoing
    // `sequence`: 0 with `reply` set (a connection that is gone answers with
    // status 0x80000901 at once), or ETIMEDOUT. Packets queued ahead of the
    // reply are handled on this thread before it returns.
    int SendData(uint32_t sequence, std::span<const iovec> parts, AppletProtocol::VistrelCommandResponse& reply);

    // On the connecting thread: handles every server packet at the head of
    // the queue, up to a reply that a request waits for.
    void HandleResponse();

    // No packet reaches the handler once this returns.
    void StopCallbacks();

    // Reads replies and packets through `readExactly` and hands each to
    // `deliver`, until a read fails or a length word fits no reply or
    // packet (a protocol error); nothing is allocated from a length word.
    static void ReadServerPackets(const std::function<bool(uint8_t*, size_t)>& readExactly,
                                  const std::function<void(ServerPacket)>& deliver);
    // One packet through `readExactly`; none when a read fails or the packet
    // is malformed.
    static std::optional<ServerPacket> ReadServerPacket(const std::function<bool(uint8_t*, size_t)>& readExactly);

private:
    using Deadline = std::chrono::steady_clock::time_point;

    void requestHandlerThread();
    // Until no request has been made for kReaderStandsAside; false once
    // the transporter is being destroyed.
    bool standAsideWhileRequesting();
    bool requestingLately() const;
    // Until bytes (or the end of the stream) can be read, at most until
    // `deadline`; Deadline::min() only looks, Deadline::max() waits for ever.
    bool waitReadable(Deadline deadline) const;
    // The reader thread's wait for bytes while no request is made; it ends
    // early when a request begins and the reader is to stand aside again.
    enum class ReaderWait { Bytes, CalledOff, Failed };
    ReaderWait readerWaitsForBytes();
    // At the start of a request: calls the reader off the socket if it waits there.
    void callReaderOff();
    // How a read waits for bytes that have not come yet: in poll, until the
    // deadline, or asleep in the read itself, for at most the socket's
    // receive limit (a requester's first wait for its reply).
    enum class Wait { InPoll, InRead };
    // The reading of one packet: `wait` is the way of the next wait and is
    // InPoll after it; `nothingCame` is set when a wait in the read ended
    // with no byte.
    struct PacketRead {
        Deadline deadline;
        Wait wait = Wait::InPoll;
        bool nothingCame = false;
    };
    bool readExactly(uint8_t* into, size_t count, PacketRead& read);
    // Under m_readMutex: reads one whole packet into the queue. Over when
    // the connection is over (or the packet was cut off at the deadline, or
    // it does not fit the queue's bound); NothingCame when a wait in the
    // read reached its limit before the packet began.
    enum class ReadResult { Queued, NothingCame, Over };
    ReadResult readPacket(Deadline deadline, Wait wait = Wait::InPoll);
    // Under m_readMutex: how a requester first waits for a reply due by
    // `deadline`: in the read for a request that follows the one before
    // within AppletProtocol::kBackToBackRequests, when the socket's receive limit, set to `limit`
    // here, ends within a millisecond of the deadline; else in poll.
    Wait replyWait(std::chrono::milliseconds limit, Deadline deadline, bool backToBack);
    void closeWithNotice();
    // Under m_queueMutex: queues a packet from the reader within the bound;
    // false when it does not fit.
    bool queueWithinBound(ServerPacket&& packet);
    // Posts one drain, unless one is already on its way.
    void postDrain();
    bool sendAll(std::span<const iovec> parts);
    // Under m_queueMutex: takes the server packets at the head of the queue,
    // dropping replies nobody waits for, up to the reply of `sequence` (0: none).
    void takeHeadPackets(uint32_t sequence, std::vector<ServerPacket>& packets);
    void handle(const std::vector<ServerPacket>& packets);

    const PacketHandler m_handler;
    const Poster m_postDrain;
    int m_socket = -1;
    std::thread m_reader;

    // Requests under way, and when the last one ended (steady clock ticks);
    // the reader thread looks at them. A request wakes the reader only
    // when it finds it waiting for bytes on the socket, once at the start
    // of a burst, through m_readerCall.
    std::atomic<int> m_requestsUnderway {0};
    std::atomic<bool> m_readerWaitsForBytes {false};
    int m_readerCall = -1; // an eventfd
    std::atomic<std::chrono::steady_clock::rep> m_lastRequestEnded {0};
    std::mutex m_standAsideMutex;
    std::condition_variable m_stopReading;
    bool m_stopping = false;

    // Callbacks run under this lock, so that the connecting thread and a
    // requesting thread never run them out of order. Recursive, and a
    // request waits for it no longer than for its reply.
    class DispatchLock {
    public:
        bool LockUntil(std::chrono::steady_clock::time_point deadline);
        void Lock();
        void Unlock();

    private:
        std::mutex m_mutex;
        std::condition_variable m_released;
        std::thread::id m_owner;
        int m_depth = 0;
    };
    DispatchLock m_dispatchLock;
    bool m_callbacksStopped = false;

    // Held by whoever reads from the socket.
    std::timed_mutex m_readMutex;
    // The socket's receive limit (SO_RCVTIMEO) as last set; under m_readMutex.
    std::chrono::milliseconds m_receiveLimit {0};
    std::mutex m_queueMutex;
    std::deque<ServerPacket> m_queue;
    uint32_t m_waitingSequence = 0;
    bool m_closed = false;
    // A drain is posted and has not yet begun taking packets.
    std::atomic<bool> m_drainPosted{false};
};
