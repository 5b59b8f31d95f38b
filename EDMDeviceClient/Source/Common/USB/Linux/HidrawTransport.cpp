/*
 * Carries HID reports through hidapi and learns a device's report layout from sysfs. The
 * transport's constructor derives the sysfs folder from the device node and reads the descriptor
 * and the numbering there, so both are known before Open. Requests fail with -1 while no device
 * handle is held.
 */
#include "HidrawTransport.h"

#include "ReportDescriptor.h"

#include <hidapi/hidapi.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

// hid_read waits at most this long, so a reader comes back to see whether
// it should stop.
constexpr int kReadWaitMs = 250;
// The kernel's limit on one report descriptor.
constexpr size_t kMaximumDescriptorSize = 4096;

class HidrawTransport : public HidTransport {
public:
    explicit HidrawTransport(DeviceService service) : m_service(std::move(service))
    {
        // "/dev/hidraw3" gives "hidraw3" and the folder /sys/class/hidraw/hidraw3/device. Without
        // a slash, find_last_of returns npos, npos + 1 wraps to 0, and the whole node is the name.
        const std::string name = m_service.node.substr(m_service.node.find_last_of('/') + 1);
        const std::string folder = "/sys/class/hidraw/" + name + "/device";
        m_descriptor = ReadHidrawDescriptor(folder, m_service.vendorId, m_service.productId);
        m_descriptorNumbered = ReadReportSizes(folder).numberedReports;
    }
    ~HidrawTransport() override { Close(); }

    bool Open() override
    {
        static std::once_flag initialised;
        // The flag is shared by all transports, so hid_init runs once even when several open at
        // the same time.
        std::call_once(initialised, [] { hid_init(); });
        // A handle already held is kept, so a repeated Open does not leak it.
        if (!m_device)
            m_device = hid_open_path(m_service.node.c_str());
        return m_device != nullptr;
    }
    void Close() override
    {
        if (m_device)
            hid_close(m_device);
        m_device = nullptr;
    }
    DeviceDescriptor Descriptor() override { return m_descriptor; }

    int WriteOutput(const uint8_t* report, size_t length) override
    {
        return m_device ? hid_write(m_device, report, length) : -1;
    }
    int GetFeature(uint8_t* report, size_t length) override
    {
        return m_device ? hid_get_feature_report(m_device, report, length) : -1;
    }
    int SetFeature(const uint8_t* report, size_t length) override
    {
        return m_device ? hid_send_feature_report(m_device, report, length) : -1;
    }
    int GetInput(uint8_t* report, size_t length) override
    {
        return m_device ? hid_get_input_report(m_device, report, length) : -1;
    }
    int ReadInput(uint8_t* report, size_t length) override
    {
        if (!m_device)
            return -1;
        // hidraw hands over the report without its number when the device
        // numbers none; put the 0 in front so every buffer starts alike.
        const bool numbered = m_descriptorNumbered;
        // For an unnumbered device the read starts one byte in and is one byte shorter: with a
        // length of 9, up to 8 bytes land at report + 1, and a full read returns 9.
        const int read = hid_read_timeout(m_device, numbered ? report : report + 1, numbered ? length : length - 1,
                                          kReadWaitMs);
        // A timeout (0) or failure (-1) must pass unchanged; adding 1 would turn a timeout into a
        // one-byte report.
        if (read <= 0 || numbered)
            return read;
        report[0] = 0;
        return read + 1;
    }
    // Nothing to do: ReadInput returns by itself within kReadWaitMs, and the reader then sees its
    // stop flag.
    void CancelRead() override {}

private:
    DeviceService m_service;
    DeviceDescriptor m_descriptor {};
    bool m_descriptorNumbered = true;
    hid_device* m_device = nullptr;
};

} // namespace

std::unique_ptr<HidTransport> HidrawTransportFactory::MakeTransport(const DeviceService& service)
{
    return std::make_unique<HidrawTransport>(service);
}

ReportSizes ReadReportSizes(const std::string& sysfsDeviceFolder)
{
    std::ifstream file(sysfsDeviceFolder + "/report_descriptor", std::ios::binary);
    std::vector<uint8_t> bytes;
    char byte = 0;
    // Reads up to one byte past the limit, to tell a descriptor of exactly 4096 bytes, which is
    // parsed, from a longer one, which gives empty sizes. A file that cannot be opened leaves the
    // list empty.
    while (bytes.size() <= kMaximumDescriptorSize && file.get(byte))
        bytes.push_back(static_cast<uint8_t>(byte));
    if (bytes.size() > kMaximumDescriptorSize)
        return {};
    return ParseReportDescriptor(bytes.data(), bytes.size());
}

DeviceDescriptor ReadHidrawDescriptor(const std::string& sysfsDeviceFolder, uint16_t vendorId, uint16_t productId)
{
    DeviceDescriptor descriptor {};
    descriptor.vendorID = vendorId;
    descriptor.productID = productId;
    const ReportSizes sizes = ReadReportSizes(sysfsDeviceFolder);
    descriptor.primaryUsage = sizes.usage;
    descriptor.usagePage = sizes.usagePage;
    descriptor.maxInputReportSize = sizes.maxInputReportSize;
    descriptor.maxOutputReportSize = sizes.maxOutputReportSize;
    descriptor.maxFeatureReportSize = sizes.maxFeatureReportSize;
    return descriptor;
}
