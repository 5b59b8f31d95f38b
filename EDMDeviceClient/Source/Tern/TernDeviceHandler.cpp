/*
 * Routes calls made by device id to the keyboard that holds that id, and tells the base handler
 * which model to watch for and how to build a device for it. Finding the device is left to the
 * base class's Route; each public call here hands it a small lambda that runs the matching method
 * on the device found.
 */
#include "TernDeviceHandler.h"

#include "EDM/ProductIds.h"
#include "PlugInTransports.h"

TernDeviceHandler::TernDeviceHandler()
    : DeviceHandler({8001, 8002, 8003, 8004, 8005}, {{kTern, {kVendorID, kProductIDTern}}})
{
}

TernDeviceHandler::~TernDeviceHandler()
{
    // Called here and not left to the base destructor, by which time this class's overrides can no
    // longer be reached.
    CloseYourself();
}

std::unique_ptr<DeviceManager> TernDeviceHandler::MakeMonitor(const ModelTable& models)
{
    return MakeHidDeviceMonitor(models);
}

std::shared_ptr<IPlugInDevice> TernDeviceHandler::MakeDevice(const DeviceService& service, EDevice model)
{
    // Any other model gives null, so no device is made for it.
    if (model != kTern)
        return nullptr;
    return std::make_shared<TernDevice>(service);
}

int TernDeviceHandler::GetMacroLED(uint32_t id, uint8_t& bits)
{
    return Route<ITernDevice>(id, [&](ITernDevice& device) { return device.GetMacroLED(bits); });
}

int TernDeviceHandler::SetMacroLED(uint32_t id, uint8_t bits)
{
    return Route<ITernDevice>(id, [&](ITernDevice& device) { return device.SetMacroLED(bits); });
}

int TernDeviceHandler::GetBackLightColor(uint32_t id, ITernDevice::BacklightReport& report)
{
    return Route<ITernDevice>(id, [&](ITernDevice& device) { return device.GetBackLightColor(report); });
}

int TernDeviceHandler::SetBackLightColor(uint32_t id, uint8_t red, uint8_t green, uint8_t blue)
{
    return Route<ITernDevice>(id, [&](ITernDevice& device) { return device.SetBackLightColor(red, green, blue); });
}

int TernDeviceHandler::SetPKeyMap(uint32_t id, EGameButton key, uint32_t value)
{
    return Route<ITernDevice>(id, [&](ITernDevice& device) { return device.SetPKeyMap(key, value); });
}

int TernDeviceHandler::FlushPKeyMap(uint32_t id)
{
    return Route<ITernDevice>(id, [&](ITernDevice& device) { return device.FlushPKeyMap(); });
}

int TernDeviceHandler::EDMRegisterForButtons(uint32_t id, EDMButtonCallback callback, void* context)
{
    return Route<ITernDevice>(id, [&](ITernDevice& device) {
        device.EDMRegisterForButtons(callback, context);
        // Registration itself returns nothing, so 0 reports success once a device was found.
        return 0;
    });
}

int TernDeviceHandler::GetDeviceDescriptor(uint32_t id, DeviceDescriptor& descriptor)
{
    return Route<ITernDevice>(id, [&](ITernDevice& device) { return device.GetDeviceDescription(descriptor); });
}
