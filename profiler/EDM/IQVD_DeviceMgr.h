#pragma once

#include "EDM/DeviceEvents.h"
#include "Model/Interface/GameKeyTypes.h"
#include "Model/Interface/IQVD_Object.h"
#include "Model/Interface/IQVD_String.h"
#include "Model/Interface/QVD_Singleton.h"

#include <cstdint>

class CEvent;
class IQVD_DeviceMgrBus;

// One byte of M-key LED bits: bit 0 M1, bit 1 M2, bit 2 M3, bit 3 MR.
using THISTLE_CMD_LED = std::uint8_t;
inline constexpr THISTLE_CMD_LED THISTLE_LED_M1 = 0x01;
inline constexpr THISTLE_CMD_LED THISTLE_LED_M2 = 0x02;
inline constexpr THISTLE_CMD_LED THISTLE_LED_M3 = 0x04;
inline constexpr THISTLE_CMD_LED THISTLE_LED_MR = 0x08;

enum eLEDID : std::int32_t {
    LED_MR = 0,
    LED_M1 = 1,
    LED_M2 = 2,
    LED_M3 = 3,
};

using eBACKLIGHT = std::uint32_t;

// The profiler's owner of the attached devices: device events become
// notifications 21 to 36 on the main thread, and device operations go to the
// plug-ins. Reached through QVD_Singleton<IQVD_DeviceMgr>::GetInstance().
// Operations documented as "0" do nothing and return 0.
class IQVD_DeviceMgr : public IQVD_Object, public QVD_Singleton<IQVD_DeviceMgr>
{
public:
    ~IQVD_DeviceMgr() override = default;

    virtual CEvent* GetSinkEvent() = 0;
    virtual std::uint32_t AddBus(IQVD_DeviceMgrBus* bus) = 0;    // 0x80000001
    virtual std::uint32_t RemoveBus(IQVD_DeviceMgrBus* bus) = 0; // 0x80000001
    virtual std::uint32_t ProcessDeviceChange(std::uint32_t, std::uint32_t) = 0;
    // Main thread: sends every queued device event as its notification.
    virtual std::uint32_t ProcessSink() = 0;
    // ids receives up to *count device ids; *count is then the number copied.
    virtual std::uint32_t EnumDevices(std::uint32_t* ids, std::uint32_t* count) = 0;
    virtual std::uint32_t GetMacroLEDs(std::uint32_t device, THISTLE_CMD_LED* leds) = 0;
    // Lights one LED and darkens the other three; only while the session is enabled.
    virtual std::uint32_t EnableLED(std::uint32_t device, eLEDID led, bool on) = 0;
    virtual std::uint32_t EnableLEDByFamily(ASSIGNMENT_FAMILY family, eLEDID led, bool on) = 0;
    virtual std::uint32_t EnableMask(std::uint32_t device, int mask, bool on) = 0; // 0
    // The value's low 16 bits; only while the session is enabled; sent on flush.
    virtual std::uint32_t SetPKeyMap(std::uint32_t device, GAMEKEY_CODE key, int scanValue) = 0;
    virtual std::uint32_t FlushPKeyMappingTable(std::uint32_t device) = 0;
    virtual std::uint32_t FlushMasking(std::uint32_t device) = 0;             // 0
    virtual std::uint32_t KeepAlive(std::uint32_t device) = 0;                // 0
    virtual std::uint32_t GetLCDBackLight(std::uint32_t device, eBACKLIGHT* value) = 0; // 0
    virtual std::uint32_t SetLCDBackLight(std::uint32_t device, eBACKLIGHT value) = 0;  // 0
    virtual std::uint32_t GetKbdBackLight(std::uint32_t device, eBACKLIGHT* value) = 0; // 0
    virtual std::uint32_t SetKbdBackLight(std::uint32_t device, eBACKLIGHT value) = 0;  // 0
    virtual std::uint32_t GetKbdMaskingState(std::uint32_t device, std::uint32_t* out) = 0; // 0
    virtual std::uint32_t GetKbdMode(std::uint32_t device, std::uint32_t* out) = 0;         // 0
    virtual std::uint32_t GetKbdState(std::uint32_t device, std::uint32_t* out) = 0;        // 0
    virtual std::uint32_t SetLCDScreen(std::uint32_t device, const void* bitmap) = 0;       // 0
    virtual std::uint32_t GetVersion(std::uint32_t device, std::uint16_t* version) = 0;     // 0
    virtual std::uint32_t GetVendorID(std::uint32_t device, std::uint16_t* vendor) = 0;
    virtual std::uint32_t GetProductID(std::uint32_t device, std::uint16_t* product) = 0;
    virtual std::uint32_t CloseAllDevices() = 0;
    virtual std::uint32_t ReEnumerateDevices() = 0;
    virtual std::uint32_t EnableSession(bool on) = 0;
    virtual bool IsSessionEnabled() = 0;
    virtual std::uint32_t GetMaxPKeysAvailable() = 0;
    virtual ASSIGNMENT_FAMILY GetAssignmentFamily(std::uint32_t device) = 0;
    virtual ASSIGNMENT_FAMILY GetAssignmentFamilyByPID(std::uint16_t product) = 0;
    virtual std::uint32_t GetDevicePath(std::uint32_t device, std::uint16_t* path, std::uint32_t size) = 0; // 0
    virtual IQVD_String GetDeviceFriendlyName(std::uint32_t device) = 0;
    virtual IQVD_String GetDeviceProductName(std::uint32_t device) = 0;
    virtual std::uint32_t GetPKeyCount(std::uint32_t device) = 0;
    virtual std::uint32_t SetBackLightColor(std::uint32_t device, std::uint8_t red, std::uint8_t green,
                                            std::uint8_t blue) = 0;
    virtual std::uint32_t SetBackLightColorByFamily(ASSIGNMENT_FAMILY family, std::uint8_t red,
                                                    std::uint8_t green, std::uint8_t blue) = 0;
    virtual std::uint32_t SetMKeyStateByFamily(ASSIGNMENT_FAMILY family, GAMEKEY_SHIFTSTATE state) = 0;
    // Posts notification 30 and then 29 with the state as data, as the M-key would.
    virtual std::uint32_t SetMKeyState(std::uint32_t device, GAMEKEY_SHIFTSTATE state) = 0;
    virtual bool IsProfilesToGoSupported(std::uint32_t device) = 0;
    virtual bool SetMouseAssign(bool on) = 0;
    virtual bool GetMouseAssignStatus() = 0;
};
