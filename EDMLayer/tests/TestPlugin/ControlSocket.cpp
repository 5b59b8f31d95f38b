// The simulated plug-in driven from another process: when the environment
// names EDM_TEST_CONTROL_SOCKET, the plug-in listens, from the moment it is
// loaded until it is unloaded, on the local stream socket
// "<that path>.<device-type key>" and answers one line per command line:
//
//   attach <vendor> <product>            -> the device id (0: pool full)
//   detach <id>                          -> the result
//   button <id> <kind> <index> <pressed> -> the result, once delivered
//   stick <id> <vertical> <horizontal>   -> the result, once delivered
//   state <id>                           -> "leds <m1> <m2> <m3> <mr> backlight <r> <g> <b> flushes <n>
//                                           registered <0|1>", or -13 (registered: the host asked for its buttons)
//   counters                             -> "closes <n> opens <n>" (EDMGetProtocol, EDMIdentifyYourSelf)
//
// Anything else answers "?". Only the user who runs the host may connect.

#include "TestDevicePluginControl.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Written with the C library only: C++ templates with static data (string
// conversions, streams) would make the plug-in impossible to unload.
std::string Number(long long value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%lld", value);
    return text;
}

std::string Answer(const std::string& line)
{
    char command[16] = {};
    unsigned long a = 0, b = 0, c = 0, d = 0;
    const int fields = std::sscanf(line.c_str(), "%15s %lu %lu %lu %lu", command, &a, &b, &c, &d);
    const std::string name = command;
    if (name == "attach" && fields == 3)
        return Number(EDMTestAttach(static_cast<uint16_t>(a), static_cast<uint16_t>(b)));
    if (name == "detach" && fields == 2)
        return Number(EDMTestDetach(static_cast<uint32_t>(a)));
    if (name == "button" && fields == 5) {
        const int32_t result = EDMTestButton(static_cast<uint32_t>(a), static_cast<int32_t>(b),
                                             static_cast<uint8_t>(c), static_cast<uint8_t>(d));
        EDMTestWaitIdle();
        return Number(result);
    }
    if (name == "stick" && fields == 4) {
        const int32_t result = EDMTestStick(static_cast<uint32_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c));
        EDMTestWaitIdle();
        return Number(result);
    }
    if (name == "state" && fields == 2) {
        EDMTestDeviceState state{};
        const int32_t result = EDMTestGetState(static_cast<uint32_t>(a), &state);
        if (result != 0)
            return Number(result);
        char text[160];
        std::snprintf(text, sizeof text, "leds %u %u %u %u backlight %u %u %u flushes %u registered %u", state.leds.m1,
                      state.leds.m2, state.leds.m3, state.leds.mr, state.keyBacklight.value[0],
                      state.keyBacklight.value[1], state.keyBacklight.value[2], state.keyMapFlushes,
                      state.buttonsRegistered);
        return text;
    }
    if (name == "counters" && fields == 1) {
        EDMTestCounters counters{};
        EDMTestGetCounters(&counters);
        char text[64];
        std::snprintf(text, sizeof text, "closes %u opens %u", counters.getProtocol, counters.identifyYourSelf);
        return text;
    }
    return "?";
}

class ControlSocket
{
public:
    ControlSocket()
    {
        const char* base = std::getenv("EDM_TEST_CONTROL_SOCKET");
        if (!base || !*base)
            return;
        const std::string path = std::string(base) + "." + TEST_PLUGIN_KEY;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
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
        m_path = path;
        m_thread = std::thread([this] { Serve(); });
    }

    ~ControlSocket()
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

private:
    // One client at a time, one line at a time.
    void Serve()
    {
        int client = -1;
        std::string pending;
        for (;;) {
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
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string reply = Answer(pending.substr(0, end)) + "\n";
                pending.erase(0, end + 1);
                [[maybe_unused]] const ssize_t sent = ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        if (client >= 0)
            ::close(client);
    }

    std::string m_path;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

ControlSocket g_controlSocket;

} // namespace
