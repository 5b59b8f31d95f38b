// The LCD device over the simulated plug-ins: frames, settings and soft
// buttons, with a recording stand-in for its arbitrator.

#include "LCDTestSupport.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>

using namespace lcdtest;

namespace {

// Each TEST_P runs twice, with the kind of LCD as parameter, on a device that has just been made
// over fresh plug-ins. The arbitrator pointer is filled in while the device is built and is of use
// only until TearDown drops the device.
class LCDDevice : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        device = std::make_unique<QVLCDDevice>(Id(), Type(), RecordingArbitrator::Maker(&arbitrator));
        device->SetBypassSettleTime(std::chrono::milliseconds(0));
    }
    void TearDown() override { device.reset(); }

    int Type() const { return GetParam(); }
    uint32_t Id() const { return plugIns.Id(Type()); }
    edmtest::PlugInControl& Control() { return plugIns.Control(Type()); }
    EDMTestDeviceState State() { return Control().State(Id()); }
    size_t FrameBytes() const { return QVLCDKind::BitmapBytesOf(Type()); }

    // The device's notices so far have all been handled.
    void WaitForNotices()
    {
        // The plug-in must be idle first, or the count taken next could miss a notice still to be
        // sent.
        Control().WaitIdle();
        const uint32_t sent = State().noticesSent;
        // Each notice ends in one "cycle" call, so as many calls as notices means that all have
        // arrived. A failed ASSERT leaves only this helper; the test itself goes on.
        ASSERT_TRUE(arbitrator->WaitForCall("cycle", sent));
        ASSERT_TRUE(arbitrator->calls.WaitUntil([&](const auto&) { return !device->IsWriteInProgress(); }));
    }

    // A virtual LCD of a recording owner, shown.
    QVProxyLCD* ShownProxy(RecordingOwner& owner)
    {
        QVProxyLCD* proxy = device->CreateProxyLCDForDevice(&owner);
        owner.Hold(proxy);
        arbitrator->SetActive(proxy);
        return proxy;
    }

    // Declared before the device, so it is destroyed after it and the plug-ins are there to the
    // end.
    PlugIns plugIns;
    RecordingArbitrator* arbitrator = nullptr;
    std::unique_ptr<QVLCDDevice> device;
};

// Names the two instances in place of 0 and 1; GoogleTest takes only letters, digits and
// underscores here, and no name twice.
std::string KindName(const ::testing::TestParamInfo<int>& info)
{
    return info.param == QVLCDKind::kMonochrome ? "Monochrome" : "Colour";
}

INSTANTIATE_TEST_SUITE_P(BothKinds, LCDDevice, ::testing::Values(QVLCDKind::kMonochrome, QVLCDKind::kColor),
                         KindName);

} // namespace

TEST_P(LCDDevice, FrameReachesThePlugInWholeWithItsByteCount)
{
    std::vector<uint8_t> frame = Bitmap(Type(), 0);
    // Leaves the four-byte format word alone and fills the rest with a pattern that changes from
    // byte to byte, so a shifted or cut frame shows: byte 4 is 28, byte 37 is 259 - 256 = 3.
    for (size_t i = 4; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(device->SetBitmap(frame.data(), frame.size()), QVResult::kSuccess);
    WaitForNotices();
    // 4 + 160 * 43 = 6884 with one byte per pixel, and 4 + 320 * 240 * 4 = 307204 with four.
    EXPECT_EQ(State().lastFrameBytes, Type() == QVLCDKind::kMonochrome ? 6884u : 307204u);
    EXPECT_EQ(Control().LastFrame(Id()), frame);
}

TEST_P(LCDDevice, SecondFrameBeforeTheNoticeIsBusyAndSendsNothing)
{
    const std::vector<uint8_t> frame = Bitmap(Type(), 0xFF);
    // With its notice held back the first write stays outstanding for as long as the test wants,
    // so the busy answer does not depend on timing.
    Control().HoldFrameNotices(Id(), true);
    EXPECT_EQ(device->SetBitmap(frame.data(), frame.size()), QVResult::kSuccess);
    EXPECT_TRUE(device->IsWriteInProgress());
    EXPECT_EQ(device->SetBitmap(frame.data(), frame.size()), QVResult::kBusy);
    EXPECT_EQ(State().framesWritten, 1u);

    Control().HoldFrameNotices(Id(), false);
    WaitForNotices();
    EXPECT_EQ(device->SetBitmap(frame.data(), frame.size()), QVResult::kSuccess);
    EXPECT_EQ(State().framesWritten, 2u);
}

TEST_P(LCDDevice, RefusedWriteFailsButTheDeviceStaysUsable)
{
    const std::vector<uint8_t> frame = Bitmap(Type(), 0xFF);
    Control().FailNextWrite(Id(), EDM_WRITE_FAILED);
    EXPECT_EQ(device->SetBitmap(frame.data(), frame.size()), QVResult::kDeviceLost);
    // A refused write must not leave the device marked as writing; otherwise the next SetBitmap
    // would be answered with kBusy.
    EXPECT_FALSE(device->IsWriteInProgress());
    EXPECT_EQ(device->SetBitmap(frame.data(), frame.size()), QVResult::kSuccess);
    EXPECT_EQ(State().framesWritten, 1u);
}

TEST_P(LCDDevice, BitmapOfAnotherLengthIsRefusedUnread)
{
    const std::vector<uint8_t> frame = Bitmap(Type(), 0xFF);
    // A wrong length and a null pointer get the same kBusy as an outstanding write, and nothing
    // goes out.
    EXPECT_EQ(device->SetBitmap(frame.data(), frame.size() - 1), QVResult::kBusy);
    EXPECT_EQ(device->SetBitmap(nullptr, frame.size()), QVResult::kBusy);
    EXPECT_EQ(State().framesWritten, 0u);
}

TEST_P(LCDDevice, NoticeOfNotOpenFailsTheShownBitmapAndClosesTheDevice)
{
    RecordingOwner owner;
    QVProxyLCD* proxy = ShownProxy(owner);
    const std::vector<uint8_t> frame = Bitmap(Type(), 0xFF);
    ASSERT_EQ(proxy->SetBitmapSynchronous(frame.data(), frame.size(), 128), QVResult::kSuccess);
    // The write itself will be accepted and only its notice reports the failure, which is why
    // sending still returns kSuccess below.
    Control().NextNoticeState(Id(), EDM_NOT_OPEN);
    EXPECT_EQ(proxy->SendBitmapToDeviceCalledByArbitrator(), QVResult::kSuccess);

    ASSERT_TRUE(owner.WaitForEvents(1));
    EXPECT_EQ(owner.Events().front(),
              (Event {16, QVEvent::VirtualLCD::kSynchronousBitmapProcessed, QVResult::kDeviceLost}));
    // The event alone does not show that the notice is fully handled; the "cycle" call is waited
    // for before the device's state is read.
    ASSERT_TRUE(arbitrator->WaitForCall("cycle"));
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(device->SetBitmap(frame.data(), frame.size()), QVResult::kDeviceLost);
}

TEST_P(LCDDevice, AfterCloseFramesFailAndTheLastFrameIsBlank)
{
    const std::vector<uint8_t> frame = Bitmap(Type(), 0xFF);
    device->Close();
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(device->SetBitmap(frame.data(), frame.size()), QVResult::kDeviceLost);
    EXPECT_EQ(device->ClearTheLCDScreen(), QVResult::kDeviceLost);
    EXPECT_EQ(device->ReadSoftButtons(), QVResult::kDeviceLost);
    // The calls made since Close all failed, so this blank frame can only have been sent by Close
    // itself.
    EXPECT_EQ(Control().LastFrame(Id()), Bitmap(Type(), 0));
}

TEST_P(LCDDevice, ClearingSendsTheFormatWordAndZeroPixels)
{
    EXPECT_EQ(device->ClearTheLCDScreen(), QVResult::kSuccess);
    WaitForNotices();
    const std::vector<uint8_t> sent = Control().LastFrame(Id());
    ASSERT_EQ(sent.size(), Type() == QVLCDKind::kMonochrome ? 6884u : 307204u);
    // The first four bytes hold a little-endian number, 1 for monochrome and 3 for colour; they
    // are checked apart because the pixels after them must be zero.
    const std::vector<uint8_t> formatWord = Type() == QVLCDKind::kMonochrome ? std::vector<uint8_t> {1, 0, 0, 0}
                                                                               : std::vector<uint8_t> {3, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(sent.begin(), sent.begin() + 4), formatWord);
    EXPECT_TRUE(std::all_of(sent.begin() + 4, sent.end(), [](uint8_t pixel) { return pixel == 0; }));
}

TEST_P(LCDDevice, BypassSendsABlankFrameThenDropsFramesUntilItEnds)
{
    const std::vector<uint8_t> frame = Bitmap(Type(), 0xFF);
    ASSERT_EQ(device->SetBitmap(frame.data(), frame.size()), QVResult::kSuccess);
    WaitForNotices();

    device->BypassDeviceAccess(true);
    EXPECT_TRUE(device->GetBypassDeviceState());
    EXPECT_EQ(State().framesWritten, 2u);
    EXPECT_EQ(Control().LastFrame(Id()), Bitmap(Type(), 0));
    WaitForNotices();
    // A dropped frame is still reported as kSuccess, so the caller cannot tell; the unchanged
    // count of 2 shows that nothing was written.
    EXPECT_EQ(device->SetBitmap(frame.data(), frame.size()), QVResult::kSuccess);
    EXPECT_EQ(State().framesWritten, 2u);

    device->BypassDeviceAccess(false);
    EXPECT_EQ(arbitrator->CountOf("resend"), 1u);
    EXPECT_EQ(device->SetBitmap(frame.data(), frame.size()), QVResult::kSuccess);
    EXPECT_EQ(State().framesWritten, 3u);
    EXPECT_EQ(Control().LastFrame(Id()), frame);
}

// The arbitrator's step, woken by the resend, may send the shown frame
// before the call that ended the bypass returns: that frame reaches the LCD.
TEST_P(LCDDevice, AFrameSentAsTheBypassEndsReachesTheLCD)
{
    const std::vector<uint8_t> frame = Bitmap(Type(), 0xFF);
    device->BypassDeviceAccess(true);
    WaitForNotices();
    // Includes the blank frame of the bypass, so the check below asks for exactly one more.
    const unsigned blankWritten = State().framesWritten;
    int sent = -1;
    // Runs inside the device's call to the arbitrator's resend. If the bypass were still on then,
    // SetBitmap would return kSuccess and drop the frame, so the count and the last frame are
    // checked as well.
    arbitrator->onResend = [&] { sent = device->SetBitmap(frame.data(), frame.size()); };
    device->BypassDeviceAccess(false);
    // The hook holds references to locals of this test.
    arbitrator->onResend = nullptr;
    EXPECT_EQ(sent, QVResult::kSuccess);
    EXPECT_EQ(State().framesWritten, blankWritten + 1);
    EXPECT_EQ(Control().LastFrame(Id()), frame);
}

TEST_P(LCDDevice, BypassCompletesTheOutstandingWriteFirst)
{
    RecordingOwner owner;
    QVProxyLCD* proxy = ShownProxy(owner);
    const std::vector<uint8_t> frame = Bitmap(Type(), 0xFF);
    // Keeps the write outstanding until the bypass starts.
    Control().HoldFrameNotices(Id(), true);
    ASSERT_EQ(proxy->SetBitmapSynchronous(frame.data(), frame.size(), 128), QVResult::kSuccess);
    ASSERT_EQ(proxy->SendBitmapToDeviceCalledByArbitrator(), QVResult::kSuccess);

    device->BypassDeviceAccess(true);
    // Although the notice is still held back, the owner has its one result by the time
    // BypassDeviceAccess returns, so no wait is needed. The blank frame then goes out as the
    // second write.
    EXPECT_EQ(owner.Events(),
              (std::vector<Event> {{16, QVEvent::VirtualLCD::kSynchronousBitmapProcessed, QVResult::kShown}}));
    EXPECT_EQ(State().framesWritten, 2u);
    Control().HoldFrameNotices(Id(), false);
}

TEST_P(LCDDevice, GoingDownTwiceTellsTheVirtualLCDsOnce)
{
    RecordingOwner owner;
    ShownProxy(owner);
    device->GoDown();
    device->GoDown();
    EXPECT_EQ(arbitrator->CountOf("godown"), 1u);
    EXPECT_EQ(owner.Events(), (std::vector<Event> {{16, QVEvent::VirtualLCD::kDeviceLost, 0}}));
    EXPECT_FALSE(device->IsOpen());
    EXPECT_TRUE(arbitrator->HaveYouStoppedRunning());
}

TEST_P(LCDDevice, ReadingSoftButtonsMarksOneReadOutstanding)
{
    EXPECT_EQ(device->ReadSoftButtons(), QVResult::kSuccess);
    EXPECT_TRUE(device->IsReadInProgress());
    // One read at a time: the second is refused until a button answers the first.
    EXPECT_EQ(device->ReadSoftButtons(), QVResult::kBusy);
    ASSERT_EQ(Control().Button(Id(), kEDMButtonSoft, 1, 1), 0);
    ASSERT_TRUE(arbitrator->WaitForCall("soft"));
    EXPECT_FALSE(device->IsReadInProgress());
}

TEST_P(LCDDevice, DescriptionCopiesTheFamilyAndSizesButKeepsTheCallersName)
{
    LCDDetails details {};
    // The name and lcdType are set beforehand, so that a call that overwrites them shows.
    std::strcpy(details.name, "mine");
    details.lcdType = 7;
    EXPECT_EQ(device->GetDescription(&details), QVResult::kSuccess);
    EXPECT_STREQ(details.name, "mine");
    EXPECT_EQ(details.lcdType, 7);
    EXPECT_EQ(details.type, 1u);
    EXPECT_EQ(details.width, Type() == QVLCDKind::kMonochrome ? 160u : 320u);
    EXPECT_EQ(details.height, Type() == QVLCDKind::kMonochrome ? 43u : 240u);
    EXPECT_EQ(details.softButtonCount, 4u);
    EXPECT_EQ(device->GetDeviceCapabelities(), Type() == QVLCDKind::kMonochrome ? 1 : 2);
    EXPECT_EQ(device->IsColorDevice(), Type() == QVLCDKind::kColor);
}

TEST_P(LCDDevice, SettingsUpdateReachesThePlugInAndTheArbitrator)
{
    LCDDeviceSettings settings {};
    // Starts from the settings in force, so only the two fields changed below differ.
    device->GetSetting(&settings);
    settings.brightness = 0.25f;
    settings.switchingAlgorithm = 2;
    device->SettingsUpdatedByUser(settings, 1);

    EXPECT_FLOAT_EQ(State().brightness, 0.25f);
    ASSERT_EQ(arbitrator->CountOf("settings"), 1u);
    EXPECT_EQ(arbitrator->Calls().back().value, 1);
    EXPECT_EQ(arbitrator->LastSettings().switchingAlgorithm, 2u);
    LCDDeviceSettings kept {};
    device->GetSetting(&kept);
    EXPECT_EQ(kept.switchingAlgorithm, 2u);
}

// The settings a device starts with are forced, whatever its plug-in holds,
// except that a device that cannot invert its colours (2) stays so.
TEST(LCDDeviceSettings, DefaultsAreForcedWhateverThePlugInHolds)
{
    // A held 1 becomes 0; a held 2 stays 2.
    const struct {
        uint32_t heldInvert;
        uint32_t invert;
    } rows[] = {{1, 0}, {2, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.heldInvert);
        PlugIns plugIns;
        LCDDeviceSettings given = *EDMGetDeviceSetting(plugIns.monoId);
        given.brightness = 0.5f;
        given.invertColours = row.heldInvert;
        // This and the next three differ from the forced values 0, 1, 3 and 8, so a default that
        // was not forced would show.
        given.quickSwitch = 1;
        given.alerts = 0;
        given.switchingAlgorithm = 1;
        given.switchDelay = 30;
        // Has to be in the plug-in before the device is made, since the test is about what the
        // device does with settings it finds there.
        ASSERT_EQ(EDMUpdateUserSttings(plugIns.monoId, given), 0);

        QVLCDDevice device(plugIns.monoId, QVLCDKind::kMonochrome, RecordingArbitrator::Maker());
        LCDDeviceSettings settings {};
        ASSERT_EQ(device.GetSetting(&settings), QVResult::kSuccess);
        // Brightness is not among the forced ones: the plug-in's 0.5 is kept.
        EXPECT_FLOAT_EQ(settings.brightness, 0.5f);
        EXPECT_EQ(settings.invertColours, row.invert);
        EXPECT_EQ(settings.quickSwitch, 0u);
        EXPECT_EQ(settings.alerts, 1u);
        EXPECT_EQ(settings.switchingAlgorithm, 3u);
        EXPECT_EQ(settings.switchDelay, 8u);
    }
}

// ---- soft buttons ----

namespace {

struct Press {
    int32_t kind;
    uint8_t code;
    bool pressed;
};

struct ButtonRow {
    const char* name;
    int lcdType;
    std::vector<Press> presses;
    std::vector<std::pair<std::string, int>> calls; // what the arbitrator is asked, with the value
};

// GoogleTest finds this through the argument's namespace, so it must stay beside ButtonRow;
// without it a failure prints the row's raw bytes.
void PrintTo(const ButtonRow& row, std::ostream* out)
{
    *out << row.name;
}

class LCDDeviceButtons : public ::testing::TestWithParam<ButtonRow> {};

// A last press that always gets through, so that everything before it has
// been handled (or dropped) once it has arrived.
constexpr Press kSentinel {kEDMButtonSoft, 2, true};

} // namespace

TEST_P(LCDDeviceButtons, PlugInButtonsReachTheArbitratorOnItsThread)
{
    const ButtonRow& row = GetParam();
    PlugIns plugIns;
    RecordingArbitrator* arbitrator = nullptr;
    QVLCDDevice device(plugIns.Id(row.lcdType), row.lcdType, RecordingArbitrator::Maker(&arbitrator));
    for (const Press& press : row.presses)
        ASSERT_EQ(plugIns.Control(row.lcdType).Button(plugIns.Id(row.lcdType), press.kind, press.code,
                                                      press.pressed ? 1 : 0),
                  0);
    plugIns.Control(row.lcdType).Button(plugIns.Id(row.lcdType), kSentinel.kind, kSentinel.code, 1);
    ASSERT_TRUE(arbitrator->calls.WaitUntil([](const std::vector<Call>& all) {
        return !all.empty() && all.back().what == "soft" && all.back().value == kSentinel.code;
    }));

    std::vector<Call> calls = arbitrator->Calls();
    calls.pop_back();
    std::vector<std::pair<std::string, int>> seen;
    for (const Call& call : calls) {
        seen.emplace_back(call.what, call.value);
        EXPECT_TRUE(call.onArbitratorThread) << call.what;
    }
    EXPECT_EQ(seen, row.calls);
}

// Key 0 comes out as "reserved", with 0x800 when pressed and 0 when released. Other keys that pass
// come out as "soft" with their code for press and release alike, which is why {"soft", 5} stands
// there twice. Rows with no calls are buttons the device drops.
INSTANTIATE_TEST_SUITE_P(
    Table, LCDDeviceButtons,
    ::testing::Values(
        ButtonRow {"ReservedPressAndRelease", QVLCDKind::kMonochrome,
                   {{kEDMButtonSoft, 0, true}, {kEDMButtonSoft, 0, false}},
                   {{"reserved", 0x800}, {"reserved", 0}}},
        ButtonRow {"FiveDroppedOnMonochrome", QVLCDKind::kMonochrome, {{kEDMButtonSoft, 5, true}}, {}},
        ButtonRow {"FivePassedOnColour", QVLCDKind::kColor,
                   {{kEDMButtonSoft, 5, true}, {kEDMButtonSoft, 5, false}},
                   {{"soft", 5}, {"soft", 5}}},
        ButtonRow {"MonochromeButtonsThreeAndFour", QVLCDKind::kMonochrome,
                   {{kEDMButtonSoft, 3, true}, {kEDMButtonSoft, 4, true}},
                   {{"soft", 3}, {"soft", 4}}},
        ButtonRow {"CodeFiftyHeldBack", QVLCDKind::kColor, {{kEDMButtonSoft, 50, true}}, {}},
        ButtonRow {"OnlySoftButtonsCount", QVLCDKind::kMonochrome,
                   {{kEDMButtonPKey, 1, true}, {kEDMButtonMKey, 0, true}, {kEDMButtonPKey, 0, false}},
                   {}}),
    [](const ::testing::TestParamInfo<ButtonRow>& info) { return std::string(info.param.name); });

TEST(LCDDeviceButtonFlags, ShownVirtualLCDSetsAndClearsItsHeldButtonsByThePressedFlag)
{
    PlugIns plugIns;
    RecordingArbitrator* arbitrator = nullptr;
    QVLCDDevice device(plugIns.colorId, QVLCDKind::kColor, RecordingArbitrator::Maker(&arbitrator));
    RecordingOwner owner;
    QVProxyLCD* proxy = device.CreateProxyLCDForDevice(&owner);
    owner.Hold(proxy);
    arbitrator->SetActive(proxy);

    int held = -1;
    plugIns.color->Button(plugIns.colorId, kEDMButtonSoft, 5, 1);
    plugIns.color->Button(plugIns.colorId, kEDMButtonSoft, 1, 1);
    ASSERT_TRUE(owner.WaitForEvents(2));
    ASSERT_EQ(proxy->ReadSoftButtons(held), QVResult::kSuccess);
    // Key 5 is held as 0x1000 and key 1 as 0x100, together 0x1100; once key 5 is released 0x100 is
    // left.
    EXPECT_EQ(held, 0x1000 | 0x100);

    // A release that comes twice clears, never sets again.
    plugIns.color->Button(plugIns.colorId, kEDMButtonSoft, 5, 0);
    plugIns.color->Button(plugIns.colorId, kEDMButtonSoft, 5, 0);
    // Events count from the start: two presses and two releases. The second release is passed on
    // too, though it changes no held button.
    ASSERT_TRUE(owner.WaitForEvents(4));
    ASSERT_EQ(proxy->ReadSoftButtons(held), QVResult::kSuccess);
    EXPECT_EQ(held, 0x100);

    // The event's value is the key code with this flag added for a press: 5 | kDown going down,
    // plain 5 on release.
    constexpr intptr_t kDown = QVEvent::VirtualLCD::kSoftButtonPressed;
    EXPECT_EQ(owner.Events(), (std::vector<Event> {{16, 513, 5 | kDown}, {16, 513, 1 | kDown}, {16, 513, 5}, {16, 513, 5}}));
    const std::vector<Call> calls = arbitrator->Calls();
    ASSERT_EQ(calls.size(), 5u); // create, then four soft buttons
    // Call 0 is the creation, so 1 is the first press and 3 the first release.
    EXPECT_TRUE(calls[1].pressed);
    EXPECT_FALSE(calls[3].pressed);
}

TEST(LCDDeviceButtonFlags, CameraAppletsButtonFourStandsInForTheReservedButton)
{
    PlugIns plugIns;
    RecordingArbitrator* arbitrator = nullptr;
    QVLCDDevice device(plugIns.colorId, QVLCDKind::kColor, RecordingArbitrator::Maker(&arbitrator));
    RecordingOwner owner;
    QVProxyLCD* camera = device.CreateProxyLCDForDevice(&owner);
    owner.Hold(camera);
    // Apart from its bitmap, this path is all that sets the virtual LCD apart from the one in the
    // test above.
    camera->SetPath(QStringLiteral("/usr/lib/quorvant/Applets/Color Only/Camglance"));
    const std::vector<uint8_t> frame = Bitmap(QVLCDKind::kColor, 0);
    ASSERT_EQ(camera->SetBitmapAsynchronous(frame.data(), frame.size(), 64), QVResult::kSuccess);
    arbitrator->SetActive(camera);

    // With the camera applet shown, key 4 comes as "reserved" with 0x800 and not as a "soft" call.
    plugIns.color->Button(plugIns.colorId, kEDMButtonSoft, 4, 1);
    ASSERT_TRUE(arbitrator->WaitForCall("reserved", 1));
    arbitrator->SetActive(nullptr);
    // Again a press, but with no virtual LCD shown: it still comes as "reserved", now with 0.
    plugIns.color->Button(plugIns.colorId, kEDMButtonSoft, 4, 1);
    ASSERT_TRUE(arbitrator->WaitForCall("reserved", 2));

    std::vector<int> reserved;
    for (const Call& call : arbitrator->Calls())
        if (call.what == "reserved")
            reserved.push_back(call.value);
    EXPECT_EQ(reserved, (std::vector<int> {0x800, 0}));
}

TEST(LCDDeviceNotices, AnotherDevicesIdOrAGoneDeviceIsIgnored)
{
    PlugIns plugIns;
    RecordingArbitrator* arbitrator = nullptr;
    auto device = std::make_unique<QVLCDDevice>(plugIns.monoId, QVLCDKind::kMonochrome,
                                                RecordingArbitrator::Maker(&arbitrator));
    const ButtonDetail press {kEDMButtonSoft, 1, 1, {0, 0}};
    QVLCDDevice::SoftButtonCallback(plugIns.monoId + 1, press, 0, device.get());
    QVLCDDevice::BitmapWrittenCallback(plugIns.monoId + 1, 0, device.get());
    // The one call with the right id is made after the two stray ones, so waiting for its "soft"
    // call gives theirs a chance to show before the counts are taken.
    QVLCDDevice::SoftButtonCallback(plugIns.monoId, press, 0, device.get());
    ASSERT_TRUE(arbitrator->WaitForCall("soft"));
    EXPECT_EQ(arbitrator->CountOf("cycle"), 0u);
    EXPECT_EQ(arbitrator->CountOf("soft"), 1u);

    // The plug-in still holds the gone device as its context.
    void* gone = device.get();
    device.reset();
    plugIns.mono->Button(plugIns.monoId, kEDMButtonSoft, 1, 1);
    plugIns.mono->WaitIdle();
    QVLCDDevice::SoftButtonCallback(plugIns.monoId, press, 0, gone);
    QVLCDDevice::BitmapWrittenCallback(plugIns.monoId, 0, gone);
}

TEST(LCDDeviceConstruction, NothingIsWrittenBeforeTheNoticesAreRegistered)
{
    PlugIns plugIns;
    bool busyWhileMade = false;
    int result = 0;
    // This function runs inside the device's constructor, before the plug-in's notices are
    // registered. A frame written now would have no notice to end it, so the device counts as busy
    // until construction is done.
    QVLCDDevice device(plugIns.monoId, QVLCDKind::kMonochrome, [&](QVLCDDevice& made) {
        busyWhileMade = made.IsWriteInProgress();
        const std::vector<uint8_t> frame = Bitmap(QVLCDKind::kMonochrome, 0xFF);
        result = made.SetBitmap(frame.data(), frame.size());
        return RecordingArbitrator::Maker()(made);
    });
    EXPECT_TRUE(busyWhileMade);
    EXPECT_EQ(result, QVResult::kBusy);
    EXPECT_FALSE(device.IsWriteInProgress());
    EXPECT_EQ(plugIns.mono->State(plugIns.monoId).framesWritten, 0u);
}
