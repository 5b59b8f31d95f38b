// One Vireo device on the simulated USB transport, outside any handler:
// what its end leaves on the LCD.

#include "SimulatedUsb.h"
#include "VireoColorFrame.h"
#include "VireoDevice.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

} // namespace

// Destroys an open device and a closed one and reads the log afterwards. An open device must leave
// exactly one write, which also shows that opening wrote nothing; for the closed one neither
// CloseDevice nor the destructor may write.
TEST(VireoDeviceEnd, ABlackFrameWithTheHeaderGoesOutLastOnlyWhileTheLCDIsOpen)
{
    // Zero is black in 5-6-5 bits, so beyond the 512 header bytes the buffer needs no filling.
    Bytes black(kVireoFrameBytes, 0);
    const Bytes header {0x10, 0x0F, 0x00, 0x58, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x01, 0xEF, 0x00};
    std::copy(header.begin(), header.end(), black.begin());
    for (size_t at = 15; at < 512; ++at)
        black[at] = static_cast<uint8_t>(at % 256);

    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "open" : "closed");
        const DeviceService service {"/sys/devices/usb/vireo", "/dev/bus/usb/003/009", 0, 0};
        auto usb = SimulatedUsbRegistry::Shared().Add(
            service.node, DeviceDescriptor {},
            std::vector<UsbInterfaceSetting> {{0, 0, {{0x81, 3}}}, {1, 0, {{0x82, 2}, {0x02, 2}}}});
        auto device = std::make_unique<VireoDevice>(service, kEDMApplicationVistrel);
        ASSERT_EQ(device->OpenDevice(), 0);
        if (!open) {
            ASSERT_EQ(device->CloseDevice(), 0);
        }
        device.reset();
        const auto log = usb->Log();
        if (open) {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].data, black);
        } else {
            EXPECT_TRUE(log.empty());
        }
        // Both rounds use the same device node, so the first round's device must leave the shared
        // registry before the second is added.
        SimulatedUsbRegistry::Shared().Clear();
    }
}
