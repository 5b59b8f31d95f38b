#pragma once

#include "DeviceInterfaces.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Reports to and from one HID device: hidraw on the system, a simulated
// device in tests. Buffers start with the report number. Calls other than
// Read may come from several threads; HidDevice serialises them.
class HidTransport {
public:
    virtual ~HidTransport() = default;

    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual DeviceDescriptor Descriptor() = 0;

    // Bytes written or read, or -1 on failure.
    virtual int WriteOutput(const uint8_t* report, size_t length) = 0;
    virtual int GetFeature(uint8_t* report, size_t length) = 0;
    virtual int SetFeature(const uint8_t* report, size_t length) = 0;
    virtual int GetInput(uint8_t* report, size_t length) = 0;

    // Waits for the next input report: its length, 0 when nothing came
    // before CancelRead or a short wait ended, -1 when the device failed.
    virtual int ReadInput(uint8_t* report, size_t length) = 0;
    // Makes a waiting ReadInput return soon.
    virtual void CancelRead() = 0;
};

// Makes the transport of a device node: hidraw in the installed plug-ins,
// the simulated devices in the test ones.
class HidTransportFactory {
public:
    virtual ~HidTransportFactory() = default;
    virtual std::unique_ptr<HidTransport> MakeTransport(const DeviceService& service) = 0;
};
