#pragma once

#include "DeviceIdManager.h"
#include "DeviceInterfaces.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// A device of a plug-in as its handler sees it: made for one attached
// device, opened, given its id, and set up to deliver input.
class IPlugInDevice {
public:
    virtual ~IPlugInDevice() = default;
    virtual int OpenDevice() = 0;
    virtual int CloseDevice() = 0;
    virtual int SetUpForHandlingEvents() = 0;
    virtual void SetDeviceId(uint32_t id) = 0;
};

// The base of every plug-in's handler: it owns the monitor, the id pool and
// the devices, turns arrivals and removals into devices with ids and into
// the host's callback, routes the host's calls to the device of an id, and
// suspends and resumes all devices.
//
// Host threads and the monitoring thread meet here: one lock guards the
// devices and the pool and is never held across a host callback or a call
// into a device, and devices are shared, so a routed call that races a
// removal finishes on a device that is still whole. A derived handler calls
// CloseYourself in its own destructor, before its part goes.
class DeviceHandler : public IDeviceManagerNotification {
public:
    static constexpr int kUnknownDevice = -13;

    DeviceHandler(std::vector<uint32_t> ids, ModelTable models);
    ~DeviceHandler() override;

    // Stores the callback; starts monitoring on the first call only.
    int SetUpYourself(EDMDeviceCallback callback, void* context);
    void DeviceArrived(const DeviceService& service, EDevice model) override;
    void DeviceRemoved(const DeviceService& service) override;
    void CloseAllDevices();
    void OpenAllDevices();
    // Stops monitoring (its thread joined) and destroys every device; no
    // callback runs after it returns, and nothing is reported.
    void CloseYourself();

    int GetDeviceCount();
    // The ids of the attached devices, ascending.
    std::vector<uint32_t> GetAllDeviceId();
    bool IsValidDeviceId(uint32_t id);

protected:
    virtual std::unique_ptr<DeviceManager> MakeMonitor(const ModelTable& models) = 0;
    // A device object for the service, or null for a model this plug-in
    // does not serve.
    virtual std::shared_ptr<IPlugInDevice> MakeDevice(const DeviceService& service, EDevice model) = 0;

    std::shared_ptr<IPlugInDevice> GetDevice(uint32_t id);

    // Calls `operation` with the device of `id`, or returns kUnknownDevice.
    template <class Device, class Operation>
    int Route(uint32_t id, Operation operation)
    {
        const auto device = std::dynamic_pointer_cast<Device>(GetDevice(id));
        return device ? operation(*device) : kUnknownDevice;
    }

private:
    struct Entry {
        std::string path;
        std::shared_ptr<IPlugInDevice> device;
    };
    void report(uint32_t id, int state);

    std::mutex m_mutex;
    // Held while a host callback runs, so that CloseYourself can wait for it.
    std::mutex m_callbackMutex;
    ModelTable m_models;
    std::unique_ptr<DeviceManager> m_monitor;
    DeviceIdManager m_ids;
    std::map<uint32_t, Entry> m_devices;
    EDMDeviceCallback m_callback = nullptr;
    void* m_context = nullptr;
    bool m_suspended = false;
};

// The handler of a plug-in whose devices are all of one class, `Device`,
// which answers GetDeviceDescription() and EDMRegisterForButtons(callback,
// context): every host call goes to the device of an id, -13 (a zero
// descriptor, or NULL) for an id that names none.
template <class Device>
class DeviceClassHandler : public DeviceHandler {
public:
    using DeviceHandler::DeviceHandler;

    // Calls `operation` with the device of `id`, or returns kUnknownDevice.
    template <class Operation>
    int Call(uint32_t id, Operation operation)
    {
        return Route<Device>(id, operation);
    }
    std::shared_ptr<Device> DeviceOf(uint32_t id) { return std::dynamic_pointer_cast<Device>(GetDevice(id)); }

    int GetDeviceDescriptor(uint32_t id, DeviceDescriptor& descriptor)
    {
        return Call(id, [&](Device& device) {
            descriptor = device.GetDeviceDescription();
            return 0;
        });
    }
    int EDMRegisterForButtons(uint32_t id, EDMButtonCallback callback, void* context)
    {
        return Call(id, [&](Device& device) {
            device.EDMRegisterForButtons(callback, context);
            return 0;
        });
    }
};
