/*
 * Runs Egret speakers as Wren Sorrel devices while answering the host's settings and LCD queries
 * from two records of its own, which the constructor fills. An update needs an attached device:
 * its id is looked up first, then the record is changed, then the device applies the same
 * settings.
 */
#include "EgretDeviceHandler.h"

#include "EDM/ProductIds.h"
#include "WrenSorrelDevice.h"

EgretDeviceHandler::EgretDeviceHandler()
    : WrenFamilyHandler({3001, 3002, 3003, 3004, 3005}, {{kEgret, {kVendorID, kProductIDEgret}}}, "30")
{
    InitYourself();
}

EgretDeviceHandler::~EgretDeviceHandler()
{
    CloseYourself();
}

void EgretDeviceHandler::InitYourself()
{
    SetLCDDefaults({2, "Egret USB Speaker", 1.0f, 3.0f, -1.0f, 1.0f}, m_settings, m_details);
}

std::shared_ptr<IPlugInDevice> EgretDeviceHandler::MakeDevice(const DeviceService& service, EDevice model)
{
    if (model != kEgret)
        return nullptr;
    auto device = std::make_shared<WrenSorrelDevice>(service, ApplicationType());
    if (device->GetDeviceDescription().maxOutputReportSize == 0)
        return nullptr;
    return device;
}

LCDDeviceSettings* EgretDeviceHandler::GetDeviceSettings(uint32_t)
{
    return &m_settings;
}

LCDDetails* EgretDeviceHandler::GetLCDDetails(uint32_t)
{
    return &m_details;
}

int EgretDeviceHandler::UpdateUserSettings(uint32_t id, const LCDDeviceSettings& settings)
{
    const auto device = GetWrenDevice(id);
    if (!device)
        return kUnknownDevice;
    {
        // The record takes the settings before the device judges them, so values the device
        // refuses stay in it. The lock ends before the device is called.
        std::lock_guard lock(m_recordsMutex);
        TakeOverSettings(m_settings, settings);
    }
    return device->UpdateUserSettings(settings);
}

int EgretDeviceHandler::SetHostContrast(uint32_t id, float contrast)
{
    return SetLCDContrast(id, contrast);
}
