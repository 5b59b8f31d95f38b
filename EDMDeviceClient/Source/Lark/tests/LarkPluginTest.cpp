// The test build of EDMLarkClient loaded by the profiler's host layer: the
// reports of LEDs, backlight and flash byte for byte, the keys and the stick
// of the input report, the flash's busy protocol, the virtual joystick fed
// through a recorder, and gameboards that come, fail and go.

#include "EDMZentrikAPI/ZentrikInterface.h"
#include "HostedPlugInTest.h"
#include "LightGetters.h"
#include "SimulatedFlash.h"
#include "SimulatedWren.h"

#include "platform/joystick/RecordingJoystickSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <iomanip>
#include <sstream>

using larktest::SimulatedFlash;
using platform::joystick::JoystickReport;
using wrentest::Service;
using wrentest::Transcript;
using namespace plugintest;

namespace {

// The id handed to LoadPlugIn, which the first gameboard that opens gets. Ids such as 2003 and
// 2004 belong to no device in these tests.
constexpr uint32_t kFirst = 2001;

DeviceDescriptor LarkDescriptor()
{
    return DeviceDescriptor {kVendorID, kProductIDLark, 1, 0xFF00, 8, 992, 258};
}

// Keys as the transcript names them, stick events as "stick 0x018040" (the
// word: 1, X, Y), or "bad stick" when the record around the word is wrong.
void Button(uint32_t id, ButtonDetail detail, uint32_t word, void* context)
{
    // Key events go to the shared transcript unchanged; only stick events need a text of their
    // own.
    if (detail.kind != kEDMButtonStick) {
        Transcript::Button(id, detail, word, context);
        return;
    }
    std::ostringstream text;
    // A stick event is no key, so its record must carry key index 0xFF and pressed 0. For X 150
    // and Y 100 the word is 0x019664.
    if (detail.keyIndex != 0xFF || detail.pressed != 0)
        text << "bad stick";
    else
        text << "stick 0x" << std::hex << std::uppercase << std::setw(6) << std::setfill('0') << word;
    static_cast<Transcript*>(context)->Add(text.str());
}

// An input report 1 with no key down unless byte7 says so: its low four bits are MR, P23, P24 and
// P25, so 0x08 is P25 alone.
Bytes Stick(uint8_t x, uint8_t y, uint8_t byte7 = 0)
{
    return {1, x, y, 0, 0, 0, 0, byte7};
}

// 258 bytes: the report number, the page number, then the 256 data bytes.
Bytes FlashPageReport(uint8_t reportId, const LarkFlashPage& page)
{
    Bytes report(258, 0);
    report[0] = reportId;
    report[1] = page.page;
    std::memcpy(report.data() + 2, page.data, sizeof page.data);
    return report;
}

// The data counts up from the page number and wraps at 256, so page 0x21 starts with 0x21 and
// reaches 0 at index 0xDF. Pages with different numbers differ in every byte, which shows up a
// mix-up of pages.
LarkFlashPage CountingPage(uint8_t number)
{
    LarkFlashPage page {};
    page.page = number;
    for (size_t i = 0; i < sizeof page.data; ++i)
        page.data[i] = static_cast<uint8_t>(i + number);
    return page;
}

class LarkInProfiler : public HostedPlugInTest {
protected:
    LarkInProfiler() : HostedPlugInTest({&EDMInit, &EDMZentrikRegistry, &EDMDeIntialize}) {}
    void SetUp() override
    {
        joystick = platform::joystick::recordJoystick(platform::joystick::sharedBackend());
        // A fatal assertion inside LoadPlugIn leaves only that function; the wrapper makes it end
        // SetUp too.
        ASSERT_NO_FATAL_FAILURE(LoadPlugIn("EDMLarkClientSimulated", "lark.so", kFirst));
        EDMSetupForProfiler(&Transcript::Arrival, &host);
    }
    void TearDown() override
    {
        // The backend is shared by the whole process, so a joystick left enabled here would still
        // be there when the next test starts.
        platform::joystick::sharedBackend().disableJoystick();
        HostedPlugInTest::TearDown();
    }

    // Puts the device on the bus without announcing it, so that a test can make its calls fail
    // before Attach lets the plug-in open it.
    std::shared_ptr<SimulatedHid> Add(const std::string& name)
    {
        return plugIn->Bus()->AddHid(Service(name, kProductIDLark), LarkDescriptor());
    }
    void Attach(const std::string& name) { AttachReported(Service(name, kProductIDLark)); }
    void Detach(const std::string& name) { DetachReported(Service(name, kProductIDLark)); }
    // One gameboard, attached and reported, its keys and stick going to
    // `events`.
    std::shared_ptr<SimulatedHid> Gameboard(const std::string& name = "lark")
    {
        auto hid = Add(name);
        Attach(name);
        // Registers for kFirst whatever the name, so this helper suits only the gameboard that
        // gets the first id; a second one needs Add and Attach.
        EXPECT_EQ(EDMRegisterButtons(kFirst, &Button, &events), 0);
        return hid;
    }
    // Delivers the reports and returns once the last has been dealt with:
    // a report with the last position and no key follows them, and the
    // reader takes it only after the last one.
    static void Deliver(SimulatedHid& hid, const std::vector<Bytes>& reports)
    {
        // Needs at least one report, and a last one of six bytes or more, because its position and
        // byte 5 are read below.
        for (const Bytes& report : reports)
            hid.InjectInput(report);
        const Bytes& last = reports.back();
        // The extra report has effects of its own: it releases keys still held and adds one more
        // stick event. It repeats the position, so the joystick is not fed again, and it keeps bit
        // 0x40 of byte 5 so that this bit does not change.
        hid.InjectInput({1, last[1], last[2], 0, 0, uint8_t(last[5] & 0x40), 0, 0});
        ASSERT_TRUE(hid.WaitUntilInputTaken());
    }
    // Every event but the stick's.
    std::vector<std::string> Keys()
    {
        std::vector<std::string> keys;
        // Only entries that begin with "stick" are dropped. A "bad stick" entry stays in the list
        // and fails the comparison.
        for (const std::string& entry : events.Entries())
            if (entry.rfind("stick", 0) != 0)
                keys.push_back(entry);
        return keys;
    }
    static const EDMKeyboardTable* KeyboardTable()
    {
        // The cast is unchecked, so the interface constant and the table type must be changed
        // together.
        return static_cast<const EDMKeyboardTable*>(
            EDMZentrikRegistry().GetInterface(CDeviceID(kFirst), kEDMKeyboardInterface));
    }
    static const EDMGeneralTable* GeneralTable()
    {
        return static_cast<const EDMGeneralTable*>(
            EDMZentrikRegistry().GetInterface(CDeviceID(kFirst), kEDMGeneralInterface));
    }

    std::shared_ptr<platform::joystick::RecordingJoystickSink> joystick;
    Transcript host;
    Transcript events;
};

} // namespace

TEST_F(LarkInProfiler, LedsAndBacklightBecomeFeatureReportsFiveAndSeven)
{
    auto hid = Gameboard();
    EXPECT_EQ(host.Entries(), std::vector<std::string> {"+2001"});
    EXPECT_TRUE(hid->Log().empty()) << "opening sends nothing";
    // The calls are stored as functions and run later inside LogDuring, so each case is compared
    // with its own sends only. For the LEDs each nonzero byte sets its bit: {1, 0, 2, 0} gives
    // 0x05 and {0x80, 1, 1, 9} gives 0x0F.
    const struct {
        const char* what;
        std::function<EDMResult()> call;
        EDMResult result;
        std::vector<Logged> sent;
    } cases[] = {
        {"key backlight red",
         [] { return EDMSetKbdBackLight(kFirst, Brightness {kEDMBrightnessColour, {255, 0, 0}, 0}); }, 0,
         {{Call::SetFeature, {0x07, 0xFF, 0x00, 0x00}}}},
        {"LCD backlight drives the same light",
         [] { return KeyboardTable()->EDMSetLCDBackLight(kFirst, Brightness {1, {1, 2, 3}, 0}); }, 0,
         {{Call::SetFeature, {0x07, 1, 2, 3}}}},
        {"level kind refused",
         [] { return EDMSetKbdBackLight(kFirst, Brightness {kEDMBrightnessLevel, {255, 0, 0}, 0}); },
         EDM_BAD_ARGUMENT, {}},
        {"M1 and M3 lit: any nonzero byte", [] { return EDMSetMacroLED(kFirst, MACRO_LED {1, 0, 2, 0}); }, 0,
         {{Call::SetFeature, {0x05, 0x05}}}},
        {"all lit", [] { return EDMSetMacroLED(kFirst, MACRO_LED {0x80, 1, 1, 9}); }, 0,
         {{Call::SetFeature, {0x05, 0x0F}}}},
        {"LEDs without device", [] { return EDMSetMacroLED(2004, MACRO_LED {1, 1, 1, 1}); }, EDM_UNKNOWN_DEVICE,
         {}},
        {"no key map", [] { return EDMSetPKeyMap(kFirst, 0, 5); }, EDM_NOT_OPEN, {}},
    };
    for (const auto& c : cases) {
        EDMResult result = 0;
        EXPECT_EQ(LogDuring(*hid, [&] { result = c.call(); }), c.sent) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
    }
    EXPECT_STREQ(GeneralTable()->GetDeviceType(kEDMApplicationProfiler), "20");
    EXPECT_EQ(EDMGetFamily(kFirst), kEDMFamilyGameboard);
    EXPECT_EQ(EDMGetFamily(2099), kEDMFamilyGameboard) << "whatever the id";
}

TEST_F(LarkInProfiler, GettersReadBackAndGiveBlackAndDarkWhenTheReadFails)
{
    auto hid = Gameboard();
    // The LEDs in report 5, the colours in report 7.
    ExpectLightGettersReadBack(*hid, kFirst, 2005, {0x05, 0x0A}, 7);
}

TEST_F(LarkInProfiler, GameboardFailingToOpenIsFreedAndLaterOnesStillCome)
{
    auto broken = Add("broken");
    // Set before Attach, because the plug-in opens the device when it arrives.
    broken->Fail(Call::Open);
    Attach("broken");
    EXPECT_TRUE(host.Entries().empty());
    EXPECT_EQ(broken.use_count(), 2) << "only the test and the simulation still hold it";

    // The gameboard that failed used up no id: this one is still reported as 2001.
    auto hid = Gameboard();
    hid->InjectInput({1, 128, 128, 0, 0, 0, 0x40, 0});
    // Two events from one report: bit 6 of byte 6 is M2, and the stick follows. The key is still
    // down when the gameboard is detached.
    ASSERT_TRUE(events.WaitForSize(2));
    Detach("lark");
    EXPECT_EQ(host.Entries(), (std::vector<std::string> {"+2001", "-2001"}));
    EXPECT_EQ(EDMSetMacroLED(kFirst, MACRO_LED {}), EDM_UNKNOWN_DEVICE);
    // Other calls may be in the log, but each output report must be number 3, including one sent
    // as the gameboard goes.
    for (const Logged& sent : hid->Log())
        EXPECT_TRUE(sent.call != Call::WriteOutput || sent.report.at(0) == 3)
            << "no frame but report 3, not even at the end";
}

TEST_F(LarkInProfiler, InputReportOneGivesKeysInOrderThenTheStick)
{
    auto hid = Gameboard();
    // Keys are numbered from the lowest bit of byte 3 up. 0x81 there gives P1 and P8, 0x80 in byte
    // 4 gives P16, and 0xA1 in byte 5 gives P17, P22 and LCD5. The second and third reports would
    // change keys or the stick if they were accepted; the last one releases everything.
    const Bytes reports[] = {
        {1, 128, 128, 0x81, 0x80, 0xA1, 0xFF, 0x0F},
        {2, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // another report
        {1, 0, 0, 0xFF},                          // short
        {1, 128, 128, 0, 0, 0, 0, 0},
    };
    // Within a report the keys come in byte and bit order and the stick event last, even when the
    // stick has not moved.
    const std::vector<std::string> expected {
        "P1 down", "P8 down", "P16 down", "P17 down", "P22 down", "LCD5 down",
        "LCD0 down", "LCD1 down", "LCD2 down", "LCD3 down", "LCD4 down", "M1 down", "M2 down", "M3 down",
        "MR down", "P23 down", "P24 down", "P25 down", "stick 0x018080",
        "P1 up", "P8 up", "P16 up", "P17 up", "P22 up", "LCD5 up",
        "LCD0 up", "LCD1 up", "LCD2 up", "LCD3 up", "LCD4 up", "M1 up", "M2 up", "M3 up",
        "MR up", "P23 up", "P24 up", "P25 up", "stick 0x018080",
    };
    for (const Bytes& report : reports)
        hid->InjectInput(report);
    ASSERT_TRUE(events.WaitForSize(expected.size()));
    EXPECT_EQ(events.Entries(), expected);

    // A report that is not report 1 does not become the last report either:
    // the stick still moves from the centre.
    events.Clear();
    hid->InjectInput({2, 128, 60, 0, 0, 0, 0, 0});
    // The direction key comes after the stick event, unlike the keys of the report's own bits,
    // which come before it.
    hid->InjectInput(Stick(128, 60));
    ASSERT_TRUE(events.WaitForSize(2));
    EXPECT_EQ(events.Entries(), (std::vector<std::string> {"stick 0x01803C", "P26 down"}));
}

TEST_F(LarkInProfiler, StickDirectionsGoDownOutsideAndComeUpInside)
{
    // The directions are P26 up, P27 right, P28 down and P29 left. A direction goes down at a far
    // threshold and comes up only at a nearer one, so positions between them keep the last state:
    // 170 holds P28 after 192 pressed it. In a jump from one side to the other, changes follow the
    // table's order and not up before down, so going from left to right gives "P27 down" before
    // "P29 up".
    const struct {
        const char* what;
        std::vector<Bytes> moves;
        std::vector<std::string> keys;
    } cases[] = {
        {"up and back: nothing between the thresholds",
         {Stick(128, 60), Stick(128, 80), Stick(128, 100)},
         {"P26 down", "P26 up"}},
        {"right, a jump to the left, back to the right: in table order",
         {Stick(250, 128), Stick(0, 128), Stick(250, 128), Stick(128, 128)},
         {"P27 down", "P27 up", "P29 down", "P27 down", "P29 up", "P27 up"}},
        {"down: pressed at 192, held at 170, up at 160",
         {Stick(128, 192), Stick(128, 170), Stick(128, 160)},
         {"P28 down", "P28 up"}},
        {"to the corner and back", {Stick(0, 255), Stick(128, 128)}, {"P28 down", "P29 down", "P28 up", "P29 up"}},
    };
    auto hid = Gameboard();
    for (const auto& c : cases) {
        // The gameboard keeps its stick state from case to case, so each list of moves has to end
        // with all directions released.
        events.Clear();
        Deliver(*hid, c.moves);
        EXPECT_EQ(Keys(), c.keys) << c.what;
    }
}

TEST_F(LarkInProfiler, EveryReportSendsTheStickButOnlyAMoveFeedsTheJoystick)
{
    ASSERT_EQ(platform::joystick::sharedBackend().enableJoystick(), 0u);
    auto hid = Gameboard();
    // Drops the report at rest that was fed when the joystick arrived.
    joystick->Clear();
    // Two equal reports: the first is a move from the centre, the second is none.
    for (int n = 0; n < 2; ++n)
        hid->InjectInput(Stick(150, 100));
    ASSERT_TRUE(events.WaitForSize(2));
    Deliver(*hid, {Stick(150, 100)});
    // Two events from the reports above, one from the delivered report and one from the extra
    // report Deliver adds.
    ASSERT_TRUE(events.WaitForSize(4));
    EXPECT_EQ(events.Entries(), (std::vector<std::string>(4, "stick 0x019664")));
    EXPECT_EQ(joystick->Reports().size(), 1u) << "fed once, for the move";

    EXPECT_EQ(EDMSetFlashOnlyMode(kFirst, true), 0);
    events.Clear();
    Deliver(*hid, {Stick(0, 0, 0x0F), Stick(255, 255)});
    EXPECT_TRUE(events.Entries().empty()) << "no keys and no stick in flash-only mode";
    // Flash-only mode also holds back the joystick, although both positions were moves.
    EXPECT_EQ(joystick->Reports().size(), 1u);
}

TEST_F(LarkInProfiler, JoystickTakesTheStickAsItsReport)
{
    ASSERT_EQ(platform::joystick::sharedBackend().enableJoystick(), 0u);
    EXPECT_EQ(joystick->Reports(), (std::vector<JoystickReport> {{127, 127, 0, 0, 0, 0, 0, 0}}))
        << "at rest when it arrives";
    // Added by hand instead of through Gameboard, which would register a button callback.
    auto hid = plugIn->Bus()->AddHid(Service("lark", kProductIDLark), LarkDescriptor());
    Attach("lark");
    joystick->Clear();
    // No button callback registered: the joystick is fed all the same.
    const struct {
        // For (200, 200) both offsets are 72, the distance is 101.8 and each axis becomes 127 +
        // 101 = 228. For (0, 0) the distance of 181 is cut to 128, and 127 - 128 is clamped to 0.
        // For (255, 128) the offset is 127, which gives 254 and not 255.
        Bytes report;
        JoystickReport fed;
    } cases[] = {
        {Stick(255, 128), {254, 127, 0, 0, 0, 0, 0, 0}},
        {Stick(200, 200), {228, 228, 0, 0, 0, 0, 0, 0}},
        {Stick(0, 0), {0, 0, 0, 0, 0, 0, 0, 0}},
        {Stick(128, 0), {127, 0, 0, 0, 0, 0, 0, 0}},
        {Stick(128, 255), {127, 254, 0, 0, 0, 0, 0, 0}},
        {Stick(160, 64), {162, 56, 0, 0, 0, 0, 0, 0}},
        {Stick(128, 128, 0x08), {127, 127, 0, 0, 1, 0, 0, 0}},  // P25 is the button
        {Stick(129, 128, 0x00), {128, 127, 0, 0, 0, 0, 0, 0}},
    };
    // Only a change feeds the joystick, so each case must differ from the one before it; otherwise
    // fewer reports arrive and the indexes below no longer match.
    for (const auto& c : cases)
        hid->InjectInput(c.report);
    ASSERT_TRUE(joystick->WaitForReports(std::size(cases)));
    const auto fed = joystick->Reports();
    for (size_t n = 0; n < std::size(cases); ++n)
        EXPECT_EQ(fed[n], cases[n].fed) << "X " << int(cases[n].report[1]) << ", Y " << int(cases[n].report[2]);
}

TEST_F(LarkInProfiler, JoystickReachesGameboardsBeforeAndAfterItAndNothingOnceGone)
{
    auto& backend = platform::joystick::sharedBackend();
    auto early = Gameboard("early");
    // Leaves the early gameboard's stick at the right, so that its return to the centre below
    // counts as a move.
    Deliver(*early, {Stick(255, 128)});
    EXPECT_TRUE(joystick->Reports().empty()) << "no joystick yet";

    ASSERT_EQ(backend.enableJoystick(), 0u);
    EXPECT_EQ(host.Entries(), std::vector<std::string> {"+2001"}) << "the joystick is not reported";
    auto late = Add("late");
    Attach("late");
    // Drops the report at rest, so that only what the two gameboards feed is compared.
    joystick->Clear();
    Deliver(*early, {Stick(128, 128)});
    Deliver(*late, {Stick(0, 0)});
    EXPECT_EQ(joystick->Reports(),
              (std::vector<JoystickReport> {{127, 127, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}}));

    ASSERT_EQ(backend.disableJoystick(), 0u);
    joystick->Clear();
    Deliver(*early, {Stick(200, 200)});
    Deliver(*late, {Stick(200, 200)});
    EXPECT_TRUE(joystick->Reports().empty()) << "nothing once the joystick has gone";

    // Back again: at rest first, then fed by both.
    ASSERT_EQ(backend.enableJoystick(), 0u);
    // A move again, since the early gameboard last stood at (200, 200). The list compared next
    // starts with the report at rest, as nothing was cleared after the joystick came back.
    Deliver(*early, {Stick(255, 128)});
    EXPECT_EQ(joystick->Reports(),
              (std::vector<JoystickReport> {{127, 127, 0, 0, 0, 0, 0, 0}, {254, 127, 0, 0, 0, 0, 0, 0}}));
}

// ---- flash ----

TEST_F(LarkInProfiler, SynchronousWritesReturnOnceTheBusyBitFalls)
{
    auto hid = Gameboard();
    // This flash raises the busy bit after a write and leaves it up, so the test decides when it
    // falls.
    hid->SetResponder(std::make_shared<SimulatedFlash>(4, 6, SimulatedFlash::Busy::Rises));
    const LarkFlashPage page = CountingPage(0x21);
    // The page case writes a copy because EDMSetPage takes a pointer to non-const. The erase of
    // sector 0x101 goes out with 0x01 as its sector byte.
    const struct {
        const char* what;
        std::function<EDMResult()> write;
        Logged sent;
    } cases[] = {
        {"page", [&] { LarkFlashPage copy = page; return EDMSetPage(kFirst, &copy); },
         {Call::SetFeature, FlashPageReport(0x06, page)}},
        {"erase", [] { return EDMEraseSector(kFirst, 0x101); }, {Call::SetFeature, {0x04, 1, 0x01, 0}}},
    };
    for (const auto& c : cases) {
        const size_t logged = hid->Log().size();
        // Runs on a thread of its own, because in synchronous mode the call does not return before
        // the busy bit falls, and this thread has to make it fall.
        auto write = std::async(std::launch::async, c.write);
        ASSERT_TRUE(hid->WaitForLogSize(logged + 1)) << c.what;
        // The rise must have been read before the fall is injected further down, as it is the fall
        // after it that ends the wait.
        ASSERT_TRUE(hid->WaitUntilInputTaken()) << c.what << ": the rise has been read";
        EXPECT_EQ(EDMSetCurrentReadPage(kFirst, 0), EDM_FLASH_BUSY) << c.what;
        // A wait of zero seconds only asks whether the write has returned.
        EXPECT_EQ(write.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << c.what << " waits for the busy bit";
        hid->InjectInput(SimulatedFlash::BusyReport(false));
        EXPECT_EQ(write.get(), 0) << c.what;
        EXPECT_EQ(hid->Log().at(logged), c.sent) << c.what;
        // One entry more in all, so the refused choice of a page sent nothing.
        EXPECT_EQ(hid->Log().size(), logged + 1) << c.what;
    }
    EXPECT_EQ(EDMSetCurrentReadPage(kFirst, 0x21), 0);
    // Report 4 serves two commands, told apart by its second byte: 1 erases a sector, 2 chooses
    // the page to read.
    EXPECT_EQ(hid->Log().back(), (Logged {Call::SetFeature, {0x04, 2, 0x21, 0}}));
}

TEST_F(LarkInProfiler, WithoutSynchronousModeFlashCallsAreRefusedUntilTheBusyBitFalls)
{
    auto hid = Gameboard();
    hid->SetResponder(std::make_shared<SimulatedFlash>(4, 6, SimulatedFlash::Busy::Rises));
    ASSERT_EQ(EDMSetSynchronousMode(kFirst, false), 0);
    // A rising bit alone never makes the flash busy.
    Deliver(*hid, {SimulatedFlash::BusyReport(true)});
    // Accepted although the bit is up, because only a write or an erase of our own makes the flash
    // busy.
    EXPECT_EQ(EDMSetCurrentReadPage(kFirst, 3), 0);
    Deliver(*hid, {SimulatedFlash::BusyReport(false)});

    LarkFlashPage page = CountingPage(7);
    EXPECT_EQ(EDMSetPage(kFirst, &page), 0) << "returns at once";
    // Taken after the page write, whose own report is therefore not counted against the refused
    // calls.
    const size_t logged = hid->Log().size();
    LarkFlashPage read {};
    // Calls that would reach the flash are refused, and reading a page is among them because it
    // first has to choose the page. The two mode switches and the commit send nothing and so still
    // succeed.
    const struct {
        const char* what;
        std::function<EDMResult()> call;
        EDMResult result;
    } whileBusy[] = {
        {"second page", [&] { return EDMSetPage(kFirst, &page); }, EDM_FLASH_BUSY},
        {"erase", [] { return EDMEraseSector(kFirst, 0); }, EDM_FLASH_BUSY},
        {"choose a page", [] { return EDMSetCurrentReadPage(kFirst, 1); }, EDM_FLASH_BUSY},
        {"read on", [&] { return EDMGetNextPage(kFirst, &read); }, EDM_FLASH_BUSY},
        {"read a page", [&] { return EDMGetPage(kFirst, &read); }, EDM_FLASH_BUSY},
        {"flash-only mode", [] { return EDMSetFlashOnlyMode(kFirst, false); }, 0},
        {"synchronous mode", [] { return EDMSetSynchronousMode(kFirst, false); }, 0},
        {"commit", [] { return EDMCommitSector(kFirst, 0); }, 0},
    };
    for (const auto& c : whileBusy)
        EXPECT_EQ(c.call(), c.result) << c.what;
    EXPECT_EQ(hid->Log().size(), logged) << "nothing sent while busy";

    // The bit falls while the gameboard is in flash-only mode: still seen.
    ASSERT_EQ(EDMSetFlashOnlyMode(kFirst, true), 0);
    events.Clear();
    Deliver(*hid, {SimulatedFlash::BusyReport(false)});
    EXPECT_TRUE(events.Entries().empty());
    // Accepted only if the fall was noticed, since the flash was busy until then.
    EXPECT_EQ(EDMSetPage(kFirst, &page), 0);
}

TEST_F(LarkInProfiler, PagesAreReadFromTheChosenPageOn)
{
    auto hid = Gameboard();
    // This flash lowers the bit again by itself, so the synchronous writes below return without
    // help from the test.
    auto flash = std::make_shared<SimulatedFlash>(4, 6, SimulatedFlash::Busy::RisesAndFalls);
    hid->SetResponder(flash);
    for (uint8_t number : {0x80, 0x81}) {
        LarkFlashPage page = CountingPage(number);
        ASSERT_EQ(EDMSetPage(kFirst, &page), 0);
    }
    LarkFlashPage read {};
    read.page = 0x80;
    EXPECT_EQ(LogDuring(*hid, [&] { EXPECT_EQ(EDMGetPage(kFirst, &read), 0); }),
              (std::vector<Logged> {{Call::SetFeature, {0x04, 2, 0x80, 0}}}));
    EXPECT_EQ(BytesOf(read), BytesOf(CountingPage(0x80)));
    // Cleared so that the number 0x81 can only have come from the device.
    read = LarkFlashPage {};
    EXPECT_EQ(EDMGetNextPage(kFirst, &read), 0);
    EXPECT_EQ(BytesOf(read), BytesOf(CountingPage(0x81))) << "the page number comes back too";

    // Without the responder and with feature reads failing, choosing the page still succeeds and
    // the read after it fails.
    hid->SetResponder(nullptr);
    hid->Fail(Call::GetFeature);
    EXPECT_EQ(EDMGetPage(kFirst, &read), EDM_READ_FAILED);
    EXPECT_EQ(read.page, 0x81) << "the caller's page number stays";
    EXPECT_EQ(BytesOf(read.data), Bytes(256, 0)) << "zeros when the read failed";
    // Filled with 0x5A so that the zeros expected below must have been written by the call, even
    // for an id of no device.
    std::memset(&read, 0x5A, sizeof read);
    EXPECT_EQ(EDMGetNextPage(2003, &read), EDM_UNKNOWN_DEVICE);
    EXPECT_EQ(BytesOf(read), Bytes(sizeof read, 0));
    EXPECT_EQ(EDMCommitSector(2004, 1), 0) << "for any id";
}

namespace {

// Takes the gameboard away while its page read chooses the page: the
// removal has reached the host before the choice is answered.
class RemovedWhileReading : public SimulatedFeatureResponder {
public:
    std::function<void()> remove;
    void Written(const std::vector<uint8_t>& report, std::deque<std::vector<uint8_t>>&) override
    {
        // The page choice is report 4 with second byte 2. The exchange empties the function before
        // running it, so the removal happens once.
        if (report.size() >= 2 && report[0] == 4 && report[1] == 2 && remove)
            std::exchange(remove, nullptr)();
    }
    bool Answer(uint8_t*, size_t, int&) override { return false; }
};

} // namespace

TEST_F(LarkInProfiler, RemovalDuringAPageReadEndsItWithNotOpen)
{
    auto hid = Gameboard();
    // An answer full of 0x66 is ready for report 6, so a read that still went out would show in
    // the data as something other than zeros.
    hid->SetFeatureAnswer(6, Bytes(258, 0x66));
    auto responder = std::make_shared<RemovedWhileReading>();
    responder->remove = [&] {
        plugIn->Bus()->Detach(Service("lark", kProductIDLark));
        // The second entry is "-2001". Waiting for it inside the send ensures that the removal is
        // complete before the page read goes on.
        ASSERT_TRUE(host.WaitForSize(2));
    };
    hid->SetResponder(responder);
    LarkFlashPage read {};
    read.page = 9;
    // The id was found before the removal, so the result is EDM_NOT_OPEN and not
    // EDM_UNKNOWN_DEVICE.
    EXPECT_EQ(EDMGetPage(kFirst, &read), EDM_NOT_OPEN);
    EXPECT_EQ(BytesOf(read.data), Bytes(256, 0));
    ASSERT_TRUE(plugIn->Bus()->WaitUntilReported());
    EXPECT_EQ(host.Entries(), (std::vector<std::string> {"+2001", "-2001"}));
    EXPECT_EQ(hid->Log().size(), 1u) << "the choice only, no read";
}
