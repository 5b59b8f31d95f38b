#pragma once

#include "WrenFamilyHandler.h"

#include <mutex>

// The handler of EDMEgretClient: Egret speakers, driven as Wren Sorrel
// devices, ids 3001 to 3005, device-type key "30". The settings and LCD
// description the host sees are the handler's own, for every id and also
// while no speaker is attached; the devices' own records steer the devices.
class EgretDeviceHandler final : public WrenFamilyHandler {
public:
    static constexpr EDevice kEgret = 1;

    EgretDeviceHandler();
    ~EgretDeviceHandler() override;

    LCDDeviceSettings* GetDeviceSettings(uint32_t id) override;
    LCDDetails* GetLCDDetails(uint32_t id) override;
    // -13 for an id that names no device; else the handler's record takes
    // the update and the device applies it: its result.
    int UpdateUserSettings(uint32_t id, const LCDDeviceSettings& settings) override;
    // The device takes the host's contrast as it is.
    int SetHostContrast(uint32_t id, float contrast) override;

protected:
    // A speaker whose HID interface declares no output reports is left aside.
    std::shared_ptr<IPlugInDevice> MakeDevice(const DeviceService& service, EDevice model) override;

private:
    void InitYourself();

    std::mutex m_recordsMutex;
    LCDDeviceSettings m_settings {};
    LCDDetails m_details {};
};
