#pragma once

// The simulated system under the test build of a plug-in: HID devices by
// node and the devices attached now. A test reaches the bus of a loaded test
// build through its exported EDMTestSimulatedBus (LoadedSimulatedPlugIn
// finds it), and of a build linked into the test itself directly.
//
// The calls are virtual so that they run the plug-in's own code; the
// simulated devices handed out may be used with this library's code.
// HID devices and whole USB devices share the bus: the plug-in's monitor of
// either kind reports every device attached.

#include "SimulatedHid.h"
#include "SimulatedUsb.h"

#include <memory>

class SimulatedPlugInBus {
public:
    virtual ~SimulatedPlugInBus() = default;

    // A simulated HID device at `service.node` with that descriptor, not
    // attached yet.
    virtual std::shared_ptr<SimulatedHid> AddHid(const DeviceService& service, DeviceDescriptor descriptor) = 0;
    // The plug-in's monitor reports the device (at once when it runs, else
    // when it starts).
    virtual void Attach(const DeviceService& service) = 0;
    virtual void Detach(const DeviceService& service) = 0;
    // Waits until the running monitor has reported every change so far;
    // true at once when none runs.
    virtual bool WaitUntilReported() = 0;
    virtual bool Monitoring() = 0;
    // Detaches and forgets every device (the running monitor is not told).
    virtual void Reset() = 0;
    // A simulated USB device at `service.node` with that descriptor and
    // those interface settings, not attached yet.
    virtual std::shared_ptr<SimulatedUsb> AddUsb(const DeviceService& service, DeviceDescriptor descriptor,
                                                 std::vector<UsbInterfaceSetting> settings) = 0;
};

extern "C" __attribute__((visibility("default"))) SimulatedPlugInBus* EDMTestSimulatedBus();
inline constexpr const char* kEDMTestSimulatedBusSymbol = "EDMTestSimulatedBus";

// The bus of a loaded test build, found by an address inside it (one of the
// tables the host got from it); null for an address in no test build. Holds
// a reference on the loaded object while it lives. A test build stays mapped
// once loaded, and the host may be handed the same object again when it
// loads a copy through a reused descriptor name, so tests Reset the bus
// before use.
class LoadedSimulatedPlugIn {
public:
    explicit LoadedSimulatedPlugIn(const void* addressInPlugIn);
    ~LoadedSimulatedPlugIn();
    LoadedSimulatedPlugIn(const LoadedSimulatedPlugIn&) = delete;
    LoadedSimulatedPlugIn& operator=(const LoadedSimulatedPlugIn&) = delete;

    SimulatedPlugInBus* Bus() const { return m_bus; }

private:
    void* m_handle = nullptr;
    SimulatedPlugInBus* m_bus = nullptr;
};
