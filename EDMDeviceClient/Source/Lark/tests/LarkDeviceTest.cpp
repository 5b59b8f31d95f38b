// The gameboard's device class over a simulated HID device in this process:
// a flash whose busy bit never falls, failed sends, a device without I/O,
// and the last frame at destruction.

#include "LarkDevice.h"
#include "SimulatedFlash.h"
#include "SimulatedPlugInBus.h"
#include "SimulatedWren.h"

#include <gtest/gtest.h>

using larktest::SimulatedFlash;
using wrentest::Service;
using Bytes = std::vector<uint8_t>;
using Call = SimulatedHid::Call;
using Logged = SimulatedHid::Logged;

namespace {

class LarkDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The bus is reached through a pointer the tests do not own, so it is reset before and
        // after each test to keep devices from leaking into the next.
        bus->Reset();
        hid = bus->AddHid(service, DeviceDescriptor {kVendorID, kProductIDLark, 1, 0xFF00, 8, 992, 258});
        hid->SetResponder(std::make_shared<SimulatedFlash>(4, 6, SimulatedFlash::Busy::Rises));
    }
    void TearDown() override { bus->Reset(); }

    std::unique_ptr<LarkDevice> Opened()
    {
        auto device = std::make_unique<LarkDevice>(service);
        EXPECT_EQ(device->OpenDevice(), 0);
        EXPECT_EQ(device->SetUpForHandlingEvents(), 0);
        return device;
    }

    SimulatedPlugInBus* bus = EDMTestSimulatedBus();
    const DeviceService service = Service("lark", kProductIDLark);
    std::shared_ptr<SimulatedHid> hid;
};

} // namespace

TEST_F(LarkDeviceTest, BusyBitThatNeverFallsEndsTheWaitAtTheTimeoutAndTheNextCallGoes)
{
    auto device = Opened();
    // The simulated flash raises its busy bit and never lowers it, so each synchronous write here
    // lasts the whole timeout; 20 ms keeps the test short.
    device->SetFlashTimeout(std::chrono::milliseconds(20));
    LarkFlashPage page {};
    page.page = 3;
    EXPECT_EQ(device->SetPage(page), 0) << "the send's result";
    EXPECT_FALSE(device->IsFlashBusy());
    EXPECT_EQ(device->EraseSector(1), 0);
    EXPECT_FALSE(device->IsFlashBusy());
    EXPECT_EQ(device->SetCurrentReadPage(3), 0) << "not refused";
    // One send each for the page, the erase and the choice of a page. A call refused as busy would
    // leave the count short.
    EXPECT_EQ(hid->Log().size(), 3u);
}

TEST_F(LarkDeviceTest, FailedSendClearsTheBusyFlagAtOnce)
{
    auto device = Opened();
    // Far longer than a test may run: a failed send that still waited for the busy bit would show
    // as a hang instead of passing by way of the timeout.
    device->SetFlashTimeout(std::chrono::minutes(10));
    hid->Fail(Call::SetFeature);
    LarkFlashPage page {};
    EXPECT_EQ(device->SetPage(page), EDM_WRITE_FAILED);
    EXPECT_FALSE(device->IsFlashBusy());
    EXPECT_EQ(device->EraseSector(0), EDM_WRITE_FAILED);
    EXPECT_EQ(device->SetCurrentReadPage(0), EDM_WRITE_FAILED);
    EXPECT_FALSE(device->IsFlashBusy());
    hid->Heal(Call::SetFeature);
    // Without this the page write below would wait ten minutes for a bit that never falls. With it
    // the call returns at once and the flag can be seen still set.
    ASSERT_EQ(device->SetSynchronousMode(false), 0);
    EXPECT_EQ(device->SetPage(page), 0);
    EXPECT_TRUE(device->IsFlashBusy());
}

TEST_F(LarkDeviceTest, WithoutADeviceNodeEveryReportCallGivesNotOpen)
{
    LarkDevice device(DeviceService {});
    LarkFlashPage page {};
    LarkDevice::Backlight colour {1, 2, 3};
    LarkDevice::MacroLEDBits leds = 0x0F;
    const struct {
        const char* what;
        int result;
        int expected;
    } cases[] = {
        {"open", device.OpenDevice(), EDM_NOT_OPEN},
        {"set up for input", device.SetUpForHandlingEvents(), EDM_NOT_OPEN},
        {"flush", device.FlushIOPending(), EDM_NOT_OPEN},
        {"backlight", device.SetBackLightColor(1, 2, 3), EDM_NOT_OPEN},
        {"read backlight", device.GetBackLightColor(colour), EDM_NOT_OPEN},
        {"read LEDs", device.GetMacroLED(leds), EDM_NOT_OPEN},
        {"page", device.SetPage(page), EDM_NOT_OPEN},
        {"erase", device.EraseSector(0), EDM_NOT_OPEN},
        {"choose a page", device.SetCurrentReadPage(0), EDM_NOT_OPEN},
        {"read on", device.GetNextPage(page), EDM_NOT_OPEN},
        {"brightness", device.SetBrightness(0.5f), EDM_WRITE_FAILED},
        {"contrast", device.SetContrast(0.5f), EDM_WRITE_FAILED},
        {"key map", device.SetPKeyValues(nullptr, 0), EDM_WRITE_FAILED},
    };
    // The calls themselves ran in order while the table was being initialised; this loop only
    // compares their results.
    for (const auto& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(colour.red, 1) << "a failed read leaves the record";
    EXPECT_EQ(leds, 0x0F);
    EXPECT_FALSE(device.IsFlashBusy());
}

TEST_F(LarkDeviceTest, DestroyedOpenItLeavesABlankFrameAndClosedNothing)
{
    // A whole output report of 992 bytes: report number 3 first, then zeros.
    Bytes blank(992, 0);
    blank[0] = 3;
    // Destroys the device while it is still open, which sends the blank frame.
    Opened().reset();
    EXPECT_EQ(hid->Log(), (std::vector<Logged> {{Call::WriteOutput, blank}}));

    auto closed = Opened();
    ASSERT_EQ(closed->CloseDevice(), 0);
    closed.reset();
    // Still the one entry from the first device: closing before destruction adds no frame.
    EXPECT_EQ(hid->Log().size(), 1u);
}
