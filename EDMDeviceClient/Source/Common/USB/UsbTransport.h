#pragma once

#include "DeviceInterfaces.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The transfer types of an endpoint's attributes (bits 0 and 1).
constexpr uint8_t kUsbTransferIsochronous = 1;
constexpr uint8_t kUsbTransferBulk = 2;
constexpr uint8_t kUsbTransferInterrupt = 3;

// One setting of one interface as the configuration describes it.
struct UsbEndpoint {
    uint8_t address = 0;       // bit 7 set: in; 0: none
    uint8_t transferType = 0;  // kUsbTransfer...
    bool operator==(const UsbEndpoint&) const = default;
};
struct UsbInterfaceSetting {
    uint8_t interfaceNumber;
    uint8_t alternateSetting;
    std::vector<UsbEndpoint> endpoints;
    uint8_t interfaceClass = 0;  // kUsbClassHid: a HID interface
};
constexpr uint8_t kUsbClassHid = 3;

// The pipes of the claimed setting: the first endpoint in each direction,
// bulk or interrupt alike (a device may serve its short input on an
// interrupt pipe); an address of 0 means none.
struct UsbPipes {
    uint8_t interfaceNumber = 0;
    uint8_t alternateSetting = 0;
    UsbEndpoint in;
    UsbEndpoint out;
};

// The interface setting to claim: interfaces in order, each first in its
// setting 0 and, when that has no endpoint, in its setting 1; the first
// with an out endpoint wins, with the first in endpoint of the same
// setting. Only the endpoints the setting lists are looked at, and
// isochronous ones never, since they cannot carry these transfers. A HID
// interface is never chosen: the kernel keeps the keyboard. None: no such
// setting.
std::optional<UsbPipes> ChoosePipes(const std::vector<UsbInterfaceSetting>& settings);

// Bulk and control transfers to one USB device: libusb on the system, a
// simulated device in tests. Opening claims only the interface it uses (the
// one ChoosePipes picks from configuration 0), so the kernel keeps every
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
    // out pipe's stall. False, with the device closed again, when any
    // step fails.
    bool Open();
    // Releases the interface and closes the device.
    void Close();
    // The pipes of the open interface; all 0 while closed.
    UsbPipes Pipes() const { return m_pipes; }
    virtual DeviceDescriptor Descriptor() = 0;

    // Transfers on the out and in pipes, of the pipe's own type. Bytes sent
    // or received, or -1 on failure (closed included). BulkRead returns 0
    // when nothing came before CancelRead or a short wait ended.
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

    virtual int TransferOut(const UsbEndpoint& endpoint, const uint8_t* data, size_t length) = 0;
    virtual int TransferIn(const UsbEndpoint& endpoint, uint8_t* data, size_t length) = 0;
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
