#pragma once

#include "DeviceHandler.h"
#include "VireoDevice.h"

#include <atomic>

// The handler of EDMVireoClient: the Vireo keyboard, ids 4001 to 4005,
// device-type key "40". In the profiler and the device agent (host kind 0)
// it watches the keyboard's HID interface; in the display manager the whole
// USB device, whose vendor interface carries the colour LCD.
// Every routed call gives -13 for an id that names no device.
class VireoDeviceHandler final : public DeviceClassHandler<VireoDevice> {
public:
    static constexpr EDevice kVireo = 8;

    VireoDeviceHandler();
    ~VireoDeviceHandler() override;

    // Stores the host kind; the device-type key.
    const char* GetDeviceType(EApplicationType host);
    void SetApplicationType(EApplicationType host) { m_host = host; }
    int GetFamily() const { return kEDMFamilyKeyboard; }

protected:
    std::unique_ptr<DeviceManager> MakeMonitor(const ModelTable& models) override;
    std::shared_ptr<IPlugInDevice> MakeDevice(const DeviceService& service, EDevice model) override;

private:
    std::atomic<EApplicationType> m_host {kEDMApplicationProfiler};
};
