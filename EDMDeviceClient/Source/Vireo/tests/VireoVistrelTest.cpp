// The test build of EDMVireoClient loaded by the display manager's host
// layer: the colour LCD on the keyboard's vendor interface. Frames become
// bulk writes, the soft buttons come from bulk reads, the brightness is a
// control request.

#include "EDMVistrelLayerAPI/VistrelInterface.h"
#include "HostedPlugInTest.h"
#include "SimulatedWren.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

using wrentest::Transcript;
using Bytes = std::vector<uint8_t>;
using Call = SimulatedUsb::Call;

namespace {

// The transfer types as USB numbers them in an endpoint's attributes.
constexpr uint8_t kInterrupt = 3;
constexpr uint8_t kBulk = 2;
// A format word of 4 bytes and 4 bytes for each of 320 x 240 pixels: 4 + 307200.
constexpr uint32_t kBitmapBytes = 307204;
// A header of 512 bytes and 2 bytes for each pixel: 512 + 153600.
constexpr uint32_t kFrameBytes = 154112;

// The same name gives the same service, which is how AddUsb, Attach and Detach come to mean one
// device.
DeviceService UsbService(const std::string& name)
{
    return {"/sys/devices/usb/" + name, "/dev/bus/usb/" + name, kVendorID, kProductIDVireo};
}

// The keyboard's interfaces: its HID interface (never claimed), then the
// vendor interface with the LCD's two bulk pipes.
const std::vector<UsbInterfaceSetting> kKeyboardInterfaces {
    {0, 0, {{0x81, kInterrupt}}, kUsbClassHid},
    {1, 0, {{0x82, kBulk}, {0x02, kBulk}}},
};

// A host bitmap: the format word, then every pixel `rgb`.
Bytes Bitmap(std::array<uint8_t, 3> rgb)
{
    // The fill leaves 0xFF in the fourth byte of each pixel, which the loop does not touch; the
    // frames must not depend on it. Bytes 0 to 3 then become the word 3, low byte first.
    Bytes bitmap(kBitmapBytes, 0xFF);
    bitmap[0] = 3;
    bitmap[1] = bitmap[2] = bitmap[3] = 0;
    for (size_t pixel = 4; pixel < bitmap.size(); pixel += 4)
        std::memcpy(&bitmap[pixel], rgb.data(), 3);
    return bitmap;
}

void SetPixel(Bytes& bitmap, uint32_t x, uint32_t y, std::array<uint8_t, 3> rgb)
{
    // Host bitmaps run row by row: pixel (1, 0) starts at byte 8, pixel (0, 1) at 4 + 4 * 320 =
    // 1284.
    std::memcpy(&bitmap[4 + 4 * (320 * y + x)], rgb.data(), 3);
}

// Loads the plug-in and registers the host, but attaches no keyboard: each test calls Arrive
// itself and can choose the interfaces. Tests that use FrameOf must first register
// Transcript::Frame with `frames`, since that notice is what it waits for.
class VireoInVistrel : public HostedPlugInTest {
protected:
    VireoInVistrel() : HostedPlugInTest({&EDMInit, &EDMVistrelRegistry, &EDMDeIntialize}) {}
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LoadPlugIn("EDMVireoClientSimulated", "vireo.so", 4001));
        EDMSetupForVistrel(&Transcript::Arrival, &host);
    }
    void TearDown() override
    {
        // Lets go of a write still held, as happens when an assertion ends a test between
        // HoldWrites and Release; otherwise the writer would stay blocked during the teardown. The
        // pointer is null if the test stopped before Arrive.
        if (usb)
            usb->Release();
        HostedPlugInTest::TearDown();
        usb.reset();
    }
    // Attaches a keyboard with those interfaces; whether it arrived.
    bool Arrive(const std::vector<UsbInterfaceSetting>& interfaces = kKeyboardInterfaces,
                const std::function<void(SimulatedUsb&)>& prepare = {})
    {
        usb = plugIn->Bus()->AddUsb(UsbService("003/007"), DeviceDescriptor {kVendorID, kProductIDVireo, 0, 0, 0, 0, 0},
                                    interfaces);
        // Has to come before Attach, which starts the opening: a busy interface, for example, must
        // be busy at the first claim.
        if (prepare)
            prepare(*usb);
        plugIn->Bus()->Attach(UsbService("003/007"));
        EXPECT_TRUE(plugIn->Bus()->WaitUntilReported());
        // Compares the whole transcript, so a test that calls this a second time must clear `host`
        // first.
        return host.Entries() == std::vector<std::string> {"+4001"};
    }
    // The frames in the order written, with control requests for the brightness left out.
    std::vector<Bytes> Written()
    {
        std::vector<Bytes> frames;
        for (const SimulatedUsb::Logged& logged : usb->Log())
            if (logged.call == Call::BulkWrite)
                frames.push_back(logged.data);
        return frames;
    }
    // The frame the bitmap becomes.
    Bytes FrameOf(const Bytes& bitmap)
    {
        // Writing happens after the call returns, so the notice is awaited before the log is read.
        // The count works as long as each earlier notice had its write: after a failed write there
        // is one notice more than there are frames, and the wait would end too soon.
        const size_t before = Written().size();
        EXPECT_EQ(EDMSetBitmap(4001, bitmap.data(), static_cast<uint32_t>(bitmap.size())), 0);
        EXPECT_TRUE(frames.WaitForSize(before + 1));
        const auto written = Written();
        // An empty frame when nothing was written, which EveryPixelIs then reports by its size.
        return written.size() > before ? written.back() : Bytes {};
    }

    std::shared_ptr<SimulatedUsb> usb;
    Transcript host;
    Transcript frames;
};

// Every pixel of the frame is `low`, `high`.
::testing::AssertionResult EveryPixelIs(const Bytes& frame, uint8_t low, uint8_t high)
{
    // Checked first, so that the loop below stays inside the frame when it reads two bytes at a
    // time.
    if (frame.size() != kFrameBytes)
        return ::testing::AssertionFailure() << "frame of " << frame.size() << " bytes";
    // Starts behind the header, whose bytes are checked separately.
    for (size_t at = 512; at < frame.size(); at += 2)
        if (frame[at] != low || frame[at + 1] != high)
            return ::testing::AssertionFailure() << "bytes " << at << ": " << int(frame[at]) << ", "
                                                 << int(frame[at + 1]);
    return ::testing::AssertionSuccess();
}

} // namespace

// Checks the two records a host reads before it draws, and that arrival alone has claimed the
// interface.
TEST_F(VireoInVistrel, TheRecordsDescribeTheColourLCD)
{
    ASSERT_TRUE(Arrive());
    const LCDDeviceSettings* settings = EDMGetDeviceSetting(4001);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->type, 4u);
    EXPECT_STREQ(settings->name, "Quorvant VireoGneiss");
    EXPECT_STREQ(settings->secondText, "");
    // The range of 3 matches the levels 0, 1 and 2 that EDMSetBrightness accepts, and the default
    // 2 is the brightest. The contrast of -1 goes with an LCD that ignores contrast.
    EXPECT_EQ((std::vector<float> {settings->brightness, settings->brightnessRange, settings->contrast,
                                   settings->contrastRange}),
              (std::vector<float> {2.0f, 3.0f, -1.0f, 3.0f}));
    EXPECT_EQ((std::vector<uint32_t> {settings->invertColours, settings->quickSwitch, settings->alerts,
                                      settings->switchingAlgorithm, settings->switchDelay}),
              (std::vector<uint32_t> {0, 1, 1, 3, 8}));
    const LCDDetails* details = EDMGetLCDDetails(4001);
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->type, 4u);
    EXPECT_STREQ(details->name, "Quorvant VireoGneiss");
    EXPECT_EQ((std::vector<uint32_t> {details->width, details->height, details->bitsPerPixel, details->softButtonCount}),
              (std::vector<uint32_t> {320, 240, 32, 4}));
    EXPECT_EQ(details->lcdType, 1);
    // 4002 is one of the handler's ids, but no device has it now.
    EXPECT_EQ(EDMGetLCDDetails(4002), nullptr);
    EXPECT_TRUE(usb->Claimed()) << "opened on arrival";
    EXPECT_EQ(usb->Claimed()->interfaceNumber, 1) << "the vendor interface only";
    EXPECT_TRUE(usb->Log().empty()) << "opening sends nothing";
}

// Checks the conversion in three parts: the header and plain colours, single pixels at known
// places, and inversion.
TEST_F(VireoInVistrel, ColourFramesHaveTheHeaderAndTheirPixelsColumnByColumn)
{
    ASSERT_TRUE(Arrive());
    ASSERT_EQ(EDMRegisterBitmapEx(4001, &Transcript::Frame, &frames), 0);

    const Bytes red = FrameOf(Bitmap({0xFF, 0x00, 0x00}));
    ASSERT_EQ(red.size(), kFrameBytes);
    EXPECT_EQ(Bytes(red.begin(), red.begin() + 15),
              (Bytes {0x10, 0x0F, 0x00, 0x58, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x01, 0xEF, 0x00}));
    for (size_t at = 15; at < 512; ++at)
        ASSERT_EQ(red[at], at % 256) << "header byte " << at;
    EXPECT_TRUE(EveryPixelIs(red, 0x00, 0xF8)) << "red";
    // The colours are 5-6-5 words, low byte first: green 0x07E0 gives 0xE0, 0x07 and blue 0x001F
    // gives 0x1F, 0x00. Three different primaries would show swapped channels or swapped bytes.
    EXPECT_TRUE(EveryPixelIs(FrameOf(Bitmap({0xFF, 0xFF, 0xFF})), 0xFF, 0xFF)) << "white";
    EXPECT_TRUE(EveryPixelIs(FrameOf(Bitmap({0x00, 0xFF, 0x00})), 0xE0, 0x07)) << "green";
    EXPECT_TRUE(EveryPixelIs(FrameOf(Bitmap({0x00, 0x00, 0xFF})), 0x1F, 0x00)) << "blue";

    // Where pixels land: column by column, two bytes per row.
    Bytes bitmap = Bitmap({0, 0, 0});
    // A column takes 240 * 2 = 480 bytes, so pixel (x, y) starts at 512 + 480 * x + 2 * y. That
    // puts (1, 0) at 992, (0, 1) at 514 and column 319 at 153632, from where it fills the frame to
    // its end.
    SetPixel(bitmap, 1, 0, {0xFF, 0, 0});
    SetPixel(bitmap, 0, 1, {0, 0, 0xFF});
    for (uint32_t y = 0; y < 240; ++y)
        SetPixel(bitmap, 319, y, {0xFF, 0xFF, 0xFF});
    const Bytes placed = FrameOf(bitmap);
    ASSERT_EQ(placed.size(), kFrameBytes);
    for (size_t at = 512; at < kFrameBytes; at += 2) {
        // Black unless one of the three places matches, so a stray pixel anywhere fails the test.
        Bytes expected {0, 0};
        if (at == 992)
            expected = {0x00, 0xF8};
        else if (at == 514)
            expected = {0x1F, 0x00};
        else if (at >= 153632)
            expected = {0xFF, 0xFF};
        ASSERT_EQ(Bytes(placed.begin() + at, placed.begin() + at + 2), expected) << "bytes " << at;
    }

    // The invert flag taken over from the settings complements both bytes.
    LCDDeviceSettings settings = *EDMGetDeviceSetting(4001);
    // White 0xFFFF becomes 0x0000, and red 0xF800 becomes 0x07FF, sent as 0xFF, 0x07. The header
    // is not part of this check.
    settings.invertColours = 1;
    ASSERT_EQ(EDMUpdateUserSttings(4001, settings), 0);
    EXPECT_TRUE(EveryPixelIs(FrameOf(Bitmap({0xFF, 0xFF, 0xFF})), 0x00, 0x00)) << "white inverted";
    EXPECT_TRUE(EveryPixelIs(FrameOf(Bitmap({0xFF, 0x00, 0x00})), 0xFF, 0x07)) << "red inverted";
}

// Follows frames through the queue: refused arguments, a hanging write, a failing one, dropping
// what is queued, and closing. The counts build on each other, so a step added in the middle
// shifts the later ones.
TEST_F(VireoInVistrel, EachBitmapIsOneBulkWriteAndOneNoticeAndTheHostNeverWaits)
{
    ASSERT_TRUE(Arrive());
    ASSERT_EQ(EDMRegisterBitmapEx(4001, &Transcript::Frame, &frames), 0);
    const Bytes bitmap = Bitmap({10, 20, 30});

    EXPECT_EQ(EDMSetBitmap(4001, nullptr, kBitmapBytes), EDM_BAD_ARGUMENT);
    EXPECT_EQ(EDMSetBitmap(4001, bitmap.data(), kBitmapBytes - 1), EDM_BAD_ARGUMENT) << "a short buffer";
    EXPECT_EQ(EDMSetBitmap(4002, bitmap.data(), kBitmapBytes), EDM_UNKNOWN_DEVICE);

    usb->HoldWrites();
    ASSERT_EQ(EDMSetBitmap(4001, bitmap.data(), kBitmapBytes), 0);
    // Makes sure the first frame is already with the writer, so the next one really has to queue
    // behind it.
    ASSERT_TRUE(usb->WaitForBlockedWrite());
    // The write hangs: the host's next call still returns.
    ASSERT_EQ(EDMSetBitmap(4001, bitmap.data(), kBitmapBytes), 0);
    usb->Release();
    ASSERT_TRUE(frames.WaitForSize(2));

    usb->Fail(Call::BulkWrite);
    ASSERT_EQ(EDMSetBitmap(4001, bitmap.data(), kBitmapBytes), 0);
    // Awaited before healing: the write happens on its own time, and healing at once could let it
    // succeed.
    ASSERT_TRUE(frames.WaitForSize(3));
    usb->Heal(Call::BulkWrite);
    ASSERT_EQ(EDMSetBitmap(4001, bitmap.data(), kBitmapBytes + 100), 0) << "a longer buffer is fine";
    ASSERT_TRUE(frames.WaitForSize(4));
    EXPECT_EQ(frames.Entries(), (std::vector<std::string> {"frame 0", "frame 0", "frame -12", "frame 0"}));
    const auto written = Written();
    // Four notices but three frames: the failed write gives a notice with its error code and
    // leaves no frame in the log.
    ASSERT_EQ(written.size(), 3u);
    for (const Bytes& frame : written)
        EXPECT_EQ(frame.size(), kFrameBytes);
    for (const SimulatedUsb::Logged& logged : usb->Log())
        EXPECT_EQ(logged.endpointOrRequest, 0x02) << "the bulk-out pipe";

    // Frames queued while the writer is held can be dropped.
    usb->HoldWrites();
    ASSERT_EQ(EDMSetBitmap(4001, bitmap.data(), kBitmapBytes), 0);
    // The first frame must be in the writer before the second is queued, since the flush drops
    // what is queued and not the write under way.
    ASSERT_TRUE(usb->WaitForBlockedWrite());
    ASSERT_EQ(EDMSetBitmap(4001, bitmap.data(), kBitmapBytes), 0);
    EXPECT_EQ(EDMFlushIOPending(4001), 0);
    usb->Release();
    // One more notice and one more write, from the frame that was held; the dropped frame gives
    // neither.
    ASSERT_TRUE(frames.WaitForSize(5));
    EXPECT_EQ(Written().size(), 4u);

    // Suspended: frames are refused.
    ASSERT_EQ(EDMDeviceClose(), 0);
    // Refused at once by the call itself, so no notice follows. After reopening, frames are taken
    // again with the callback still registered.
    EXPECT_EQ(EDMSetBitmap(4001, bitmap.data(), kBitmapBytes), EDM_NOT_OPEN);
    ASSERT_EQ(EDMDeviceOpen(), 0);
    ASSERT_EQ(EDMSetBitmap(4001, bitmap.data(), kBitmapBytes), 0);
    ASSERT_TRUE(frames.WaitForSize(6));
}

// Feeds transfers on the input pipe and expects an event only where a bit of byte 0 changes.
TEST_F(VireoInVistrel, SoftButtonsFollowTheBitsOfEachTransfer)
{
    ASSERT_TRUE(Arrive());
    Transcript keys;
    ASSERT_EQ(EDMRegisterSoftButtons(4001, &Transcript::Button, &keys), 0);
    usb->FeedBulkRead({0x00, 0x00});
    usb->FeedBulkRead({0x02, 0x00});
    usb->FeedBulkRead({0x02, 0xFF}); // byte 1 means nothing
    usb->FeedBulkRead({0x00, 0x00});
    // Four transfers, two events: the first matches the state with no key down, and the third
    // differs only in byte 1.
    ASSERT_TRUE(keys.WaitForSize(2));
    EXPECT_EQ(keys.Entries(), (std::vector<std::string> {"LCD4 down", "LCD4 up"}));

    keys.Clear();
    // Indexed by bit, giving the number in the key's name: bit 1 is LCD4, bit 4 is LCD2. The order
    // is irregular, so all eight bits are tried.
    const int keyOfBit[8] = {0, 4, 7, 3, 2, 1, 6, 5};
    std::vector<std::string> expected;
    for (int bit = 0; bit < 8; ++bit) {
        usb->FeedBulkRead({static_cast<uint8_t>(1u << bit), 0});
        usb->FeedBulkRead({0x00, 0x00});
        expected.push_back("LCD" + std::to_string(keyOfBit[bit]) + " down");
        expected.push_back("LCD" + std::to_string(keyOfBit[bit]) + " up");
    }
    // Several bits of one transfer, from bit 0 up.
    usb->FeedBulkRead({0x81, 0x00});
    // 0x81 is bits 0 and 7, hence LCD0 and then LCD5. No release follows, so the list ends with
    // two down events.
    expected.insert(expected.end(), {"LCD0 down", "LCD5 down"});
    ASSERT_TRUE(keys.WaitForSize(expected.size()));
    EXPECT_EQ(keys.Entries(), expected);
}

// The input pipe is found by its direction and may be of either type; the frames still need the
// bulk-out pipe of the same interface.
TEST_F(VireoInVistrel, SoftButtonsComeOnAnInterruptInPipeToo)
{
    // The vendor interface's input pipe is an interrupt pipe; the HID
    // interface before it has an out pipe of its own and stays the kernel's.
    ASSERT_TRUE(Arrive({{0, 0, {{0x81, kInterrupt}, {0x01, kInterrupt}}, kUsbClassHid},
                        {1, 0, {{0x83, kInterrupt}, {0x02, kBulk}}}}));
    ASSERT_TRUE(usb->Claimed());
    EXPECT_EQ(usb->Claimed()->interfaceNumber, 1);
    Transcript keys;
    ASSERT_EQ(EDMRegisterSoftButtons(4001, &Transcript::Button, &keys), 0);
    usb->FeedBulkRead({0x02, 0x00});
    usb->FeedBulkRead({0x00, 0x00});
    ASSERT_TRUE(keys.WaitForSize(2));
    EXPECT_EQ(keys.Entries(), (std::vector<std::string> {"LCD4 down", "LCD4 up"}));
    ASSERT_EQ(EDMRegisterBitmapEx(4001, &Transcript::Frame, &frames), 0);
    // Called for its wait: afterwards the write is sure to be the last entry of the log. Its
    // endpoint must be 0x02 and not the HID interface's 0x01.
    FrameOf(Bitmap({0, 0, 0}));
    EXPECT_EQ(usb->Log().back().endpointOrRequest, 0x02);
}

// Tries levels inside, between and outside the allowed steps, then the same brightness by way of
// the settings record.
TEST_F(VireoInVistrel, BrightnessLevelsBecomeAControlRequest)
{
    ASSERT_TRUE(Arrive());
    // A level from 0 up to but not including 3 is cut to a whole number and times 50 is sent as
    // four bytes, low byte first: 1.7 becomes 1 and sends 50. The range has to be tested before
    // the cut, or -0.5 would pass as 0. NaN compares false with everything, so it needs a test
    // that refuses it.
    const struct {
        float level;
        EDMResult result;
        std::vector<Bytes> sent;
    } cases[] = {
        {0.0f, 0, {{0, 0, 0, 0}}},
        {1.0f, 0, {{50, 0, 0, 0}}},
        {1.7f, 0, {{50, 0, 0, 0}}},
        {2.0f, 0, {{100, 0, 0, 0}}},
        {2.99f, 0, {{100, 0, 0, 0}}},
        {3.0f, EDM_BAD_ARGUMENT, {}},
        {-0.5f, EDM_BAD_ARGUMENT, {}},
        {-1.0f, EDM_BAD_ARGUMENT, {}},
        {1e9f, EDM_BAD_ARGUMENT, {}},
        {std::nanf(""), EDM_BAD_ARGUMENT, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        const size_t before = usb->Log().size();
        EXPECT_EQ(EDMSetBrightness(4001, c.level), c.result);
        // Read without waiting: unlike a frame, the brightness request has gone out by the time
        // the call returns.
        const auto log = usb->Log();
        std::vector<Bytes> sent;
        for (size_t at = before; at < log.size(); ++at) {
            EXPECT_EQ(log[at].call, Call::ControlOut);
            sent.push_back(log[at].data);
        }
        EXPECT_EQ(sent, c.sent);
    }
    // In USB terms 0x41 is a vendor request to an interface, from host to device. The level
    // travels in the data, so the other fields are equal for all levels.
    for (const SimulatedUsb::Control& control : usb->Controls())
        EXPECT_EQ(control, (SimulatedUsb::Control {0x41, 0x0A, 0, 0}));

    // Settings bring their brightness; contrast is accepted and ignored.
    LCDDeviceSettings settings = *EDMGetDeviceSetting(4001);
    settings.brightness = 0.0f;
    settings.contrast = 7.0f;
    std::strcpy(settings.secondText, "/usr/lib/quorvant/Applets/Clockglance");
    // Changed in the host's copy to show that the update takes over the named fields but not these
    // words.
    settings.reserved[0] = 99;
    ASSERT_EQ(EDMUpdateUserSttings(4001, settings), 0);
    EXPECT_EQ(usb->Log().back().data, (Bytes {0, 0, 0, 0}));
    EXPECT_STREQ(EDMGetDeviceSetting(4001)->secondText, "/usr/lib/quorvant/Applets/Clockglance");
    EXPECT_EQ(EDMGetDeviceSetting(4001)->reserved[0], 0) << "the trailing words stay";
    EXPECT_EQ(EDMSetContrast(4001, 1.0f), 0);
    // The range check holds for a brightness that arrives with the settings too.
    settings.brightness = 5.0f;
    EXPECT_EQ(EDMUpdateUserSttings(4001, settings), EDM_BAD_ARGUMENT);
    // Comes last, because from here on control requests fail.
    usb->Fail(Call::ControlOut);
    EXPECT_EQ(EDMSetBrightness(4001, 1.0f), EDM_WRITE_FAILED);
}

// Covers the search for the LCD's interface when its first setting is empty, then a keyboard whose
// interface cannot be claimed.
TEST_F(VireoInVistrel, OpeningFindsTheVendorInterfaceInSettingOneAndGivesUpOnABusyOne)
{
    // No endpoints in setting 0: setting 1, with the two endpoints it lists.
    ASSERT_TRUE(Arrive({{0, 0, {{0x81, kInterrupt}}}, {1, 0, {}}, {1, 1, {{0x83, kBulk}, {0x04, kBulk}}}}));
    ASSERT_TRUE(usb->Claimed());
    EXPECT_EQ(usb->Claimed()->interfaceNumber, 1);
    EXPECT_EQ(usb->Claimed()->alternateSetting, 1);
    ASSERT_EQ(EDMRegisterBitmapEx(4001, &Transcript::Frame, &frames), 0);
    FrameOf(Bitmap({0, 0, 0}));
    // The endpoint that setting 1 lists, so the pipe numbers are read from the interface and not
    // fixed at 0x02 and 0x82.
    EXPECT_EQ(usb->Log().back().endpointOrRequest, 0x04);
    Transcript keys;
    ASSERT_EQ(EDMRegisterSoftButtons(4001, &Transcript::Button, &keys), 0);
    usb->FeedBulkRead({0x01, 0x00});
    // The event shows that input is read from 0x83, the other endpoint of that setting.
    ASSERT_TRUE(keys.WaitForSize(1));

    // An interface another program keeps busy: the keyboard is not taken on.
    host.Clear();
    // The first keyboard must be gone before a second is attached under the same service name.
    plugIn->Bus()->Detach(UsbService("003/007"));
    ASSERT_TRUE(plugIn->Bus()->WaitUntilReported());
    ASSERT_EQ(host.Entries(), std::vector<std::string> {"-4001"});
    host.Clear();
    // Refuses far more claims than the transport makes, so the opening runs out of tries and no
    // arrival is reported.
    EXPECT_FALSE(Arrive(kKeyboardInterfaces, [](SimulatedUsb& device) { device.ClaimBusy(1000); }));
    EXPECT_TRUE(host.Entries().empty());
    // Arrive has replaced `usb`, so this counts the tries on the second keyboard alone: all
    // allowed tries were used, and none beyond them.
    EXPECT_EQ(usb->ClaimAttempts(), UsbTransport::kClaimAttempts);
}

// Two threads send bitmaps of different plain colours at once. A frame put together from both
// would contain two colours and match neither check at the end.
TEST_F(VireoInVistrel, FramesOfCallersOnTwoThreadsNeverMix)
{
    ASSERT_TRUE(Arrive());
    ASSERT_EQ(EDMRegisterBitmapEx(4001, &Transcript::Frame, &frames), 0);
    const Bytes red = Bitmap({0xFF, 0x00, 0x00});
    const Bytes blue = Bitmap({0x00, 0x00, 0xFF});
    constexpr int kEach = 20;
    auto send = [](const Bytes& bitmap) {
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(EDMSetBitmap(4001, bitmap.data(), kBitmapBytes), 0);
    };
    // std::cref because std::thread would otherwise copy its argument; both bitmaps live until
    // after the joins.
    std::thread first(send, std::cref(red));
    std::thread second(send, std::cref(blue));
    first.join();
    second.join();
    // All 40 bitmaps must be written: none may be dropped or merged, however many are waiting.
    ASSERT_TRUE(frames.WaitForSize(2 * kEach));
    const auto written = Written();
    ASSERT_EQ(written.size(), 2u * kEach);
    // The order of the two callers is open, so each frame may have either colour, but it must have
    // it throughout.
    for (const Bytes& frame : written)
        EXPECT_TRUE(EveryPixelIs(frame, 0x00, 0xF8) || EveryPixelIs(frame, 0x1F, 0x00)) << "one caller's colour";
}
