// The test build of EDMTernClient loaded by the profiler's host layer: keys
// become button callbacks, LEDs, the red-blue backlight and the key map
// become reports 3, 7 and 4, and the plug-in offers no LCD or flash.

#include "EDMZentrikAPI/ZentrikInterface.h"
#include "HostedPlugInTest.h"
#include "SimulatedWren.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>

using wrentest::Descriptor;
using wrentest::Service;
using wrentest::Transcript;
using namespace plugintest;

namespace {

// Report number 4 and then twelve key values, P1 first: what the open writes while no key has been
// given a value.
const Logged kEmptyKeyMap {Call::WriteOutput, {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

// Loads the simulated build afresh for each test and attaches keyboards to it. Add puts a
// simulated keyboard on the bus and Attach then announces it, so a test can change how the
// keyboard behaves, such as making its open fail, between the two steps. Tests that need just one
// keyboard call Keyboard() first and use the id 8001.
class TernInProfiler : public HostedPlugInTest {
protected:
    TernInProfiler() : HostedPlugInTest({&EDMInit, &EDMZentrikRegistry, &EDMDeIntialize}) {}
    void SetUp() override
    {
        // A fatal failure inside LoadPlugIn would leave only that function; the macro also ends
        // the set-up here, before the next call uses a plug-in that did not load.
        ASSERT_NO_FATAL_FAILURE(LoadPlugIn("EDMTernClientSimulated", "tern.so", 8001));
        ASSERT_EQ(EDMSetupForProfiler(&Transcript::Arrival, &arrivals), 0);
    }

    std::shared_ptr<SimulatedHid> Add(const std::string& name)
    {
        return plugIn->Bus()->AddHid(Service(name, kProductIDTern), Descriptor(kProductIDTern, 3, 13));
    }
    void Attach(const std::string& name) { AttachReported(Service(name, kProductIDTern)); }
    // One keyboard attached as 8001, its key map sent by the open.
    std::shared_ptr<SimulatedHid> Keyboard()
    {
        auto hid = Add("tern");
        Attach("tern");
        EXPECT_EQ(arrivals.Entries(), std::vector<std::string> {"+8001"});
        EXPECT_EQ(hid->Log(), std::vector<Logged> {kEmptyKeyMap});
        return hid;
    }
    static std::vector<Logged> After(SimulatedHid& hid, const std::function<void()>& call)
    {
        return LogDuring(hid, call);
    }

    Transcript arrivals;
};

} // namespace

// Walks through all 16 key bits one at a time, so the transcript must hold 32 entries, a down and
// an up for each key in table order, and 2 more from the closing report with two keys at once.
TEST_F(TernInProfiler, EveryKeyBitIsReportedOnceOnEachChange)
{
    auto hid = Keyboard();
    Transcript keys;
    ASSERT_EQ(EDMRegisterButtons(8001, &Transcript::Button, &keys), 0);

    const struct {
        uint8_t byte;
        uint8_t bit;
        const char* name;
    } bits[] = {
        {1, 0, "P1"},  {1, 1, "P2"},   {1, 2, "P3"},  {1, 3, "P4"},  {1, 4, "P5"},  {1, 5, "P6"},
        {1, 6, "P7"},  {1, 7, "P8"},   {2, 0, "P9"},  {2, 1, "P10"}, {2, 2, "P11"}, {2, 3, "P12"},
        {2, 4, "M1"},  {2, 5, "M2"},   {2, 6, "M3"},  {2, 7, "MR"},
    };
    std::vector<std::string> expected;
    for (const auto& b : bits) {
        Bytes down {2, 0, 0};
        // P10 is bit 1 of byte 2, so its report is 2, 0, 2.
        down[b.byte] = static_cast<uint8_t>(1u << b.bit);
        hid->InjectInput(down);
        hid->InjectInput(down);          // no change: nothing
        hid->InjectInput({3, 0, 0});     // another report: ignored
        hid->InjectInput({2, 0});        // too short: ignored
        hid->InjectInput({2, 0, 0});
        expected.push_back(std::string(b.name) + " down");
        expected.push_back(std::string(b.name) + " up");
    }
    // P-keys before M-keys within one report.
    hid->InjectInput({2, 0x01, 0x10});
    expected.insert(expected.end(), {"P1 down", "M1 down"});
    ASSERT_TRUE(keys.WaitForSize(expected.size()));
    EXPECT_EQ(keys.Entries(), expected);
}

// Each case names a call, the result it must give and the exact reports it must send; an empty
// list means nothing reaches the keyboard.
TEST_F(TernInProfiler, KeyboardTableTurnsHostValuesIntoReports)
{
    auto hid = Keyboard();
    // The cases share one keyboard and build on each other: the flush shows what the cases before
    // it stored. 300 is kept as its low 8 bits, 44, and 511 as 255, while key 12 leaves no trace.
    // In report 7 the second byte is blue's share of red and blue, 255 * 255 / 510 = 127 for equal
    // parts, and the last is their sum in steps of 17, 510 / 17 = 30. With both at zero the share
    // is 127 and the intensity 0.
    const ReportCase cases[] = {
        {"red", [] { return EDMSetKbdBackLight(8001, Brightness {1, {255, 0, 0}, 0}); }, 0,
         {{Call::SetFeature, {7, 0, 0, 0, 15}}}},
        {"blue", [] { return EDMSetKbdBackLight(8001, Brightness {1, {0, 0, 255}, 0}); }, 0,
         {{Call::SetFeature, {7, 255, 0, 0, 15}}}},
        {"red and blue", [] { return EDMSetKbdBackLight(8001, Brightness {1, {255, 0, 255}, 0}); }, 0,
         {{Call::SetFeature, {7, 127, 0, 0, 30}}}},
        {"dark", [] { return EDMSetKbdBackLight(8001, Brightness {1, {0, 0, 0}, 0}); }, 0,
         {{Call::SetFeature, {7, 127, 0, 0, 0}}}},
        {"green ignored", [] { return EDMSetKbdBackLight(8001, Brightness {1, {255, 200, 0}, 0}); }, 0,
         {{Call::SetFeature, {7, 0, 0, 0, 15}}}},
        {"green alone", [] { return EDMSetKbdBackLight(8001, Brightness {1, {0, 255, 0}, 0}); }, 0,
         {{Call::SetFeature, {7, 127, 0, 0, 0}}}},
        {"level kind", [] { return EDMSetKbdBackLight(8001, Brightness {0, {255, 0, 0}, 0}); }, EDM_BAD_ARGUMENT,
         {}},
        {"M2 and MR lit", [] { return EDMSetMacroLED(8001, MACRO_LED {0, 1, 0, 1}); }, 0,
         {{Call::SetFeature, {3, 0x0A}}}},
        {"all lit", [] { return EDMSetMacroLED(8001, MACRO_LED {1, 7, 255, 1}); }, 0,
         {{Call::SetFeature, {3, 0x0F}}}},
        {"key 12 taken, nothing kept", [] { return EDMSetPKeyMap(8001, 12, 5); }, 0, {}},
        {"negative key", [] { return EDMSetPKeyMap(8001, -1, 5); }, EDM_BAD_ARGUMENT, {}},
        {"value 512", [] { return EDMSetPKeyMap(8001, 0, 512); }, EDM_BAD_ARGUMENT, {}},
        {"P1 300", [] { return EDMSetPKeyMap(8001, 0, 300); }, 0, {}},
        {"P12 511", [] { return EDMSetPKeyMap(8001, 11, 511); }, 0, {}},
        {"flush", [] { return EDMFlushPKeyMap(8001); }, 0,
         {{Call::WriteOutput, {4, 44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}}}},
        {"unknown device", [] { return EDMSetMacroLED(8004, MACRO_LED {1, 1, 1, 1}); }, EDM_UNKNOWN_DEVICE, {}},
        {"unknown device key map", [] { return EDMFlushPKeyMap(8005); }, EDM_UNKNOWN_DEVICE, {}},
    };
    ExpectReports(*hid, cases);
    EXPECT_EQ(EDMGetFamily(8001), 1);
    EXPECT_EQ(EDMGetFamily(8099), 1) << "whatever the id";

    // Set after the table has run, since the cases above need their feature reports to go through.
    hid->Fail(Call::SetFeature);
    EXPECT_EQ(EDMSetMacroLED(8001, MACRO_LED {}), EDM_WRITE_FAILED);
}

TEST_F(TernInProfiler, GettersReadTheReportsBackAndGiveZerosWhenTheReadFails)
{
    auto hid = Keyboard();
    // Feature report 7 {share, intensity} -> red, blue; intensity runs to 30.
    const struct {
        uint8_t share;
        uint8_t intensity;
        uint8_t red;
        uint8_t blue;
    } colours[] = {
        {0, 15, 255, 0}, {255, 15, 0, 255}, {127, 30, 255, 254}, {127, 0, 0, 0},
        {255, 30, 0, 255}, {0, 30, 255, 0}, {51, 5, 68, 17}, {200, 255, 255, 255},
    };
    // Intensity times 17 is the sum of red and blue, and the share splits it: {51, 5} gives 85, of
    // which 85 * 51 / 255 = 17 is blue and 68 red. Each part is cut to 255 only after the split,
    // so {127, 30} gives 254 blue and 256, cut to 255, red.
    for (const auto& c : colours) {
        hid->SetFeatureAnswer(7, {7, c.share, 0, 0, c.intensity});
        EXPECT_EQ(BytesOf(EDMGetKbdBackLight(8001)), (Bytes {1, 0, 0, 0, c.red, 0, c.blue, 0}))
            << int {c.share} << ", " << int {c.intensity};
    }
    hid->SetFeatureAnswer(3, {3, 0x0A});
    EXPECT_EQ(BytesOf(EDMGetMacroLED(8001)), (Bytes {0, 1, 0, 1}));
    // 0xF1 has bit 0, M1, and the four bits above MR set; only M1 may come back lit.
    hid->SetFeatureAnswer(3, {3, 0xF1});
    EXPECT_EQ(BytesOf(EDMGetMacroLED(8001)), (Bytes {1, 0, 0, 0})) << "bits above MR mean nothing";

    hid->Fail(Call::GetFeature);
    // The kind is 0 here too, which tells a failed read from a dark backlight, whose kind is 1.
    EXPECT_EQ(BytesOf(EDMGetKbdBackLight(8001)), Bytes(8, 0));
    EXPECT_EQ(BytesOf(EDMGetMacroLED(8001)), Bytes(4, 0));
    EXPECT_EQ(BytesOf(EDMGetMacroLED(8004)), Bytes(4, 0));
}

TEST_F(TernInProfiler, IdsRunFrom8001To8005AndAFailedOpenIsLeftAside)
{
    auto broken = Add("broken");
    broken->Fail(Call::Open);
    Attach("broken");
    EXPECT_TRUE(arrivals.Entries().empty());
    EXPECT_TRUE(broken->Log().empty()) << "no key map without an open";

    std::vector<std::shared_ptr<SimulatedHid>> keyboards;
    // The broken keyboard used up no id, so the first of these still gets 8001 and the fifth 8005.
    for (int n = 0; n < 6; ++n) {
        keyboards.push_back(Add("tern" + std::to_string(n)));
        Attach("tern" + std::to_string(n));
    }
    EXPECT_EQ(arrivals.Entries(), (std::vector<std::string> {"+8001", "+8002", "+8003", "+8004", "+8005"}));
    EXPECT_FALSE(keyboards.back()->IsOpen()) << "no id left for the sixth";
    const DeviceDescriptor descriptor = EDMGetDeviceDescriptor(8005);
    EXPECT_EQ(descriptor.productID, kProductIDTern);
    EXPECT_EQ(descriptor.maxInputReportSize, 3u);
    EXPECT_EQ(BytesOf(EDMGetDeviceDescriptor(8006)), Bytes(sizeof(DeviceDescriptor), 0));
}

TEST_F(TernInProfiler, ResumeReopensWithTheCurrentKeyMap)
{
    auto hid = Keyboard();
    ASSERT_EQ(EDMSetPKeyMap(8001, 2, 7), 0);
    const auto sent = After(*hid, [] {
        EXPECT_EQ(EDMDeviceClose(), 0);
        EXPECT_EQ(EDMDeviceOpen(), 0);
    });
    // One report for both calls: closing writes nothing, and the open sends the map with key 2's
    // value in byte 3, after the report number.
    EXPECT_EQ(sent, (std::vector<Logged> {{Call::WriteOutput, {4, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}));
    Transcript keys;
    ASSERT_EQ(EDMRegisterButtons(8001, &Transcript::Button, &keys), 0);
    // Bit 7 of byte 2 is MR; its callback shows that input is handled again after the reopen.
    hid->InjectInput({2, 0x00, 0x80});
    ASSERT_TRUE(keys.WaitForSize(1));
    EXPECT_EQ(keys.Entries(), std::vector<std::string> {"MR down"});
}

TEST(TernPlugIn, OffersOnlyTheGeneralAndKeyboardTables)
{
    edmtest::PlugInFolder folder({{"EDMTernClientSimulated", "tern.so"}});
    void* library = dlopen(folder.File("tern.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto factory = reinterpret_cast<void* (*)(void*, EDMUUIDBytes)>(dlsym(library, "MyFactory"));
    ASSERT_NE(factory, nullptr);
    void* instance = factory(nullptr, kEDMPlugInTypeID);
    ASSERT_NE(instance, nullptr);
    // The instance starts with a pointer to its function table, so it is read through one more
    // level of indirection.
    const EDMUnknownTable* unknown = *static_cast<const EDMUnknownTable* const*>(instance);

    void* general = nullptr;
    EXPECT_EQ(unknown->QueryInterface(instance, kEDMGeneralInterfaceID, &general), 0);
    void* keyboard = nullptr;
    ASSERT_EQ(unknown->QueryInterface(instance, kEDMKeyboardInterfaceID, &keyboard), 0);
    for (const EDMUUIDBytes& id : {kEDMVistrelInterfaceID, kEDMFlashInterfaceID}) {
        // Starts as a non-null value so that the check below can tell a pointer the plug-in
        // cleared from one it left alone.
        void* table = reinterpret_cast<void*>(1);
        EXPECT_EQ(unknown->QueryInterface(instance, id, &table), EDM_E_NOINTERFACE);
        EXPECT_EQ(table, nullptr);
    }
    const auto* keys = static_cast<const EDMKeyboardTable*>(keyboard);
    EXPECT_EQ(keys->EDMGetLCDBackLight, nullptr);
    EXPECT_EQ(keys->EDMSetLCDBackLight, nullptr);
    const auto* table = static_cast<const EDMGeneralTable*>(general);
    EXPECT_STREQ(table->GetDeviceType(kEDMApplicationVistrel), "80") << "whichever host asks";
    EXPECT_STREQ(table->GetDeviceType(kEDMApplicationProfiler), "80");
    table->EDMDeinitialize();
    // One reference for each table handed out and one from the factory.
    for (int reference = 0; reference < 3; ++reference)
        unknown->Release(instance);
    // Comes last, since the function table whose Release is called above belongs to the library.
    dlclose(library);
}

TEST(TernHosts, OnlyTheProfilerTakesTheKeyboardOn)
{
    EXPECT_EQ(KeysRegisteredBy(kEDMApplicationProfiler, {{"EDMTernClientSimulated", "tern.so"}}),
              std::vector<std::string> {"80"});
    EXPECT_TRUE(KeysRegisteredBy(kEDMApplicationVistrel, {{"EDMTernClientSimulated", "tern.so"}}).empty());
}
