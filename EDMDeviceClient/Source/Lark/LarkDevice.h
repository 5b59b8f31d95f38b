#pragma once

#include "LarkFamilyDevice.h"
#include "LarkJoystick.h"

#include <array>
#include <memory>
#include <mutex>

// The Lark gameboard: 25 P-keys, an analogue stick whose four directions are
// P26 to P29, M1 to M3 and MR with LEDs, one RGB backlight, the monochrome
// LCD with six LCD keys, and profile flash that shows its work in the input
// report's busy bit.
//
// Feature reports: 7 the backlight {7, r, g, b}, 5 the M-LEDs {5, bits}
// (bit 0 M1, 1 M2, 2 M3, 3 MR), 4 flash commands {4, command, argument, 0}
// and 6 flash pages {6, page, 256 bytes}. Output report 3 carries LCD
// frames. Input report 1, 8 bytes: 1, stick X, stick Y (each 0 to 255,
// centre 128, small Y up), P1 to P8, P9 to P16, P17 to P22 with the busy
// bit (6) and LCD key 5 (7), LCD keys 0 to 4 with M1 to M3, MR with P23 to
// P25.
class LarkDevice final : public LarkFamilyDevice {
public:
    // The stick's directions as game keys: P26 up, P27 right, P28 down, P29
    // left.
    static constexpr uint8_t kFirstDirectionKey = 25;

    explicit LarkDevice(const DeviceService& service);
    ~LarkDevice() override;

    int SetMacroLED(MacroLEDBits leds) override;
    int GetMacroLED(MacroLEDBits& leds) override;

    // The joystick to feed from the next stick movement on; null stops the
    // feeding.
    void JoystickPtr(std::shared_ptr<LarkJoystick> joystick);

    // Keys, then the stick (to the host, the direction keys and the
    // joystick), unless in flash-only mode; the busy bit always. Other
    // reports and short ones change nothing, not even the last report.
    void OnEventOccured(const uint8_t* report, uint32_t length) override;

private:
    // The stick event: kind 0, index 0xFF, with the word 1 << 16 | X << 8 | Y.
    void SendCordinatesToProfiler(uint8_t x, uint8_t y);
    // The joystick once for a moved stick, then the direction keys.
    void ProcessAxesChange(uint8_t x, uint8_t y);
    // A direction key: event 0 press, 1 release.
    void DoNotification(uint32_t event, uint8_t gameKey);

    // The previous report; only the reader thread touches it.
    std::array<uint8_t, kInputReportSize> m_lastReport {0x00, 128, 128, 0, 0, 0, 0, 0};
    std::array<uint8_t, 4> m_directionPressed {};

    std::mutex m_joystickMutex;
    std::shared_ptr<LarkJoystick> m_joystick;
};
