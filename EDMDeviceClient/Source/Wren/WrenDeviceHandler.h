#pragma once

#include "WrenFamilyHandler.h"

namespace wren {

// The models of EDMWrenClient, by EDevice.
enum : EDevice {
    kWrenSorrel = 0,
    kWrenBasalt = 1,
    kHeronQuarry = 2,
};

// The handler of EDMWrenClient: the Wren keyboards of both revisions and the
// Heron keyboard, ids 1001 to 1005, device-type key "10".
class DeviceHandler final : public WrenFamilyHandler {
public:
    DeviceHandler();
    ~DeviceHandler() override;

    // The record goes to the device; 0 whatever the device makes of it.
    int UpdateUserSettings(uint32_t id, const LCDDeviceSettings& settings) override;
    // The device takes half the host's contrast.
    int SetHostContrast(uint32_t id, float contrast) override;

protected:
    std::shared_ptr<IPlugInDevice> MakeDevice(const DeviceService& service, EDevice model) override;
};

} // namespace wren
