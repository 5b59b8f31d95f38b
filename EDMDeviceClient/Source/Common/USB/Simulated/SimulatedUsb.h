#pragma once

// Simulated USB devices behind the same transport as libusb, for tests:
// interfaces with their settings and endpoints, a log of bulk and control
// transfers in order, bulk reads fed by the test, and a call that fails, a
// claim that finds the interface busy or a write that is held.

#include "SimulatedControls.h"
#include "SimulatedRegistry.h"
#include "UsbTransport.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

enum class SimulatedUsbCall { Open, BulkWrite, BulkRead, ControlOut, Claim, SelectSetting };

class SimulatedUsb : public SimulatedControls<SimulatedUsbCall> {
public:
    using Call = SimulatedUsbCall;
    struct Logged {
        Call call;
        uint8_t endpointOrRequest;  // the endpoint of a bulk write, the request of a control transfer
        std::vector<uint8_t> data;
        bool operator==(const Logged&) const = default;
    };
    struct Control {
        uint8_t requestType;
        uint8_t request;
        uint16_t value;
        uint16_t index;
        bool operator==(const Control&) const = default;
    };
    struct ClaimedInterface {
        uint8_t interfaceNumber;
        uint8_t alternateSetting;
    };

    SimulatedUsb(DeviceDescriptor descriptor, std::vector<UsbInterfaceSetting> settings)
        : m_descriptor(descriptor), m_settings(std::move(settings))
    {
    }

    // Test controls.
    void FeedBulkRead(std::vector<uint8_t> data);
    std::vector<Logged> Log();
    // The set-up words of each control transfer, in order.
    std::vector<Control> Controls();
    // The interface claimed and its setting; none while not open.
    std::optional<ClaimedInterface> Claimed();
    // The next `count` claims find the interface busy.
    void ClaimBusy(int count);
    int ClaimAttempts();
    // Waits until a reader waits for data (so a fed read is taken at once).
    bool WaitForReader();

    // The transport's side.
    DeviceDescriptor Descriptor() const { return m_descriptor; }
    std::optional<std::vector<UsbInterfaceSetting>> Open();
    UsbTransport::ClaimResult Claim(uint8_t interfaceNumber);
    bool SelectSetting(uint8_t interfaceNumber, uint8_t alternateSetting);
    void ReleaseInterface();
    void Close();
    // Transfers on a listed endpoint of the claimed setting, asked for with
    // the endpoint's own transfer type.
    int BulkWrite(const UsbEndpoint& endpoint, const uint8_t* data, size_t length);
    int BulkRead(const UsbEndpoint& endpoint, uint8_t* data, size_t length);
    int ControlOut(const Control& setup, const uint8_t* data, uint16_t length);

private:
    // Whether the claimed interface's current setting lists the endpoint,
    // of that transfer type.
    bool hasEndpoint(const UsbEndpoint& endpoint) const;

    const DeviceDescriptor m_descriptor;
    const std::vector<UsbInterfaceSetting> m_settings;
    std::deque<std::vector<uint8_t>> m_reads;
    std::vector<Logged> m_log;
    std::vector<Control> m_controls;
    bool m_open = false;
    std::optional<ClaimedInterface> m_claimed;
    int m_busyClaims = 0;
    int m_claimAttempts = 0;
    int m_waitingReaders = 0;
};

class SimulatedUsbRegistry : public SimulatedRegistry<SimulatedUsb>, public UsbTransportFactory {
public:
    static SimulatedUsbRegistry& Shared();
    std::unique_ptr<UsbTransport> MakeTransport(const DeviceService& service) override;
};
