#pragma once

#include "DeviceHandler.h"
#include "FinchDevice.h"

#include <memory>

// The handler of EDMFinchClient: both product ids of the Finch keyboard,
// ids 7001 to 7005, device-type key "70", the keyboard family. Every host
// call goes to the device of an id: -13 (or NULL) for an id that names none.
class FinchDeviceHandler final : public DeviceClassHandler<FinchDevice> {
public:
    static constexpr EDevice kFinch = 5;
    static constexpr EDevice kFinchSecond = 6;

    FinchDeviceHandler();
    ~FinchDeviceHandler() override;

    // The same whichever host asks.
    const char* GetDeviceType(EApplicationType) const { return "70"; }
    int GetFamily() const { return kEDMFamilyKeyboard; }

    // Marks the device absent before it goes, so a page read running on
    // another thread stops with -10.
    void DeviceRemoved(const DeviceService& service) override;

protected:
    std::unique_ptr<DeviceManager> MakeMonitor(const ModelTable& models) override;
    std::shared_ptr<IPlugInDevice> MakeDevice(const DeviceService& service, EDevice model) override;
};
