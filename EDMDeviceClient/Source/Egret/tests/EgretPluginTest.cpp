// The test build of EDMEgretClient loaded by the display manager's host
// layer: its own settings and LCD description, the speakers it takes on and
// leaves aside, and the contrast by both roads.

#include "EDMVistrelLayerAPI/VistrelInterface.h"
#include "HostedPlugInTest.h"
#include "SimulatedWren.h"

#include <gtest/gtest.h>

using wrentest::Descriptor;
using wrentest::Service;
using wrentest::Transcript;
using namespace plugintest;

namespace {

class EgretInVistrel : public HostedPlugInTest {
protected:
    EgretInVistrel() : HostedPlugInTest({&EDMInit, &EDMVistrelRegistry, &EDMDeIntialize}) {}
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(LoadPlugIn("EDMEgretClientSimulated", "egret.so", 3001)); }

    // The name ties the calls together: Attach and Detach build the same Service from it, so a
    // speaker is added here first and then attached. A maxOutput of 0 makes a speaker that
    // MakeDevice turns away.
    std::shared_ptr<SimulatedHid> Add(const std::string& name, uint32_t maxOutput = 992)
    {
        return plugIn->Bus()->AddHid(Service(name, kProductIDEgret), Descriptor(kProductIDEgret, 9, maxOutput));
    }
    void Attach(const std::string& name) { AttachReported(Service(name, kProductIDEgret)); }
    void Detach(const std::string& name) { DetachReported(Service(name, kProductIDEgret)); }

    Transcript host;
};

} // namespace

TEST_F(EgretInVistrel, HandlersRecordsAnswerForAnyIdBeforeAnyArrival)
{
    // 3001 and 3005 are the ends of the handler's id range and 3099 lies outside it. All three get
    // the same records because the getters ignore the id.
    for (const uint32_t id : {3001u, 3005u, 3099u}) {
        const LCDDeviceSettings* settings = EDMGetDeviceSetting(id);
        ASSERT_NE(settings, nullptr) << id;
        EXPECT_EQ(settings->type, 2u);
        EXPECT_STREQ(settings->name, "Egret USB Speaker");
        EXPECT_EQ((std::vector<float> {settings->brightness, settings->brightnessRange, settings->contrast,
                                       settings->contrastRange}),
                  (std::vector<float> {1.0f, 3.0f, -1.0f, 1.0f}));
        // The handler passes only the type, the name and the four brightness and contrast values
        // to SetLCDDefaults; these five are set without being named there.
        EXPECT_EQ((std::vector<uint32_t> {settings->invertColours, settings->quickSwitch, settings->alerts,
                                          settings->switchingAlgorithm, settings->switchDelay}),
                  (std::vector<uint32_t> {0, 1, 1, 3, 8}));
        const LCDDetails* details = EDMGetLCDDetails(id);
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(details->type, 2u);
        EXPECT_STREQ(details->name, "Egret USB Speaker");
        EXPECT_EQ((std::vector<uint32_t> {details->width, details->height, details->bitsPerPixel,
                                          details->softButtonCount}),
                  (std::vector<uint32_t> {160, 43, 1, 4}));
        EXPECT_EQ(details->lcdType, 0);
    }
    // A copy, since the getter returns a pointer to the handler's own record and writing through
    // that would change what the last check reads.
    LCDDeviceSettings settings = *EDMGetDeviceSetting(3001);
    settings.brightness = 2.0f;
    EXPECT_EQ(EDMUpdateUserSttings(3001, settings), EDM_UNKNOWN_DEVICE);
    EXPECT_EQ(EDMGetDeviceSetting(3001)->brightness, 1.0f) << "nothing taken over without a speaker";
}

TEST_F(EgretInVistrel, SpeakersWithoutOutputReportsOrThatFailToOpenAreLeftAsideAndFreed)
{
    EDMSetupForVistrel(&Transcript::Arrival, &host);
    // The two speakers fail at different steps: "mute" reports an output size of 0, so MakeDevice
    // returns null, while "broken" passes that check with 992 and fails when it is opened.
    auto mute = Add("mute", 0);
    Attach("mute");
    auto broken = Add("broken");
    broken->Fail(Call::Open);
    Attach("broken");
    EXPECT_TRUE(host.Entries().empty());
    EXPECT_FALSE(mute->IsOpen());
    // The two owners are this variable and the simulated bus. A count of 3 would mean that a
    // refused device object is still alive and holding the HID.
    EXPECT_EQ(mute.use_count(), 2) << "only the test and the simulation still hold it";
    EXPECT_EQ(broken.use_count(), 2);

    // A good speaker still gets 3001, so neither refusal used up an id.
    Add("speaker");
    Attach("speaker");
    EXPECT_EQ(host.Entries(), std::vector<std::string> {"+3001"});
}

TEST_F(EgretInVistrel, ContrastIsHalvedOnlyThroughTheSettingsUpdate)
{
    EDMSetupForVistrel(&Transcript::Arrival, &host);
    auto speaker = Add("speaker");
    Attach("speaker");
    ASSERT_EQ(host.Entries(), std::vector<std::string> {"+3001"});

    // Starts from the handler's record, so the fields not changed below keep their defaults.
    LCDDeviceSettings settings = *EDMGetDeviceSetting(3001);
    settings.brightness = 1.0f;
    settings.contrast = -1.0f;
    std::strcpy(settings.name, "Kitchen");
    EXPECT_EQ(EDMUpdateUserSttings(3001, settings), 0);
    EXPECT_EQ(EDMSetContrast(3001, -1.0f), 0);
    EXPECT_EQ(EDMSetContrast(3001, 2.0f), 0);
    // The device refuses this update and sends nothing, but the handler's record has taken the 4.0
    // by then, as the last check shows.
    settings.brightness = 4.0f;
    EXPECT_EQ(EDMUpdateUserSttings(3001, settings), EDM_BAD_ARGUMENT) << "the device's result";
    // The last bytes fit 18 + 8 x contrast. The update's -1.0 is halved to -0.5 and gives 14; the
    // direct calls are not halved, so -1.0 gives 10 and 2.0 gives 34. The first two reports belong
    // to the accepted update, and opening the speaker has logged none.
    EXPECT_EQ(speaker->Log(), (std::vector<Logged> {{Call::SetFeature, {2, 2, 0x10, 0}},
                                                    {Call::SetFeature, {2, 0x20, 0x81, 14}},
                                                    {Call::SetFeature, {2, 0x20, 0x81, 10}},
                                                    {Call::SetFeature, {2, 0x20, 0x81, 34}}}));

    // The settings outlive the device because they are read from the handler's record, not from
    // the device that has just gone.
    Detach("speaker");
    EXPECT_STREQ(EDMGetDeviceSetting(3001)->name, "Kitchen") << "kept after the speaker went";
    EXPECT_EQ(EDMGetDeviceSetting(3001)->brightness, 4.0f);
}

TEST_F(EgretInVistrel, FramesReachTheSpeakerAsReportThree)
{
    EDMSetupForVistrel(&Transcript::Arrival, &host);
    auto speaker = Add("speaker");
    Attach("speaker");
    Transcript written;
    // Registered before the bitmap is set, so that the frame's entry cannot be missed by the wait
    // below.
    ASSERT_EQ(EDMRegisterBitmapEx(3001, &Transcript::Frame, &written), 0);
    // 160 x 43 pixels at one byte each make 6880, and the host's bitmap has 4 bytes more. The 860
    // refused below is the same picture at one bit per pixel, 6880 / 8.
    Bytes bitmap(6884, 0x80);
    ASSERT_EQ(EDMSetBitmap(3001, bitmap.data(), 6884), 0);
    EXPECT_EQ(EDMSetBitmap(3001, bitmap.data(), 860), EDM_BAD_ARGUMENT);
    ASSERT_TRUE(written.WaitForSize(1));
    // The frame is a 32-byte header, 3 and then zeros, followed by six bands of 160 bytes, each
    // byte holding 8 rows of one column. Five full bands of 0xFF cover rows 0 to 39 and end at 32
    // + 800 = 832; the sixth has only rows 40 to 42, hence 0x07.
    Bytes frame(992, 0xFF);
    frame[0] = 3;
    std::fill(frame.begin() + 1, frame.begin() + 32, 0);
    std::fill(frame.begin() + 832, frame.end(), 0x07);
    EXPECT_EQ(speaker->Log(), (std::vector<Logged> {{Call::WriteOutput, frame}}));
}

namespace {

// The parameter tells whether the speaker plugged in first is also the first to be unplugged.
class TwoSpeakers : public EgretInVistrel, public testing::WithParamInterface<bool> {};

} // namespace

TEST_P(TwoSpeakers, PluggedAndUnpluggedInEitherOrderLeaveNoneBehind)
{
    const bool firstGoesFirst = GetParam();
    EDMSetupForVistrel(&Transcript::Arrival, &host);
    auto first = Add("first");
    auto second = Add("second");
    Attach("first");
    Attach("second");
    Detach(firstGoesFirst ? "first" : "second");
    Detach(firstGoesFirst ? "second" : "first");
    // Ids follow the order of arrival, so "first" is 3001 and "second" 3002 whichever leaves
    // first; only the order of the departures differs.
    EXPECT_EQ(host.Entries(), firstGoesFirst
                                  ? (std::vector<std::string> {"+3001", "+3002", "-3001", "-3002"})
                                  : (std::vector<std::string> {"+3001", "+3002", "-3002", "-3001"}));
    EXPECT_FALSE(first->IsOpen());
    EXPECT_FALSE(second->IsOpen());
    EXPECT_EQ(first.use_count(), 2) << "its device is gone";
    EXPECT_EQ(second.use_count(), 2);
    EXPECT_EQ(EDMSetBrightness(3001, 1.0f), EDM_UNKNOWN_DEVICE);
    EXPECT_EQ(EDMSetBrightness(3002, 1.0f), EDM_UNKNOWN_DEVICE);

    // "second" held 3002 before and now gets 3001: an id belongs to the lowest free place, not to
    // the speaker.
    Attach("second");
    EXPECT_EQ(host.Entries().back(), "+3001") << "both ids free again";
}

INSTANTIATE_TEST_SUITE_P(Orders, TwoSpeakers, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "FirstOutFirst" : "LastOutFirst");
                         });

// The Wren build, key "10", serves as the control: its key appears for both hosts, so a missing
// "30" means that Egret was left out and not that the import failed. Egret offers just the general
// and LCD tables, whereas the profiler asks for general, keyboard and flash.
TEST(EgretHosts, OnlyTheDisplayManagerTakesTheSpeakersOn)
{
    const auto keysOf = [](EApplicationType host) {
        return KeysRegisteredBy(host, {{"EDMEgretClientSimulated", "egret.so"}, {"EDMWrenClientSimulated", "wren.so"}});
    };
    EXPECT_EQ(keysOf(kEDMApplicationProfiler), std::vector<std::string> {"10"});
    EXPECT_EQ(keysOf(kEDMApplicationVistrel), (std::vector<std::string> {"10", "30"}));
}
