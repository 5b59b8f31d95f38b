#pragma once

// Simulated USB devices behind the same transport as libusb, for tests:
// interfaces with their settings and endpoints, a log of bulk and control
// transfers in order, bulk reads fed by the test, and a call that fails or
// a write that is held.

#include "SimulatedControls.h"
#include "SimulatedRegistry.h"
#include "UsbTransport.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

enum class SimulatedUsbCall { Open, BulkWrite, BulkRead, ControlOut };

class SimulatedUsb : public SimulatedControls<SimulatedUsbCall> {
public:
    using Call = SimulatedUsbCall;
    struct Logged {
        Call call;
        uint8_t endpointOrRequest;  // the endpoint of a bulk write, the request of a control transfer
        std::vector<uint8_t> data;
        bool operator==(const Logged&) const = default;
    };

    SimulatedUsb(DeviceDescriptor descriptor, std::vector<UsbInterfaceSetting> settings)
        : m_descriptor(descriptor), m_settings(std::move(settings))
    {
    }

    // Test controls.
    void FeedBulkRead(std::vector<uint8_t> data);
    std::vector<Logged> Log();
    // The pipes of the claimed interface; none while not open.
    std::optional<UsbPipes> Claimed();

    // The transport's side.
    DeviceDescriptor Descriptor() const { return m_descriptor; }
    bool Open();
    void Close();
    int BulkWrite(const uint8_t* data, size_t length);
    int BulkRead(uint8_t* data, size_t length);
    int ControlOut(uint8_t request, const uint8_t* data, uint16_t length);

private:
    const DeviceDescriptor m_descriptor;
    const std::vector<UsbInterfaceSetting> m_settings;
    std::deque<std::vector<uint8_t>> m_reads;
    std::vector<Logged> m_log;
    std::optional<UsbPipes> m_claimed;
};

class SimulatedUsbRegistry : public SimulatedRegistry<SimulatedUsb>, public UsbTransportFactory {
public:
    static SimulatedUsbRegistry& Shared();
    std::unique_ptr<UsbTransport> MakeTransport(const DeviceService& service) override;
};
