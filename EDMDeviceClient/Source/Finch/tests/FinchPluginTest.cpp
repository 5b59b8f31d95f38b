// The test build of EDMFinchClient loaded by the profiler's host layer: the
// reports of opening, LEDs, backlight and flash byte for byte, the keys of
// the input report, and keyboards that come, fail and go.

#include "EDMZentrikAPI/ZentrikInterface.h"
#include "HostedPlugInTest.h"
#include "LightGetters.h"
#include "SimulatedWren.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using wrentest::Service;
using wrentest::Transcript;
using namespace plugintest;

namespace {

constexpr uint32_t kFirst = 7001;

DeviceDescriptor FinchDescriptor(uint16_t product)
{
    return DeviceDescriptor {kVendorID, product, 1, 0xFF00, 8, 992, 258};
}

// The count must be at least 1, since the first byte is written unconditionally.
Bytes Zeros(size_t count, uint8_t first)
{
    Bytes bytes(count, 0);
    bytes[0] = first;
    return bytes;
}

class FinchInProfiler : public HostedPlugInTest {
protected:
    FinchInProfiler() : HostedPlugInTest({&EDMInit, &EDMZentrikRegistry, &EDMDeIntialize}) {}
    void SetUp() override
    {
        // Loading starts the host layer, so it precedes the callback's registration; both precede
        // any attach, so each arrival lands in the transcript.
        ASSERT_NO_FATAL_FAILURE(LoadPlugIn("EDMFinchClientSimulated", "finch.so", kFirst));
        EDMSetupForProfiler(&Transcript::Arrival, &host);
    }

    std::shared_ptr<SimulatedHid> Add(const std::string& name, uint16_t product = kProductIDFinch)
    {
        auto hid = plugIn->Bus()->AddHid(Service(name, product), FinchDescriptor(product));
        // The mode answer has bit 1 of byte 1 clear, which gives opening something to change: 0x41
        // becomes 0x43, and 0x33 must come back as it was.
        hid->SetFeatureAnswer(7, {7, 0x41, 0x33});
        return hid;
    }
    void Attach(const std::string& name, uint16_t product = kProductIDFinch)
    {
        AttachReported(Service(name, product));
    }
    void Detach(const std::string& name, uint16_t product = kProductIDFinch)
    {
        DetachReported(Service(name, product));
    }
    // One keyboard, attached and reported, its opening reports left out.
    std::shared_ptr<SimulatedHid> Keyboard()
    {
        auto hid = Add("finch");
        Attach("finch");
        EXPECT_EQ(host.Entries(), std::vector<std::string> {"+7001"});
        opened = hid->Log().size();
        return hid;
    }
    static std::vector<Logged> Since(const std::shared_ptr<SimulatedHid>& hid, size_t from)
    {
        return LogSince(*hid, from);
    }
    // The reports sent by `call`.
    std::vector<Logged> After(const std::shared_ptr<SimulatedHid>& hid, const std::function<void()>& call)
    {
        return LogDuring(*hid, call);
    }
    // For entries that the tests call through the table itself, such as EDMSetLCDBackLight.
    static const EDMKeyboardTable* KeyboardTable()
    {
        return static_cast<const EDMKeyboardTable*>(
            EDMZentrikRegistry().GetInterface(CDeviceID(kFirst), kEDMKeyboardInterface));
    }

    Transcript host;
    size_t opened = 0;
};

} // namespace

TEST_F(FinchInProfiler, OpeningSetsTheModeBitKeepingTheOthersThenWritesReportOne)
{
    auto keyboard = Add("finch");
    auto second = Add("second", kProductIDFinchSecond);
    auto unreadable = Add("unreadable");
    unreadable->SetFeatureAnswer(7, {});
    unreadable->Fail(Call::GetFeature);
    for (const char* name : {"finch", "unreadable"})
        Attach(name);
    // Attached last, so the second product gets 7003 and the unreadable keyboard 7002; ids follow
    // arrival, not the order of the Add calls.
    Attach("second", kProductIDFinchSecond);
    EXPECT_EQ(host.Entries(), (std::vector<std::string> {"+7001", "+7002", "+7003"}));

    // Only writes show up in this log; the read of report 7 that comes before them leaves no
    // entry.
    EXPECT_EQ(keyboard->Log(), (std::vector<Logged> {{Call::SetFeature, {7, 0x43, 0x33}},
                                                     {Call::SetFeature, Zeros(19, 1)}}));
    EXPECT_EQ(second->Log(), keyboard->Log()) << "the second product id is the same keyboard";
    EXPECT_EQ(unreadable->Log(), (std::vector<Logged> {{Call::SetFeature, Zeros(19, 1)}}))
        << "no mode written when it cannot be read, and the open goes on";
    EXPECT_EQ(EDMGetFamily(7002), kEDMFamilyKeyboard);
    EXPECT_EQ(EDMGetFamily(7099), kEDMFamilyKeyboard) << "whatever the id";
}

TEST_F(FinchInProfiler, KeyboardFailingToOpenIsFreedAndLaterOnesStillCome)
{
    auto broken = Add("broken");
    broken->Fail(Call::Open);
    Attach("broken");
    auto refusing = Add("refusing");
    // Both writes of the open fail here. The failed mode switch is ignored, but the failed report
    // 1 becomes the result of OpenDevice, so the keyboard is refused.
    refusing->Fail(Call::SetFeature);
    Attach("refusing");
    EXPECT_TRUE(host.Entries().empty());
    EXPECT_EQ(broken.use_count(), 2) << "only the test and the simulation still hold it";
    EXPECT_EQ(refusing.use_count(), 2);

    // Gets 7001, so the two failed opens have not used up an id.
    Keyboard();
    Detach("finch");
    EXPECT_EQ(host.Entries(), (std::vector<std::string> {"+7001", "-7001"}));
    EXPECT_EQ(EDMSetMacroLED(kFirst, MACRO_LED {}), EDM_UNKNOWN_DEVICE);
}

TEST_F(FinchInProfiler, LedsAndBacklightBecomeFeatureReportsFourAndFive)
{
    auto hid = Keyboard();
    // Only bit 0 of each LED byte counts: in {2, 3, 2, 0} just the 3 has it set, so M2 alone is
    // lit, 0x40. The P-key map entry is null in the Finch's table, and the host layer answers for
    // it with EDM_NOT_OPEN. Rows with an empty list must send nothing.
    const ReportCase cases[] = {
        {"M1, M3, MR lit", [] { return EDMSetMacroLED(kFirst, MACRO_LED {1, 0, 1, 1}); }, 0,
         {{Call::SetFeature, {0x04, 0xB0}}}},
        {"a byte of 2 stays dark", [] { return EDMSetMacroLED(kFirst, MACRO_LED {2, 3, 2, 0}); }, 0,
         {{Call::SetFeature, {0x04, 0x40}}}},
        {"key backlight colour",
         [] { return EDMSetKbdBackLight(kFirst, Brightness {kEDMBrightnessColour, {0, 128, 255}, 0}); }, 0,
         {{Call::SetFeature, {0x05, 0x00, 0x80, 0xFF}}}},
        {"LCD backlight drives the same light",
         [] { return KeyboardTable()->EDMSetLCDBackLight(kFirst, Brightness {1, {1, 2, 3}, 0}); }, 0,
         {{Call::SetFeature, {0x05, 1, 2, 3}}}},
        {"level kind refused",
         [] { return EDMSetKbdBackLight(kFirst, Brightness {kEDMBrightnessLevel, {1, 2, 3}, 0}); },
         EDM_BAD_ARGUMENT, {}},
        {"unknown device", [] { return EDMSetMacroLED(7004, MACRO_LED {1, 1, 1, 1}); }, EDM_UNKNOWN_DEVICE, {}},
        {"no key map", [] { return EDMSetPKeyMap(kFirst, 0, 5); }, EDM_NOT_OPEN, {}},
    };
    ExpectReports(*hid, cases);
}

// 0x50 is 0x40 | 0x10, the M2 and MR that the shared helper expects. 7005 is one of the handler's
// ids, but no keyboard holds it here.
TEST_F(FinchInProfiler, GettersReadBackAndGiveBlackAndDarkWhenTheReadFails)
{
    auto hid = Keyboard();
    // The LEDs in report 4, the colours in report 5.
    ExpectLightGettersReadBack(*hid, kFirst, 7005, {0x04, 0x50}, 5);
}

TEST_F(FinchInProfiler, InputReportThreeGivesKeysInOrderAndOthersAreIgnored)
{
    auto hid = Keyboard();
    Transcript keys;
    ASSERT_EQ(EDMRegisterButtons(kFirst, &Transcript::Button, &keys), 0);

    // The second report still holds M1 and must not repeat "M1 down". In the fifth, 0x81 is P1 and
    // P8, 0x80 is P16, and 0xCB is P17, P18, LCD5, M3 and MR. M1 is missing from it and goes up,
    // while LCD0 stays held. The last report releases everything that is left.
    const Bytes reports[] = {
        {3, 0, 0, 0x10, 0, 0, 0, 0},
        {3, 0, 0, 0x10, 0x01, 0, 0, 0},
        {2, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0},  // another report
        {3, 0xFF, 0xFF},                        // short
        {3, 0x81, 0x80, 0xCB, 0x01, 0, 0, 0},
        {3, 0, 0, 0, 0, 0, 0, 0},
    };
    // Within one report the entries follow the order in which OnEventOccured checks the keys, not
    // down before up: "M1 up" stands between "LCD5 down" and "M3 down".
    const std::vector<std::string> expected {
        "M1 down", "LCD0 down",
        "P1 down", "P8 down", "P16 down", "P17 down", "P18 down", "LCD5 down", "M1 up", "M3 down", "MR down",
        "P1 up", "P8 up", "P16 up", "P17 up", "P18 up", "LCD5 up", "LCD0 up", "M3 up", "MR up",
    };
    for (const Bytes& report : reports)
        hid->InjectInput(report);
    ASSERT_TRUE(keys.WaitForSize(expected.size()));
    EXPECT_EQ(keys.Entries(), expected);

    ASSERT_EQ(EDMSetFlashOnlyMode(kFirst, true), 0);
    keys.Clear();
    hid->InjectInput({3, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0});
    // Taken only once the first one has been delivered; changes nothing.
    hid->InjectInput({3, 0, 0, 0, 0, 0, 0, 0});
    // Flash-only mode must stay on until the report with every key pressed has been handled;
    // switched off earlier, that report could still produce key entries.
    ASSERT_TRUE(hid->WaitUntilInputTaken());
    ASSERT_EQ(EDMSetFlashOnlyMode(kFirst, false), 0);
    // Bit 4 of byte 4 is LCD key 4. It must be the only entry: had the ignored report been
    // remembered as pressed keys, this one would release them and add "up" entries.
    hid->InjectInput({3, 0, 0, 0, 0x10, 0, 0, 0});
    ASSERT_TRUE(keys.WaitForSize(1));
    EXPECT_EQ(keys.Entries(), std::vector<std::string> {"LCD4 down"}) << "nothing while flash only";
}

TEST_F(FinchInProfiler, FlashGoesThroughReportsNineAndEightWithoutEverBeingBusy)
{
    auto hid = Keyboard();
    LarkFlashPage page {};
    page.page = 0x21;
    // Every byte of the page differs from the others, so a shifted or shortened copy would show in
    // the report.
    for (size_t i = 0; i < sizeof page.data; ++i)
        page.data[i] = static_cast<uint8_t>(i);
    Bytes pageReport = Zeros(258, 0x08);
    pageReport[1] = 0x21;
    std::memcpy(pageReport.data() + 2, page.data, sizeof page.data);

    // The sector 0x103 goes out as its low byte, 0x03. The page report is 258 bytes long: the id
    // 8, the page number and 256 data bytes.
    EXPECT_EQ(After(hid, [&] {
                  EXPECT_EQ(EDMEraseSector(kFirst, 0x103), 0);
                  EXPECT_EQ(EDMSetPage(kFirst, &page), 0) << "never -15";
                  EXPECT_EQ(EDMSetCurrentReadPage(kFirst, 0x21), 0);
              }),
              (std::vector<Logged> {{Call::SetFeature, {0x09, 1, 0x03, 0, 0, 0, 0, 0}},
                                    {Call::SetFeature, pageReport},
                                    {Call::SetFeature, {0x09, 2, 0x21, 0, 0, 0, 0, 0}}}));
    EXPECT_EQ(EDMCommitSector(kFirst, 3), 0);
    // No keyboard has this id, so the 0 shows that the commit does not depend on finding a device.
    EXPECT_EQ(EDMCommitSector(7099, 3), 0) << "for any id";

    // The answer names page 0x22 although 0x21 is asked for, and its first data byte is changed to
    // 0xEE, so the checks can tell which fields were taken from the device.
    Bytes answer = pageReport;
    answer[1] = 0x22;
    answer[2] = 0xEE;
    hid->SetFeatureAnswer(8, answer);
    LarkFlashPage read {};
    read.page = 0x21;
    // EDMGetPage first selects the page with command 2 and then reads report 8; only the selection
    // is a write and gets logged.
    EXPECT_EQ(After(hid, [&] { EXPECT_EQ(EDMGetPage(kFirst, &read), 0); }),
              (std::vector<Logged> {{Call::SetFeature, {0x09, 2, 0x21, 0, 0, 0, 0, 0}}}));
    EXPECT_EQ(read.page, 0x21) << "the caller's page number stays";
    EXPECT_EQ(read.data[0], 0xEE);
    EXPECT_EQ(read.data[255], 255);
    // Unlike EDMGetPage, this call takes the page number from the answer, hence 0x22.
    EXPECT_EQ(EDMGetNextPage(kFirst, &read), 0);
    EXPECT_EQ(read.page, 0x22);

    hid->Fail(Call::GetFeature);
    EXPECT_EQ(EDMGetPage(kFirst, &read), EDM_READ_FAILED);
    EXPECT_EQ(BytesOf(read.data), Bytes(256, 0)) << "zeros when the read failed";
    // Filled with a non-zero pattern first, so the zeros below prove that the call cleared the
    // whole record, page number included, even for an unknown id.
    std::memset(&read, 0x5A, sizeof read);
    EXPECT_EQ(EDMGetNextPage(7003, &read), EDM_UNKNOWN_DEVICE);
    EXPECT_EQ(BytesOf(read), Bytes(sizeof read, 0));
}
