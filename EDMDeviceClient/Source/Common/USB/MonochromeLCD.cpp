/*
 * Converts host bitmaps of one byte per pixel into the LCD's packed report and passes them to the
 * device's I/O object. Ordinary frames are checked, packed and queued; the dark frame skips the
 * packing and goes out directly after a flush. The starting settings of a device family are filled
 * in here too.
 */
#include "MonochromeLCD.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint8_t kFrameReport = 3;
// The pixels fill the rest of the report exactly: 32 + 6 * 160 = 992 bytes.
constexpr uint32_t kFramePixelsOffset = 32;
constexpr uint32_t kPages = 6;

} // namespace

FrameReport PrepareBitmap(const uint8_t* bitmap, bool invert)
{
    FrameReport report {};
    report[0] = kFrameReport;
    const uint8_t* pixels = bitmap + kBitmapHeaderSize;
    for (uint32_t page = 0; page < kPages; ++page) {
        // The last page is partial: 43 - 8 * 5 leaves 3 rows, and reading 8 would run past the end
        // of the bitmap.
        const uint32_t rows = std::min(8u, kLCDHeight - 8 * page);
        for (uint32_t x = 0; x < kLCDWidth; ++x) {
            uint8_t byte = 0;
            for (uint32_t bit = 0; bit < rows; ++bit) {
                // Pixel x = 2, y = 9 is in page 1 at bit 1: it is read from pixels[1442] and sets
                // bit 1 of report[194].
                if (pixels[(8 * page + bit) * kLCDWidth + x] & 0x80)
                    byte |= static_cast<uint8_t>(1u << bit);
            }
            report[kFramePixelsOffset + kLCDWidth * page + x] = invert ? static_cast<uint8_t>(~byte) : byte;
        }
    }
    return report;
}

void SetLCDDefaults(const LCDDefaults& defaults, LCDDeviceSettings& settings, LCDDetails& details)
{
    // Clearing the whole struct first leaves no old value in a field that is not set below.
    settings = LCDDeviceSettings {};
    settings.type = defaults.type;
    std::snprintf(settings.name, sizeof settings.name, "%s", defaults.name);
    settings.brightness = defaults.brightness;
    settings.brightnessRange = defaults.brightnessRange;
    settings.contrast = defaults.contrast;
    settings.contrastRange = defaults.contrastRange;
    settings.invertColours = 0;
    settings.quickSwitch = 1;
    settings.alerts = 1;
    settings.switchingAlgorithm = 3;
    settings.switchDelay = 8;

    details = LCDDetails {};
    details.type = defaults.type;
    std::snprintf(details.name, sizeof details.name, "%s", defaults.name);
    details.width = kLCDWidth;
    details.height = kLCDHeight;
    details.bitsPerPixel = 1;
    details.softButtonCount = 4;
    details.lcdType = 0;
}

int QueueMonochromeBitmap(HidDevice* io, const uint8_t* frame, uint32_t length, bool invert)
{
    if (!frame || length < kBitmapSize)
        return EDM_BAD_ARGUMENT;
    if (!io)
        return EDM_NOT_OPEN;
    const FrameReport report = PrepareBitmap(frame, invert);
    io->InsertImageToQueue(report.data(), kFrameReportSize);
    return 0;
}

void SendDarkFrame(HidDevice& io)
{
    // Without the flush, a frame still queued could be written after the dark one and light the
    // display again.
    io.FlushIOPending();
    FrameReport dark {};
    dark[0] = kFrameReport;
    io.SetOutput(dark.data(), kFrameReportSize);
}
