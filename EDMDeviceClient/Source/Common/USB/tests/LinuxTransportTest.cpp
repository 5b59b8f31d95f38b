// The system's transports where no device of ours is attached (as in CI):
// the monitor starts, reports nothing and stops; a missing node does not
// open; a hidraw node's descriptor comes from its sysfs folder.

#include "HidrawTransport.h"
#include "UdevDeviceMonitor.h"

#include "TestHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Counts arrivals and removals alike, as the test expects neither. The counter is atomic because
// the monitor reports from a thread of its own.
class CountingReceiver : public IDeviceManagerNotification {
public:
    std::atomic<int> calls {0};
    void DeviceArrived(const DeviceService&, EDevice) override { ++calls; }
    void DeviceRemoved(const DeviceService&) override { ++calls; }
};

} // namespace

TEST(LinuxTransports, MonitorWithoutOurDevicesReportsNothingAndStops)
{
    // A vendor no device has.
    const ModelTable models {{1, {0xFFFF, 0xFFFE}}};
    for (auto watch : {UdevDeviceMonitor::Watch::HidrawNodes, UdevDeviceMonitor::Watch::UsbDevices}) {
        CountingReceiver receiver;
        // Declared after the receiver, so the monitor is destroyed first and cannot call one that
        // is gone.
        UdevDeviceMonitor monitor(models, watch);
        monitor.SetHandlerToNotify(&receiver);
        EXPECT_EQ(monitor.SetUpForDeviceMonitoring(), 0);
        // Setting up a monitor that already runs succeeds and changes nothing, and stopping it
        // twice is allowed in the same way.
        EXPECT_EQ(monitor.SetUpForDeviceMonitoring(), 0) << "one thread only";
        monitor.StopDeviceMonitoring();
        monitor.StopDeviceMonitoring();
        EXPECT_EQ(receiver.calls, 0);
    }
}

TEST(LinuxTransports, MissingNodeDoesNotOpen)
{
    HidrawTransportFactory factory;
    auto transport = factory.MakeTransport({"/sys/devices/none", "/dev/hidraw-none", 0xF1D0, 0x0102});
    EXPECT_FALSE(transport->Open());
    uint8_t report[4] = {1, 2, 3, 4};
    // After a failed open, reads and writes give -1. The descriptor still carries the ids from the
    // service, but its sizes stay 0, as there was no report descriptor to take them from.
    EXPECT_EQ(transport->WriteOutput(report, 4), -1);
    EXPECT_EQ(transport->ReadInput(report, 4), -1);
    EXPECT_EQ(transport->Descriptor().vendorID, 0xF1D0);
    EXPECT_EQ(transport->Descriptor().maxOutputReportSize, 0u);
}

TEST(LinuxTransports, DescriptorComesFromTheSysfsReportDescriptor)
{
    const QString folder = testsupport::homeFolder() + "/hidraw0/device";
    QDir().mkpath(folder);
    QFile file(folder + "/report_descriptor");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The casts are needed because values above 0x7F do not fit a signed char, and braces do not
    // allow narrowing.
    const char bytes[] = {0x06, 0x00, char(0xFF), 0x09, 0x01, char(0xA1), 0x01, 0x75, 0x08, char(0x95), 0x20,
                          char(0x81), 0x02, char(0x95), 0x10, char(0x91), 0x02, char(0xC0)};
    file.write(bytes, sizeof bytes);
    // Closed before it is read back, since QFile may hold written bytes in its buffer until then.
    file.close();
    // The vendor and product ids are passed in and come back as given; the usage and the report
    // sizes are worked out from the file.
    const DeviceDescriptor descriptor = ReadHidrawDescriptor(folder.toStdString(), 0xF1D0, 0x0102);
    EXPECT_EQ(descriptor.productID, 0x0102);
    EXPECT_EQ(descriptor.usagePage, 0xFF00);
    EXPECT_EQ(descriptor.primaryUsage, 1);
    EXPECT_EQ(descriptor.maxInputReportSize, 33u);
    EXPECT_EQ(descriptor.maxOutputReportSize, 17u);
    EXPECT_EQ(descriptor.maxFeatureReportSize, 0u);
    // A folder that does not exist gives sizes of 0 and no failure, so a caller has to check the
    // sizes.
    EXPECT_EQ(ReadHidrawDescriptor("/nonexistent", 1, 2).maxInputReportSize, 0u);
}
