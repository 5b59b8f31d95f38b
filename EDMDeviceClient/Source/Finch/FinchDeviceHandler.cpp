/*
 * Watches for both Finch product ids through a HID monitor and makes the same FinchDevice for
 * either. On removal the device is found by its path, since the service carries no host id, and
 * set to state 0 before the base handler takes over.
 */
#include "FinchDeviceHandler.h"

#include "EDM/ProductIds.h"
#include "PlugInTransports.h"

FinchDeviceHandler::FinchDeviceHandler()
    : DeviceClassHandler({7001, 7002, 7003, 7004, 7005},
                    {{kFinch, {kVendorID, kProductIDFinch}}, {kFinchSecond, {kVendorID, kProductIDFinchSecond}}})
{
}

FinchDeviceHandler::~FinchDeviceHandler()
{
    CloseYourself();
}

std::unique_ptr<DeviceManager> FinchDeviceHandler::MakeMonitor(const ModelTable& models)
{
    return MakeHidDeviceMonitor(models);
}

std::shared_ptr<IPlugInDevice> FinchDeviceHandler::MakeDevice(const DeviceService& service, EDevice model)
{
    if (model != kFinch && model != kFinchSecond)
        return nullptr;
    return std::make_shared<FinchDevice>(service);
}

void FinchDeviceHandler::DeviceRemoved(const DeviceService& service)
{
    for (const uint32_t id : GetAllDeviceId()) {
        const auto device = DeviceOf(id);
        if (device && device->GetDeviceObject().path == service.path)
            device->SetDeviceState(0);
    }
    // Comes last, so that the loop above can still find the device under its id.
    DeviceHandler::DeviceRemoved(service);
}
