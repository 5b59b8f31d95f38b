/*
 * Stands in for the system's device monitoring and transports in a test build of the plug-in. One
 * bus keeps the list of attached devices and a pointer to the monitor made last, both under one
 * mutex, and passes on to that monitor each attach or detach a test asks for. The transport
 * factories handed to the plug-in are the same shared registries that AddHid and AddUsb fill, so
 * the test and the plug-in work on one set of devices.
 */
#include "PlugInTransports.h"
#include "SimulatedDeviceMonitor.h"
#include "SimulatedPlugInBus.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

class Bus;

// The plug-in's monitor, told by the bus of every change while it lives.
class BusMonitor : public SimulatedDeviceMonitor {
public:
    BusMonitor(Bus& bus, const ModelTable& models, std::vector<DeviceService> present);
    ~BusMonitor() override;

private:
    Bus& m_bus;
};

class Bus : public SimulatedPlugInBus {
public:
    std::shared_ptr<SimulatedHid> AddHid(const DeviceService& service, DeviceDescriptor descriptor) override
    {
        return SimulatedHidRegistry::Shared().Add(service.node, descriptor);
    }

    void Attach(const DeviceService& service) override
    {
        std::lock_guard lock(m_mutex);
        // The list is kept even while a monitor runs, because the next monitor starts from it.
        m_attached.push_back(service);
        if (m_monitor)
            m_monitor->Attach(service);
    }

    void Detach(const DeviceService& service) override
    {
        std::lock_guard lock(m_mutex);
        // Matches by path, not by node, and drops every entry with that path.
        std::erase_if(m_attached, [&](const DeviceService& attached) { return attached.path == service.path; });
        if (m_monitor)
            m_monitor->Detach(service);
    }

    bool WaitUntilReported() override
    {
        std::lock_guard lock(m_mutex);
        return !m_monitor || m_monitor->WaitUntilReported();
    }

    bool Monitoring() override
    {
        std::lock_guard lock(m_mutex);
        return m_monitor != nullptr;
    }

    void Reset() override
    {
        std::lock_guard lock(m_mutex);
        m_attached.clear();
        SimulatedHidRegistry::Shared().Clear();
        SimulatedUsbRegistry::Shared().Clear();
    }

    std::shared_ptr<SimulatedUsb> AddUsb(const DeviceService& service, DeviceDescriptor descriptor,
                                         std::vector<UsbInterfaceSetting> settings) override
    {
        return SimulatedUsbRegistry::Shared().Add(service.node, descriptor, std::move(settings));
    }

    std::unique_ptr<DeviceManager> MakeMonitor(const ModelTable& models)
    {
        std::lock_guard lock(m_mutex);
        // The copy of the list and the registration happen under one lock, so a change made
        // meanwhile is either in the copy or told to the new monitor, not lost between them.
        auto monitor = std::make_unique<BusMonitor>(*this, models, m_attached);
        m_monitor = monitor.get();
        return monitor;
    }

    void Forget(SimulatedDeviceMonitor* monitor)
    {
        std::lock_guard lock(m_mutex);
        // A later monitor may have taken the place already; an older one that ends must not
        // unregister it.
        if (m_monitor == monitor)
            m_monitor = nullptr;
    }

private:
    std::mutex m_mutex;
    std::vector<DeviceService> m_attached;
    SimulatedDeviceMonitor* m_monitor = nullptr;
};

Bus& TheBus()
{
    // Deliberately not deleted, so the bus is still there for a monitor destroyed during static
    // destruction.
    static auto* bus = new Bus;
    return *bus;
}

BusMonitor::BusMonitor(Bus& bus, const ModelTable& models, std::vector<DeviceService> present)
    : SimulatedDeviceMonitor(models, std::move(present)), m_bus(bus)
{
}

BusMonitor::~BusMonitor()
{
    // Forget waits for the bus mutex, so a call the bus is making into this monitor ends first and
    // no new one can begin while the monitoring stops.
    m_bus.Forget(this);
    StopDeviceMonitoring();
}

} // namespace

std::unique_ptr<DeviceManager> MakeHidDeviceMonitor(const ModelTable& models)
{
    return TheBus().MakeMonitor(models);
}

HidTransportFactory& PlugInHidTransports()
{
    return SimulatedHidRegistry::Shared();
}

SimulatedPlugInBus* EDMTestSimulatedBus()
{
    return &TheBus();
}

std::unique_ptr<DeviceManager> MakeBulkDeviceManager(const ModelTable& models)
{
    return TheBus().MakeMonitor(models);
}

UsbTransportFactory& PlugInUsbTransports()
{
    return SimulatedUsbRegistry::Shared();
}
