/*
 * Turns a host bitmap into the bytes of one LCD frame. PrepareBitmap writes the header, then walks
 * the host's rows and stores each pixel, converted by ConvertTo2Bytes, at its place in a column.
 * No length is checked, so both buffers must have their full size.
 */
#include "VireoColorFrame.h"

#include <array>

namespace {

constexpr std::array<uint8_t, 15> kHeaderStart = {0x10, 0x0F, 0x00, 0x58, 0x02, 0x00, 0x01, 0x00,
                                                  0x00, 0x00, 0x00, 0x3F, 0x01, 0xEF, 0x00};

// Host rows are read a band at a time, so that the column-major writes
// touch rows still in the cache.
constexpr uint32_t kBandColumns = 16;

} // namespace

// Pure red gives low 0x00 and high 0xF8, or 0xFF and 0x07 when inverted.
VireoPixelBytes ConvertTo2Bytes(uint8_t red, uint8_t green, uint8_t blue, bool invert)
{
    const uint8_t mask = invert ? 0xFF : 0x00;
    const auto low = static_cast<uint8_t>(((green >> 2) & 0x07) << 5 | blue >> 3);
    const auto high = static_cast<uint8_t>((red & 0xF8) | green >> 5);
    return {static_cast<uint8_t>(low ^ mask), static_cast<uint8_t>(high ^ mask)};
}

void WriteVireoFrameHeader(uint8_t* frame)
{
    for (uint32_t offset = 0; offset < kHeaderStart.size(); ++offset)
        frame[offset] = kHeaderStart[offset];
    for (uint32_t offset = kHeaderStart.size(); offset < kVireoFrameHeaderBytes; ++offset)
        frame[offset] = static_cast<uint8_t>(offset & 0xFF);
}

void PrepareBitmap(const uint8_t* bitmap, bool invert, uint8_t* frame)
{
    WriteVireoFrameHeader(frame);
    const uint8_t* pixels = bitmap + 4;
    uint8_t* columns = frame + kVireoFrameHeaderBytes;
    // The inner loop does not check the width, so the band must divide it evenly: 320 / 16 = 20
    // bands.
    for (uint32_t band = 0; band < kVireoWidth; band += kBandColumns) {
        for (uint32_t y = 0; y < kVireoHeight; ++y) {
            const uint8_t* source = pixels + 4 * (kVireoWidth * y + band);
            for (uint32_t x = band; x < band + kBandColumns; ++x, source += 4) {
                const VireoPixelBytes converted = ConvertTo2Bytes(source[0], source[1], source[2], invert);
                // Pixel x = 1, y = 0 lands 480 bytes into the columns, after the 240 pixels of
                // column 0.
                uint8_t* target = columns + 2 * (kVireoHeight * x + y);
                target[0] = converted.low;
                target[1] = converted.high;
            }
        }
    }
}
