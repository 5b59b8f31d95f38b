// The test build of EDMLarkClient loaded by the display manager's host
// layer: the LCD's records, the features the gameboard lacks, frames, and a
// joystick Vistrel never switches on.

#include "EDMVistrelLayerAPI/VistrelInterface.h"
#include "HostedPlugInTest.h"
#include "SimulatedWren.h"

#include "platform/joystick/RecordingJoystickSink.h"

#include <gtest/gtest.h>

using wrentest::Service;
using wrentest::Transcript;
using namespace plugintest;

namespace {

// Each test starts with one simulated gameboard attached as device 2001, with its HID traffic,
// joystick feed and arrivals all recorded.
class LarkInVistrel : public HostedPlugInTest {
protected:
    LarkInVistrel() : HostedPlugInTest({&EDMInit, &EDMVistrelRegistry, &EDMDeIntialize}) {}
    void SetUp() override
    {
        // The recorder goes in before the plug-in loads, so a joystick made at any moment after
        // that would show up in it.
        joystick = platform::joystick::recordJoystick(platform::joystick::sharedBackend());
        ASSERT_NO_FATAL_FAILURE(LoadPlugIn("EDMLarkClientSimulated", "lark.so", 2001));
        // Registered before the device is attached, so that the transcript sees the arrival as it
        // happens.
        EDMSetupForVistrel(&Transcript::Arrival, &host);
        hid = plugIn->Bus()->AddHid(Service("lark", kProductIDLark),
                                    DeviceDescriptor {kVendorID, kProductIDLark, 1, 0xFF00, 8, 992, 258});
        ASSERT_NO_FATAL_FAILURE(AttachReported(Service("lark", kProductIDLark)));
        ASSERT_EQ(host.Entries(), std::vector<std::string> {"+2001"});
    }

    std::shared_ptr<platform::joystick::RecordingJoystickSink> joystick;
    std::shared_ptr<SimulatedHid> hid;
    Transcript host;
};

} // namespace

// Refused calls come first and the frame last, so one log can prove both that settings send
// nothing and that the frame carries the inverted colours.
TEST_F(LarkInVistrel, RecordsAndMissingFeaturesAndSettingsThatSendNothing)
{
    LCDDeviceSettings* settings = EDMGetDeviceSetting(2001);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->type, 128u);
    EXPECT_STREQ(settings->name, "Quorvant LarkZephyr");
    EXPECT_EQ((std::vector<float> {settings->brightness, settings->brightnessRange, settings->contrast,
                                   settings->contrastRange}),
              (std::vector<float> {-1.0f, 1.0f, -1.0f, 1.0f}));
    const LCDDetails* details = EDMGetLCDDetails(2001);
    ASSERT_NE(details, nullptr);
    EXPECT_STREQ(details->name, "Quorvant LarkZephyr");
    EXPECT_EQ((std::vector<uint32_t> {details->width, details->height, details->bitsPerPixel}),
              (std::vector<uint32_t> {160, 43, 1}));
    EXPECT_EQ(EDMGetDeviceSetting(2004), nullptr);
    EXPECT_EQ(EDMGetLCDDetails(2004), nullptr);

    const struct {
        const char* what;
        EDMResult result;
        EDMResult expected;
    } refused[] = {
        {"brightness", EDMSetBrightness(2001, 1.0f), EDM_WRITE_FAILED},
        {"contrast", EDMSetContrast(2001, 0.0f), EDM_WRITE_FAILED},
        {"brightness without device", EDMSetBrightness(2002, 1.0f), EDM_UNKNOWN_DEVICE},
        {"contrast without device", EDMSetContrast(2005, 1.0f), EDM_UNKNOWN_DEVICE},
    };
    for (const auto& r : refused)
        EXPECT_EQ(r.result, r.expected) << r.what;
    // A copy is changed, so the flag read back later can only have come through the update call.
    LCDDeviceSettings inverted = *settings;
    inverted.invertColours = 1;
    EXPECT_EQ(EDMUpdateUserSttings(2001, inverted), 0);
    EXPECT_EQ(EDMUpdateUserSttings(2004, inverted), EDM_UNKNOWN_DEVICE);
    EXPECT_EQ(hid->Log(), std::vector<Logged> {}) << "nothing sent";
    EXPECT_EQ(EDMGetDeviceSetting(2001)->invertColours, 1u);

    // Inverted from now on: the one pixel set is the one dark pixel.
    Bytes bitmap(4 + 160 * 43, 0);
    // Four leading bytes come before one byte per pixel: 4 + 160 x 43 = 6884 bytes, with the first
    // pixel at index 4.
    bitmap[0] = 1;
    bitmap[4] = 0x80;
    ASSERT_EQ(EDMSetBitmap(2001, bitmap.data(), static_cast<uint32_t>(bitmap.size())), 0);
    ASSERT_TRUE(hid->WaitForLogSize(1));
    const Logged frame = hid->Log().at(0);
    EXPECT_EQ(frame.call, Call::WriteOutput);
    EXPECT_EQ(frame.report.size(), 992u);
    EXPECT_EQ(frame.report.at(0), 3);
    // The first pixel lands in bit 0 of byte 32: inversion clears it and lights the other seven,
    // giving 0xFE. Byte 33 holds only unset pixels, giving 0xFF.
    EXPECT_EQ(frame.report.at(32), 0xFE);
    EXPECT_EQ(frame.report.at(33), 0xFF);
}

TEST_F(LarkInVistrel, NoFrameButReportThreeAndNoJoystickFeedWhenNeverSwitchedOn)
{
    Bytes bitmap(4 + 160 * 43, 0);
    bitmap[0] = 1;
    // A null buffer and one a single byte short (6883) are both refused; the exact log check at
    // the end also shows that neither sent a frame.
    EXPECT_EQ(EDMSetBitmap(2001, nullptr, static_cast<uint32_t>(bitmap.size())), EDM_BAD_ARGUMENT);
    EXPECT_EQ(EDMSetBitmap(2001, bitmap.data(), static_cast<uint32_t>(bitmap.size() - 1)), EDM_BAD_ARGUMENT);
    ASSERT_EQ(EDMSetBitmap(2001, bitmap.data(), static_cast<uint32_t>(bitmap.size())), 0);
    ASSERT_TRUE(hid->WaitForLogSize(1));
    // Bytes 1 and 2 swing between their ends, 255 and 0, so a running feed would have had
    // something to report.
    hid->InjectInput({1, 255, 0, 0, 0, 0, 0, 0});
    hid->InjectInput({1, 0, 255, 0, 0, 0, 0, 0});
    // Without this wait the joystick could look idle just because the input had not been handled
    // yet.
    ASSERT_TRUE(hid->WaitUntilInputTaken());

    EDMDeIntialize();
    EXPECT_FALSE(hid->IsOpen());
    Bytes blank(992, 0);
    blank[0] = 3;
    EXPECT_EQ(hid->Log(), (std::vector<Logged> {{Call::WriteOutput, blank}}))
        << "closed before it goes: no last frame, and never a buffer without its report number";
    EXPECT_TRUE(joystick->Reports().empty());
    EXPECT_FALSE(joystick->Created());
}
