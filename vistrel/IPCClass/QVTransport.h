#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

// The socket of one applet connection: reads whole requests and writes
// replies and packets. Replies come from the connection's thread and packets
// from other threads; each message goes out whole, never interleaved.
class QVTransport {
public:
    enum class ReadResult {
        Request,   // a whole request of an acceptable length is in the buffer
        PeerGone,  // end of stream, a read error or the receive time limit
        BadLength, // a length word below the header size or above the largest request
    };

    // How long a started request may take to arrive, and a reply or packet
    // to be taken by the peer, before the connection is given up.
    static constexpr int kReceiveTimeLimitSeconds = 10;
    static constexpr int kSendTimeLimitSeconds = 5;

    QVTransport() = default;
    explicit QVTransport(int socket) { SetSocketNativeRef(socket); }
    ~QVTransport();
    QVTransport(const QVTransport&) = delete;
    QVTransport& operator=(const QVTransport&) = delete;

    // Takes over the connected socket (and closes it when done) and sets its
    // time limits.
    void SetSocketNativeRef(int socket);
    int NativeSocket() const { return m_socket; }

    // Reads one request into `buffer`, header included, waiting for all of it.
    ReadResult ReadRequest(std::vector<uint8_t>& buffer);

    // Writes the bytes as one message; false when there is nothing to send, no
    // socket, or the peer is gone or stuck. Never raises SIGPIPE.
    bool SendDataToClient(std::span<const uint8_t> bytes);

    // Wakes a read or write blocked on the socket from another thread; every
    // later read and write fails.
    void Shutdown();

    // The error number of the last call when `result` is negative, else 0.
    static int ErrorHandler(int result);

private:
    bool readExactly(uint8_t* into, size_t count);

    int m_socket = -1;
    std::mutex m_writeMutex;
};
