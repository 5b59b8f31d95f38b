#pragma once

#include "Threads/QVRunLoop.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

// The socket of one applet connection: reads whole requests and writes
// replies and packets. Requests are put together on the connection's thread
// from whatever has arrived, each read taking all there is (several
// requests, or a piece of one); once a read has begun a request, the
// thread waits for the rest of it for a moment (kRestOfRequestWait), as the
// applet writes a request in one go. Replies and packets, from any thread,
// go out at once when the peer takes them and are otherwise queued (up to a
// bound) and written by the connection's thread when the peer reads again;
// no write ever waits. Each message goes out whole, never interleaved.
class QVTransport {
public:
    enum class ReadResult {
        Request,    // a whole request of an acceptable length is in Request()
        Incomplete, // nothing more to read now; the request is not whole yet
        PeerGone,   // end of stream or a read error
        BadLength,  // a length word below the header size or above the largest request
        TimedOut,   // the request did not arrive whole within its time limit
    };

    // How long a request may take to arrive whole, counted from its first
    // byte. The largest request arrives over a local socket in milliseconds;
    // the limit only has to outlast a busy or swapping machine.
    static constexpr std::chrono::milliseconds kRequestTimeLimit {10'000};
    // Bytes of replies and packets held for a peer that does not read. The
    // messages are at most 32 bytes, and the socket's own buffer comes first,
    // so only a peer that has stopped reading for good fills it.
    static constexpr size_t kOutputQueueLimit = 64 * 1024;
    // How long a read waits for the rest of a request it has begun before
    // the thread turns to its other work. The rest of a colour frame follows
    // its start within a fraction of a millisecond; a peer that stops in the
    // middle holds up its own connection's work no longer than this, and its
    // request's time limit is kept as before.
    static constexpr std::chrono::milliseconds kRestOfRequestWait {10};
    // The receive buffer's size until a request needs more: every request
    // but a colour frame fits.
    static constexpr size_t kSmallReceiveBuffer = 8 * 1024;
    // How long spare receive buffers, and a colour frame's room to read
    // into, are kept once requests stop coming. An applet that sends frames
    // one after the other reads each into a spare that its holders have let
    // go of; one that sends a frame now and then keeps only the buffer of
    // its newest frame between them (while they hold it), waits for the next
    // request in small room, and takes colour room again for its next frame.
    static constexpr std::chrono::milliseconds kSpareBuffersKeptWhileIdle {200};

    explicit QVTransport(int socket = -1, std::chrono::milliseconds requestTimeLimit = kRequestTimeLimit);
    ~QVTransport();
    QVTransport(const QVTransport&) = delete;
    QVTransport& operator=(const QVTransport&) = delete;

    // Takes over the connected socket (and closes it when done). Its reads
    // wait only where the connection's thread would wait anyway: for the
    // next request when there is nothing else to do, and no longer than
    // kRestOfRequestWait for the rest of a begun request.
    void SetSocketNativeRef(int socket);
    int NativeSocket() const { return m_socket; }

    // On the connection's thread: watches the socket in `loop`. `readable`
    // runs when a request may be read, and when a started request runs out
    // of time. Queued output is written from this loop. 0 on success, 1 when
    // there is no socket.
    int CreateCommincationChannelToClient(QVRunLoop& loop, QVRunLoop::Callback readable);
    // On the connection's thread: stops watching the socket.
    void CloseCommincationChannel();

    // On the connection's thread: answers the next request when it is whole
    // among the bytes read so far, else reads what has arrived, and the rest
    // of a request that this began (waiting for it no longer than
    // kRestOfRequestWait).
    ReadResult ReadRequest();
    // The whole request after ReadRequest answered Request, header included;
    // valid until the next ReadRequest.
    std::span<const uint8_t> Request() const { return {m_incoming.get() + m_start, m_length}; }
    // On the connection's thread: `part` of the request handed out last
    // (all of it by default), kept beyond the next ReadRequest by whoever
    // holds the answer (an applet's frame, which its virtual LCDs and its
    // converter keep without a copy); the pointer is to its first byte. The
    // bytes never change while it is held: later requests are read into
    // another buffer. A request small enough for kSmallReceiveBuffer that
    // was read into a colour frame's room is handed out as a copy, so that
    // keeping it does not keep that room. Null when no request is handed
    // out or `part` is not within it.
    std::shared_ptr<const uint8_t> ShareRequest() { return ShareRequest(Request()); }
    std::shared_ptr<const uint8_t> ShareRequest(std::span<const uint8_t> part);
    // Whether the next ReadRequest answers from the bytes already read (a
    // whole request, or a length word it refuses) without reading the
    // socket. The socket's readiness no longer tells of these bytes.
    bool HasBufferedAnswer() const;
    // Whether bytes beyond the request last handed out were read already,
    // a whole request or a part of one.
    bool HasBufferedBytes() const { return m_end > m_start + m_length; }
    // On the connection's thread: the bytes of the receive buffers this
    // keeps (the one read into and its spares).
    size_t ReceiveBufferBytes() const { return m_incoming ? m_capacity * (1 + m_spareBuffers.size()) : 0; }

    // From any thread: writes the bytes as one message, or queues them behind
    // earlier ones. False when there is nothing to send, no socket, the peer
    // is gone, or its queue would exceed the bound. Never blocks and never
    // raises SIGPIPE.
    bool SendDataToClient(std::span<const uint8_t> bytes);
    size_t PendingOutputBytes() const;

    // Wakes the connection's thread with an end of stream and makes every
    // later read and write fail.
    void Shutdown();

    // The error number of the last call when `result` is negative, else 0.
    static int ErrorHandler(int result);

private:
    enum class Progress { Some, None, Closed };
    // One read of all that has arrived, with room behind m_start for
    // `needed` bytes.
    Progress receive(size_t needed);
    // Before a read: a receive buffer this owns alone with room behind
    // m_start for `needed` bytes (at most the largest request).
    void makeRoom(size_t needed);
    // After a read that began the request at m_start: its missing bytes, as
    // they come, and not one byte of the next request.
    void receiveRestOfRequest();
    // Before bytes are written into the receive buffer: a buffer that a
    // shared request still holds is left to its holders, and the unread
    // bytes move into one no one else holds.
    void ownReceiveBuffer();
    ReadResult incomplete();
    // Once no request has come for kSpareBuffersKeptWhileIdle: lets go of
    // the spare receive buffers, and of a colour frame's room to read into.
    void releaseIdleRoom();
    // The socket's receive time limit between requests (and m_idleLimit):
    // kSpareBuffersKeptWhileIdle while there is room to let go of, so that
    // the wait for the next request ends then, else none.
    void setIdleLimit(std::chrono::microseconds limit);
    // The socket's receive time limit; zero for none.
    void setReceiveLimit(std::chrono::microseconds limit);
    // Whether the wait for the next request is to be in the socket's read
    // rather than in the loop's poll (QVRunLoop::AddWaitingReadSource).
    bool waitInRead() const;
    void disarmDeadline();
    void flushOutput();
    bool sendNow(std::span<const uint8_t>& bytes);

    int m_socket = -1;
    const std::chrono::milliseconds m_requestTimeLimit;

    // Reading, on the connection's thread only.
    QVRunLoop* m_loop = nullptr;
    QVRunLoop::Callback m_readable;
    bool m_mayWait = false; // the loop handed this turn's first read the wait
    QVRunLoop::SourceId m_readSource = 0;
    QVRunLoop::SourceId m_deadlineTimer = 0;
    std::chrono::microseconds m_idleLimit {0};
    // Room for every request but a colour frame (kSmallReceiveBuffer) until
    // the applet sends a longer one, then for the largest; taken at the
    // first read. Requests are read from its start again whenever all read
    // bytes are used. A monochrome applet never holds a colour frame's room.
    std::shared_ptr<uint8_t[]> m_incoming;
    size_t m_capacity = 0;
    // Receive buffers of m_incoming's size that shared requests held, taken
    // again once their holders have let go (an applet's frames take turns in
    // two of them); let go of when the buffer grows, and when the applet
    // has sent nothing for kSpareBuffersKeptWhileIdle.
    std::vector<std::shared_ptr<uint8_t[]>> m_spareBuffers;
    size_t m_start = 0;  // of the first byte not yet handed out
    size_t m_end = 0;    // of the bytes read
    size_t m_length = 0; // of the request last handed out, which starts at m_start
    QVRunLoop::Clock::time_point m_lastReceived {};
    QVRunLoop::Clock::time_point m_deadline {};
    // When the newest request began to arrive, and whether it came within
    // AppletProtocol::kBackToBackRequests of the one before.
    QVRunLoop::Clock::time_point m_lastRequestBegan {};
    bool m_backToBack = false;

    // Writing, under m_outputMutex.
    mutable std::mutex m_outputMutex;
    QVRunLoop* m_writeLoop = nullptr;
    std::vector<uint8_t> m_output;
    size_t m_outputStart = 0;
    QVRunLoop::SourceId m_writeSource = 0;
    bool m_broken = false;
};
