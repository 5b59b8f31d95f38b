#pragma once

// A raw applet-side socket for tests: writes bytes and reads exactly what
// the server sends, with time limits so a test never hangs.

#include <QFile>
#include <QString>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class AppletPeer {
public:
    // A socket not connected yet: Connect needs no further descriptor.
    AppletPeer() : m_socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    explicit AppletPeer(const QString& path) : AppletPeer() { Connect(path); }

    bool Connect(const QString& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
        m_connected = ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        return m_connected;
    }
    ~AppletPeer() { Close(); }
    AppletPeer(const AppletPeer&) = delete;
    AppletPeer& operator=(const AppletPeer&) = delete;

    bool IsConnected() const { return m_connected; }

    bool Send(std::span<const uint8_t> bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t sent = ::send(m_socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            done += static_cast<size_t>(sent);
        }
        return true;
    }

    // Exactly `count` bytes, or nothing when they do not come in time or the
    // server closes first.
    std::optional<std::vector<uint8_t>> Receive(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::vector<uint8_t> bytes(count);
        size_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (done < count) {
            if (!waitReadable(deadline))
                return std::nullopt;
            const ssize_t got = ::recv(m_socket, bytes.data() + done, count - done, 0);
            if (got <= 0)
                return std::nullopt;
            done += static_cast<size_t>(got);
        }
        return bytes;
    }

    // Whether nothing arrives within `limit` (and the socket stays open).
    bool StaysQuiet(std::chrono::milliseconds limit)
    {
        pollfd poller {m_socket, POLLIN, 0};
        return ::poll(&poller, 1, static_cast<int>(limit.count())) == 0;
    }

    // Whether the server closes the connection in time.
    bool SeesClose(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        uint8_t scratch[4096];
        for (;;) {
            if (!waitReadable(deadline))
                return false;
            const ssize_t got = ::recv(m_socket, scratch, sizeof scratch, 0);
            if (got == 0 || (got < 0 && errno == ECONNRESET))
                return true;
            if (got < 0)
                return false;
        }
    }

    void Close()
    {
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
    }

private:
    bool waitReadable(std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd poller {m_socket, POLLIN, 0};
        return ::poll(&poller, 1, static_cast<int>(left.count())) == 1;
    }

    int m_socket = -1;
    bool m_connected = false;
};
