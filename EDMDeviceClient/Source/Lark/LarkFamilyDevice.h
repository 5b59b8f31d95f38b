#pragma once

#include "ButtonReporter.h"
#include "DeviceHandler.h"
#include "FrameWrittenReporter.h"
#include "HidDevice.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// What the Lark gameboard and the Finch keyboard share: an RGB backlight
// and M-LEDs in feature reports, the monochrome LCD through output report 3,
// keys in an 8-byte input report, and profile flash in pages of 256 bytes
// behind a command report {n, command, argument, 0...} and a page report
// {n, page, 256 bytes}.
//
// A device whose flash shows its work in the input report (`tracksBusy`)
// is busy from each page write or sector erase until the report's busy bit
// falls; meanwhile every flash call but the mode setters is refused with
// -15, and in synchronous mode the write itself waits for the fall, at most
// the flash timeout. The busy flag lives under its own lock: host threads
// test and wait, the reader thread clears and wakes.
class LarkFamilyDevice : public IPlugInDevice, public IDeviceNotification {
public:
    // The M-LED record: bit 0 M1, bit 1 M2, bit 2 M3, bit 3 MR; set = lit.
    using MacroLEDBits = uint8_t;
    struct Backlight {
        uint8_t red = 0;
        uint8_t green = 0;
        uint8_t blue = 0;
    };
    struct Model {
        const char* lcdName;
        uint8_t backlightReport;
        uint8_t macroLEDReport;
        uint8_t inputReport;
        uint8_t flashCommandReport;
        uint32_t flashCommandSize;
        uint8_t flashPageReport;
        bool tracksBusy;
    };
    static constexpr uint32_t kInputReportSize = 8;
    static constexpr auto kFlashTimeout = std::chrono::seconds(5);

    // A service without a device node makes a device without I/O, whose
    // calls give -10.
    LarkFamilyDevice(const DeviceService& service, const Model& model);
    ~LarkFamilyDevice() override;
    LarkFamilyDevice(const LarkFamilyDevice&) = delete;
    LarkFamilyDevice& operator=(const LarkFamilyDevice&) = delete;

    int SetBackLightColor(uint8_t red, uint8_t green, uint8_t blue);
    // The record keeps its value when the read fails.
    int GetBackLightColor(Backlight& colour);
    virtual int SetMacroLED(MacroLEDBits leds) = 0;
    virtual int GetMacroLED(MacroLEDBits& leds) = 0;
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
    // Neither device has LCD brightness, contrast or a P-key map: -12.
    int SetContrast(float) { return EDM_WRITE_FAILED; }
    int SetBrightness(float) { return EDM_WRITE_FAILED; }
    int SetPKeyValues(const uint8_t*, uint32_t) { return EDM_WRITE_FAILED; }
    int FlushIOPending();

    int OpenDevice() override;
    int CloseDevice() override;
    // Delivers 8-byte input reports to OnEventOccured.
    int SetUpForHandlingEvents() override;
    void SetDeviceId(uint32_t id) override { m_id = id; }
    // 1 while attached, 0 once removed: a page read stops at 0.
    void SetDeviceState(int state) { m_state = state; }

    int SetFlashOnlyMode(bool on);
    int SetSynchronousMode(bool on);
    int SetCurrentReadPage(uint8_t page);
    // Chooses the record's page, then reads it; -10 once the device is gone.
    int GetPage(LarkFlashPage& page);
    int SetPage(const LarkFlashPage& page);
    int GetNextPage(LarkFlashPage& page);
    int EraseSector(ELarkSector sector);
    bool IsFlashBusy();
    // Waits until the busy flag falls or the flash timeout passes, then
    // clears it; 0.
    int WaitForIdle();
    int CommitSector(ELarkSector) { return 0; }
    // How long a synchronous flash write waits at most.
    void SetFlashTimeout(std::chrono::milliseconds timeout) { m_flashTimeout = timeout; }

    void OnSetCompletion(ErState result) override;

protected:
    // Stops the I/O threads, so that no input reaches a part already gone:
    // the most derived destructor calls it first. Pending frames are
    // dropped and, while the device is open, a dark frame is its last.
    void StopIO();
    HidDevice* IO() const { return m_io.get(); }
    bool FlashOnly() const { return m_flashOnly; }
    uint32_t Id() const { return m_id; }
    // The reader saw the busy bit of two reports in a row.
    void BusyBitSeen(bool before, bool now);
    // Reports the key when its bit differs from its state.
    void CheckKey(EButtonType kind, ButtonReporter::Key& key, bool down) { m_buttons.Update(m_id, kind, key, down); }

    ButtonReporter m_buttons;
    std::array<ButtonReporter::Key, 4> m_mKeys = ButtonReporter::Keys<4>();
    std::array<ButtonReporter::Key, 6> m_lcdKeys = ButtonReporter::Keys<6>();
    std::array<ButtonReporter::Key, 25> m_pKeys = ButtonReporter::Keys<25>();

private:
    int SendFlashCommand(uint8_t command, uint8_t argument);
    // -15 while busy, -10 without I/O; else 0, and busy from now on when
    // `markBusy`.
    int StartFlashCall(bool markBusy);
    // Ends a flash write: a failure clears the flag; success waits in
    // synchronous mode. The send's result.
    int FinishFlashWrite(int result);
    void ClearBusy();

    const DeviceService m_service;
    const Model m_model;
    std::unique_ptr<HidDevice> m_io;
    std::atomic<uint32_t> m_id {0};
    std::atomic<int> m_state {1};
    std::atomic<bool> m_flashOnly {false};
    std::atomic<bool> m_synchronous {true};
    std::atomic<std::chrono::milliseconds> m_flashTimeout {kFlashTimeout};

    std::mutex m_flashMutex;
    std::condition_variable m_flashIdle;
    bool m_busy = false;

    // Guards the settings record against host threads calling at once.
    std::mutex m_mutex;
    LCDDeviceSettings m_settings {};
    LCDDetails m_details {};
    FrameWrittenReporter m_frameWritten;
};
