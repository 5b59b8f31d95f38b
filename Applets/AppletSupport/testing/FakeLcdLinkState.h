#pragma once

// State of the fake LCD link: a client library (libqvlcd.so) that the
// widget library's loader shim loads in place of the real one, so an applet
// runs in-process against LCDs that exist only here. It keeps what the
// applet sent and the callbacks it registered; FakeLcd (FakeLcd.h) drives it
// from the test. One state per process, reached through fakeLcdLink().
#include "qvLcd.h"

#include <cstdint>
#include <string>
#include <vector>

// Device types of the open records.
inline constexpr int32_t kFakeLcdMono = 1;
inline constexpr int32_t kFakeLcdColor = 2;

struct FakeLcdConnection {
    int32_t handle = -1;
    std::string friendlyName;
    std::string iconName;
    uint8_t persistent = 0;
    uint8_t autoStart = 0;
    uint32_t capabilities = 0;
    qvLcdConfigureContext configure{};
    qvLcdNotifyContext notify{};
    bool connected = false;
};

struct FakeLcdDevice {
    int32_t handle = -1;
    int32_t connection = -1;
    int32_t type = 0; // 1 monochrome, 2 colour
    qvLcdSoftbuttonsChangedContext buttons{};
    bool open = false;
};

struct FakeLcdBitmap {
    int32_t device = -1;
    uint32_t format = 0;
    uint32_t priority = 0;
    std::vector<uint8_t> pixels; // without the format word
};

struct FakeLcdLinkState {
    // The LCDs Vistrel lists, in enumeration order: monochrome first.
    bool monoPresent = true;
    bool colorPresent = true;
    // Vistrel went away: every request fails, as the real library's do.
    bool vistrelGone = false;

    std::vector<FakeLcdConnection> connections;
    std::vector<FakeLcdDevice> devices;
    std::vector<FakeLcdBitmap> bitmaps;
    // Foreground and lock requests, as "foreground <device> <flag>",
    // "lock <device>", "unlock <device>".
    std::vector<std::string> requests;
    int32_t nextHandle = 100;
};

extern "C" FakeLcdLinkState* fakeLcdLink();
