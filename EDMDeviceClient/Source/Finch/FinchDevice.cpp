/*
 * Translates between the host's key and LED records and the Finch's reports, on top of the I/O
 * object that LarkFamilyDevice opens. Opening runs in a fixed order: the base opens the device,
 * the mode report selects the input layout, and report 1 completes it. From then on input reports
 * arrive in OnEventOccured, which turns them into key changes.
 */
#include "FinchDevice.h"

namespace {

constexpr uint8_t kInitReport = 1;
constexpr uint8_t kKeyReport = 3;
constexpr uint8_t kMacroLEDReport = 4;
constexpr uint8_t kModeReport = 7;
constexpr uint32_t kInitReportSize = 19;
constexpr uint32_t kModeReportSize = 3;
constexpr uint8_t kMacModeBit = 0x02;

constexpr LarkFamilyDevice::Model kFinch = {
    "Quorvant Finch LCD", 5, kMacroLEDReport, kKeyReport, 9, 8, 8, false,
};

// M1, M2, M3, MR: bit 0 to 3 of the record, bit 7 down to 4 of the report.
uint8_t ReportBitsOf(LarkFamilyDevice::MacroLEDBits leds)
{
    // The order is mirrored: M1, M3 and MR are 0x0D in the record and become 0x80 | 0x20 | 0x10 =
    // 0xB0.
    uint8_t bits = 0;
    for (unsigned key = 0; key < 4; ++key)
        if (leds & (1u << key))
            bits |= static_cast<uint8_t>(0x80u >> key);
    return bits;
}

// The inverse of ReportBitsOf: 0x50 gives 0x0A, M2 and MR. The report's low four bits are dropped.
LarkFamilyDevice::MacroLEDBits RecordBitsOf(uint8_t bits)
{
    LarkFamilyDevice::MacroLEDBits leds = 0;
    for (unsigned key = 0; key < 4; ++key)
        if (bits & (0x80u >> key))
            leds |= static_cast<uint8_t>(1u << key);
    return leds;
}

} // namespace

FinchDevice::FinchDevice(const DeviceService& service) : LarkFamilyDevice(service, kFinch) {}

FinchDevice::~FinchDevice()
{
    // Stopped here and not left to the base, because once this destructor has run an input report
    // could no longer reach this class's OnEventOccured.
    StopIO();
}

int FinchDevice::SetMacroLED(MacroLEDBits leds)
{
    if (!IO())
        return EDM_NOT_OPEN;
    const uint8_t report[2] = {kMacroLEDReport, ReportBitsOf(leds)};
    return IO()->SetFeature(report, sizeof report);
}

int FinchDevice::GetMacroLED(MacroLEDBits& leds)
{
    if (!IO())
        return EDM_NOT_OPEN;
    uint8_t report[2] = {kMacroLEDReport, 0};
    const int result = IO()->GetFeature(report, sizeof report);
    if (result == 0)
        leds = static_cast<MacroLEDBits>((leds & 0xF0u) | RecordBitsOf(report[1]));
    return result;
}

int FinchDevice::SetToMacMode()
{
    if (!IO())
        return kMacModeFailed;
    uint8_t report[kModeReportSize] = {kModeReport, 0, 0};
    if (IO()->GetFeature(report, kModeReportSize) != 0)
        return kMacModeFailed;
    // The read used the same buffer, so the report id is set again before the buffer is sent back.
    report[0] = kModeReport;
    report[1] |= kMacModeBit;
    return IO()->SetFeature(report, kModeReportSize) == 0 ? 0 : kMacModeFailed;
}

int FinchDevice::OpenDevice()
{
    if (const int opened = LarkFamilyDevice::OpenDevice(); opened != 0)
        return opened;
    // The result is dropped on purpose; only the write of report 1 below decides whether the open
    // succeeds.
    SetToMacMode();
    const uint8_t init[kInitReportSize] = {kInitReport};
    return IO()->SetFeature(init, kInitReportSize);
}

void FinchDevice::OnEventOccured(const uint8_t* report, uint32_t length)
{
    if (!report || length < kInputReportSize || report[0] != kKeyReport || FlashOnly())
        return;
    const auto bit = [&](unsigned byte, unsigned index) { return ((report[byte] >> index) & 1u) != 0; };
    // P1 is bit 0 of byte 1 and P17, key 16, is bit 0 of byte 3. Byte 3 is shared: bits 0 and 1
    // are P17 and P18, bit 3 is LCD key 5 and bits 4 to 7 are M1 to MR.
    for (unsigned key = 0; key < 18; ++key)
        CheckKey(kEDMButtonPKey, m_pKeys[key], bit(1 + key / 8, key % 8));
    CheckKey(kEDMButtonSoft, m_lcdKeys[5], bit(3, 3));
    for (unsigned key = 0; key < 5; ++key)
        CheckKey(kEDMButtonSoft, m_lcdKeys[key], bit(4, key));
    for (unsigned key = 0; key < 4; ++key)
        CheckKey(kEDMButtonMKey, m_mKeys[key], bit(3, 4 + key));
}
