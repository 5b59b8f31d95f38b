#pragma once

#include "DeviceInterfaces.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Bulk and control transfers to one USB device: libusb on the system, a
// simulated device in tests. Opening claims only the interface it uses: the
// first one whose setting has a bulk-out endpoint.
class UsbTransport {
public:
    virtual ~UsbTransport() = default;

    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual DeviceDescriptor Descriptor() = 0;

    // Bytes sent or received, or -1 on failure. BulkRead returns 0 when
    // nothing came before CancelRead or a short wait ended.
    virtual int BulkWrite(const uint8_t* data, size_t length) = 0;
    virtual int BulkRead(uint8_t* data, size_t length) = 0;
    virtual void CancelRead() = 0;
    virtual int ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                           uint16_t length) = 0;
};

class UsbTransportFactory {
public:
    virtual ~UsbTransportFactory() = default;
    virtual std::unique_ptr<UsbTransport> MakeTransport(const DeviceService& service) = 0;
};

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
// same setting. None: no such setting.
std::optional<UsbPipes> ChooseBulkPipes(const std::vector<UsbInterfaceSetting>& settings);
