/*
 * Binds the plug-in's transport hooks to Linux: both monitors are the same udev class, told apart
 * only by what it watches, while each transport factory is a function-local static that all
 * callers share.
 */
#include "HidrawTransport.h"
#include "LibusbTransport.h"
#include "PlugInTransports.h"
#include "UdevDeviceMonitor.h"

std::unique_ptr<DeviceManager> MakeHidDeviceMonitor(const ModelTable& models)
{
    return std::make_unique<UdevDeviceMonitor>(models, UdevDeviceMonitor::Watch::HidrawNodes);
}

HidTransportFactory& PlugInHidTransports()
{
    static HidrawTransportFactory factory;
    return factory;
}

std::unique_ptr<DeviceManager> MakeBulkDeviceManager(const ModelTable& models)
{
    return std::make_unique<UdevDeviceMonitor>(models, UdevDeviceMonitor::Watch::UsbDevices);
}

UsbTransportFactory& PlugInUsbTransports()
{
    static LibusbTransportFactory factory;
    return factory;
}
