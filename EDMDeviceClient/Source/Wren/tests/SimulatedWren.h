#pragma once

// Simulated keyboards and speakers for the tests: their services and HID
// descriptors, and a transcript of the keys and frames a device reports.

#include "DeviceInterfaces.h"
#include "EDM/ProductIds.h"
#include "EDMPlugInInterface.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace wrentest {

// The sizes the devices declare: 9-byte input (5 on the Basalt), output
// reports up to the 992-byte LCD frame, 4-byte features.
inline DeviceDescriptor Descriptor(uint16_t product, uint32_t maxInput = 9, uint32_t maxOutput = 992)
{
    return DeviceDescriptor {kVendorID, product, 1, 0xFF00, maxInput, maxOutput, 4};
}

inline DeviceService Service(const std::string& name, uint16_t product)
{
    return {"/sys/devices/usb/" + name, "/dev/hidraw-" + name, kVendorID, product};
}

// Callbacks as text, in the order they came: "P3 down", "MR up", "LCD0
// down", "frame 0".
class Transcript {
public:
    static void Button(uint32_t, ButtonDetail detail, uint32_t, void* context)
    {
        std::string name;
        switch (detail.kind) {
        case kEDMButtonPKey:
            name = "P" + std::to_string(detail.keyIndex + 1);
            break;
        case kEDMButtonMKey:
            name = detail.keyIndex == 3 ? "MR" : "M" + std::to_string(detail.keyIndex + 1);
            break;
        case kEDMButtonSoft:
            name = "LCD" + std::to_string(detail.keyIndex);
            break;
        default:
            name = "kind" + std::to_string(detail.kind);
        }
        static_cast<Transcript*>(context)->Add(name + (detail.pressed ? " down" : " up"));
    }
    static void Frame(uint32_t, ErState state, void* context)
    {
        static_cast<Transcript*>(context)->Add("frame " + std::to_string(state));
    }
    static void Arrival(Device device, void* context)
    {
        static_cast<Transcript*>(context)->Add((device.state == 1 ? "+" : "-") + std::to_string(device.deviceID));
    }

    void Add(const std::string& entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(entry);
        m_changed.notify_all();
    }
    bool WaitForSize(size_t size)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_entries.size() >= size; });
    }
    std::vector<std::string> Entries()
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

} // namespace wrentest
