#pragma once

#include "EDM/IQVD_DeviceMgr.h"
#include "EDMPlugInInterface.h"

#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

// The device manager's bridge to the EDM layer: it loads the plug-ins, keeps
// the attached devices per family, turns the plug-ins' callbacks into bus-sink
// calls and carries the device operations. Device id 0 in an operation means
// every attached device (at most 16).
class ZKEDMWrapper
{
public:
    static constexpr std::uint32_t kEnumerationCapacity = 16;

    ZKEDMWrapper(IQVD_DeviceMgrBusSink* sink, const QString& pluginFolder);
    ~ZKEDMWrapper(); // stops every plug-in before anything else goes
    ZKEDMWrapper(const ZKEDMWrapper&) = delete;
    ZKEDMWrapper& operator=(const ZKEDMWrapper&) = delete;

    void AddDevice(std::uint32_t device, std::int32_t family);
    void RemoveDevice(std::uint32_t device, std::int32_t family);
    IQVD_DeviceMgrBusSink* GetDeviceMgrBusSink() const { return m_pSink; }

    // *count: capacity on entry, ids copied on return (families in order).
    std::uint32_t EnumHALDevices(std::uint32_t* ids, std::uint32_t* count) const;
    std::uint32_t EnumHALDevicesForFamily(std::uint32_t* ids, std::uint32_t* count,
                                          std::int32_t family) const;

    std::uint32_t GetMacroLEDs(std::uint32_t device, THISTLE_CMD_LED* leds) const;
    std::uint32_t EnableLED(std::uint32_t device, eLEDID led, bool on) const;
    // Read from the plug-ins alone, so they answer while the wrapper is still
    // being made (a device already plugged in is announced from inside it).
    static std::uint32_t GetVendorID(std::uint32_t device, std::uint16_t* vendor);
    static std::uint32_t GetProductID(std::uint32_t device, std::uint16_t* product);
    std::uint32_t SetBackLightColor(std::uint32_t device, std::uint8_t red, std::uint8_t green,
                                    std::uint8_t blue) const;
    std::uint32_t SetPKeyMap(std::uint32_t device, GAMEKEY_CODE key, std::uint16_t value) const;
    std::uint32_t FlushPKeyMappingTable(std::uint32_t device) const;
    std::uint32_t CloseDevice() const;
    std::uint32_t OpenDevice() const;

private:
    // Device 0: every attached device; else the device itself.
    std::vector<std::uint32_t> Targets(std::uint32_t device) const;

    IQVD_DeviceMgrBusSink* m_pSink;
    mutable std::mutex m_FamilyLock;
    std::map<std::int32_t, std::vector<std::uint32_t>> m_Families;
};

// The plug-in callbacks; the context is the wrapper.
void ReceivedDeviceNotification(Device device, void* context);
void ReceivedButtonDetailNotification(std::uint32_t device, ButtonDetail detail,
                                      std::uint32_t stickWord, void* context);
