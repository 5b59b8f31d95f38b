#pragma once

#include "DBConfigManager/QVDBRecords.h"
#include "EventBus/QVListener.h"
#include "EventBus/QVNotifier.h"
#include "Server/QVLCDDevice.h"
#include "Threads/QVMutex.h"
#include "Threads/QVRunInOtherThread.h"

#include "EDMPlugInInterface.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <vector>

class IAppletSession;
class QVThreadToRunIn;

// The one registry of LCD devices. Plug-in arrivals become QVLCDDevice
// objects, numbered in order of arrival and announced on the bus (288/4352
// and 288/4353, after the manager's lock is released); settings the store
// chooses reach the right device; sleep and a switched-away user session put
// every device into bypass; and sessions look devices up here.
//
// A removed device is unlinked under the lock and taken down (joining its
// arbitrator's thread) and deleted after the lock is released, since that
// thread may be waiting on a session that waits for the manager. So a device
// pointer is good only while the lock is held: other threads ask for the
// facts they need (GetDeviceFacts and the calls taking an id), which are
// read under the lock.
// GoDown waits for arrivals still being announced, whose listeners use the
// new device while they are told.
class QVDeviceManager : public QVListener, public QVNotifier, public QVRunInOtherThread {
public:
    static constexpr uint32_t kSupportedFamilies = 0x7f;

    // The arbitrator maker is the real arbitrator's unless a test hands in another.
    static QVDeviceManager* StartDeviceManager(QVThreadToRunIn* thread,
                                               QVLCDDevice::ArbitratorMaker makeArbitrator = {});
    static QVDeviceManager* GetDeviceManager();
    static void DestroyDeviceManager();

    ~QVDeviceManager() override;

    // Listens to the configuration store, and has it listen to us.
    void Init();
    // Devices already present arrive through the callback from here on.
    void RegisterToEDMNotifications();
    static void DeviceCallback(Device device, void* context);

    int RemoveDeviceFromList(uint32_t deviceId);
    int GetTotalDeviceCount() const;
    int GetDeviceIdOfDeviceAtIndex(int index) const;
    // What the calls below read of a listed device, taken under the lock in one go.
    struct DeviceFacts {
        int lcdType = 0;
        // The family word and the four numbers after the name, as the device gives them.
        LCDDetails description {};
    };
    std::optional<DeviceFacts> GetDeviceFacts(uint32_t deviceId) const;
    bool HasDevice(uint32_t deviceId) const;
    // Only for a caller that knows the device stays (the thread that removes
    // devices, a test that makes them come and go): any other thread may
    // find the device deleted before it uses the pointer.
    QVLCDDevice* GetDeviceForId(uint32_t deviceId) const;
    uint32_t GetDevicesFamilyId(uint32_t deviceId) const;
    // The listed device's arrival number (one per arrival), or -1.
    int GetArrivalNumberOfDevice(uint32_t deviceId) const;
    int GetDevicesType(uint32_t deviceId) const;
    int GetDeviceDescription(uint32_t deviceId, LCDDetails* details) const;
    int IsAppletRunningOnDevice(IAppletSession* session, int index, LCDDetails* details) const;
    int ThisDeviceTypeAlreadyActive(IAppletSession* session, int kind) const;
    int GetDeviceDescription(IAppletSession* session, int index, LCDDetails* details, uint32_t familyMask,
                             const LCDDBClientDevicePermission& permission, int* flag);
    int GetIndexOfFirstDeviceOfType(IAppletSession* session, LCDDetails* details, uint32_t familyMask,
                                    const LCDDBClientDevicePermission& permission, int* flag, int kind) const;
    static bool IsClientAllowedToUseDevice(const QVLCDDevice& device,
                                           const LCDDBClientDevicePermission& permission);
    static bool IsClientAllowedToUseDevice(uint32_t family, uint32_t deviceId,
                                           const LCDDBClientDevicePermission& permission);
    QVProxyLCD* CreateVirtualLCDForDevice(int index, QVListener* listener);
    QVProxyLCD* CreateVirtualLCDForDeviceWithUnqiueId(uint32_t deviceId, QVListener* listener, int* position);
    QVProxyLCD* CreateProxyLCDForDevice(const QVLCDDevice* device, QVListener* listener);
    // The 8-word description: family, 0, width, height, bits per pixel, soft buttons, 0, 0.
    static bool GetDeviceDescriptionForFamily(uint32_t family, uint32_t description[8]);
    static bool isValidFamily(uint32_t family);

    void HandleSessionChange(bool switchedAway);
    void HandleSessionSleep(bool sleeping);
    void HandlePowerChange(bool poweringOff);
    void GoDown();

    int CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data) override;
    void OtherThreadIsRunningRoutine(QVWorkItem) override {}

private:
    QVDeviceManager(QVThreadToRunIn* thread, QVLCDDevice::ArbitratorMaker makeArbitrator);

    void DeviceArrived(uint32_t deviceId);
    int DeviceRemoved(uint32_t deviceId);
    static LCDDBActiveDeviceSetting ArrivalRecordOf(const QVLCDDevice& device);
    // Call with the mutex held.
    QVLCDDevice* FindDevice(uint32_t deviceId) const;
    void TakeDown(std::vector<QVLCDDevice*>& devices);

    static std::atomic<QVDeviceManager*> s_instance;
    // The thread the manager was started for; no step hands work to it.
    [[maybe_unused]] QVThreadToRunIn* const m_thread;
    const QVLCDDevice::ArbitratorMaker m_makeArbitrator;
    mutable QVMutex m_mutex;
    std::condition_variable_any m_arrivalEnded;
    std::vector<QVLCDDevice*> m_devices;
    // Arrivals being listed or announced; GoDown waits for none.
    int m_arrivalsInProgress = 0;
    bool m_goingDown = false;
    int32_t m_arrivalCounter = 0;
    QVNotifier* m_store = nullptr;
};
