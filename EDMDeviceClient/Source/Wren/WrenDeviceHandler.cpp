/*
 * Binds the shared family handler to three keyboards: the constructor hands the base the ids and
 * product pairs, and MakeDevice turns a model number into its device class. Contrast is halved
 * once on either path, by the device for a settings record and here for a direct call.
 */
#include "WrenDeviceHandler.h"

#include "EDM/ProductIds.h"
#include "HeronQuarryDevice.h"
#include "WrenBasaltDevice.h"
#include "WrenSorrelDevice.h"

namespace wren {

DeviceHandler::DeviceHandler()
    : WrenFamilyHandler({1001, 1002, 1003, 1004, 1005},
                        {{kWrenSorrel, {kVendorID, kProductIDWren}},
                         {kWrenBasalt, {kVendorID, kProductIDWrenSecond}},
                         {kHeronQuarry, {kVendorID, kProductIDHeron}}},
                        "10")
{
}

// Closing happens here because virtual calls made from the base destructor would no longer reach
// this class.
DeviceHandler::~DeviceHandler()
{
    CloseYourself();
}

std::shared_ptr<IPlugInDevice> DeviceHandler::MakeDevice(const DeviceService& service, EDevice model)
{
    switch (model) {
    case kWrenSorrel:
        return std::make_shared<WrenSorrelDevice>(service, ApplicationType());
    case kWrenBasalt:
        return std::make_shared<WrenBasaltDevice>(service, ApplicationType());
    case kHeronQuarry:
        return std::make_shared<HeronQuarryDevice>(service, ApplicationType());
    default:
        return nullptr;
    }
}

int DeviceHandler::UpdateUserSettings(uint32_t id, const LCDDeviceSettings& settings)
{
    // The lambda drops the device's result, so a nonzero code can only come from Route.
    return Route<WrenDevice>(id, [&](WrenDevice& device) {
        device.UpdateUserSettings(settings);
        return 0;
    });
}

int DeviceHandler::SetHostContrast(uint32_t id, float contrast)
{
    return SetLCDContrast(id, contrast * 0.5f);
}

} // namespace wren
