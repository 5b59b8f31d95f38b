#pragma once

#include "ButtonReporter.h"
#include "DeviceHandler.h"
#include "HidDevice.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// The Tern keyboard as its handler and entry points see it.
class ITernDevice : public IPlugInDevice {
public:
    // Bytes 1 to 4 of feature report 7: blue share, 0, 0, intensity.
    using BacklightReport = std::array<uint8_t, 4>;

    virtual int SetBackLightColor(uint8_t red, uint8_t green, uint8_t blue) = 0;
    virtual int GetBackLightColor(BacklightReport& report) = 0;
    // LED bits: bit 0 M1, bit 1 M2, bit 2 M3, bit 3 MR; a set bit lights.
    virtual int SetMacroLED(uint8_t bits) = 0;
    virtual int GetMacroLED(uint8_t& bits) = 0;
    virtual int GetDeviceDescription(DeviceDescriptor& descriptor) = 0;
    // The Tern has no LCD: no settings, and an update keeps nothing.
    virtual LCDDeviceSettings* GetDeviceSettings() = 0;
    virtual int UpdateUserSettings(const LCDDeviceSettings& settings) = 0;
    virtual const DeviceService& GetDeviceObject() const = 0;
    virtual int SetPKeyValues(const uint8_t* values, uint32_t count) = 0;
    virtual void EDMRegisterForButtons(EDMButtonCallback callback, void* context) = 0;
    virtual int SetPKeyMap(EGameButton key, uint32_t value) = 0;
    virtual int FlushPKeyMap() = 0;
};

// The Tern keyboard's HID interface: feature report 3 for the M-key LEDs,
// feature report 7 for the red-blue key backlight, output report 4 for the
// P-key map and input report 2 for the keys.
class TernDevice final : public ITernDevice, public IDeviceNotification {
public:
    static constexpr uint32_t kPKeyCount = 12;
    static constexpr uint32_t kMKeyCount = 4;
    static constexpr uint32_t MAX_SCAN_VALUE = 512;
    static constexpr uint32_t kInputReportSize = 3;

    // A service without a device node makes a device without I/O, whose
    // calls give -10.
    explicit TernDevice(const DeviceService& service);
    ~TernDevice() override;
    TernDevice(const TernDevice&) = delete;
    TernDevice& operator=(const TernDevice&) = delete;

    // Blue share = 255 b / (r + b) (127 when both are 0), intensity =
    // (r + b) / 17; green is not used.
    int SetBackLightColor(uint8_t red, uint8_t green, uint8_t blue) override;
    int GetBackLightColor(BacklightReport& report) override;
    int SetMacroLED(uint8_t bits) override;
    int GetMacroLED(uint8_t& bits) override;
    int GetDeviceDescription(DeviceDescriptor& descriptor) override;
    LCDDeviceSettings* GetDeviceSettings() override { return nullptr; }
    int UpdateUserSettings(const LCDDeviceSettings&) override { return 0; }
    const DeviceService& GetDeviceObject() const override { return m_service; }
    // Opens the HID device and sends the P-key map.
    int OpenDevice() override;
    int CloseDevice() override;
    // -14 for NULL values or a count other than 12.
    int SetPKeyValues(const uint8_t* values, uint32_t count) override;
    void SetDeviceId(uint32_t id) override { m_id = id; }
    int SetUpForHandlingEvents() override;
    void EDMRegisterForButtons(EDMButtonCallback callback, void* context) override;
    // Keys 0 to 11 keep the value's low 8 bits, keys from 12 on are taken
    // and ignored; -14 for a negative key or a value of 512 or more.
    int SetPKeyMap(EGameButton key, uint32_t value) override;
    int FlushPKeyMap() override;

    // P1 to P12, then M1, M2, M3, MR: each key whose bit differs from its
    // state is reported. Reports other than number 2, or shorter than 3
    // bytes, change nothing.
    void OnEventOccured(const uint8_t* report, uint32_t length) override;
    void OnSetCompletion(ErState) override {}

private:
    const DeviceService m_service;
    std::unique_ptr<HidDevice> m_io;
    std::atomic<uint32_t> m_id {0};

    // Guards the key map against host threads calling at once.
    std::mutex m_mutex;
    std::array<uint8_t, kPKeyCount> m_pKeyMap {};

    ButtonReporter m_buttons;
    std::array<ButtonReporter::Key, kMKeyCount> m_mKeys = ButtonReporter::Keys<kMKeyCount>();
    std::array<ButtonReporter::Key, kPKeyCount> m_pKeys = ButtonReporter::Keys<kPKeyCount>();
};

// The colour feature report 7 stands for, with the intensity running to 30
// as SetBackLightColor computes it: red + blue = 17 x intensity, blue =
// share x that / 255, red the rest, each at most 255.
struct TernColour {
    uint8_t red;
    uint8_t blue;
};
TernColour TernColourOf(const ITernDevice::BacklightReport& report);
