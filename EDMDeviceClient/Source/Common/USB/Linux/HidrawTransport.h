#pragma once

#include "HidTransport.h"
#include "ReportDescriptor.h"

#include <memory>
#include <string>

// HID reports over the kernel's hidraw nodes (through hidapi).
class HidrawTransportFactory : public HidTransportFactory {
public:
    std::unique_ptr<HidTransport> MakeTransport(const DeviceService& service) override;
};

// The report sizes in a hidraw node's sysfs folder; zeros when unreadable.
ReportSizes ReadReportSizes(const std::string& sysfsDeviceFolder);

// The descriptor of a hidraw node from its sysfs folder
// (/sys/class/hidraw/<node>/device): the report descriptor's usage and
// report sizes, with the vendor and product the monitor found.
DeviceDescriptor ReadHidrawDescriptor(const std::string& sysfsDeviceFolder, uint16_t vendorId, uint16_t productId);
