#pragma once

#include "Server/IArbitrator.h"
#include "Threads/QVMutex.h"
#include "Threads/QVRunInOtherThread.h"

#include "EDMPlugInInterface.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QVListener;
class QVProxyLCD;

// One LCD a device plug-in reported. It keeps copies of the device's
// description and settings, writes frames through Vistrel's EDM layer, and
// hands the plug-in's soft-button and frame-written notices to its
// arbitrator's thread as work items. It owns the arbitrator, which owns the
// virtual LCDs.
//
// The device releases its mutex before it calls the arbitrator, a virtual LCD
// or the plug-in for a frame, so that a notice coming back at once is never
// blocked; only the bypass path holds it across its blank frame and the
// settling wait, so that no frame slips in.
class QVLCDDevice : public QVRunInOtherThread {
public:
    // Makes the device's arbitrator: the real one, or a stand-in in tests.
    using ArbitratorMaker = std::function<std::unique_ptr<IArbitrator>(QVLCDDevice&)>;

    static constexpr std::chrono::milliseconds kBypassSettleTime {1000};

    // Copies the plug-in's records of the device, makes the arbitrator and
    // registers for the plug-in's notices.
    QVLCDDevice(uint32_t deviceId, int lcdType, const ArbitratorMaker& makeArbitrator);
    ~QVLCDDevice() override;
    QVLCDDevice(const QVLCDDevice&) = delete;
    QVLCDDevice& operator=(const QVLCDDevice&) = delete;

    uint32_t GetId() const { return m_deviceId; }
    int GetType() const { return m_lcdType; }
    uint32_t GetFamilyId() const;
    int GetDeviceArrivalNumberInSystem() const;
    void SetDeviceArrivalNumberInSystem(int number);
    bool GetBypassDeviceState() const;
    bool IsWriteInProgress() const;
    bool IsReadInProgress() const;
    bool IsOpen() const;
    // 2 colour, 1 monochrome, by the plug-in's LCD type.
    int GetDeviceCapabelities() const;
    bool IsColorDevice() const;

    // Fills the family word and the four numbers after the name; the
    // caller's name and LCD type stay. 1.
    int GetDescription(LCDDetails* details) const;
    int GetSetting(LCDDeviceSettings* settings) const;
    // New settings from the store or the on-LCD menu: kept, handed to the
    // plug-in, then to the arbitrator.
    void SettingsUpdatedByUser(const LCDDeviceSettings& settings, int atArrival);
    EDMResult SetContrast(float contrast);
    EDMResult SetBrightness(float brightness);
    // With the flag set frames and reads are accepted and dropped.
    void DontAccessExternalDevice(bool noAccess);

    // One whole bitmap (format word and pixels) of this LCD's kind, from the
    // shown virtual LCD: 1 when handed to the plug-in (or dropped while
    // access is off), kBusy while the previous write is outstanding or for a
    // bitmap of another length, kDeviceLost when closed or refused.
    //
    // With `writtenAtOnce`, a write whose success the plug-in tells before
    // it returns (as one writing into memory shared with the device does)
    // is complete when this returns: *writtenAtOnce is set, no notice comes
    // to the arbitrator's thread, and the caller does what that notice would
    // have done for the shown virtual LCD.
    int SetBitmap(const uint8_t* bitmap, size_t length, bool* writtenAtOnce = nullptr);
    // Whether the last frame sent with `writtenAtOnce` was written at once.
    bool WritesAtOnce() const;
    // An all-black frame: the format word, then zero pixels.
    int ClearTheLCDScreen();
    int ReadSoftButtons();
    QVProxyLCD* CreateProxyLCDForDevice(QVListener* listener);
    // Completes an outstanding write as if the device had written it.
    void CancelPendingOperations();
    // On while the session is away or the system sleeps: a blank frame goes
    // out and later frames are dropped. Off: the next frame is sent again.
    void BypassDeviceAccess(bool bypass);
    void Close();
    // The device went: the arbitrator's thread ends and its virtual LCDs
    // learn of the loss. Runs once.
    void GoDown();

    IArbitrator* GetArbitrator() const { return m_arbitrator.get(); }

    // Work items 320/4864 and 320/4865, on the arbitrator's thread.
    void OtherThreadIsRunningRoutine(QVWorkItem item) override;
    void WriteToDeviceCompleted(int32_t result);
    // `code` is the button's code (17 for the release of code 0), `pressed`
    // whether the plug-in reported it down.
    void ReadFromDeviceCompleted(int32_t code, bool pressed);

    // How long the bypass path waits after its blank frame.
    void SetBypassSettleTime(std::chrono::milliseconds wait);

    // The plug-in's notices, registered with the device as context; any
    // thread. A context that is no live device, or a live device of another
    // id, is ignored.
    static void BitmapWrittenCallback(uint32_t deviceId, ErState state, void* context);
    static void SoftButtonCallback(uint32_t deviceId, ButtonDetail detail, uint32_t stickWord, void* context);

private:
    // Hands a notice to the arbitrator's thread when `context` is a live
    // device of that id; false when it was dropped.
    static bool PostNotice(void* context, uint32_t deviceId, int32_t code, int32_t number, bool pressed);

    bool isCameraAppletShown() const;
    // Completes the outstanding write and sends a blank frame; with the
    // mutex held by the caller.
    void flushAndBlank();
    int writeFrame(const uint8_t* bitmap, size_t length, bool* writtenAtOnce);

    const uint32_t m_deviceId;
    const int m_lcdType;
    LCDDetails m_details {};
    LCDDeviceSettings m_settings {};
    mutable QVMutex m_mutex;
    std::unique_ptr<IArbitrator> m_arbitrator;
    std::vector<uint8_t> m_blankFrame;
    std::chrono::milliseconds m_bypassSettle = kBypassSettleTime;
    bool m_bypass = false;
    bool m_noDeviceAccess = false;
    bool m_goneDown = false;
    bool m_open = true;
    bool m_readOutstanding = false;
    bool m_writeOutstanding = false;
    bool m_writesAtOnce = false;
    int32_t m_lastButtonValue = 0;
    int32_t m_reservedEmulation = 17;
    bool m_cameraAppletShown = false;
    int m_arrivalNumber = 0;
};
