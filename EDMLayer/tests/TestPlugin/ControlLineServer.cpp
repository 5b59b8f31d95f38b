/*
 * Binds a local stream socket and answers newline-ended requests from a thread that starts once
 * bind and listen have succeeded. Serve waits on a wake pipe and one socket, splits the incoming
 * bytes into lines and passes each to the answer function. The destructor writes to the pipe and
 * joins the thread before closing the descriptors, since Serve uses them until it returns.
 */
#include "ControlLineServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>

ControlLineServer::ControlLineServer(const std::string& path, Answer answer) : m_answer(answer)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs one byte left for its terminating null, which the copy below includes.
    if (path.size() >= sizeof address.sun_path || ::pipe2(m_wake, O_CLOEXEC) != 0)
        return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(path.c_str());
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 4) != 0) {
        std::perror(path.c_str());
        return;
    }
    // Set only once the socket listens, so the destructor removes no path when setup failed.
    m_path = path;
    m_thread = std::thread([this] { Serve(); });
}

ControlLineServer::~ControlLineServer()
{
    if (m_thread.joinable()) {
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], "x", 1);
        m_thread.join();
    }
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    for (int fd : {m_listener, m_wake[0], m_wake[1]})
        if (fd >= 0)
            ::close(fd);
}

// One client at a time, one line at a time.
void ControlLineServer::Serve()
{
    int client = -1;
    std::string pending;
    for (;;) {
        // While a client is connected the listener is not polled, so further clients wait in the
        // backlog.
        pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {client >= 0 ? client : m_listener, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[0].revents)
            break;
        if (client < 0) {
            client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            ucred peer{};
            socklen_t size = sizeof peer;
            if (client >= 0
                && (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid())) {
                ::close(client);
                client = -1;
            }
            continue;
        }
        char bytes[256];
        const ssize_t count = ::read(client, bytes, sizeof bytes);
        if (count <= 0 || pending.size() > 4096) {
            ::close(client);
            client = -1;
            pending.clear();
            continue;
        }
        pending.append(bytes, static_cast<std::size_t>(count));
        // One read can end mid-line or hold several lines; a tail without a newline stays in
        // pending for the next read.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string reply = m_answer(pending.substr(0, end)) + "\n";
            pending.erase(0, end + 1);
            [[maybe_unused]] const ssize_t sent = ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }
    if (client >= 0)
        ::close(client);
}
