#pragma once

#include "DeviceHandler.h"
#include "HidDevice.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// The Finch keyboard: 18 P-keys, M1 to M3 and MR with LEDs, one RGB key
// backlight, the monochrome LCD with six LCD keys, and profile flash.
//
// Feature reports: 5 the backlight {5, r, g, b}, 4 the M-LEDs {4, bits}
// (bit 7 M1, 6 M2, 5 M3, 4 MR), 7 the mode (bit 1 of byte 1 selects the
// input layout read here), 1 written with 18 zeros on open, 9 flash
// commands {9, command, argument, 0 x5} and 8 flash pages {8, page, 256
// bytes}. Output report 3 carries LCD frames, input report 3 the keys.
class FinchDevice : public IPlugInDevice, public IDeviceNotification {
public:
    // The M-LED record: bit 0 M1, bit 1 M2, bit 2 M3, bit 3 MR; set = lit.
    using MacroLEDBits = uint8_t;
    struct Backlight {
        uint8_t red = 0;
        uint8_t green = 0;
        uint8_t blue = 0;
    };

    static constexpr uint32_t kInputReportSize = 8;
    static constexpr int32_t kMacModeFailed = static_cast<int32_t>(0x80000008u);

    // A service without a device node makes a device without I/O, whose
    // calls give -10.
    explicit FinchDevice(const DeviceService& service);
    ~FinchDevice() override;
    FinchDevice(const FinchDevice&) = delete;
    FinchDevice& operator=(const FinchDevice&) = delete;

    int SetBackLightColor(uint8_t red, uint8_t green, uint8_t blue);
    // The record keeps its value when the read fails.
    int GetBackLightColor(Backlight& colour);
    int SetMacroLED(MacroLEDBits leds);
    // Sets bits 0 to 3 of the record on success; its upper bits stay.
    int GetMacroLED(MacroLEDBits& leds);
    // -14 for a NULL frame or one shorter than a whole bitmap; else queued, 0.
    int SetBitMapImage(const uint8_t* frame, uint32_t length);
    DeviceDescriptor GetDeviceDescription();
    LCDDeviceSettings* GetDeviceSettings() { return &m_settings; }
    // Takes the record over (not its trailing words); nothing is sent.
    int UpdateUserSettings(const LCDDeviceSettings& settings);
    LCDDetails* GetLCDDetails() { return &m_details; }
    const DeviceService& GetDeviceObject() const { return m_service; }
    void EDMRegisterForButtons(EDMButtonCallback callback, void* context);
    void EDMRegisterForSetImage(EDMFrameWrittenCallback callback, void* context);
    // The keyboard has no LCD brightness, contrast or P-key map: -12.
    int SetContrast(float) { return EDM_WRITE_FAILED; }
    int SetBrightness(float) { return EDM_WRITE_FAILED; }
    int SetPKeyValues(const uint8_t*, uint32_t) { return EDM_WRITE_FAILED; }
    int FlushIOPending();

    // Opens the device, switches it into the mode whose input layout this
    // class reads (a failure there is not fatal), then writes report 1.
    int OpenDevice() override;
    int CloseDevice() override;
    int SetUpForHandlingEvents() override;
    void SetDeviceId(uint32_t id) override { m_id = id; }
    // 1 while attached, 0 once removed: a page read stops at 0.
    void SetDeviceState(int state) { m_state = state; }
    // Reads report 7 and writes it back with bit 1 of byte 1 set;
    // kMacModeFailed when either fails.
    int SetToMacMode();

    // Flash: the keyboard is never busy and nothing waits.
    int SetFlashOnlyMode(bool on);
    int SetSynchronousMode(bool on);
    int SetCurrentReadPage(uint8_t page);
    int GetPage(LarkFlashPage& page);
    int SetPage(const LarkFlashPage& page);
    int GetNextPage(LarkFlashPage& page);
    int EraseSector(ELarkSector sector);
    bool IsFlashBusy() const { return false; }
    int WaitForIdle() { return 0; }
    int CommitSector(ELarkSector) { return 0; }

    // Key changes of input report 3, in the order P1 to P18, LCD key 5,
    // LCD keys 0 to 4, M1 to MR. Other reports, short ones and any in
    // flash-only mode change nothing.
    void OnEventOccured(const uint8_t* report, uint32_t length) override;
    void OnSetCompletion(ErState result) override;

private:
    struct ButtonState {
        uint8_t pressed = 0;
        uint8_t index = 0;
    };

    void InitYourself();
    int SendFlashCommand(uint8_t command, uint8_t argument);
    void NotifyButtonEvent(EButtonType kind, ButtonState& state);

    const DeviceService m_service;
    std::unique_ptr<HidDevice> m_io;
    std::atomic<uint32_t> m_id {0};
    std::atomic<int> m_state {1};
    std::atomic<bool> m_flashOnly {false};
    std::atomic<bool> m_synchronous {true};

    // Guards the callbacks and the settings record against the I/O threads.
    std::mutex m_mutex;
    EDMButtonCallback m_buttonCallback = nullptr;
    void* m_buttonContext = nullptr;
    EDMFrameWrittenCallback m_frameCallback = nullptr;
    void* m_frameContext = nullptr;
    LCDDeviceSettings m_settings {};
    LCDDetails m_details {};

    // Touched only on the input thread.
    std::array<ButtonState, 4> m_mKeys {};
    std::array<ButtonState, 6> m_lcdKeys {};
    std::array<ButtonState, 18> m_pKeys {};
};
