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

#include "ControlLineServer.h"
#include "TestDevicePluginControl.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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

// Listens when the environment names the socket's base path.
std::string SocketPath()
{
    const char* base = std::getenv("EDM_TEST_CONTROL_SOCKET");
    return base && *base ? std::string(base) + "." + TEST_PLUGIN_KEY : std::string();
}

struct ControlSocket
{
    std::unique_ptr<ControlLineServer> server =
        SocketPath().empty() ? nullptr : std::make_unique<ControlLineServer>(SocketPath(), Answer);
};

ControlSocket g_controlSocket;

} // namespace
