#include "HidrawTransport.h"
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
