#pragma once

// Plain blocking socket calls for the benchmarks' bare clients, which time
// the same bytes as the suite's code without it.

#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

inline bool sendAll(int socket, const uint8_t* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t sent = ::send(socket, bytes, count, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        count -= static_cast<size_t>(sent);
    }
    return true;
}

inline bool receiveAll(int socket, uint8_t* bytes, size_t count)
{
    return ::recv(socket, bytes, count, MSG_WAITALL) == static_cast<ssize_t>(count);
}

// The same, waiting for the first bytes in poll as the suite's code waits
// for a peer that sends at its own pace: a thread asleep in the read is also
// woken when the peer takes bytes off the socket, and poll sleeps through that.
inline bool receiveAllAfterPoll(int socket, uint8_t* bytes, size_t count)
{
    pollfd readable {socket, POLLIN, 0};
    return ::poll(&readable, 1, -1) == 1 && receiveAll(socket, bytes, count);
}

// A stream socket connected to the local socket at `path`, or -1.
inline int connectTo(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    if (static_cast<size_t>(name.size()) >= sizeof address.sun_path)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket >= 0 && ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}
