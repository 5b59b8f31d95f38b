#pragma once

#include "EDM/IQVD_DeviceMgr.h"
#include "Utilities/Synchronization.h"
#include "platform/Places.h"

#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class ZKEDMWrapper;

// The profiler's device manager. Plug-in threads queue device events under a
// short lock and ask the main thread to drain the queue; the main thread sends
// them as notifications 21 to 36 (23 to 36 only while the session is enabled).
//
// A P-key press may also be started on the plug-in's thread, before it is
// queued (see SetEarlyPressHandler), so that a macro's first key does not
// wait for the main thread to be scheduled. The press is still queued and
// sent as notification 28; only its start has been done already.
class CQVD_DeviceMgr final : public IQVD_DeviceMgr, public IQVD_DeviceMgrBusSink
{
public:
    // Called on the thread that reports a P-key press, before the press is
    // queued, and only while nothing reported or asked for earlier still
    // waits for the main thread (device events not yet delivered, shift
    // states not yet changed) and the session is enabled: so the press meets
    // the state the main thread would meet. True when the handler started
    // the press's macro itself. Runs under the event queue's lock.
    using EarlyPressHandler = std::function<bool(std::uint32_t device, ASSIGNMENT_FAMILY family, std::uint16_t key)>;

    // Loads the plug-ins of the folder ("LCDDevices" of the installation
    // unless moved) and starts listening to them.
    explicit CQVD_DeviceMgr(const QString& pluginFolder = platform::Places::pluginFolder());
    ~CQVD_DeviceMgr() override;

    std::uint32_t Initialize() override { return 0; }

    // Event side.
    std::uint32_t PushQueue(const QVD_EVENT& event);
    // Empty: every press waits for the main thread. Safe while plug-in
    // threads report.
    void SetEarlyPressHandler(EarlyPressHandler handler);
    // On the main thread, while notification 28 is being sent: whether the
    // early-press handler started that press already.
    bool IsDeliveringEarlyPress() const { return m_deliveringEarlyPress; }
    bool PopQueueFront(QVD_EVENT& out);
    void Lock() { m_QueueLock.Enter(); }
    void Unlock() { m_QueueLock.Leave(); }

    std::uint32_t OnNewDevice(std::uint32_t device) override;
    std::uint32_t OnDeviceDisconnect(std::uint32_t device) override;
    std::uint32_t OnKeyboardDown(std::uint32_t device, int key, std::uint32_t time) override;
    std::uint32_t OnKeyboardUp(std::uint32_t device, int key, std::uint32_t time) override;
    std::uint32_t OnMacroRecordDown(std::uint32_t device, std::uint32_t time) override;
    std::uint32_t OnMacroRecordUp(std::uint32_t device, std::uint32_t time) override;
    std::uint32_t OnGameKeyDown(std::uint32_t device, std::uint16_t key, std::uint32_t time) override;
    std::uint32_t OnGameKeyUp(std::uint32_t device, std::uint16_t key, std::uint32_t time) override;
    std::uint32_t OnGameKeyShiftDown(std::uint32_t device, std::uint16_t index, std::uint32_t time) override;
    std::uint32_t OnGameKeyShiftUp(std::uint32_t device, std::uint16_t index, std::uint32_t time) override;
    std::uint32_t OnLCDButtonDown(std::uint32_t device, std::uint32_t button, std::uint32_t time) override;
    std::uint32_t OnLCDButtonUp(std::uint32_t device, std::uint32_t button, std::uint32_t time) override;
    std::uint32_t OnGameModeChange(std::uint32_t device, std::uint32_t mode, std::uint32_t time) override;
    std::uint32_t OnMaskingEnabledChange(std::uint32_t device, bool enabled, std::uint32_t time) override;
    std::uint32_t OnBackLightButtonUp(std::uint32_t device, std::uint32_t time) override;
    std::uint32_t OnBackLightButtonDown(std::uint32_t device, std::uint32_t time) override;

    // IQVD_DeviceMgr
    CEvent* GetSinkEvent() override { return &m_SinkEvent; }
    std::uint32_t AddBus(IQVD_DeviceMgrBus*) override;
    std::uint32_t RemoveBus(IQVD_DeviceMgrBus*) override;
    std::uint32_t ProcessDeviceChange(std::uint32_t, std::uint32_t) override { return 0; }
    std::uint32_t ProcessSink() override;
    std::uint32_t EnumDevices(std::uint32_t* ids, std::uint32_t* count) override;
    std::uint32_t GetMacroLEDs(std::uint32_t device, THISTLE_CMD_LED* leds) override;
    std::uint32_t EnableLED(std::uint32_t device, eLEDID led, bool on) override;
    std::uint32_t EnableLEDByFamily(ASSIGNMENT_FAMILY family, eLEDID led, bool on) override;
    std::uint32_t EnableMask(std::uint32_t, int, bool) override { return 0; }
    std::uint32_t SetPKeyMap(std::uint32_t device, GAMEKEY_CODE key, int scanValue) override;
    std::uint32_t FlushPKeyMappingTable(std::uint32_t device) override;
    std::uint32_t FlushMasking(std::uint32_t) override { return 0; }
    std::uint32_t KeepAlive(std::uint32_t) override { return 0; }
    std::uint32_t GetLCDBackLight(std::uint32_t, eBACKLIGHT*) override { return 0; }
    std::uint32_t SetLCDBackLight(std::uint32_t, eBACKLIGHT) override { return 0; }
    std::uint32_t GetKbdBackLight(std::uint32_t, eBACKLIGHT*) override { return 0; }
    std::uint32_t SetKbdBackLight(std::uint32_t, eBACKLIGHT) override { return 0; }
    std::uint32_t GetKbdMaskingState(std::uint32_t, std::uint32_t*) override { return 0; }
    std::uint32_t GetKbdMode(std::uint32_t, std::uint32_t*) override { return 0; }
    std::uint32_t GetKbdState(std::uint32_t, std::uint32_t*) override { return 0; }
    std::uint32_t SetLCDScreen(std::uint32_t, const void*) override { return 0; }
    std::uint32_t GetVersion(std::uint32_t, std::uint16_t*) override { return 0; }
    std::uint32_t GetVendorID(std::uint32_t device, std::uint16_t* vendor) override;
    std::uint32_t GetProductID(std::uint32_t device, std::uint16_t* product) override;
    std::uint32_t CloseAllDevices() override;
    std::uint32_t ReEnumerateDevices() override;
    std::uint32_t EnableSession(bool on) override;
    bool IsSessionEnabled() override;
    std::uint32_t GetMaxPKeysAvailable() override;
    ASSIGNMENT_FAMILY GetAssignmentFamily(std::uint32_t device) override;
    ASSIGNMENT_FAMILY GetAssignmentFamilyByPID(std::uint16_t product) override;
    std::uint32_t GetDevicePath(std::uint32_t, std::uint16_t*, std::uint32_t) override { return 0; }
    IQVD_String GetDeviceFriendlyName(std::uint32_t device) override;
    IQVD_String GetDeviceProductName(std::uint32_t device) override;
    std::uint32_t GetPKeyCount(std::uint32_t device) override;
    std::uint32_t SetBackLightColor(std::uint32_t device, std::uint8_t red, std::uint8_t green,
                                    std::uint8_t blue) override;
    std::uint32_t SetBackLightColorByFamily(ASSIGNMENT_FAMILY family, std::uint8_t red,
                                            std::uint8_t green, std::uint8_t blue) override;
    std::uint32_t SetMKeyStateByFamily(ASSIGNMENT_FAMILY family, GAMEKEY_SHIFTSTATE state) override;
    std::uint32_t SetMKeyState(std::uint32_t device, GAMEKEY_SHIFTSTATE state) override;
    bool IsProfilesToGoSupported(std::uint32_t device) override;
    bool SetMouseAssign(bool on) override;
    bool GetMouseAssignStatus() override { return m_bMouseAssign; }

    // Outside the slot table.
    std::uint32_t EnumDevicesForFamily(std::uint32_t* ids, std::uint32_t* count,
                                       ASSIGNMENT_FAMILY family);
    std::uint32_t GetDevicePKeyCount(std::uint16_t vendor, std::uint16_t product);
    std::uint32_t CloseDevice();
    std::uint32_t OpenDevice();
    bool IsDevicePresent(const QString&) { return false; }

private:
    struct QueuedEvent
    {
        QVD_EVENT event;
        bool startedEarly;
    };

    std::uint32_t Queue(std::uint32_t type, std::uint32_t device, std::uint32_t time,
                        std::uint32_t data);
    std::uint32_t Enqueue(const QVD_EVENT& event, bool startedEarly);
    // Takes the next event for delivery; false when none is left.
    bool TakeForDelivery(QueuedEvent& out);
    void DeliveryDone();
    // Under the queue lock: whether the main thread has caught up with
    // everything reported and asked for so far.
    bool MainThreadCaughtUp() const;
    std::vector<std::uint32_t> DevicesOfFamily(ASSIGNMENT_FAMILY family);

    CCriticalSection m_QueueLock;
    CEvent m_SinkEvent;
    std::unique_ptr<ZKEDMWrapper> m_pEDMWrapper;
    std::deque<QueuedEvent> m_Queue;
    // Guarded by the queue lock.
    EarlyPressHandler m_earlyPressHandler;
    // Events taken from the queue whose notification is still being sent
    // (more than one when an observer runs the event loop); queue lock.
    int m_delivering = 0;
    // Shift-state changes posted and not yet delivered; shared with the
    // posted work that counts them down, which may outlive the manager.
    std::shared_ptr<std::atomic<int>> m_shiftChangesPosted = std::make_shared<std::atomic<int>>(0);
    // Main thread only.
    bool m_deliveringEarlyPress = false;
    std::atomic<bool> m_bSessionEnabled{true};
    std::atomic<bool> m_bMouseAssign{false};
};
