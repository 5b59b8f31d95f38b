#pragma once

#include <cstdint>

// Results of Vistrel's LCD objects (devices, virtual LCDs, arbitrators) and
// the statuses a synchronous bitmap completes with.
namespace QVResult {
constexpr int32_t kSuccess = 1;
// A synchronous bitmap was not queued: its virtual LCD has priority 0.
constexpr int32_t kNotQueued = 16;
// Refused: busy, no or malformed bitmap, lock or foreground not granted.
constexpr int32_t kBusy = static_cast<int32_t>(0x80000001u);
// The device is gone, closed, or refused the write.
constexpr int32_t kDeviceLost = static_cast<int32_t>(0x80000012u);
constexpr int32_t kClosing = static_cast<int32_t>(0x80000013u);

// How a synchronous bitmap ended: shown (or needing no send), not shown
// because another virtual LCD was, or lost with the device (kDeviceLost).
constexpr int32_t kShown = 1;
constexpr int32_t kNotShown = 2;
} // namespace QVResult

// The two LCD kinds: their type numbers, bitmap format words and the whole
// length of their bitmaps (format word and pixels).
namespace QVLCDKind {
constexpr int kMonochrome = 0;
constexpr int kColor = 1;
constexpr uint32_t kMonochromeFormat = 1;
constexpr uint32_t kColorFormat = 3;
constexpr int kMonochromeWidth = 160, kMonochromeHeight = 43;
constexpr int kColorWidth = 320, kColorHeight = 240;
constexpr uint32_t kHeaderBytes = 4;
constexpr uint32_t kMonochromeBitmapBytes = kHeaderBytes + kMonochromeWidth * kMonochromeHeight;
constexpr uint32_t kColorBitmapBytes = kHeaderBytes + kColorWidth * kColorHeight * 4;

constexpr uint32_t FormatOf(int lcdType) { return lcdType != kMonochrome ? kColorFormat : kMonochromeFormat; }
constexpr uint32_t BitmapBytesOf(int lcdType)
{
    return lcdType != kMonochrome ? kColorBitmapBytes : kMonochromeBitmapBytes;
}

// The bit of one soft-button value in the masks that applets see (packet
// 0x702, the reply to ReadSoftButtons) and that the arbitrator holds: colour
// buttons 1 to 7 are 0x100 to 0x4000; monochrome buttons 3 and 4 are 0x4 and
// 0x8; any other value stands for itself.
constexpr uint32_t SoftButtonBit(bool color, int value)
{
    if (color && value >= 1 && value <= 7)
        return 0x100u << (value - 1);
    if (!color && value == 3)
        return 0x4;
    if (!color && value == 4)
        return 0x8;
    return static_cast<uint32_t>(value);
}
} // namespace QVLCDKind
