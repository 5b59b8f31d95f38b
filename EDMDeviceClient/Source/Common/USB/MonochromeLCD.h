#pragma once

#include "HidDevice.h"

#include <array>
#include <cstdint>

// The monochrome LCD: 160 x 43 pixels, a frame handed in as a 4-byte format
// word and one byte per pixel (lit from 128), sent as output report 3.
inline constexpr uint32_t kLCDWidth = 160;
inline constexpr uint32_t kLCDHeight = 43;
inline constexpr uint32_t kBitmapHeaderSize = 4;
inline constexpr uint32_t kBitmapSize = kBitmapHeaderSize + kLCDWidth * kLCDHeight;
inline constexpr uint32_t kFrameReportSize = 992;
using FrameReport = std::array<uint8_t, kFrameReportSize>;

// Output report 3 for a bitmap of kBitmapSize bytes: byte 0 = 3, bytes 1 to
// 31 zero, then six pages of 160 columns; bit b of byte 32 + 160p + x is
// pixel (x, 8p + b). With `invert` every bit of every page byte flips.
FrameReport PrepareBitmap(const uint8_t* bitmap, bool invert);

// The settings and LCD description a device family starts with.
struct LCDDefaults {
    uint32_t type;
    const char* name;
    float brightness;
    float brightnessRange;
    float contrast;
    float contrastRange;
};
void SetLCDDefaults(const LCDDefaults& defaults, LCDDeviceSettings& settings, LCDDetails& details);

// Queues a host bitmap on the device's writer as output report 3: -14 for a
// NULL frame or one shorter than kBitmapSize, -10 without I/O (NULL), else 0
// at once.
int QueueMonochromeBitmap(HidDevice* io, const uint8_t* frame, uint32_t length, bool invert);

// Sends a dark frame once the queued ones are written; refused without a
// write while the device is closed.
void SendDarkFrame(HidDevice& io);
