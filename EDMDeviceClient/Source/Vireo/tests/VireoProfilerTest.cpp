// The test build of EDMVireoClient loaded by the profiler's host layer: keys
// become button callbacks; LEDs, the backlight, the key map and the flash
// become feature reports 5, 7, 1, 4 and 6.

#include "EDMZentrikAPI/ZentrikInterface.h"
#include "HostedPlugInTest.h"
#include "SimulatedWren.h"

#include <gtest/gtest.h>

#include <functional>

using wrentest::Descriptor;
using wrentest::Service;
using wrentest::Transcript;
using namespace plugintest;

namespace {

// What opening sends while no key is mapped: report 1, then one zero byte for each of P1 to P12.
const Logged kEmptyKeyMap {Call::SetFeature, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

// Brings up the plug-in with one keyboard already arrived, so a test starts with an open device
// whose log holds the key map sent on opening. Arrival is checked here, and a failure there ends
// the test before its body runs.
class VireoInProfiler : public HostedPlugInTest {
protected:
    VireoInProfiler() : HostedPlugInTest({&EDMInit, &EDMZentrikRegistry, &EDMDeIntialize}) {}
    void SetUp() override
    {
        // A fatal failure in a helper only returns from that helper; the macro makes SetUp stop as
        // well instead of going on without a plug-in.
        ASSERT_NO_FATAL_FAILURE(LoadPlugIn("EDMVireoClientSimulated", "vireo.so", 4001));
        ASSERT_EQ(EDMSetupForProfiler(&Transcript::Arrival, &arrivals), 0);
        // Added before the attach below, so that the plug-in finds a device to open when the
        // arrival is announced.
        hid = plugIn->Bus()->AddHid(Service("vireo", kProductIDVireo), Descriptor(kProductIDVireo, 8, 0));
        ASSERT_NO_FATAL_FAILURE(AttachReported(Service("vireo", kProductIDVireo)));
        ASSERT_EQ(arrivals.Entries(), std::vector<std::string> {"+4001"});
    }
    void TearDown() override
    {
        hid.reset();
        HostedPlugInTest::TearDown();
    }

    // The reports sent by `call`, after those already logged.
    std::vector<Logged> After(const std::function<void()>& call) { return LogDuring(*hid, call); }
    // The LCD backlight functions are called through this table. The lookup needs the registered
    // plug-in, so call it only after SetUp.
    static const EDMKeyboardTable& Keyboard()
    {
        return *static_cast<const EDMKeyboardTable*>(
            EDMZentrikRegistry().GetInterface(CDeviceID(4001), kEDMKeyboardInterface));
    }

    Transcript arrivals;
    std::shared_ptr<SimulatedHid> hid;
};

} // namespace

// Feeds raw input reports and compares the whole list of callbacks at the end, so a surplus event
// fails the test just as a missing one does.
TEST_F(VireoInProfiler, OpenSendsTheKeyMapAndKeysAreReportedOnceOnEachChange)
{
    EXPECT_EQ(hid->Log(), std::vector<Logged> {kEmptyKeyMap});
    Transcript keys;
    ASSERT_EQ(EDMRegisterButtons(4001, &Transcript::Button, &keys), 0);

    // Where each key sits in input report 2, whose byte 0 is the report id. M1, for example, is
    // byte 2, bit 4: the report 2, 0, 0x10 and zeros. Events of one report come in the order of
    // this table.
    const struct {
        uint8_t byte;
        uint8_t bit;
        const char* name;
    } bits[] = {
        {1, 0, "P1"}, {1, 1, "P2"},  {1, 2, "P3"},  {1, 3, "P4"},  {1, 4, "P5"}, {1, 5, "P6"},
        {1, 6, "P7"}, {1, 7, "P8"},  {2, 0, "P9"},  {2, 1, "P10"}, {2, 2, "P11"}, {2, 3, "P12"},
        {2, 4, "M1"}, {2, 5, "M2"},  {2, 6, "M3"},  {2, 7, "MR"},  {3, 3, "LCD5"},
    };
    std::vector<std::string> expected;
    // A report with no key down while none was down before: it must give no event, and nothing is
    // added to the expected list for it.
    hid->InjectInput({2, 0, 0, 0, 0, 0, 0, 0});
    for (const auto& b : bits) {
        Bytes down(8, 0);
        down[0] = 2;
        // For P10, byte 2 and bit 1, this gives down[2] = 0x02.
        down[b.byte] = static_cast<uint8_t>(1u << b.bit);
        hid->InjectInput(down);
        hid->InjectInput(down);                 // no change: nothing
        hid->InjectInput({3, 0xFF, 0xFF, 0xFF}); // another report: ignored
        hid->InjectInput({2, 0, 0});            // too short: ignored
        // Complete and with no bit set, so the key counts as released and gives its up event.
        hid->InjectInput({2, 0, 0, 0, 0, 0, 0, 0});
        expected.push_back(std::string(b.name) + " down");
        expected.push_back(std::string(b.name) + " up");
    }
    // Bits the keyboard does not use change nothing.
    hid->InjectInput({2, 0, 0, 0xF7, 0xFF, 0xFF, 0xFF, 0xFF});
    // Several keys of one report in table order; the same report again: none.
    hid->InjectInput({2, 0x01, 0x10, 0, 0, 0, 0, 0});
    hid->InjectInput({2, 0x01, 0x10, 0, 0, 0, 0, 0});
    // Just one pair for two equal reports: 0x01 in byte 1 is P1, 0x10 in byte 2 is M1, and the
    // repeat changes no bit.
    expected.insert(expected.end(), {"P1 down", "M1 down"});
    ASSERT_TRUE(keys.WaitForSize(expected.size()));
    // One report that releases two keys and presses a third: bytes 1 and 2 fall to zero, and 0x08
    // in byte 3 is bit 3, LCD5.
    hid->InjectInput({2, 0, 0, 0x08, 0, 0, 0, 0});
    expected.insert(expected.end(), {"P1 up", "M1 up", "LCD5 down"});
    ASSERT_TRUE(keys.WaitForSize(expected.size()));
    EXPECT_EQ(keys.Entries(), expected);
}

// Runs the host's calls as a table of name, call, expected result and expected reports. The cases
// share one device, so their order matters: the flush sends what the key map cases before it
// stored.
TEST_F(VireoInProfiler, KeyboardAndFlashTablesTurnHostValuesIntoFeatureReports)
{
    // A flash page report is 258 bytes: the id 6, the page number, then 256 data bytes. So data[0]
    // lands in byte 2 and data[255] in byte 257; setting just the two ends shows that the data is
    // neither shifted nor cut.
    LarkFlashPage page {};
    page.page = 9;
    page.data[0] = 0xAB;
    page.data[255] = 0xCD;
    Bytes pageReport(258, 0);
    pageReport[0] = 6;
    pageReport[1] = 9;
    pageReport[2] = 0xAB;
    pageReport[257] = 0xCD;
    // The four macro LEDs share the high half of one byte: M1 and MR together make 0x90, all four
    // 0xF0, and any nonzero field counts as lit. Key numbers start at 0, so 17 is P18 and 18 is
    // refused; values run to 511. The flush has room for P1 to P12 with one byte each: P2's 300
    // goes out as 300 - 256 = 44, and P18's 511 does not appear. The sector 0x103 likewise goes
    // out as its low byte 3.
    const ReportCase cases[] = {
        {"M1 and MR lit", [] { return EDMSetMacroLED(4001, MACRO_LED {1, 0, 0, 1}); }, 0,
         {{Call::SetFeature, {5, 0x90}}}},
        {"all lit", [] { return EDMSetMacroLED(4001, MACRO_LED {2, 3, 4, 5}); }, 0, {{Call::SetFeature, {5, 0xF0}}}},
        {"key backlight level kind", [] { return EDMSetKbdBackLight(4001, Brightness {0, {10, 20, 30}, 0}); },
         EDM_BAD_ARGUMENT, {}},
        {"key backlight colour", [] { return EDMSetKbdBackLight(4001, Brightness {1, {10, 20, 30}, 0}); }, 0,
         {{Call::SetFeature, {7, 10, 20, 30}}}},
        {"LCD backlight colour", [] { return Keyboard().EDMSetLCDBackLight(4001, Brightness {1, {1, 2, 3}, 0}); },
         0, {{Call::SetFeature, {7, 1, 2, 3}}}},
        {"LCD backlight level kind", [] { return Keyboard().EDMSetLCDBackLight(4001, Brightness {0, {1, 2, 3}, 0}); },
         EDM_BAD_ARGUMENT, {}},
        {"P18 511 kept", [] { return EDMSetPKeyMap(4001, 17, 511); }, 0, {}},
        {"P2 300 kept", [] { return EDMSetPKeyMap(4001, 1, 300); }, 0, {}},
        {"key 18", [] { return EDMSetPKeyMap(4001, 18, 1); }, EDM_BAD_ARGUMENT, {}},
        {"negative key", [] { return EDMSetPKeyMap(4001, -1, 1); }, EDM_BAD_ARGUMENT, {}},
        {"value 512", [] { return EDMSetPKeyMap(4001, 0, 512); }, EDM_BAD_ARGUMENT, {}},
        {"flush sends P1 to P12", [] { return EDMFlushPKeyMap(4001); }, 0,
         {{Call::SetFeature, {1, 0, 44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}},
        {"erase", [] { return EDMEraseSector(4001, 2); }, 0, {}},
        {"commit", [] { return EDMCommitSector(4001, 0x103); }, 0, {{Call::SetFeature, {4, 3, 3, 0}}}},
        {"read page", [] { return EDMSetCurrentReadPage(4001, 200); }, 0, {{Call::SetFeature, {4, 2, 200, 0}}}},
        {"write page", [&] { return EDMSetPage(4001, &page); }, 0, {{Call::SetFeature, pageReport}}},
        {"flash modes", [] { return EDMSetFlashOnlyMode(4001, true) | EDMSetSynchronousMode(4001, false); }, 0, {}},
        {"no record", [] { return EDMGetPage(4001, nullptr); }, EDM_BAD_ARGUMENT, {}},
        {"unknown device", [] { return EDMSetMacroLED(4002, MACRO_LED {}); }, EDM_UNKNOWN_DEVICE, {}},
        {"unknown device flash", [] { return EDMCommitSector(4005, 1); }, EDM_UNKNOWN_DEVICE, {}},
    };
    ExpectReports(*hid, cases);
    EXPECT_EQ(EDMGetFamily(4001), 1);

    // Set after the table, since from here on feature writes fail. The failure must reach the
    // caller both from a direct setting and from the flush of stored values.
    hid->Fail(Call::SetFeature);
    EXPECT_EQ(EDMSetMacroLED(4001, MACRO_LED {}), EDM_WRITE_FAILED);
    EXPECT_EQ(EDMFlushPKeyMap(4001), EDM_WRITE_FAILED);
}

// Gives the simulated keyboard its feature answers, then checks the returned records byte by byte,
// so padding and unused fields are checked too.
TEST_F(VireoInProfiler, ReadsComeBackFromFeatureReportsAndZerosWhenTheyFail)
{
    hid->SetFeatureAnswer(5, {5, 0x90});
    EXPECT_EQ(BytesOf(EDMGetMacroLED(4001)), (Bytes {1, 0, 0, 1}));
    // 0x4F is 0x40, which is M2, and four low bits that must not show up in the record.
    hid->SetFeatureAnswer(5, {5, 0x4F});
    EXPECT_EQ(BytesOf(EDMGetMacroLED(4001)), (Bytes {0, 1, 0, 0})) << "low bits mean nothing";
    // One answer serves both reads below, because the key and the LCD backlight share report 7. In
    // the record the kind comes first as four bytes, 1 for a colour, then red, green, blue and a
    // zero byte.
    hid->SetFeatureAnswer(7, {7, 10, 20, 30});
    EXPECT_EQ(BytesOf(EDMGetKbdBackLight(4001)), (Bytes {1, 0, 0, 0, 10, 20, 30, 0}));
    EXPECT_EQ(BytesOf(Keyboard().EDMGetLCDBackLight(4001)), (Bytes {1, 0, 0, 0, 10, 20, 30, 0}));

    // The same layout as a written page: id, page number, then data from byte 2 to byte 257.
    Bytes answer(258, 0);
    answer[0] = 6;
    answer[1] = 7;
    answer[2] = 0x11;
    answer[257] = 0x22;
    hid->SetFeatureAnswer(6, answer);
    LarkFlashPage page {};
    page.page = 7;
    // Reading a given page takes two steps: report 4 with command 2 selects page 7, then report 6
    // is fetched. Without the first the keyboard would answer with whichever page was current.
    const auto sent = After([&] { EXPECT_EQ(EDMGetPage(4001, &page), 0); });
    EXPECT_EQ(sent, (std::vector<Logged> {{Call::SetFeature, {4, 2, 7, 0}}})) << "the page chosen, then read";
    EXPECT_EQ(page.page, 7);
    EXPECT_EQ(page.data[0], 0x11);
    EXPECT_EQ(page.data[255], 0x22);

    answer[1] = 8;
    hid->SetFeatureAnswer(6, answer);
    LarkFlashPage next {};
    // A number the answer does not hold: the 8 found afterwards shows that the page number is
    // taken from the report, not from the caller's record.
    next.page = 99;
    EXPECT_EQ(EDMGetNextPage(4001, &next), 0);
    EXPECT_EQ(next.page, 8);
    EXPECT_EQ(next.data[255], 0x22);

    hid->Fail(Call::GetFeature);
    EXPECT_EQ(BytesOf(EDMGetMacroLED(4001)), Bytes(4, 0));
    // A failed read still gives kind 1, with a black colour; the LED record above has no such
    // field and is all zeros.
    EXPECT_EQ(BytesOf(EDMGetKbdBackLight(4001)), (Bytes {1, 0, 0, 0, 0, 0, 0, 0}));
    // Filled with marks so that a partly written record would be noticed when the read fails.
    LarkFlashPage untouched {};
    untouched.page = 3;
    untouched.data[0] = 0x5A;
    EXPECT_EQ(EDMGetNextPage(4001, &untouched), EDM_READ_FAILED);
    EXPECT_EQ(untouched.page, 3);
    EXPECT_EQ(untouched.data[0], 0x5A) << "the caller's record stays as it was";
}

// Closes and reopens the device while a key is held and the key map has an unsent change, to see
// that both the map and the key state outlive the closing.
TEST_F(VireoInProfiler, ResumeReopensWithTheCurrentKeyMapAndTheKeysKeepTheirState)
{
    Transcript keys;
    ASSERT_EQ(EDMRegisterButtons(4001, &Transcript::Button, &keys), 0);
    // 0x80 in byte 2 is bit 7, MR, which stays down across the closing below.
    hid->InjectInput({2, 0, 0x80, 0, 0, 0, 0, 0});
    ASSERT_TRUE(keys.WaitForSize(1));
    // Key 11 is P12, the last byte of the map report. Nothing is flushed here; reopening must send
    // the value.
    ASSERT_EQ(EDMSetPKeyMap(4001, 11, 7), 0);
    const auto sent = After([] {
        EXPECT_EQ(EDMDeviceClose(), 0);
        EXPECT_EQ(EDMDeviceOpen(), 0);
    });
    EXPECT_EQ(sent, (std::vector<Logged> {{Call::SetFeature, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}}}));
    // Gives an up event only if the device still knows MR as down. Had closing cleared the key
    // state, this report would bring no change and the host would never hear of the release.
    hid->InjectInput({2, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(keys.WaitForSize(2));
    EXPECT_EQ(keys.Entries(), (std::vector<std::string> {"MR down", "MR up"}));
}

// Loads the same plug-in under two host kinds, one after the other, with all four interface tables
// asked for each time. It uses no fixture because the host kind is fixed when the function table
// is built.
TEST(VireoHosts, TheProfilerTakesTheHIDInterfaceAndTheDisplayManagerTheLCD)
{
    // The profiler's copy speaks HID; asked for the LCD table as well, it
    // has no frames to send and its brightness request is refused.
    edmtest::PlugInFolder folder({{"EDMVireoClientSimulated", "vireo.so"}});
    EDMFunctionTable profiler({kEDMGeneralInterface, kEDMVistrelInterface, kEDMKeyboardInterface, kEDMFlashInterface},
                              kEDMApplicationProfiler);
    profiler.ImportFunctionTable(folder.Path().c_str());
    // The key under which the plug-in registered is the string that GetDeviceType returns, the
    // same for both hosts.
    EXPECT_EQ(profiler.RegisteredKeys(), std::vector<std::string> {"40"});
    {
        LoadedSimulatedPlugIn plugIn(profiler.GetInterface(CDeviceID(4001), kEDMGeneralInterface));
        ASSERT_NE(plugIn.Bus(), nullptr);
        plugIn.Bus()->Reset();
        auto hid = plugIn.Bus()->AddHid(Service("vireo", kProductIDVireo), Descriptor(kProductIDVireo, 8, 0));
        // The keyboard is attached before the host sets up its callback, so this also covers a
        // device that was there first.
        plugIn.Bus()->Attach(Service("vireo", kProductIDVireo));
        Transcript arrivals;
        ASSERT_EQ(profiler.SetupForAllPluginsFound(&Transcript::Arrival, &arrivals), 0);
        ASSERT_TRUE(plugIn.Bus()->WaitUntilReported());
        ASSERT_EQ(arrivals.Entries(), std::vector<std::string> {"+4001"});
        const auto& lcd = *static_cast<const EDMVistrelTable*>(profiler.GetInterface(CDeviceID(4001), kEDMVistrelInterface));
        // Opening has already logged the key map, so the calls below are measured against this
        // count and not against an empty log.
        const size_t opened = hid->Log().size();
        const Bytes bitmap(307204, 0xFF);
        EXPECT_EQ(lcd.EDMSetBitmapEx(4001, bitmap.data(), static_cast<uint32_t>(bitmap.size())), 0);
        EXPECT_EQ(lcd.EDMSetBrightness(4001, 1.0f), EDM_BAD_ARGUMENT);
        EXPECT_EQ(hid->Log().size(), opened);
        // The block ends after this, so the plug-in handle and the device are given up before the
        // host closes its plug-ins.
        plugIn.Bus()->Reset();
    }
    profiler.CloseAllPluginsFound();

    // The display manager's copy speaks to the vendor interface; there the
    // keyboard's LEDs, key map and flash succeed and send nothing.
    edmtest::PlugInFolder again({{"EDMVireoClientSimulated", "vireo.so"}});
    EDMFunctionTable display({kEDMGeneralInterface, kEDMVistrelInterface, kEDMKeyboardInterface, kEDMFlashInterface},
                             kEDMApplicationVistrel);
    display.ImportFunctionTable(again.Path().c_str());
    EXPECT_EQ(display.RegisteredKeys(), std::vector<std::string> {"40"});
    {
        LoadedSimulatedPlugIn plugIn(display.GetInterface(CDeviceID(4001), kEDMGeneralInterface));
        ASSERT_NE(plugIn.Bus(), nullptr);
        plugIn.Bus()->Reset();
        const DeviceService service {"/sys/devices/usb/vireo", "/dev/bus/usb/003/008", kVendorID, kProductIDVireo};
        auto usb = plugIn.Bus()->AddUsb(service, DeviceDescriptor {kVendorID, kProductIDVireo, 0, 0, 0, 0, 0},
                                        {{0, 0, {{0x81, 3}}}, {1, 0, {{0x82, 2}, {0x02, 2}}}});
        plugIn.Bus()->Attach(service);
        Transcript arrivals;
        ASSERT_EQ(display.SetupForAllPluginsFound(&Transcript::Arrival, &arrivals), 0);
        ASSERT_TRUE(plugIn.Bus()->WaitUntilReported());
        ASSERT_EQ(arrivals.Entries(), std::vector<std::string> {"+4001"});
        const auto& keyboard =
            *static_cast<const EDMKeyboardTable*>(display.GetInterface(CDeviceID(4001), kEDMKeyboardInterface));
        const auto& flash = *static_cast<const EDMFlashTable*>(display.GetInterface(CDeviceID(4001), kEDMFlashInterface));
        LarkFlashPage page {};
        page.page = 7;
        EXPECT_EQ(keyboard.EDMSetMacroLED(4001, MACRO_LED {1, 0, 0, 1}), 0);
        // Nothing was stored by the call above either: the LEDs just set read back as four zeros.
        EXPECT_EQ(BytesOf(keyboard.EDMGetMacroLED(4001)), Bytes(4, 0));
        EXPECT_EQ(keyboard.EDMSetKbdBackLight(4001, Brightness {1, {10, 20, 30}, 0}), 0);
        EXPECT_EQ(keyboard.EDMSetPKeyMap(4001, 0, 5), 0);
        EXPECT_EQ(keyboard.EDMFlushPKeyMap(4001), 0);
        EXPECT_EQ(flash.EDMGetPage(4001, &page), 0);
        EXPECT_EQ(flash.EDMSetPage(4001, &page), 0);
        EXPECT_EQ(flash.EDMCommitSector(4001, 1), 0);
        // Looked at while the device is still open, because the end of an open device writes a
        // black frame. Empty here means that neither opening nor the calls above reached the USB
        // device.
        EXPECT_TRUE(usb->Log().empty());
        plugIn.Bus()->Reset();
    }
    display.CloseAllPluginsFound();
}
