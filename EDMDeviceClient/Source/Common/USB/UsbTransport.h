#pragma once

#include "DeviceInterfaces.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// One setting of one interface as the configuration describes it.
struct UsbEndpoint {
    uint8_t address;       // bit 7 set: in
    uint8_t transferType;  // 2: bulk
};
struct UsbInterfaceSetting {
    uint8_t interfaceNumber;
    uint8_t alternateSetting;
    std::vector<UsbEndpoint> endpoints;
};

struct UsbPipes {
    uint8_t interfaceNumber = 0;
    uint8_t alternateSetting = 0;
    uint8_t bulkIn = 0;   // endpoint address, 0 when none
    uint8_t bulkOut = 0;
};

// The interface setting to claim: interfaces in order, each first in its
// setting 0 and, when that has no endpoint, in its setting 1; the first
// with a bulk-out endpoint wins, with the first bulk-in endpoint of the
// same setting. Only the endpoints the setting lists are looked at. None:
// no such setting.
std::optional<UsbPipes> ChooseBulkPipes(const std::vector<UsbInterfaceSetting>& settings);

// Bulk and control transfers to one USB device: libusb on the system, a
// simulated device in tests. Opening claims only the interface it uses (the
// one ChooseBulkPipes picks from configuration 0), so the kernel keeps every
// other interface, a keyboard's HID interface among them.
//
// The open's steps are the same for every transport and live here; the
// transports give the device-level calls below.
class UsbTransport {
public:
    enum class ClaimResult { Claimed, Busy, Failed };
    // Another program may hold the interface for a moment (a previous owner
    // still letting go): a busy claim is tried this often, this far apart.
    static constexpr int kClaimAttempts = 20;
    static constexpr std::chrono::milliseconds kClaimRetryDelay {10};

    virtual ~UsbTransport() = default;

    // Opens the device, claims the chosen interface (retrying a busy claim,
    // a bounded number of times), selects its setting and clears the
    // bulk-out pipe's stall. False, with the device closed again, when any
    // step fails.
    bool Open();
    // Releases the interface and closes the device.
    void Close();
    // The pipes of the open interface; all 0 while closed.
    UsbPipes Pipes() const { return m_pipes; }
    virtual DeviceDescriptor Descriptor() = 0;

    // Bytes sent or received, or -1 on failure (closed included). BulkRead
    // returns 0 when nothing came before CancelRead or a short wait ended.
    int BulkWrite(const uint8_t* data, size_t length);
    int BulkRead(uint8_t* data, size_t length);
    virtual void CancelRead() = 0;
    int ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                   uint16_t length);

protected:
    // The interface settings of configuration 0 of the device, now open;
    // none when it cannot be opened or described (it is then closed).
    virtual std::optional<std::vector<UsbInterfaceSetting>> OpenDevice() = 0;
    virtual ClaimResult ClaimInterface(uint8_t interfaceNumber) = 0;
    virtual bool SelectSetting(uint8_t interfaceNumber, uint8_t alternateSetting) = 0;
    virtual void ClearHalt(uint8_t endpoint) = 0;
    virtual void ReleaseInterface(uint8_t interfaceNumber) = 0;
    virtual void CloseDevice() = 0;

    virtual int TransferOut(uint8_t endpoint, const uint8_t* data, size_t length) = 0;
    virtual int TransferIn(uint8_t endpoint, uint8_t* data, size_t length) = 0;
    virtual int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                        uint16_t length) = 0;

private:
    bool m_open = false;
    bool m_claimed = false;
    UsbPipes m_pipes;
};

class UsbTransportFactory {
public:
    virtual ~UsbTransportFactory() = default;
    virtual std::unique_ptr<UsbTransport> MakeTransport(const DeviceService& service) = 0;
};
