#pragma once

#include "DeviceHandler.h"
#include "EDMPlugInInterface.h"

#include <cstdint>

// What SetLED sets, the selector byte of feature report 2.
enum ELedType : uint8_t {
    kLedKeyBacklight = 1,
    kLedLCDBacklight = 2,
    kLedMacroKeys = 4,
};

// What GetLED reads back. M-LED bits: bit 0 M1, bit 1 M2, bit 2 M3, bit 3 MR;
// a set bit means the LED is dark.
struct LEDState {
    uint8_t keyBacklight = 0;
    uint8_t lcdBacklight = 0;
    uint8_t macroLEDs = 0;
};

// A device of the keyboards and speakers with the monochrome LCD, as its
// handler drives it. Results are the plug-in codes (0, -10 not open, -11 read
// failed, -12 refused, -14 bad argument).
class IExtDevice : public IPlugInDevice {
public:
    virtual int SetLED(ELedType type, uint32_t value) = 0;
    // Leaves `state` as it was when the read fails.
    virtual int GetLED(LEDState& state) = 0;
    // `frame`: the 4-byte format word and 160 x 43 pixel bytes; `length`: its
    // size in bytes.
    virtual int SetBitMapImage(const uint8_t* frame, uint32_t length) = 0;
    virtual DeviceDescriptor GetDeviceDescription() = 0;
    // The device's own records, valid while it lives; NULL for a device
    // without an LCD.
    virtual LCDDeviceSettings* GetDeviceSettings() = 0;
    virtual int UpdateUserSettings(const LCDDeviceSettings& settings) = 0;
    virtual LCDDetails* GetLCDDetails() = 0;
    virtual int SetContrast(float x) = 0;
    virtual int SetBrightness(float level) = 0;
    virtual const DeviceService& GetDeviceObject() const = 0;
    // A NULL callback stops the reports.
    virtual void EDMRegisterForButtons(EDMButtonCallback callback, void* context) = 0;
    virtual void EDMRegisterForSetImage(EDMFrameWrittenCallback callback, void* context) = 0;
};
