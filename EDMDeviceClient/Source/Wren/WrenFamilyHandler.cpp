/*
 * Forwards host calls made with a device id to the WrenDevice behind that id. Calls that return a
 * status go through Route, which hands the device to a lambda; the two record getters look the
 * device up through GetWrenDevice so that they can answer with a null pointer. GetDeviceType also
 * stores the host kind that ApplicationType later reads, so it has to run before devices are made
 * for a host other than the profiler default.
 */
#include "WrenFamilyHandler.h"

#include "PlugInTransports.h"
#include "WrenDevice.h"

WrenFamilyHandler::WrenFamilyHandler(std::vector<uint32_t> ids, ModelTable models, const char* typeKey)
    : DeviceHandler(std::move(ids), std::move(models)), m_typeKey(typeKey)
{
}

const char* WrenFamilyHandler::GetDeviceType(EApplicationType host)
{
    m_host = host;
    return m_typeKey;
}

std::unique_ptr<DeviceManager> WrenFamilyHandler::MakeMonitor(const ModelTable& models)
{
    return MakeHidDeviceMonitor(models);
}

// A null pointer stays null through the cast, and a device of another class becomes null too, so
// callers need one test for both cases.
std::shared_ptr<WrenDevice> WrenFamilyHandler::GetWrenDevice(uint32_t id)
{
    return std::dynamic_pointer_cast<WrenDevice>(GetDevice(id));
}

int WrenFamilyHandler::GetDeviceDescriptor(uint32_t id, DeviceDescriptor& descriptor)
{
    // The descriptor is written inside the lambda, so it keeps its old contents when the lambda
    // does not run.
    return Route<WrenDevice>(id, [&](WrenDevice& device) {
        descriptor = device.GetDeviceDescription();
        return 0;
    });
}

int WrenFamilyHandler::EDMRegisterForButtons(uint32_t id, EDMButtonCallback callback, void* context)
{
    return Route<WrenDevice>(id, [&](WrenDevice& device) {
        device.EDMRegisterForButtons(callback, context);
        return 0;
    });
}

int WrenFamilyHandler::EDMRegisterForSetImage(uint32_t id, EDMFrameWrittenCallback callback, void* context)
{
    return Route<WrenDevice>(id, [&](WrenDevice& device) {
        device.EDMRegisterForSetImage(callback, context);
        return 0;
    });
}

// Null has two sources: no WrenDevice under this id, or a device without a settings record, as the
// Heron.
LCDDeviceSettings* WrenFamilyHandler::GetDeviceSettings(uint32_t id)
{
    const auto device = GetWrenDevice(id);
    return device ? device->GetDeviceSettings() : nullptr;
}

LCDDetails* WrenFamilyHandler::GetLCDDetails(uint32_t id)
{
    const auto device = GetWrenDevice(id);
    return device ? device->GetLCDDetails() : nullptr;
}

int WrenFamilyHandler::SetBitMapImage(uint32_t id, const uint8_t* frame, uint32_t length)
{
    return Route<WrenDevice>(id, [&](WrenDevice& device) { return device.SetBitMapImage(frame, length); });
}

int WrenFamilyHandler::SetLCDBrightness(uint32_t id, float level)
{
    return Route<WrenDevice>(id, [&](WrenDevice& device) { return device.SetBrightness(level); });
}

// The value goes on unconverted, on the device's own scale; host values belong in SetHostContrast.
int WrenFamilyHandler::SetLCDContrast(uint32_t id, float x)
{
    return Route<WrenDevice>(id, [&](WrenDevice& device) { return device.SetContrast(x); });
}

int WrenFamilyHandler::FlushIOPending(uint32_t id)
{
    return Route<WrenDevice>(id, [&](WrenDevice& device) { return device.FlushIOPending(); });
}

int WrenFamilyHandler::SetLED(uint32_t id, ELedType type, uint32_t value)
{
    return Route<WrenDevice>(id, [&](WrenDevice& device) { return device.SetLED(type, value); });
}

int WrenFamilyHandler::GetLED(uint32_t id, LEDState& state)
{
    return Route<WrenDevice>(id, [&](WrenDevice& device) { return device.GetLED(state); });
}

int WrenFamilyHandler::SetPKeyMap(uint32_t id, EGameButton key, uint32_t value)
{
    return Route<WrenDevice>(id, [&](WrenDevice& device) { return device.SetPKeyMap(key, value); });
}

int WrenFamilyHandler::FlushPKeyMap(uint32_t id)
{
    return Route<WrenDevice>(id, [&](WrenDevice& device) { return device.FlushPKeyMap(); });
}
