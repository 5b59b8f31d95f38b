// The Wren and Heron device classes over simulated HID devices: the bytes of
// every report they send, the keys they read from input reports, and their
// life from open to destruction.

#include "HeronQuarryDevice.h"
#include "SimulatedPlugInBus.h"
#include "SimulatedWren.h"
#include "WrenBasaltDevice.h"
#include "WrenDeviceHandler.h"
#include "WrenSorrelDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

using wrentest::Descriptor;
using wrentest::Service;
using wrentest::Transcript;
using Bytes = std::vector<uint8_t>;
using Call = SimulatedHid::Call;

namespace {

// A bitmap as hosts hand it: format word 1, then one byte per pixel.
Bytes Bitmap(uint8_t fill)
{
    // The fill covers the header as well, so the header is zeroed afterwards and byte 0 set to 1;
    // the format word is then the same whatever the fill.
    Bytes bitmap(kBitmapSize, fill);
    std::memset(bitmap.data(), 0, kBitmapHeaderSize);
    bitmap[0] = 1;
    return bitmap;
}

// Uses 0x80, the lowest value that counts as lit. The caller keeps x below 160 and y below 43,
// since nothing is checked here.
void Light(Bytes& bitmap, uint32_t x, uint32_t y)
{
    bitmap[kBitmapHeaderSize + y * kLCDWidth + x] = 0x80;
}

// Builds the expected frame: report number 3, a header up to byte 31, then six pages of 160 column
// bytes. Pages 0 to 4 take 800 bytes (32 to 831); page 5 starts at 832 and has its own value
// because the picture covers just part of it.
Bytes FrameOf(uint8_t pages0to4, uint8_t page5)
{
    Bytes frame(kFrameReportSize, 0);
    frame[0] = 3;
    for (uint32_t i = 32; i < 32 + 800; ++i)
        frame[i] = pages0to4;
    for (uint32_t i = 832; i < kFrameReportSize; ++i)
        frame[i] = page5;
    return frame;
}

// Copies the report into a vector so that it can be compared with FrameOf's result.
Bytes ToBytes(const FrameReport& report)
{
    return Bytes(report.begin(), report.end());
}

enum class Model { Sorrel, Basalt, Heron };

// Fixture for the tests that need a simulated bus. The bus pointer comes from a global accessor,
// not from the fixture, so devices added by one test would still be there in the next if TearDown
// did not reset it.
class WrenDevices : public testing::Test {
protected:
    void TearDown() override { bus->Reset(); }

    // The name is the link between the two sides: a device class given Service(name, product)
    // reaches the simulated HID added here under that same name. The returned pointer lets a test
    // inject input, force failures and read the log after the device object is gone.
    std::shared_ptr<SimulatedHid> Simulate(const std::string& name, uint16_t product, uint32_t maxInput = 9)
    {
        return bus->AddHid(Service(name, product), Descriptor(product, maxInput));
    }

    // Picks the class from the model alone, not from the product id in the service. The null after
    // the switch is reached just for a value outside the enumeration.
    static std::unique_ptr<WrenDevice> Make(Model model, const DeviceService& service, EApplicationType host)
    {
        switch (model) {
        case Model::Sorrel:
            return std::make_unique<WrenSorrelDevice>(service, host);
        case Model::Basalt:
            return std::make_unique<WrenBasaltDevice>(service, host);
        case Model::Heron:
            return std::make_unique<HeronQuarryDevice>(service, host);
        }
        return nullptr;
    }

    // The reports of one kind the device was sent, in order.
    static std::vector<Bytes> Sent(SimulatedHid& hid, Call call)
    {
        std::vector<Bytes> sent;
        // Filtering by call keeps feature reports out of a check on output reports and the other
        // way round, while the order within one kind is kept.
        for (const auto& logged : hid.Log())
            if (logged.call == call)
                sent.push_back(logged.report);
        return sent;
    }

    SimulatedPlugInBus* bus = EDMTestSimulatedBus();
};

} // namespace

TEST(WrenFrame, LitPixelsFillPagesAndPageFiveHoldsThreeRows)
{
    // A page byte holds eight rows, bit 0 at the top. 43 rows fill five pages (40 rows) and leave
    // rows 40 to 42 for page 5, which sets bits 0 to 2, that is 0x07.
    EXPECT_EQ(ToBytes(PrepareBitmap(Bitmap(0x80).data(), false)), FrameOf(0xFF, 0x07));
    EXPECT_EQ(ToBytes(PrepareBitmap(Bitmap(0xFF).data(), false)), FrameOf(0xFF, 0x07));
    EXPECT_EQ(ToBytes(PrepareBitmap(Bitmap(0x7F).data(), false)), FrameOf(0x00, 0x00)) << "lit from 128";
    EXPECT_EQ(ToBytes(PrepareBitmap(Bitmap(0x00).data(), true)), FrameOf(0xFF, 0xFF))
        << "inverted, page 5's unused bits too";
    // Inversion flips the whole byte after packing: 0xFF becomes 0x00 and page 5's 0x07 becomes
    // 0xF8, so its five bits without a row end up set.
    EXPECT_EQ(ToBytes(PrepareBitmap(Bitmap(0x80).data(), true)), FrameOf(0x00, 0xF8));
}

TEST(WrenFrame, OnePixelLandsOnItsPageColumnAndBit)
{
    // The points sit on the edges of the layout: first and last column, rows 7 and 8 on either
    // side of a page border, rows 39 and 40 around the start of page 5, and the last pixel.
    const struct {
        uint32_t x, y;
    } pixels[] = {{0, 0}, {159, 0}, {5, 7}, {5, 8}, {77, 39}, {77, 40}, {159, 42}};
    for (const auto& pixel : pixels) {
        Bytes bitmap = Bitmap(0);
        Light(bitmap, pixel.x, pixel.y);
        Bytes expected = FrameOf(0, 0);
        // For (77, 39) the page is 4 and the bit 7, so byte 32 + 640 + 77 = 749 becomes 0x80. One
        // row lower the page is 5 and the bit 0, so byte 909 becomes 0x01. (159, 42) gives byte
        // 991, the last of the frame, with 0x04.
        expected[32 + 160 * (pixel.y / 8) + pixel.x] = static_cast<uint8_t>(1u << (pixel.y % 8));
        EXPECT_EQ(ToBytes(PrepareBitmap(bitmap.data(), false)), expected) << pixel.x << "," << pixel.y;
    }
}

TEST_F(WrenDevices, FramesGoOutAsReportThreeEachFollowedByItsNotice)
{
    auto hid = Simulate("sorrel", kProductIDWren);
    // The display manager is chosen as host because a profiler's open would write the key map, an
    // output report that would mix with the frames counted below.
    WrenSorrelDevice device(Service("sorrel", kProductIDWren), kEDMApplicationVistrel);
    Transcript written;
    device.EDMRegisterForSetImage(&Transcript::Frame, &written);
    ASSERT_EQ(device.OpenDevice(), 0);
    EXPECT_TRUE(hid->Log().empty()) << "no key map for the display manager";

    // The bitmap is a temporary that dies with this statement, so the device has to take the
    // pixels over before the call returns.
    EXPECT_EQ(device.SetBitMapImage(Bitmap(0x80).data(), kBitmapSize), 0);
    Bytes shortBitmap = Bitmap(0x80);
    EXPECT_EQ(device.SetBitMapImage(shortBitmap.data(), kBitmapSize - 1), EDM_BAD_ARGUMENT);
    EXPECT_EQ(device.SetBitMapImage(nullptr, kBitmapSize), EDM_BAD_ARGUMENT);
    // The first write must be finished before the next steps switch on inversion and make writes
    // fail; otherwise the first frame could be caught by either.
    ASSERT_TRUE(written.WaitForSize(1));

    // A copy is edited because GetDeviceSettings points at the device's own record; the change is
    // meant to reach the device through UpdateUserSettings.
    LCDDeviceSettings inverted = *device.GetDeviceSettings();
    inverted.invertColours = 1;
    device.UpdateUserSettings(inverted);
    // The refused write is still expected in the log, and SetBitMapImage still returns 0: the
    // failure reaches the host through the notice, as -12.
    hid->Fail(Call::WriteOutput);
    EXPECT_EQ(device.SetBitMapImage(Bitmap(0).data(), kBitmapSize + 100), 0) << "longer buffers are fine";
    ASSERT_TRUE(written.WaitForSize(2));

    // Two entries for four calls show that the two refused bitmaps gave no notice.
    EXPECT_EQ(written.Entries(), (std::vector<std::string> {"frame 0", "frame -12"}));
    EXPECT_EQ(Sent(*hid, Call::WriteOutput), (std::vector<Bytes> {FrameOf(0xFF, 0x07), FrameOf(0xFF, 0xFF)}));
}

TEST_F(WrenDevices, FeatureReportTwoCarriesLedsBacklightsBrightnessAndContrast)
{
    auto hid = Simulate("sorrel", kProductIDWren);
    WrenSorrelDevice device(Service("sorrel", kProductIDWren), kEDMApplicationVistrel);
    ASSERT_EQ(device.OpenDevice(), 0);
    // NaN fails every ordered comparison and 1e10 does not fit an int, so a range check has to
    // turn both away before the value is converted.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // Byte 1 of the report selects the target: 1 key backlight, 2 LCD backlight or brightness, 4
    // M-LEDs, 0x20 contrast. Brightness is cut to a whole step and put in the upper half of its
    // byte, so 2.7 gives 2 and then 0x20. The contrast byte follows 18 + 8 * value: 1.5 gives 30
    // and -0.5 gives 14. A backlight value of 0x1FF keeps its low byte, 0xFF.
    const struct {
        const char* what;
        std::function<int()> call;
        int result;
        Bytes sent;  // empty: nothing sent
    } cases[] = {
        {"brightness 0", [&] { return device.SetBrightness(0.0f); }, 0, {2, 2, 0x00, 0}},
        {"brightness 1", [&] { return device.SetBrightness(1.0f); }, 0, {2, 2, 0x10, 0}},
        {"brightness 2.7", [&] { return device.SetBrightness(2.7f); }, 0, {2, 2, 0x20, 0}},
        {"brightness 3", [&] { return device.SetBrightness(3.0f); }, EDM_BAD_ARGUMENT, {}},
        {"brightness -1", [&] { return device.SetBrightness(-1.0f); }, EDM_BAD_ARGUMENT, {}},
        {"brightness NaN", [&] { return device.SetBrightness(nan); }, EDM_BAD_ARGUMENT, {}},
        {"brightness 1e10", [&] { return device.SetBrightness(1e10f); }, EDM_BAD_ARGUMENT, {}},
        {"contrast 0", [&] { return device.SetContrast(0.0f); }, 0, {2, 0x20, 0x81, 18}},
        {"host contrast 2", [&] { return device.SetContrast(1.0f); }, 0, {2, 0x20, 0x81, 26}},
        {"host contrast 3", [&] { return device.SetContrast(1.5f); }, 0, {2, 0x20, 0x81, 30}},
        {"contrast -1", [&] { return device.SetContrast(-1.0f); }, 0, {2, 0x20, 0x81, 10}},
        {"contrast -0.5", [&] { return device.SetContrast(-0.5f); }, 0, {2, 0x20, 0x81, 14}},
        {"contrast infinite", [&] { return device.SetContrast(infinity); }, EDM_BAD_ARGUMENT, {}},
        {"key backlight", [&] { return device.SetLED(kLedKeyBacklight, 0x1FF); }, 0, {2, 1, 0xFF, 0}},
        {"LCD backlight", [&] { return device.SetLED(kLedLCDBacklight, 2); }, 0, {2, 2, 2, 0}},
        {"M-LEDs", [&] { return device.SetLED(kLedMacroKeys, 0x06); }, 0, {2, 4, 0x06, 0}},
    };
    for (const auto& c : cases) {
        // The log grows over the whole table, so each case is judged by the growth since this
        // point.
        const size_t before = hid->Log().size();
        EXPECT_EQ(c.call(), c.result) << c.what;
        const auto log = hid->Log();
        if (c.sent.empty()) {
            EXPECT_EQ(log.size(), before) << c.what;
        } else {
            // Must be an ASSERT: with nothing logged, the back() below would read from an empty
            // log.
            ASSERT_EQ(log.size(), before + 1) << c.what;
            EXPECT_EQ(log.back(), (SimulatedHid::Logged {Call::SetFeature, c.sent})) << c.what;
        }
    }

    hid->Fail(Call::SetFeature);
    EXPECT_EQ(device.SetLED(kLedMacroKeys, 0), EDM_WRITE_FAILED);
    device.CloseDevice();
    // The argument is valid, so the error can come just from the closed device.
    EXPECT_EQ(device.SetBrightness(1.0f), EDM_NOT_OPEN);
}

TEST_F(WrenDevices, LedStateIsReadFromFeatureReportTwoAndKeptWhenTheReadFails)
{
    auto hid = Simulate("sorrel", kProductIDWren);
    // Byte 0 repeats the report number; bytes 1 to 3 are the key backlight, the LCD backlight and
    // the M-LEDs. Three different values make a mixed-up order visible.
    hid->SetFeatureAnswer(2, {2, 7, 9, 0x0D});
    WrenSorrelDevice device(Service("sorrel", kProductIDWren), kEDMApplicationProfiler);
    LEDState state;
    EXPECT_EQ(device.GetLED(state), EDM_NOT_OPEN);
    ASSERT_EQ(device.OpenDevice(), 0);
    ASSERT_EQ(device.GetLED(state), 0);
    EXPECT_EQ((Bytes {state.keyBacklight, state.lcdBacklight, state.macroLEDs}), (Bytes {7, 9, 0x0D}));

    hid->Fail(Call::GetFeature);
    // Starts with values unlike the answer above, so a partial write before the failure would
    // show.
    LEDState kept {1, 2, 3};
    EXPECT_EQ(device.GetLED(kept), EDM_READ_FAILED);
    EXPECT_EQ((Bytes {kept.keyBacklight, kept.lcdBacklight, kept.macroLEDs}), (Bytes {1, 2, 3}));
}

TEST_F(WrenDevices, SettingsUpdateTakesTheRecordOverThenSendsBrightnessAndHalfTheContrast)
{
    auto hid = Simulate("sorrel", kProductIDWren);
    WrenSorrelDevice device(Service("sorrel", kProductIDWren), kEDMApplicationVistrel);
    ASSERT_EQ(device.OpenDevice(), 0);
    LCDDeviceSettings given {};
    given.type = 7;
    std::strcpy(given.name, "Desk");
    // Fills the text to its last byte, so a copy that relied on the source's zero would run past
    // the field. The kept text has 255 characters because the last place goes to the terminator.
    std::memset(given.secondText, 'x', sizeof given.secondText);  // no terminating zero
    given.brightness = 1.0f;
    given.contrast = 2.0f;
    given.invertColours = 1;
    given.switchDelay = 12;
    for (int32_t& word : given.reserved)
        word = 9;

    EXPECT_EQ(device.UpdateUserSettings(given), 0);
    // Brightness goes first: 1.0 becomes 0x10. The host's contrast of 2.0 is halved to 1.0, which
    // gives 18 + 8 = 26.
    EXPECT_EQ(Sent(*hid, Call::SetFeature), (std::vector<Bytes> {{2, 2, 0x10, 0}, {2, 0x20, 0x81, 26}}));
    const LCDDeviceSettings& kept = *device.GetDeviceSettings();
    EXPECT_EQ(kept.type, 7u);
    EXPECT_STREQ(kept.name, "Desk");
    EXPECT_EQ(std::string(kept.secondText), std::string(255, 'x')) << "cut to fit its zero";
    EXPECT_EQ(kept.invertColours, 1u);
    EXPECT_EQ(kept.switchDelay, 12u);
    EXPECT_EQ(kept.reserved[0], 0) << "the trailing words are not taken over";

    // The contrast in the record is still valid, so an unchanged count of two shows that the
    // update stops at the refused brightness.
    given.brightness = 5.0f;
    EXPECT_EQ(device.UpdateUserSettings(given), EDM_BAD_ARGUMENT);
    EXPECT_EQ(Sent(*hid, Call::SetFeature).size(), 2u) << "no contrast after a refused brightness";

    auto heronHid = Simulate("heron", kProductIDHeron);
    HeronQuarryDevice heron(Service("heron", kProductIDHeron), kEDMApplicationVistrel);
    ASSERT_EQ(heron.OpenDevice(), 0);
    // The Heron hands out no settings record, yet an update must still send both reports; contrast
    // 0 gives the middle value 18.
    given.brightness = 2.0f;
    given.contrast = 0.0f;
    EXPECT_EQ(heron.UpdateUserSettings(given), 0) << "a keyboard without LCD still sends both";
    EXPECT_EQ(Sent(*heronHid, Call::SetFeature), (std::vector<Bytes> {{2, 2, 0x20, 0}, {2, 0x20, 0x81, 18}}));
}

TEST_F(WrenDevices, DefaultsOfEachModel)
{
    const struct {
        Model model;
        const char* name;
    } models[] = {{Model::Sorrel, "Quorvant WrenSorrel"}, {Model::Basalt, "Quorvant WrenBasalt"}};
    for (const auto& entry : models) {
        // An empty service is enough, because the records are filled without opening the device.
        const auto device = Make(entry.model, DeviceService {}, kEDMApplicationVistrel);
        const LCDDeviceSettings& settings = *device->GetDeviceSettings();
        EXPECT_EQ(settings.type, 1u);
        EXPECT_STREQ(settings.name, entry.name);
        EXPECT_STREQ(settings.secondText, "");
        // Comparing the values as one vector makes a failure print the whole group; the order is
        // brightness, its range, contrast, its range.
        EXPECT_EQ((std::vector<float> {settings.brightness, settings.brightnessRange, settings.contrast,
                                       settings.contrastRange}),
                  (std::vector<float> {2.0f, 3.0f, 2.0f, 3.0f}));
        EXPECT_EQ((std::vector<uint32_t> {settings.invertColours, settings.quickSwitch, settings.alerts,
                                          settings.switchingAlgorithm, settings.switchDelay}),
                  (std::vector<uint32_t> {0, 1, 1, 3, 8}));
        const LCDDetails& details = *device->GetLCDDetails();
        EXPECT_EQ(details.type, 1u);
        EXPECT_STREQ(details.name, entry.name);
        EXPECT_EQ((std::vector<uint32_t> {details.width, details.height, details.bitsPerPixel, details.softButtonCount}),
                  (std::vector<uint32_t> {160, 43, 1, 4}));
        EXPECT_EQ(details.lcdType, 0);
    }
    const auto heron = Make(Model::Heron, DeviceService {}, kEDMApplicationVistrel);
    EXPECT_EQ(heron->GetDeviceSettings(), nullptr);
    EXPECT_EQ(heron->GetLCDDetails(), nullptr);
}

TEST_F(WrenDevices, DeviceWithoutNodeRefusesEverything)
{
    WrenSorrelDevice device(DeviceService {}, kEDMApplicationProfiler);
    LEDState state;
    EXPECT_EQ(device.OpenDevice(), EDM_NOT_OPEN);
    EXPECT_EQ(device.SetUpForHandlingEvents(), EDM_NOT_OPEN);
    EXPECT_EQ(device.SetLED(kLedMacroKeys, 0), EDM_NOT_OPEN);
    EXPECT_EQ(device.GetLED(state), EDM_NOT_OPEN);
    EXPECT_EQ(device.FlushIOPending(), EDM_NOT_OPEN);
    // Bitmap and length are valid here, so the refusal comes from the missing device and not from
    // the argument check.
    EXPECT_EQ(device.SetBitMapImage(Bitmap(0).data(), kBitmapSize), EDM_NOT_OPEN);
    EXPECT_EQ(device.FlushPKeyMap(), EDM_NOT_OPEN);
    // This call has no status to return, so a device that is not open answers with a zeroed
    // descriptor.
    const DeviceDescriptor descriptor = device.GetDeviceDescription();
    EXPECT_EQ(descriptor.vendorID, 0);
    EXPECT_EQ(descriptor.maxOutputReportSize, 0u);
}

TEST_F(WrenDevices, KeyMapIsStoredByteWiseAndSentAtEachProfilerOpen)
{
    // The report is the report number plus one byte per P-key: 1 + 18 = 19 for Sorrel and Heron, 1
    // + 6 = 7 for Basalt.
    const struct {
        Model model;
        uint16_t product;
        size_t reportSize;
    } models[] = {{Model::Sorrel, kProductIDWren, 19}, {Model::Basalt, kProductIDWrenSecond, 7},
                  {Model::Heron, kProductIDHeron, 19}};
    for (const auto& entry : models) {
        auto hid = Simulate("keyboard", entry.product);
        const DeviceService service = Service("keyboard", entry.product);
        auto profilers = Make(entry.model, service, kEDMApplicationProfiler);
        // The map is set while the device is closed, so the call just stores the value. 300 is
        // 0x12C and is kept as its low byte, 0x2C or 44; 511 becomes 0xFF. 511 is also the largest
        // value taken, as 512 is refused.
        EXPECT_EQ(profilers->SetPKeyMap(0, 300), 0);
        EXPECT_EQ(profilers->SetPKeyMap(5, 511), 0);
        EXPECT_EQ(profilers->SetPKeyMap(1, 512), EDM_BAD_ARGUMENT);
        EXPECT_EQ(profilers->SetPKeyMap(18, 1), EDM_BAD_ARGUMENT);
        EXPECT_EQ(profilers->SetPKeyMap(-1, 1), EDM_BAD_ARGUMENT);
        ASSERT_EQ(profilers->OpenDevice(), 0);
        profilers->CloseDevice();
        // The second open must send the map again without a new SetPKeyMap, so the stored bytes
        // have to outlive CloseDevice.
        ASSERT_EQ(profilers->OpenDevice(), 0);
        Bytes map(entry.reportSize, 0);
        map[0] = 2;
        map[1] = 44;
        // Key k sits at byte k + 1, so key 5 is byte 6, the last one of Basalt's short report.
        map[6] = 0xFF;
        EXPECT_EQ(Sent(*hid, Call::WriteOutput), (std::vector<Bytes> {map, map})) << entry.reportSize;
        // Closing before the reset keeps the destructor from sending a dark frame, which would be
        // a third output report and upset the count below.
        profilers->CloseDevice();
        profilers.reset();

        auto displayManagers = Make(entry.model, service, kEDMApplicationVistrel);
        ASSERT_EQ(displayManagers->OpenDevice(), 0);
        // Checked before the reset, since destroying an open LCD model writes a frame of its own.
        EXPECT_EQ(Sent(*hid, Call::WriteOutput).size(), 2u) << "nothing sent for the display manager";
        displayManagers.reset();
        // The next model uses the same service name, so the old simulated device has to be gone
        // first.
        bus->Reset();
    }

    auto hid = Simulate("refusing", kProductIDWren);
    hid->Fail(Call::WriteOutput);
    WrenSorrelDevice refused(Service("refusing", kProductIDWren), kEDMApplicationProfiler);
    EXPECT_EQ(refused.OpenDevice(), EDM_WRITE_FAILED) << "the open fails with its key map";

    const uint8_t values[18] = {};
    WrenBasaltDevice basalt(DeviceService {}, kEDMApplicationProfiler);
    HeronQuarryDevice heron(DeviceService {}, kEDMApplicationProfiler);
    WrenSorrelDevice sorrel(DeviceService {}, kEDMApplicationProfiler);
    // The count must match the model exactly: Basalt with six P-keys refuses 18 values, and Heron
    // with 18 refuses 6. For Sorrel the count is right, so the null pointer is the reason.
    EXPECT_EQ(basalt.SetPKeyValues(values, 18), EDM_BAD_ARGUMENT);
    EXPECT_EQ(heron.SetPKeyValues(values, 6), EDM_BAD_ARGUMENT);
    EXPECT_EQ(sorrel.SetPKeyValues(nullptr, 18), EDM_BAD_ARGUMENT);
}

namespace {

// One row of the input test. The reportSize serves both as the input size the simulated device
// declares and as the length of the release report, so it has to equal the length of report.
struct InputCase {
    const char* name;
    Model model;
    uint16_t product;
    uint32_t reportSize;
    Bytes report;
    std::vector<std::string> keys;
};

// Lets GoogleTest print a failing case by its name. It is found through the argument's namespace,
// so it must stay in the same one as InputCase.
std::ostream& operator<<(std::ostream& out, const InputCase& c)
{
    return out << c.name;
}

class WrenInput : public WrenDevices, public testing::WithParamInterface<InputCase> {};

// Both 0xFF, all in table order.
const std::vector<std::string> kSorrelAllDown = {
    "P1 down",  "P13 down", "LCD5 down", "P7 down",  "P2 down",  "P14 down", "LCD1 down",
    "P8 down",  "P3 down",  "P15 down",  "LCD2 down", "P9 down",  "P4 down",  "P16 down",
    "LCD3 down", "P10 down", "P5 down",  "P17 down",  "LCD4 down", "M1 down",  "P11 down",
    "P6 down",  "M2 down",  "P12 down",  "MR down",   "M3 down",  "P18 down", "LCD0 down"};
// The Sorrel order without the six LCD keys: 22 entries against 28.
const std::vector<std::string> kHeronAllDown = {
    "P1 down", "P13 down", "P7 down", "P2 down",  "P14 down", "P8 down",  "P3 down",  "P15 down",
    "P9 down", "P4 down",  "P16 down", "P10 down", "P5 down",  "P17 down", "M1 down",  "P11 down",
    "P6 down", "M2 down",  "P12 down", "MR down",  "M3 down",  "P18 down"};

} // namespace

TEST_P(WrenInput, KeysComeInTableOrderOncePerChange)
{
    const InputCase& c = GetParam();
    auto hid = Simulate("keys", c.product, c.reportSize);
    auto device = Make(c.model, Service("keys", c.product), kEDMApplicationVistrel);
    Transcript keys;
    // The callback is in place before events start, so the first report cannot be missed.
    device->EDMRegisterForButtons(&Transcript::Button, &keys);
    ASSERT_EQ(device->OpenDevice(), 0);
    ASSERT_EQ(device->SetUpForHandlingEvents(), 0);

    hid->InjectInput(c.report);
    hid->InjectInput(c.report);  // unchanged: nothing more
    Bytes released(c.reportSize, 0);
    released[0] = 2;
    // A zeroed report releases whatever was down, which gives one "up" for each "down".
    hid->InjectInput(released);
    const size_t downs = c.keys.size();
    // Reports are handled apart from this thread, so the test waits until the expected number has
    // come.
    ASSERT_TRUE(keys.WaitForSize(2 * downs));
    const auto entries = keys.Entries();
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + static_cast<long>(downs)), c.keys);
    EXPECT_EQ(entries.size(), 2 * downs);
    // The repeated report came before the release, so had it produced presses again, they would
    // stand here in place of the releases.
    for (size_t i = downs; i < entries.size(); ++i)
        EXPECT_NE(entries[i].find(" up"), std::string::npos) << entries[i];
}

// Byte 0 is the report number, so key bytes start at 1. On the Sorrel, 0x01 in byte 1 is P1, 0x01
// in byte 6 is M1, and 0x04 in byte 3 is bit 2, P3. On the Basalt, 0xC0 in byte 1 is M1 and M2,
// and 0x80 in byte 2 is LCD0. The cases filled with 0xFF also set bits without a key on the
// Sorrel, and those must report nothing.
INSTANTIATE_TEST_SUITE_P(
    Models, WrenInput,
    testing::Values(
        InputCase {"SorrelP1AndM1", Model::Sorrel, kProductIDWren, 9, {2, 0x01, 0, 0, 0, 0, 0x01, 0, 0},
                   {"P1 down", "M1 down"}},
        InputCase {"SorrelP3", Model::Sorrel, kProductIDWren, 9, {2, 0, 0, 0x04, 0, 0, 0, 0, 0}, {"P3 down"}},
        InputCase {"SorrelAll", Model::Sorrel, kProductIDWren, 9, Bytes {2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                   kSorrelAllDown},
        InputCase {"BasaltMKeysAndLcd0", Model::Basalt, kProductIDWrenSecond, 5, {2, 0xC0, 0x80, 0, 0},
                   {"M1 down", "M2 down", "LCD0 down"}},
        InputCase {"BasaltAll", Model::Basalt, kProductIDWrenSecond, 5, {2, 0xFF, 0xFF, 0, 0},
                   {"P1 down", "P2 down", "P3 down", "P4 down", "P5 down", "P6 down", "M1 down", "M2 down",
                    "LCD5 down", "LCD1 down", "LCD2 down", "LCD3 down", "LCD4 down", "M3 down", "MR down",
                    "LCD0 down"}},
        InputCase {"HeronAll", Model::Heron, kProductIDHeron, 9, Bytes {2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                   kHeronAllDown}),
    [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

TEST_F(WrenDevices, ReportsOfAnotherNumberOrTooShortChangeNothing)
{
    auto hid = Simulate("keys", kProductIDWren);
    WrenSorrelDevice device(Service("keys", kProductIDWren), kEDMApplicationVistrel);
    Transcript keys;
    device.EDMRegisterForButtons(&Transcript::Button, &keys);
    ASSERT_EQ(device.OpenDevice(), 0);
    ASSERT_EQ(device.SetUpForHandlingEvents(), 0);

    // Has the right length but number 3; read as a key report, it would press every Sorrel key.
    hid->InjectInput({3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    hid->InjectInput({2, 0x01, 0, 0});  // cut short
    hid->InjectInput({2});
    // Byte 8, bit 2. As the last report it marks the end of the queue: once M3 has arrived, the
    // three before it have been dealt with, and no timed wait is needed to show that they were
    // silent.
    hid->InjectInput({2, 0, 0, 0, 0, 0, 0, 0, 0x04});  // M3: the report after them
    ASSERT_TRUE(keys.WaitForSize(1));
    EXPECT_EQ(keys.Entries(), std::vector<std::string> {"M3 down"});
}

TEST_F(WrenDevices, DestroyingAnOpenWrenSendsOneDarkFrameAndNoNotice)
{
    Bytes dark(kFrameReportSize, 0);
    dark[0] = 3;
    // Both models run on the Wren product id, since the closing frame depends on the class made
    // and not on the id.
    for (const Model model : {Model::Sorrel, Model::Basalt}) {
        auto hid = Simulate("lcd", kProductIDWren);
        auto device = Make(model, Service("lcd", kProductIDWren), kEDMApplicationVistrel);
        Transcript written;
        device->EDMRegisterForSetImage(&Transcript::Frame, &written);
        ASSERT_EQ(device->OpenDevice(), 0);
        device->SetBitMapImage(Bitmap(0x80).data(), kBitmapSize);
        // Without this wait the device could be destroyed while its first frame is still unsent,
        // and the order of the two frames would be open.
        ASSERT_TRUE(written.WaitForSize(1));
        device.reset();
        // The log can still be read because the test shares ownership of the simulated HID with
        // the bus.
        EXPECT_EQ(Sent(*hid, Call::WriteOutput), (std::vector<Bytes> {FrameOf(0xFF, 0x07), dark}));
        EXPECT_EQ(written.Entries().size(), 1u);
        EXPECT_FALSE(hid->IsOpen());
        bus->Reset();
    }

    auto closed = Simulate("closed", kProductIDWren);
    auto sorrel = Make(Model::Sorrel, Service("closed", kProductIDWren), kEDMApplicationVistrel);
    ASSERT_EQ(sorrel->OpenDevice(), 0);
    // The log is read after both steps, so neither closing nor the later destruction may send a
    // report.
    sorrel->CloseDevice();
    sorrel.reset();
    EXPECT_TRUE(closed->Log().empty()) << "nothing for a closed device";

    auto heronHid = Simulate("heron", kProductIDHeron);
    auto heron = Make(Model::Heron, Service("heron", kProductIDHeron), kEDMApplicationVistrel);
    ASSERT_EQ(heron->OpenDevice(), 0);
    heron.reset();
    EXPECT_TRUE(heronHid->Log().empty()) << "the Heron sends no frame";
}

TEST_F(WrenDevices, HandlerIgnoresUnknownModelsAndFreesDevicesThatFailToOpen)
{
    wren::DeviceHandler handler;
    // Sets the host kind first. With the profiler, opening includes sending the key map, which the
    // last case below needs in order to fail.
    handler.GetDeviceType(kEDMApplicationProfiler);
    Transcript host;
    handler.SetUpYourself(&Transcript::Arrival, &host);

    auto unknown = Simulate("unknown", kProductIDWren);
    // Model 3 is not one the handler makes a device for, so the HID must not even be opened.
    handler.DeviceArrived(Service("unknown", kProductIDWren), 3);
    EXPECT_FALSE(unknown->IsOpen());

    for (const auto& [name, model, product] : {std::tuple {"sorrel", wren::kWrenSorrel, kProductIDWren},
                                               std::tuple {"heron", wren::kHeronQuarry, kProductIDHeron}}) {
        auto broken = Simulate(name, product);
        // Must come before the arrival, because the handler opens the device within DeviceArrived.
        broken->Fail(Call::Open);
        handler.DeviceArrived(Service(name, product), model);
        EXPECT_EQ(broken.use_count(), 2) << name << ": only the test and the simulation still hold it";
    }
    auto refusing = Simulate("refusing", kProductIDWren);
    // Unlike the cases above, the HID itself opens here and the failure comes one step later, so
    // an already open connection has to be released as well.
    refusing->Fail(Call::WriteOutput);  // its key map
    handler.DeviceArrived(Service("refusing", kProductIDWren), wren::kWrenSorrel);
    EXPECT_EQ(refusing.use_count(), 2);

    EXPECT_EQ(handler.GetDeviceCount(), 0);
    // The host is told of neither an arrival nor a removal, as no device became usable.
    EXPECT_TRUE(host.Entries().empty());
}
