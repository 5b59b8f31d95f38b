#pragma once

#include "ButtonReporter.h"
#include "FrameWrittenReporter.h"
#include "HidDevice.h"
#include "IExtDevice.h"
#include "LCDSettings.h"
#include "MonochromeLCD.h"
#include "PKeyMap.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

// The Wren keyboards, the Heron keyboard and the Egret speakers: feature
// report 2 for the LEDs, backlights, brightness and contrast, output report 2
// for the P-key map, output report 3 for LCD frames through the HID device's
// writer, and input report 2 for the keys. The models differ only in data:
// their name, their input report, their part of the key map and their keys.
class WrenDevice : public IExtDevice, public IDeviceNotification {
public:
    static constexpr uint32_t kPKeyCount = PKeyMap::kKeyCount;
    static constexpr uint32_t MAX_SCAN_VALUE = PKeyMap::kMaxScanValue;

    // One key of input report 2: bit `bit` of byte `byte`.
    struct KeyBit {
        uint8_t byte;
        uint8_t bit;
        EButtonType kind;
        uint8_t index;
    };

    // What sets a model apart.
    struct Model {
        // The LCD's name; NULL for a keyboard without LCD, whose records are
        // never handed out.
        const char* name;
        uint32_t inputReportSize;
        // The bytes of the P-key map the keyboard takes, P1 first.
        uint32_t mapKeys;
        // The keys of input report 2, byte by byte and bit 0 upward.
        std::span<const KeyBit> keys;
    };

    // A service without a device node makes a device without I/O, whose
    // calls give -10.
    WrenDevice(const DeviceService& service, EApplicationType host, const Model& model);
    ~WrenDevice() override;
    WrenDevice(const WrenDevice&) = delete;
    WrenDevice& operator=(const WrenDevice&) = delete;

    int SetLED(ELedType type, uint32_t value) override;
    int GetLED(LEDState& state) override;
    // -14 for a NULL frame or one shorter than kBitmapSize; else the frame
    // is queued and 0 returned at once.
    int SetBitMapImage(const uint8_t* frame, uint32_t length) override;
    DeviceDescriptor GetDeviceDescription() override;
    LCDDeviceSettings* GetDeviceSettings() override { return m_model.name ? &m_settings : nullptr; }
    // Takes the record over, then applies its brightness and half its
    // contrast; the first failure is the result.
    int UpdateUserSettings(const LCDDeviceSettings& settings) override;
    LCDDetails* GetLCDDetails() override { return m_model.name ? &m_details : nullptr; }
    // Contrast byte: trunc(8x + 18), low 8 bits.
    int SetContrast(float x) override;
    // Levels 0, 1, 2 (truncated); -14 for any other.
    int SetBrightness(float level) override;
    const DeviceService& GetDeviceObject() const override { return m_service; }
    void EDMRegisterForButtons(EDMButtonCallback callback, void* context) override;
    void EDMRegisterForSetImage(EDMFrameWrittenCallback callback, void* context) override;
    // For the profiler the open also sends the P-key map.
    int OpenDevice() override;
    int CloseDevice() override;
    void SetDeviceId(uint32_t id) override { m_id = id; }
    // Delivers input reports of the model's size to OnEventOccured.
    int SetUpForHandlingEvents() override;

    // Stores the value's low 8 bits for P-key `key` (0 to 17); -14 and no
    // change for another key or a value of MAX_SCAN_VALUE or more.
    int SetPKeyMap(EGameButton key, uint32_t value);
    // Sends the model's part of the map.
    int FlushPKeyMap();
    // Output report 2 with the first `count` bytes of `values`; -14 when
    // `count` is not the model's part of the map or `values` is NULL.
    int SetPKeyValues(const uint8_t* values, uint32_t count);
    int FlushIOPending();

    // Reports every key of the model whose bit differs from its state, in
    // table order. Reports other than number 2 change nothing; one shorter
    // than the model's is refused with a diagnostic.
    void OnEventOccured(const uint8_t* report, uint32_t length) override;
    void OnSetCompletion(ErState result) override;

protected:
    // Stops the I/O threads, so that no input or completion reaches a part
    // already gone: the most derived destructor calls it first. With
    // `blankLcd` queued frames are dropped and, while the device is open, a
    // dark frame is sent before the writer stops.
    void StopIO(bool blankLcd);

private:
    void InitYourself();
    ButtonReporter::Key& StateOf(EButtonType kind, uint8_t index);

    const DeviceService m_service;
    const EApplicationType m_host;
    const Model m_model;
    std::unique_ptr<HidDevice> m_io;
    std::atomic<uint32_t> m_id {0};

    // Guards the settings record against host threads calling at once.
    std::mutex m_mutex;
    LCDDeviceSettings m_settings {};
    LCDDetails m_details {};
    PKeyMap m_pKeyMap;
    FrameWrittenReporter m_frameWritten;

    ButtonReporter m_buttons;
    // Touched only on the input thread.
    std::array<ButtonReporter::Key, 4> m_mKeys = ButtonReporter::Keys<4>();
    std::array<ButtonReporter::Key, 6> m_lcdKeys = ButtonReporter::Keys<6>();
    std::array<ButtonReporter::Key, kPKeyCount> m_pKeys = ButtonReporter::Keys<kPKeyCount>();
    bool m_shortReportTold = false;
};
