#pragma once

// The small interfaces of the device layer every plug-in shares: a device's
// I/O, what a device hears from its I/O, what a handler hears from its
// monitor, and the monitor itself.

#include "EDMPlugInInterface.h"

#include <cstdint>
#include <map>
#include <string>

// A model of the plug-in, unique within it.
using EDevice = int;

struct DeviceInfo {
    uint16_t vendorId;
    uint16_t productId;
};

// The plug-in's models, ordered by EDevice.
using ModelTable = std::map<EDevice, DeviceInfo>;

// One device as the system names it: the monitor reports it, the I/O opens
// it by `node`, and the handler knows it again at removal by `path`.
struct DeviceService {
    std::string path;  // the udev system path; unique while attached
    std::string node;  // the device node to open (/dev/hidrawN, /dev/bus/usb/...)
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// What a device object implements to hear from its I/O.
class IDeviceNotification {
public:
    virtual ~IDeviceNotification() = default;
    // An input report arrived: `length` bytes, the report number first. It
    // runs on the device's reader thread.
    virtual void OnEventOccured(const uint8_t* data, uint32_t length) = 0;
    // One queued frame was written, with the write's result; on the
    // device's writer thread.
    virtual void OnSetCompletion(ErState result) = 0;
};

// A device's I/O. Every report buffer starts with its report number, which
// is sent and received with the rest. Results: 0, or the plug-in codes
// (-10 not open, -11 read failed, -12 write refused, -14 bad argument).
class IDevice {
public:
    virtual ~IDevice() = default;
    virtual DeviceDescriptor GetDeviceDescription() = 0;
    virtual int OpenDevice() = 0;
    virtual int CloseDevice() = 0;
    virtual IDeviceNotification* RegisterForNotification(IDeviceNotification* receiver) = 0;
    // Starts delivering input reports of up to `length` bytes.
    virtual int SetUpForHandleEvents(uint32_t length) = 0;
    virtual int InsertBitmap(const uint8_t* frame, uint32_t length) = 0;
    virtual int GetFeature(uint8_t* report, uint32_t length) { return 0; }
    virtual int SetFeature(const uint8_t* report, uint32_t length) { return 0; }
    virtual int FlushIOPending() = 0;
    virtual int SetOutput(const uint8_t* report, uint32_t length) = 0;
};

// What a handler implements to hear from its monitor; both run on the
// monitor's thread.
class IDeviceManagerNotification {
public:
    virtual ~IDeviceManagerNotification() = default;
    virtual void DeviceArrived(const DeviceService& service, EDevice model) = 0;
    virtual void DeviceRemoved(const DeviceService& service) = 0;
};

// Watches the system for the plug-in's models on a thread of its own:
// devices already attached first, then arrivals and removals as they come.
class DeviceManager {
public:
    explicit DeviceManager(ModelTable models) : m_models(std::move(models)) {}
    virtual ~DeviceManager() = default;

    // A null receiver keeps the one set before.
    void SetHandlerToNotify(IDeviceManagerNotification* receiver)
    {
        if (receiver)
            m_receiver = receiver;
    }
    // Starts the monitoring thread; 0, or -10 when it cannot start.
    virtual int SetUpForDeviceMonitoring() = 0;
    // Stops the thread and joins it; no receiver call runs after it returns.
    virtual void StopDeviceMonitoring() = 0;

protected:
    // Tells the receiver of `service` once for every model it matches, in
    // model order.
    void ReportArrival(const DeviceService& service)
    {
        for (const auto& [model, info] : m_models)
            if (info.vendorId == service.vendorId && info.productId == service.productId && m_receiver)
                m_receiver->DeviceArrived(service, model);
    }
    void ReportRemoval(const DeviceService& service)
    {
        for (const auto& [model, info] : m_models)
            if (info.vendorId == service.vendorId && info.productId == service.productId && m_receiver)
                m_receiver->DeviceRemoved(service);
    }

private:
    ModelTable m_models;
    IDeviceManagerNotification* m_receiver = nullptr;
};
