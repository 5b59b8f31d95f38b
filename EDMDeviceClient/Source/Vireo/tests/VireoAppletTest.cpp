// The Vireo's colour LCD serving an applet end to end: the client library
// loaded as applets load it, Vistrel's real server, sessions and managers,
// and the plug-in's test build on a simulated USB keyboard. The applet's
// bitmap reaches the keyboard as one colour frame, and a soft button
// pressed on the keyboard comes back to the applet.

#include "EDMVistrelLayerAPI/VistrelInterface.h"
#include "QvLcdFunctions.h"
#include "SimulatedPlugInBus.h"
#include "VistrelServerHarness.h"

#include "EDM/ProductIds.h"
#include "MainLoop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Collects the masks the client library reports. Record is static so that it fits a plain callback
// pointer; the object itself travels in `context` and must outlive the connection. The mutex lets
// the callback and the test's polling run on different threads, and Masks hands out a copy for the
// same reason.
struct SoftButtonsSeen {
    std::mutex mutex;
    std::vector<uint32_t> masks;

    static int Record(int32_t, uint32_t buttons, void* context)
    {
        auto* seen = static_cast<SoftButtonsSeen*>(context);
        std::lock_guard lock(seen->mutex);
        seen->masks.push_back(buttons);
        return 0;
    }
    std::vector<uint32_t> Masks()
    {
        std::lock_guard lock(mutex);
        return masks;
    }
};

// Compares the whole frame, header and pixels, with each bulk write in the log and stops at the
// first match, so other writes before it do no harm.
bool WrittenOnce(SimulatedUsb& usb, const Bytes& frame)
{
    for (const SimulatedUsb::Logged& logged : usb.Log())
        if (logged.call == SimulatedUsb::Call::BulkWrite && logged.data == frame)
            return true;
    return false;
}

} // namespace

TEST(VireoWithVistrel, AnAppletsBitmapBecomesTheKeyboardsColourFrameAndItsSoftButtonsComeBack)
{
    VistrelServerHarness vistrel({}, {}, {{"EDMVireoClientSimulated", "vireo.so"}});
    ASSERT_TRUE(vistrel.started) << vistrel.server->ErrorText().toStdString();
    LoadedSimulatedPlugIn plugIn(EDMVistrelRegistry().GetInterface(CDeviceID(4001), kEDMGeneralInterface));
    ASSERT_NE(plugIn.Bus(), nullptr);
    const DeviceService service {"/sys/devices/usb/3-7", "/dev/bus/usb/003/007", kVendorID, kProductIDVireo};
    // Interface 0 has an interrupt-in endpoint (type 3); interface 1 has the bulk pair (type 2),
    // 0x82 in and 0x02 out.
    auto usb = plugIn.Bus()->AddUsb(service, DeviceDescriptor {kVendorID, kProductIDVireo, 0, 0, 0, 0, 0},
                                    {{0, 0, {{0x81, 3}}}, {1, 0, {{0x82, 2}, {0x02, 2}}}});
    plugIn.Bus()->Attach(service);
    ASSERT_TRUE(plugIn.Bus()->WaitUntilReported());

    ASSERT_NE(lib().qvLcdInit, nullptr) << "the client library did not load";
    ASSERT_EQ(lib().qvLcdInit(), 0);
    qvLcdConnectContext connect {};
    connect.friendlyName = "Colour Applet";
    connect.capabilities = 2;
    ASSERT_EQ(lib().qvLcdConnectEx(&connect), 0);
    SoftButtonsSeen seen;
    qvLcdOpenByTypeContext open {};
    open.connection = connect.connection;
    open.deviceType = 2;
    open.onSoftbuttonsChanged = {&SoftButtonsSeen::Record, &seen};
    // Retried because the keyboard's arrival may not have reached the server's sessions yet; until
    // it has, the open fails.
    ASSERT_TRUE(VistrelServerHarness::Eventually([&] { return lib().qvLcdOpenByType(&open) == 0; }));
    ASSERT_NE(open.device, -1);

    // An all-red bitmap: every pixel red, green, blue, unused.
    Bytes record(4 + 320 * 240 * 4);
    const uint32_t format = 3;
    std::memcpy(record.data(), &format, sizeof format);
    for (size_t at = 4; at < record.size(); at += 4) {
        record[at] = 0xFF;
        record[at + 3] = 0xFF;
    }
    // 512 header bytes and two bytes for each of 320 x 240 pixels: 512 + 153600 = 154112.
    Bytes frame(154112);
    const Bytes header {0x10, 0x0F, 0x00, 0x58, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x01, 0xEF, 0x00};
    std::copy(header.begin(), header.end(), frame.begin());
    // The rest of the header holds its own offset modulo 256: byte 255 is 0xFF, byte 256 is 0x00
    // again.
    for (size_t at = 15; at < 512; ++at)
        frame[at] = static_cast<uint8_t>(at % 256);
    // Full red in 5-6-5 bits is 0xF800, stored low byte first; the low byte 0x00 is there already
    // from the zero fill.
    for (size_t at = 512; at < frame.size(); at += 2)
        frame[at + 1] = 0xF8;
    ASSERT_EQ(lib().qvLcdUpdateBitmap(open.device, reinterpret_cast<const qvLcdBitmapHeader*>(record.data()), 128),
              0);
    EXPECT_TRUE(VistrelServerHarness::Eventually([&] { return WrittenOnce(*usb, frame); }));

    // Bit 4 of the keyboard's transfer is LCD key 2, the applet's 0x200.
    ASSERT_TRUE(usb->WaitForReader());
    usb->FeedBulkRead({0x10, 0x00});
    // The main loop has to run while waiting, or the library's notice would not be delivered to
    // the applet.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return seen.Masks().size() >= 1; }));
    EXPECT_EQ(seen.Masks()[0], 0x200u);
    // Starts at 0, so the 0x200 below can only have come from the call.
    uint32_t held = 0;
    EXPECT_EQ(lib().qvLcdReadSoftButtons(open.device, &held), 0);
    EXPECT_EQ(held, 0x200u);
    usb->FeedBulkRead({0x00, 0x00});
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return seen.Masks().size() >= 2; }));
    EXPECT_EQ(seen.Masks()[1], 0u);

    EXPECT_EQ(lib().qvLcdDisconnect(connect.connection), 0);
    // The server drops the connection in its own time, so this is awaited before the library and
    // the bus are taken down.
    EXPECT_TRUE(VistrelServerHarness::Eventually([&] { return vistrel.server->LiveConnectionCount() == 0; }));
    lib().qvLcdDeInit();
    plugIn.Bus()->Reset();
}
