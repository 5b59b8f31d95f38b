#pragma once

// The Vireo's colour LCD frame, one bulk transfer of 154,112 bytes: a
// 512-byte header (15 bytes that name the window 0..319 x 0..239, then
// bytes that count their own offset), then the 320 x 240 pixels column by
// column, each column top to bottom, two bytes of RGB565 per pixel, low
// byte first.

#include <cstdint>

inline constexpr uint32_t kVireoWidth = 320;
inline constexpr uint32_t kVireoHeight = 240;
// The host's bitmap: a 4-byte format word, then the pixels row by row from
// the top, four bytes each: red, green, blue, unused.
inline constexpr uint32_t kVireoHostBitmapBytes = 4 + kVireoWidth * kVireoHeight * 4;
inline constexpr uint32_t kVireoFrameHeaderBytes = 512;
inline constexpr uint32_t kVireoFrameBytes = kVireoFrameHeaderBytes + kVireoWidth * kVireoHeight * 2;

// The two frame bytes of one pixel, low byte first; both complemented when
// `invert`.
struct VireoPixelBytes {
    uint8_t low;
    uint8_t high;
};
VireoPixelBytes ConvertTo2Bytes(uint8_t red, uint8_t green, uint8_t blue, bool invert);

// Writes the frame's header into `frame` (kVireoFrameBytes).
void WriteVireoFrameHeader(uint8_t* frame);

// Builds the whole frame from a host bitmap of kVireoHostBitmapBytes.
void PrepareBitmap(const uint8_t* bitmap, bool invert, uint8_t* frame);
