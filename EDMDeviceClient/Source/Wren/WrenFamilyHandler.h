#pragma once

#include "DeviceHandler.h"
#include "IExtDevice.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class WrenDevice;

// The handler base of the plug-ins whose devices are WrenDevice objects (the
// Wren and Heron keyboards, the Egret speakers): it keeps the host kind for
// the devices it makes and routes every host call to the device of an id,
// -13 (or NULL) for an id that names no device.
class WrenFamilyHandler : public DeviceHandler {
public:
    WrenFamilyHandler(std::vector<uint32_t> ids, ModelTable models, const char* typeKey);

    // Stores the host kind; the device-type key.
    const char* GetDeviceType(EApplicationType host);
    EApplicationType ApplicationType() const { return m_host; }
    int GetFamily() const { return kEDMFamilyKeyboard; }

    int GetDeviceDescriptor(uint32_t id, DeviceDescriptor& descriptor);
    int EDMRegisterForButtons(uint32_t id, EDMButtonCallback callback, void* context);
    int EDMRegisterForSetImage(uint32_t id, EDMFrameWrittenCallback callback, void* context);
    virtual LCDDeviceSettings* GetDeviceSettings(uint32_t id);
    virtual LCDDetails* GetLCDDetails(uint32_t id);
    virtual int UpdateUserSettings(uint32_t id, const LCDDeviceSettings& settings) = 0;
    int SetBitMapImage(uint32_t id, const uint8_t* frame, uint32_t length);
    int SetLCDBrightness(uint32_t id, float level);
    int SetLCDContrast(uint32_t id, float x);
    // A contrast as the host gives it.
    virtual int SetHostContrast(uint32_t id, float contrast) = 0;
    int FlushIOPending(uint32_t id);
    int SetLED(uint32_t id, ELedType type, uint32_t value);
    int GetLED(uint32_t id, LEDState& state);
    int SetPKeyMap(uint32_t id, EGameButton key, uint32_t value);
    int FlushPKeyMap(uint32_t id);

protected:
    std::unique_ptr<DeviceManager> MakeMonitor(const ModelTable& models) override;
    std::shared_ptr<WrenDevice> GetWrenDevice(uint32_t id);

private:
    const char* const m_typeKey;
    std::atomic<EApplicationType> m_host {kEDMApplicationProfiler};
};
