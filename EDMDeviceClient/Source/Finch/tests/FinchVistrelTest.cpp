// The test build of EDMFinchClient loaded by the display manager's host
// layer: the LCD's records, the features the keyboard lacks, and frames.

#include "EDMVistrelLayerAPI/VistrelInterface.h"
#include "HostedPlugInTest.h"
#include "SimulatedWren.h"

#include <gtest/gtest.h>

using wrentest::Service;
using wrentest::Transcript;
using namespace plugintest;

namespace {

// Fixture that loads the simulated plug-in through the Vistrel entries, attaches one Finch as id
// 7001 and leaves it open for each test. What the plug-in sends is read back from the simulated
// device's log, and what the host hears from the transcript.
class FinchInVistrel : public HostedPlugInTest {
protected:
    FinchInVistrel() : HostedPlugInTest({&EDMInit, &EDMVistrelRegistry, &EDMDeIntialize}) {}
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LoadPlugIn("EDMFinchClientSimulated", "finch.so", 7001));
        EDMSetupForVistrel(&Transcript::Arrival, &host);
        hid = plugIn->Bus()->AddHid(Service("finch", kProductIDFinch),
                                    DeviceDescriptor {kVendorID, kProductIDFinch, 1, 0xFF00, 8, 992, 258});
        hid->SetFeatureAnswer(7, {7, 0, 0});
        ASSERT_NO_FATAL_FAILURE(AttachReported(Service("finch", kProductIDFinch)));
        ASSERT_EQ(host.Entries(), std::vector<std::string> {"+7001"});
        // Traffic from attaching is already in the log here, so Since(opened) shows only what a
        // test itself caused.
        opened = hid->Log().size();
    }
    void TearDown() override
    {
        // The base teardown runs while the simulated device still exists; the test's own reference
        // goes last.
        HostedPlugInTest::TearDown();
        hid.reset();
    }
    std::vector<Logged> Since(size_t from) { return LogSince(*hid, from); }

    std::shared_ptr<SimulatedHid> hid;
    Transcript host;
    size_t opened = 0;
};

// A dark LCD frame as it goes out: 992 bytes, the report number 3 first and the rest zero.
Bytes Blank()
{
    Bytes frame(992, 0);
    frame[0] = 3;
    return frame;
}

} // namespace

TEST_F(FinchInVistrel, RecordsAndMissingFeaturesAndSettingsThatSendNothing)
{
    LCDDeviceSettings* settings = EDMGetDeviceSetting(7001);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->type, 128u);
    EXPECT_STREQ(settings->name, "Quorvant Finch LCD");
    EXPECT_EQ((std::vector<float> {settings->brightness, settings->brightnessRange, settings->contrast,
                                   settings->contrastRange}),
              (std::vector<float> {-1.0f, 1.0f, -1.0f, 1.0f}));
    const LCDDetails* details = EDMGetLCDDetails(7001);
    ASSERT_NE(details, nullptr);
    EXPECT_STREQ(details->name, "Quorvant Finch LCD");
    EXPECT_EQ((std::vector<uint32_t> {details->width, details->height, details->bitsPerPixel}),
              (std::vector<uint32_t> {160, 43, 1}));
    // No device was attached under 7004, so it stands for an unknown id here and below.
    EXPECT_EQ(EDMGetDeviceSetting(7004), nullptr);

    EXPECT_EQ(EDMSetBrightness(7001, 1.0f), EDM_WRITE_FAILED);
    EXPECT_EQ(EDMSetContrast(7001, 1.0f), EDM_WRITE_FAILED);
    EXPECT_EQ(EDMSetContrast(7004, 1.0f), EDM_UNKNOWN_DEVICE);
    // The change is made in a copy, so the last check proves that the update call itself stored
    // it.
    LCDDeviceSettings inverted = *settings;
    inverted.invertColours = 1;
    EXPECT_EQ(EDMUpdateUserSttings(7001, inverted), 0);
    EXPECT_EQ(EDMUpdateUserSttings(7004, inverted), EDM_UNKNOWN_DEVICE);
    EXPECT_EQ(Since(opened), std::vector<Logged> {}) << "nothing sent";
    EXPECT_EQ(EDMGetDeviceSetting(7001)->invertColours, 1u);
}

TEST_F(FinchInVistrel, WholeFramesBecomeReportThreeAndNothingFollowsTheClose)
{
    // A bitmap is a 4-byte header and one byte for each pixel: 4 + 160 * 43 = 6884 bytes.
    Bytes bitmap(4 + 160 * 43, 0);
    bitmap[0] = 1;
    bitmap[4] = 0x80;  // pixel (0, 0)
    EXPECT_EQ(EDMSetBitmap(7001, nullptr, static_cast<uint32_t>(bitmap.size())), EDM_BAD_ARGUMENT);
    // One byte short of a whole bitmap is refused, not padded.
    EXPECT_EQ(EDMSetBitmap(7001, bitmap.data(), static_cast<uint32_t>(bitmap.size() - 1)), EDM_BAD_ARGUMENT);
    ASSERT_EQ(EDMSetBitmap(7001, bitmap.data(), static_cast<uint32_t>(bitmap.size())), 0);
    // SetBitmap only queues the frame, so the test must wait for the write before it compares the
    // log.
    ASSERT_TRUE(hid->WaitForLogSize(opened + 1));
    Bytes frame = Blank();
    // Pixel (0, 0) lands in bit 0 of byte 32: eight bitmap bytes shrink to eight bits of one frame
    // byte.
    frame[32] = 0x01;
    EXPECT_EQ(Since(opened), (std::vector<Logged> {{Call::WriteOutput, frame}}));

    // The keyboard is closed before its object goes, so no last frame, and
    // never a buffer without its report number.
    EDMDeIntialize();
    EXPECT_FALSE(hid->IsOpen());
    // Skipping one more entry leaves out the frame checked above, so a dark frame sent on closing
    // would show here.
    EXPECT_EQ(Since(opened + 1), std::vector<Logged> {});
}
