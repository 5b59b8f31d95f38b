/*
 * Chooses the keyboard's transport by the host kind in m_host, which MakeMonitor and MakeDevice
 * both read, so a host other than the profiler must be stored before they run.
 */
#include "VireoDeviceHandler.h"

#include "EDM/ProductIds.h"
#include "PlugInTransports.h"

VireoDeviceHandler::VireoDeviceHandler()
    : DeviceClassHandler({4001, 4002, 4003, 4004, 4005}, {{kVireo, {kVendorID, kProductIDVireo}}})
{
}

VireoDeviceHandler::~VireoDeviceHandler()
{
    // Done here because m_host and the overrides above are already gone when the base destructor
    // runs.
    CloseYourself();
}

const char* VireoDeviceHandler::GetDeviceType(EApplicationType host)
{
    SetApplicationType(host);
    return "40";
}

std::unique_ptr<DeviceManager> VireoDeviceHandler::MakeMonitor(const ModelTable& models)
{
    if (m_host == kEDMApplicationProfiler)
        return MakeHidDeviceMonitor(models);
    return MakeBulkDeviceManager(models);
}

std::shared_ptr<IPlugInDevice> VireoDeviceHandler::MakeDevice(const DeviceService& service, EDevice model)
{
    if (model != kVireo)
        return nullptr;
    return std::make_shared<VireoDevice>(service, m_host);
}
