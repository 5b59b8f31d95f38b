// USB transports: which interface setting is claimed, the simulated twin's
// log, reads, failures and held writes, and libusb on a missing node.

#include "LibusbTransport.h"
#include "SimulatedUsb.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

constexpr uint8_t kBulk = kUsbTransferBulk;
constexpr uint8_t kInterrupt = kUsbTransferInterrupt;
constexpr uint8_t kIsochronous = kUsbTransferIsochronous;

} // namespace

TEST(UsbTransport, ClaimsTheFirstSettingWithAnOutEndpointAndItsFirstInEndpoint)
{
    // A setting is written as interface number, alternate setting, its endpoints and, where it
    // matters, the interface class. An endpoint is its address and transfer type; the top bit of
    // the address gives the direction, so 0x81 is in and 0x02 is out. No value in expected means
    // that nothing can be claimed.
    struct Row {
        const char* what;
        std::vector<UsbInterfaceSetting> settings;
        std::optional<UsbPipes> expected;
    };
    // The expected pipes list the interface, the setting, the in endpoint and the out endpoint. In
    // the second row interface 0 has no out endpoint and is passed over; interface 1 then gives
    // 0x84 as its first in and 0x03 as its first out, and 0x05 is left unused.
    for (const Row& row : {
             Row {"one vendor interface",
                  {{0, 0, {{0x81, kBulk}, {0x02, kBulk}}}},
                  UsbPipes {0, 0, {0x81, kBulk}, {0x02, kBulk}}},
             Row {"input only on the first interface",
                  {{0, 0, {{0x81, kInterrupt}}}, {1, 0, {{0x03, kBulk}, {0x84, kBulk}, {0x05, kBulk}}}},
                  UsbPipes {1, 0, {0x84, kBulk}, {0x03, kBulk}}},
             Row {"endpoints only in setting 1",
                  {{0, 0, {}}, {0, 1, {{0x02, kBulk}, {0x81, kBulk}}}},
                  UsbPipes {0, 1, {0x81, kBulk}, {0x02, kBulk}}},
             Row {"setting 2 is never tried", {{0, 0, {}}, {0, 2, {{0x02, kBulk}}}}, std::nullopt},
             Row {"interrupt in", {{0, 0, {{0x81, kInterrupt}, {0x02, kBulk}}}},
                  UsbPipes {0, 0, {0x81, kInterrupt}, {0x02, kBulk}}},
             Row {"interrupt out", {{0, 0, {{0x81, kBulk}, {0x02, kInterrupt}}}},
                  UsbPipes {0, 0, {0x81, kBulk}, {0x02, kInterrupt}}},
             Row {"the first in each direction",
                  {{0, 0, {{0x83, kInterrupt}, {0x04, kBulk}, {0x81, kBulk}, {0x02, kInterrupt}}}},
                  UsbPipes {0, 0, {0x83, kInterrupt}, {0x04, kBulk}}},
             Row {"isochronous passed over",
                  {{0, 0, {{0x81, kIsochronous}, {0x02, kIsochronous}, {0x83, kInterrupt}, {0x04, kBulk}}}},
                  UsbPipes {0, 0, {0x83, kInterrupt}, {0x04, kBulk}}},
             Row {"only isochronous", {{0, 0, {{0x81, kIsochronous}, {0x02, kIsochronous}}}}, std::nullopt},
             Row {"a HID interface is left to the kernel",
                  {{0, 0, {{0x81, kInterrupt}, {0x01, kInterrupt}}, kUsbClassHid},
                   {1, 0, {{0x82, kInterrupt}, {0x02, kBulk}}, 0xFF}},
                  UsbPipes {1, 0, {0x82, kInterrupt}, {0x02, kBulk}}},
             Row {"a HID interface alone", {{0, 0, {{0x81, kInterrupt}, {0x01, kInterrupt}}, kUsbClassHid}},
                  std::nullopt},
             Row {"nothing", {}, std::nullopt},
         }) {
        SCOPED_TRACE(row.what);
        const std::optional<UsbPipes> pipes = ChoosePipes(row.settings);
        ASSERT_EQ(pipes.has_value(), row.expected.has_value());
        // The assertion above has shown that both sides agree, so here a row without pipes is
        // finished, and reading through the empty optional is avoided.
        if (!pipes)
            continue;
        EXPECT_EQ(pipes->interfaceNumber, row.expected->interfaceNumber);
        EXPECT_EQ(pipes->alternateSetting, row.expected->alternateSetting);
        EXPECT_EQ(pipes->in, row.expected->in);
        EXPECT_EQ(pipes->out, row.expected->out);
    }
}

TEST(UsbTransport, SimulatedDeviceLogsTransfersFeedsReadsAndFails)
{
    // Interface 0 offers input alone, so Open has to go on to interface 1, whose out endpoint 0x01
    // then shows up in the log.
    auto device = SimulatedUsbRegistry::Shared().Add(
        "/dev/bus/usb/001/009", DeviceDescriptor {0xF1D0, 0x0105, 0, 0, 0, 0, 0},
        std::vector<UsbInterfaceSetting> {{0, 0, {{0x81, kInterrupt}}}, {1, 0, {{0x82, kBulk}, {0x01, kBulk}}}});
    auto transport = SimulatedUsbRegistry::Shared().MakeTransport({"", "/dev/bus/usb/001/009", 0xF1D0, 0x0105});
    const uint8_t frame[3] = {0x10, 0x0F, 0x00};
    // Refused before Open and not logged either: the log compared below starts with the write made
    // after it.
    EXPECT_EQ(transport->BulkWrite(frame, 3), -1) << "not open";
    ASSERT_TRUE(transport->Open());
    EXPECT_EQ(device->Claimed()->interfaceNumber, 1);

    EXPECT_EQ(transport->BulkWrite(frame, 3), 3);
    const uint8_t brightness[4] = {50, 0, 0, 0};
    EXPECT_EQ(transport->ControlOut(0x41, 0x0A, 0, 0, brightness, 4), 4);
    // The number in an entry depends on the call: a bulk write logs its endpoint, 0x01, and a
    // control transfer logs its request, 0x0A.
    EXPECT_EQ(device->Log(), (std::vector<SimulatedUsb::Logged> {{SimulatedUsb::Call::BulkWrite, 0x01, {0x10, 0x0F, 0x00}},
                                                                 {SimulatedUsb::Call::ControlOut, 0x0A, {50, 0, 0, 0}}}));

    device->FeedBulkRead({0x05, 0x00});
    uint8_t buttons[2] = {};
    EXPECT_EQ(transport->BulkRead(buttons, 2), 2);
    EXPECT_EQ(buttons[0], 0x05);

    device->HoldWrites();
    // A held write does not return until Release, so it needs its own thread; on the test's thread
    // nothing would be left to release it.
    std::thread writer([&] { transport->BulkWrite(frame, 3); });
    ASSERT_TRUE(device->WaitForBlockedWrite());
    // A write enters the log once it is let through, so the count stays at 2 while it is held and
    // becomes 3 after the join.
    EXPECT_EQ(device->Log().size(), 2u) << "held";
    device->Release();
    writer.join();
    EXPECT_EQ(device->Log().size(), 3u);

    device->Fail(SimulatedUsb::Call::BulkRead);
    EXPECT_EQ(transport->BulkRead(buttons, 2), -1);
    device->Fail(SimulatedUsb::Call::ControlOut);
    EXPECT_EQ(transport->ControlOut(0x41, 0x0A, 0, 0, brightness, 4), -1);
    transport->Close();
    EXPECT_FALSE(device->Claimed());
    // There is no fixture here to clean up, so each test that adds to the shared registry clears
    // it at its end.
    SimulatedUsbRegistry::Shared().Clear();
}

TEST(UsbTransport, OpeningRetriesABusyInterfaceABoundedNumberOfTimes)
{
    // One out endpoint and no in endpoint is enough for an interface to be chosen, as the
    // successful open below shows.
    auto device = SimulatedUsbRegistry::Shared().Add("/dev/bus/usb/001/010", DeviceDescriptor {},
                                                     std::vector<UsbInterfaceSetting> {{0, 0, {{0x01, kBulk}}}});
    auto transport = SimulatedUsbRegistry::Shared().MakeTransport({"", "/dev/bus/usb/001/010", 0, 0});
    // As many busy answers as there are attempts: the last try is refused too, and Open gives up
    // with nothing claimed.
    device->ClaimBusy(UsbTransport::kClaimAttempts);
    EXPECT_FALSE(transport->Open()) << "busy every time";
    EXPECT_EQ(device->ClaimAttempts(), UsbTransport::kClaimAttempts);
    EXPECT_FALSE(device->Claimed());

    device->ClaimBusy(3);
    EXPECT_TRUE(transport->Open()) << "free on the fourth try";
    // The counter runs on over both opens. The second adds three busy tries and the one that
    // succeeds, which makes four more.
    EXPECT_EQ(device->ClaimAttempts(), UsbTransport::kClaimAttempts + 4);
    transport->Close();
    SimulatedUsbRegistry::Shared().Clear();
}

TEST(UsbTransport, AnInterfaceWithoutEndpointsIsUsedInSettingOneWithTheEndpointsItLists)
{
    // Setting 1 lists two endpoints: those two are the pipes, nothing beyond.
    auto device = SimulatedUsbRegistry::Shared().Add(
        "/dev/bus/usb/001/011", DeviceDescriptor {},
        std::vector<UsbInterfaceSetting> {{0, 0, {}}, {0, 1, {{0x81, kBulk}, {0x02, kBulk}}}});
    auto transport = SimulatedUsbRegistry::Shared().MakeTransport({"", "/dev/bus/usb/001/011", 0, 0});
    // The setting is chosen after the interface has been claimed, so a failure here must make Open
    // release the interface again before it returns.
    device->Fail(SimulatedUsb::Call::SelectSetting);
    EXPECT_FALSE(transport->Open());
    EXPECT_FALSE(device->Claimed()) << "let go when the setting cannot be chosen";
    device->Heal(SimulatedUsb::Call::SelectSetting);

    // The same transport can be opened after a failed attempt; nothing of the first try may stand
    // in the way.
    ASSERT_TRUE(transport->Open());
    ASSERT_TRUE(device->Claimed());
    EXPECT_EQ(device->Claimed()->alternateSetting, 1);
    // Setting 1 lists its in endpoint first and the pipes are filled by direction, so 0x81 is in
    // and 0x02 is out.
    EXPECT_EQ(transport->Pipes().in, (UsbEndpoint {0x81, kBulk}));
    EXPECT_EQ(transport->Pipes().out, (UsbEndpoint {0x02, kBulk}));
    const uint8_t frame[2] = {1, 2};
    EXPECT_EQ(transport->BulkWrite(frame, 2), 2);
    device->FeedBulkRead({0x40, 0});
    uint8_t buttons[2] = {};
    EXPECT_EQ(transport->BulkRead(buttons, 2), 2);
    EXPECT_EQ(buttons[0], 0x40);
    transport->Close();
    // Closing ends the use of the pipes, so a write gives -1 again, as it does before the first
    // open.
    EXPECT_EQ(transport->BulkWrite(frame, 2), -1);
    SimulatedUsbRegistry::Shared().Clear();
}

TEST(UsbTransport, LibusbOnAMissingNodeDoesNotOpen)
{
    LibusbTransportFactory factory;
    auto transport = factory.MakeTransport({"/sys/devices/none", "/dev/bus/usb/999/999", 0xF1D0, 0x0105});
    // No such node exists, so Open fails and the write after it gives -1 without a device handle
    // to work on.
    EXPECT_FALSE(transport->Open());
    const uint8_t frame[1] = {0};
    EXPECT_EQ(transport->BulkWrite(frame, 1), -1);
    // The product id comes from the service given to the factory, so it can be read although the
    // device was never opened.
    EXPECT_EQ(transport->Descriptor().productID, 0x0105);
}
