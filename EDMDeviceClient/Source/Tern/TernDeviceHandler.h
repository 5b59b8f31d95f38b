#pragma once

#include "DeviceHandler.h"
#include "TernDevice.h"

// The handler of EDMTernClient: the Tern keyboard, ids 8001 to 8005,
// device-type key "80" whichever host asks. Every routed call gives -13 for
// an id that names no device.
class TernDeviceHandler final : public DeviceHandler {
public:
    static constexpr EDevice kTern = 9;

    TernDeviceHandler();
    ~TernDeviceHandler() override;

    const char* GetDeviceType(EApplicationType) const { return "80"; }
    int GetFamily() const { return kEDMFamilyKeyboard; }

    int GetMacroLED(uint32_t id, uint8_t& bits);
    int SetMacroLED(uint32_t id, uint8_t bits);
    int GetBackLightColor(uint32_t id, ITernDevice::BacklightReport& report);
    int SetBackLightColor(uint32_t id, uint8_t red, uint8_t green, uint8_t blue);
    int SetPKeyMap(uint32_t id, EGameButton key, uint32_t value);
    int FlushPKeyMap(uint32_t id);
    int EDMRegisterForButtons(uint32_t id, EDMButtonCallback callback, void* context);
    int GetDeviceDescriptor(uint32_t id, DeviceDescriptor& descriptor);

protected:
    std::unique_ptr<DeviceManager> MakeMonitor(const ModelTable& models) override;
    std::shared_ptr<IPlugInDevice> MakeDevice(const DeviceService& service, EDevice model) override;
};
