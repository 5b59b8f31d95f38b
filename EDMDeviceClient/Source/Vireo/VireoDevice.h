#pragma once

#include "BulkDevice.h"
#include "ButtonReporter.h"
#include "DeviceHandler.h"
#include "FrameWrittenReporter.h"
#include "HidDevice.h"
#include "PKeyMap.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// Turns the Vireo's input into button callbacks: one parser per device.
class ButtonEvent {
public:
    virtual ~ButtonEvent() = default;
    // `length` bytes, the report number first; a report the parser cannot
    // use changes nothing.
    virtual void OnNewData(const uint8_t* data, uint32_t length) = 0;

    void Register(uint32_t id, EDMButtonCallback callback, void* context);

protected:
    using ButtonState = ButtonReporter::Key;
    // Reports the key as the registered id when `down` differs from its state.
    void Update(EButtonType kind, ButtonState& state, bool down) { m_reporter.Update(m_id, kind, state, down); }

private:
    std::atomic<uint32_t> m_id {0};
    ButtonReporter m_reporter;
};

// Input report 2 of the keyboard's HID interface: P1 to P8 in byte 1, P9 to
// P12 and M1, M2, M3, MR in byte 2, LCD key 5 in bit 3 of byte 3.
class VireoHIDButtonEvent final : public ButtonEvent {
public:
    // Reports other than number 2, or shorter than the 4 bytes it reads,
    // are ignored.
    void OnNewData(const uint8_t* data, uint32_t length) override;

private:
    std::array<ButtonState, 4> m_mKeys = ButtonReporter::Keys<4>();
    std::array<ButtonState, 12> m_pKeys = ButtonReporter::Keys<12>();
    std::array<ButtonState, 6> m_lcdKeys = ButtonReporter::Keys<6>();
};

// One page of the keyboard's flash as feature report 6 carries it.
struct VireoFlashPage {
    uint8_t page = 0;
    std::array<uint8_t, EDM_FLASH_PAGE_SIZE> data {};
};

// One Vireo keyboard. In the profiler (host kind 0) it speaks to the HID
// interface: feature 5 for the M-key LEDs, feature 7 for the one backlight
// colour, feature 1 for the P-key map, features 4 and 6 for the flash, input
// report 2 for the keys. In the display manager (other kinds) it speaks to
// the vendor interface: colour frames on the bulk-out pipe, the soft buttons
// on the bulk-in pipe, the LCD brightness as a control request; there the
// feature reports go nowhere and succeed.
class VireoDevice final : public IPlugInDevice, public IDeviceNotification {
public:
    static constexpr uint32_t kPKeyCount = PKeyMap::kKeyCount;
    static constexpr uint32_t kSentPKeys = 12;
    static constexpr uint32_t MAX_SCAN_VALUE = PKeyMap::kMaxScanValue;
    static constexpr uint32_t kInputBufferSize = 8;
    static constexpr uint32_t kSoftButtonBytes = 2;

    // A service without a device node makes a device without I/O, whose
    // calls give -10.
    VireoDevice(const DeviceService& service, EApplicationType host);
    // On the bulk path a black frame goes out last while the LCD is open.
    ~VireoDevice() override;
    VireoDevice(const VireoDevice&) = delete;
    VireoDevice& operator=(const VireoDevice&) = delete;

    void OnEventOccured(const uint8_t* data, uint32_t length) override;
    // Tells the frame-written callback, when one is set.
    void OnSetCompletion(ErState result) override;

    // LED bits: bit 7 M1, bit 6 M2, bit 5 M3, bit 4 MR; a set bit lights.
    int SetMacroLED(uint8_t bits);
    int GetMacroLED(uint8_t& bits);
    int SetBackLightColor(uint8_t red, uint8_t green, uint8_t blue);
    int GetBackLightColor(std::array<uint8_t, 3>& rgb);
    DeviceDescriptor GetDeviceDescription();
    const DeviceService& GetDeviceObject() const { return m_service; }

    // The colour LCD. A host bitmap (kVireoHostBitmapBytes or more) becomes
    // one frame queued for the writer: -14 for NULL or a shorter buffer,
    // -10 while closed. The HID interface takes no frames: 0.
    int SetBitMapImage(const uint8_t* bitmap, uint32_t length);
    int SetContrast(float) { return 0; }
    // Levels 0, 1, 2 (truncated) send 0, 50, 100; -14 for another level.
    int SetBrightness(float level);
    LCDDeviceSettings* GetDeviceSettings() { return &m_settings; }
    // Takes the record over (not its trailing words), then sets its
    // brightness and contrast; the first failure, else 0.
    int UpdateUserSettings(const LCDDeviceSettings& settings);
    LCDDetails* GetLCDDetails() { return &m_details; }
    void EDMRegisterForSetImage(EDMFrameWrittenCallback callback, void* context);
    int FlushIOPending();

    // The flash: the Vireo's is never busy and needs no erase.
    int SetFlashOnlyMode(bool on);
    int SetSynchronousMode(bool on);
    int SetCurrentReadPage(uint8_t page);
    // Chooses the record's page, then reads it.
    int GetPage(VireoFlashPage& page);
    int SetPage(const VireoFlashPage& page);
    int GetNextPage(VireoFlashPage& page);
    int EraseSector(ELarkSector) { return 0; }
    int CommitSector(ELarkSector sector);
    bool IsFlashBusy() const { return false; }
    bool WaitForIdle() const { return false; }

    void SetDeviceId(uint32_t id) override;
    int SetUpForHandlingEvents() override;
    void EDMRegisterForButtons(EDMButtonCallback callback, void* context);
    // Opens the I/O and sends the P-key map.
    int OpenDevice() override;
    int CloseDevice() override;
    // Keys 0 to 17 keep the value's low 8 bits; -14 and no change for
    // another key or a value of 512 or more.
    int SetPKeyMap(EGameButton key, uint32_t value);
    // Sends P1 to P12 of the map.
    int FlushPKeyMap();
    // -14 for NULL values or a count other than 12.
    int SetPKeyValues(const uint8_t* values, uint32_t count);

private:
    void InitYourself();
    int SendFlashCommand(uint8_t command, uint8_t argument);

    const DeviceService m_service;
    std::unique_ptr<IDevice> m_io;
    // m_io on the bulk path, else null.
    BulkDevice* m_bulk = nullptr;
    std::unique_ptr<ButtonEvent> m_buttons;
    std::atomic<uint32_t> m_id {0};
    std::atomic<bool> m_synchronous {true};
    std::atomic<bool> m_flashOnly {false};

    // Guards the settings against host threads calling at once.
    std::mutex m_mutex;
    LCDDeviceSettings m_settings {};
    LCDDetails m_details {};
    PKeyMap m_pKeyMap;
    FrameWrittenReporter m_frameWritten;
};
