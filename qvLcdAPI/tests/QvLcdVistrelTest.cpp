// The client library, loaded as applets load it, against Vistrel's real
// server: sessions, managers and store on a temporary home, with simulated
// monochrome and colour LCDs behind the device objects and arbitrators.

#include "QvLcdFunctions.h"
#include "VistrelServerHarness.h"

#include "MainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Collects what the library reports through its soft-button callback, so that the test can wait
// for changes and compare them in order. The mutex lets Record run on another thread than the one
// asking Count and At.
struct SoftButtonsSeen {
    std::mutex mutex;
    std::vector<std::pair<int32_t, uint32_t>> changes; // device handle, mask

    // Static, so that its address fits a plain C callback; the object to write to comes back as
    // the context pointer that was handed over when the device was opened.
    static int Record(int32_t device, uint32_t buttons, void* context)
    {
        auto* seen = static_cast<SoftButtonsSeen*>(context);
        std::lock_guard lock(seen->mutex);
        seen->changes.emplace_back(device, buttons);
        return 0;
    }
    size_t Count()
    {
        std::lock_guard lock(mutex);
        return changes.size();
    }
    // Returns a copy, so the caller holds no reference into a vector that may grow meanwhile. An
    // index not yet reached throws, which is why the test asserts on Count first.
    std::pair<int32_t, uint32_t> At(size_t index)
    {
        std::lock_guard lock(mutex);
        return changes.at(index);
    }
};

// A bitmap record of that format, every pixel byte `fill`.
std::vector<uint8_t> Record(uint32_t format, uint8_t fill)
{
    // Four bytes of format, then the pixels: format 1 takes one byte a pixel, 4 + 6880 = 6884
    // bytes; any other value gets the colour size of four bytes a pixel, 4 + 307200 = 307204.
    std::vector<uint8_t> record(format == 1 ? 4 + 160 * 43 : 4 + 320 * 240 * 4, fill);
    // The format goes in after the fill, over the first four bytes, in the machine's own byte
    // order.
    std::memcpy(record.data(), &format, sizeof format);
    return record;
}

TEST(QvLcdWithVistrel, AnAppletOpensByTypeShowsBitmapsAndGetsItsSoftButtons)
{
    VistrelServerHarness vistrel;
    ASSERT_TRUE(vistrel.started) << vistrel.server->ErrorText().toStdString();
    const uint32_t mono = vistrel.AttachMono();
    const uint32_t colour = vistrel.AttachColor();
    ASSERT_NE(lib().qvLcdInit, nullptr) << "the client library did not load";
    ASSERT_EQ(lib().qvLcdInit(), 0);

    qvLcdConnectContext connect {};
    connect.friendlyName = "Both Kinds";
    connect.capabilities = 3;
    ASSERT_EQ(lib().qvLcdConnectEx(&connect), 0);
    ASSERT_NE(connect.connection, -1);

    struct Case {
        int32_t type;
        uint32_t deviceId;
        edmtest::PlugInControl* plugIn;
        uint8_t key;
        uint32_t bit;
    };
    // The key pressed on the device and the bit the applet sees are numbered differently: key 2
    // must arrive as 0x2 on the monochrome LCD, key 3 as 0x400 on the colour one.
    const Case cases[] = {
        {1, mono, vistrel.mono.get(), 2, 0x2},
        {2, colour, vistrel.color.get(), 3, 0x400},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.type);
        SoftButtonsSeen seen;
        qvLcdOpenByTypeContext open {};
        open.connection = connect.connection;
        open.deviceType = each.type;
        open.onSoftbuttonsChanged = {&SoftButtonsSeen::Record, &seen};
        ASSERT_EQ(lib().qvLcdOpenByType(&open), 0);
        ASSERT_NE(open.device, -1);

        // The bitmap reaches the simulated device byte for byte.
        const std::vector<uint8_t> record = Record(each.type == 1 ? 1 : 3, 0xA5);
        ASSERT_EQ(lib().qvLcdUpdateBitmap(open.device, reinterpret_cast<const qvLcdBitmapHeader*>(record.data()), 128),
                  0);
        // The update call may return before the frame has reached the device, so the comparison is
        // repeated until it holds. It covers the whole record, format bytes included.
        EXPECT_TRUE(VistrelServerHarness::Eventually([&] { return each.plugIn->LastFrame(each.deviceId) == record; }));

        // A soft button pressed on the device comes back to the applet.
        each.plugIn->Button(each.deviceId, kEDMButtonSoft, each.key, 1);
        each.plugIn->WaitIdle();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return seen.Count() >= 1; }));
        EXPECT_EQ(seen.At(0), std::make_pair(open.device, each.bit));
        // Asked while the key is still down: reading the state must give the same mask that the
        // callback reported.
        uint32_t held = 0;
        EXPECT_EQ(lib().qvLcdReadSoftButtons(open.device, &held), 0);
        EXPECT_EQ(held, each.bit);
        each.plugIn->Button(each.deviceId, kEDMButtonSoft, each.key, 0);
        each.plugIn->WaitIdle();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return seen.Count() >= 2; }));
        // Changes carry the whole mask, not the key that moved, so letting go of the one held key
        // reports 0.
        EXPECT_EQ(seen.At(1), std::make_pair(open.device, 0u));
    }

    // The devices opened above are not closed one by one. The server notices the disconnection in
    // its own time, hence the wait before its count of clients is compared.
    EXPECT_EQ(lib().qvLcdDisconnect(connect.connection), 0);
    EXPECT_TRUE(VistrelServerHarness::Eventually([&] { return vistrel.server->LiveConnectionCount() == 0; }));
    EXPECT_EQ(vistrel.applets->GetNumberOfClientsConnected(), 0);
    lib().qvLcdDeInit();
}

} // namespace
