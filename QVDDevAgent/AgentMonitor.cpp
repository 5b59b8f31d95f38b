/*
 * Hands the caller's model table to a udev monitor of USB devices.
 */
#include "AgentMonitor.h"

#include "UdevDeviceMonitor.h"

std::unique_ptr<DeviceManager> MakeAgentDeviceMonitor(const ModelTable& models)
{
    return std::make_unique<UdevDeviceMonitor>(models, UdevDeviceMonitor::Watch::UsbDevices);
}
