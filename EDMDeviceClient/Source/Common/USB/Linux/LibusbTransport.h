#pragma once

#include "UsbTransport.h"

// Bulk and control transfers over libusb, on the device node the monitor
// found (/dev/bus/usb/BBB/DDD), claiming only the interface used.
class LibusbTransportFactory : public UsbTransportFactory {
public:
    std::unique_ptr<UsbTransport> MakeTransport(const DeviceService& service) override;
};
