// The test build of EDMWrenClient loaded by the display manager's host
// layer: frames, settings and LCD descriptions of simulated keyboards.

#include "EDMVistrelLayerAPI/VistrelInterface.h"
#include "HostedPlugInTest.h"
#include "SimulatedWren.h"

#include <gtest/gtest.h>

#include <cstring>

using wrentest::Descriptor;
using wrentest::Service;
using wrentest::Transcript;
using namespace plugintest;

namespace {

// The base class is given this layer's load, registry and shutdown functions, so the same hosting
// code can serve other layers.
class WrenInVistrel : public HostedPlugInTest {
protected:
    WrenInVistrel() : HostedPlugInTest({&EDMInit, &EDMVistrelRegistry, &EDMDeIntialize}) {}
    // The plug-in is loaded first because the callback is handed to the plug-ins found so far. The
    // assertion macro stops here if loading failed.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LoadPlugIn("EDMWrenClientSimulated", "wren.so", 1001));
        EDMSetupForVistrel(&Transcript::Arrival, &arrivals);
    }

    // Attaches a simulated keyboard and waits until the host heard of it.
    std::shared_ptr<SimulatedHid> Attach(const std::string& name, uint16_t product)
    {
        auto hid = plugIn->Bus()->AddHid(Service(name, product), Descriptor(product));
        // Taken before the attachment: an arrival reported at once would otherwise be counted as
        // old, and the wait would run out.
        const size_t before = arrivals.Entries().size();
        plugIn->Bus()->Attach(Service(name, product));
        EXPECT_TRUE(arrivals.WaitForSize(before + 1));
        return hid;
    }

    Transcript arrivals;
};

// Builds an expected frame report of 992 bytes: a 32-byte header starting with report number 3,
// then 6 bands of 160 bytes. All bytes not named are zero.
Bytes Frame(std::initializer_list<std::pair<size_t, uint8_t>> bytes)
{
    Bytes frame(992, 0);
    frame[0] = 3;
    for (const auto& [offset, value] : bytes)
        frame[offset] = value;
    return frame;
}

} // namespace

TEST_F(WrenInVistrel, BitmapReachesTheKeyboardAsOneFrameReportAndOneNotice)
{
    auto hid = Attach("sorrel", kProductIDWren);
    ASSERT_EQ(arrivals.Entries(), std::vector<std::string> {"+1001"});
    Transcript written;
    ASSERT_EQ(EDMRegisterBitmapEx(1001, &Transcript::Frame, &written), 0);

    // 6884 bytes are the 4-byte format word and 160 * 43 pixels of one byte each.
    Bytes bitmap(6884, 0);
    bitmap[0] = 1;
    // Each report byte holds 8 pixels of one column, the topmost in bit 0. Pixel (159, 42) is in
    // band 42 / 8 = 5 at bit 42 % 8 = 2, so offset 32 + 5 * 160 + 159 gets 0x04; (3, 9) is in band
    // 1 at bit 1. A pixel value of 0x80 already counts as lit.
    bitmap[4 + 0] = 0xFF;                 // (0, 0)
    bitmap[4 + 160 * 42 + 159] = 0x80;    // (159, 42)
    bitmap[4 + 160 * 9 + 3] = 0x80;       // (3, 9)
    ASSERT_EQ(EDMSetBitmap(1001, bitmap.data(), 6884), 0);
    // The call may return before the frame is written, so the log is read only after the notice.
    ASSERT_TRUE(written.WaitForSize(1));
    EXPECT_EQ(hid->Log(), (std::vector<SimulatedHid::Logged> {
                              {Call::WriteOutput, Frame({{32, 0x01}, {32 + 160 + 3, 0x02}, {32 + 800 + 159, 0x04}})}}));

    EXPECT_EQ(EDMSetBitmap(1001, bitmap.data(), 6883), EDM_BAD_ARGUMENT) << "a short buffer is not read";
    EXPECT_EQ(EDMSetBitmap(1001, nullptr, 6884), EDM_BAD_ARGUMENT);
    EXPECT_EQ(EDMSetBitmap(1002, bitmap.data(), 6884), EDM_UNKNOWN_DEVICE);
    // The same picture is sent again and not dropped as unchanged. The final count of 2 also
    // proves that the three refused calls wrote nothing.
    ASSERT_EQ(EDMSetBitmap(1001, bitmap.data(), 6884), 0);
    ASSERT_TRUE(written.WaitForSize(2));
    EXPECT_EQ(written.Entries(), (std::vector<std::string> {"frame 0", "frame 0"}));
    EXPECT_EQ(hid->Log().size(), 2u);
}

TEST_F(WrenInVistrel, RecordsAndContrastOfEachModel)
{
    // Ids are given in the order of attachment, from 1001 on.
    auto sorrel = Attach("sorrel", kProductIDWren);
    auto basalt = Attach("basalt", kProductIDWrenSecond);
    auto heron = Attach("heron", kProductIDHeron);
    EXPECT_EQ(arrivals.Entries(), (std::vector<std::string> {"+1001", "+1002", "+1003"}));
    EXPECT_TRUE(sorrel->Log().empty()) << "the display manager's open sends no key map";

    ASSERT_NE(EDMGetDeviceSetting(1001), nullptr);
    EXPECT_STREQ(EDMGetDeviceSetting(1001)->name, "Quorvant WrenSorrel");
    EXPECT_STREQ(EDMGetLCDDetails(1002)->name, "Quorvant WrenBasalt");
    EXPECT_EQ(EDMGetLCDDetails(1002)->width * EDMGetLCDDetails(1002)->height, 160u * 43u);
    EXPECT_EQ(EDMGetDeviceSetting(1003), nullptr) << "the Heron has no LCD";
    EXPECT_EQ(EDMGetLCDDetails(1003), nullptr);
    EXPECT_EQ(EDMGetLCDDetails(1004), nullptr);

    EXPECT_EQ(EDMSetContrast(1001, 3.0f), 0);
    // Works on a copy, as the record behind the pointer belongs to the plug-in.
    LCDDeviceSettings settings = *EDMGetDeviceSetting(1001);
    settings.brightness = 0.0f;
    settings.contrast = 2.0f;
    EXPECT_EQ(EDMUpdateUserSttings(1001, settings), 0);
    settings.brightness = 7.0f;
    EXPECT_EQ(EDMUpdateUserSttings(1001, settings), 0) << "the device's refusal is not passed on";
    EXPECT_EQ(EDMUpdateUserSttings(1004, settings), EDM_UNKNOWN_DEVICE);
    // Unlike the update of all settings, the single setter does pass the refusal on.
    EXPECT_EQ(EDMSetBrightness(1002, 1.0f), 0);
    EXPECT_EQ(EDMSetBrightness(1002, 3.0f), EDM_BAD_ARGUMENT);
    EXPECT_EQ(EDMGetDeviceSetting(1001)->brightness, 7.0f) << "taken over all the same";

        // Contrast 3 is sent as 30 and contrast 2 as 26. The first update sends brightness before
        // contrast; the second, with brightness 7 and the same contrast, adds no report.
        EXPECT_EQ(sorrel->Log(), (std::vector<Logged> {{Call::SetFeature, {2, 0x20, 0x81, 30}},
                                                   {Call::SetFeature, {2, 2, 0x00, 0}},
                                                   {Call::SetFeature, {2, 0x20, 0x81, 26}}}));
    EXPECT_EQ(basalt->Log(), (std::vector<Logged> {{Call::SetFeature, {2, 2, 0x10, 0}}}));
    EXPECT_TRUE(heron->Log().empty());
}
