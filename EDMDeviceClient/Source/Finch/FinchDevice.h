#pragma once

#include "LarkFamilyDevice.h"

// The Finch keyboard: 18 P-keys, M1 to M3 and MR with LEDs, one RGB key
// backlight, the monochrome LCD with six LCD keys, and profile flash that
// is never busy.
//
// Feature reports: 5 the backlight {5, r, g, b}, 4 the M-LEDs {4, bits}
// (bit 7 M1, 6 M2, 5 M3, 4 MR), 7 the mode (bit 1 of byte 1 selects the
// input layout read here), 1 written with 18 zeros on open, 9 flash
// commands {9, command, argument, 0 x5} and 8 flash pages {8, page, 256
// bytes}. Output report 3 carries LCD frames, input report 3 the keys.
class FinchDevice final : public LarkFamilyDevice {
public:
    static constexpr int32_t kMacModeFailed = static_cast<int32_t>(0x80000008u);

    explicit FinchDevice(const DeviceService& service);
    ~FinchDevice() override;

    int SetMacroLED(MacroLEDBits leds) override;
    // Sets bits 0 to 3 of the record on success; its upper bits stay.
    int GetMacroLED(MacroLEDBits& leds) override;

    // Opens the device, switches it into the mode whose input layout this
    // class reads (a failure there is not fatal), then writes report 1.
    int OpenDevice() override;
    // Reads report 7 and writes it back with bit 1 of byte 1 set;
    // kMacModeFailed when either fails.
    int SetToMacMode();

    // Key changes of input report 3, in the order P1 to P18, LCD key 5,
    // LCD keys 0 to 4, M1 to MR. Other reports, short ones and any in
    // flash-only mode change nothing.
    void OnEventOccured(const uint8_t* report, uint32_t length) override;
};
