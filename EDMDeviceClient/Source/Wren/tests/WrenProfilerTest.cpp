// The test build of EDMWrenClient loaded by the profiler's host layer and
// device manager: keys become notifications, and LEDs, backlights and the
// key map become feature and output reports.

#include "EDM/CQVD_DeviceMgr.h"
#include "EDMZentrikAPI/ZentrikInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "MainLoop.h"
#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "HostedPlugInTest.h"
#include "SimulatedWren.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using wrentest::Descriptor;
using wrentest::Service;
using namespace plugintest;

namespace {

// The device notifications the profiler sends on its main thread.
class Notifications : public IQVD_Object {
public:
    // Registers for a closed range of ids, so the notification constants between the two ends have
    // to stay consecutive and in this order.
    Notifications()
    {
        for (std::uint32_t id = NOTIFY_NEW_DEVICE; id <= NOTIFY_BACKLIGHT_BUTTON_DOWN; ++id)
            RegisterForNotification(id);
    }
    void OnNotification(std::uint32_t id, IQVD_Object*, void* context) override
    {
        // A notification without a context is still recorded, as an all-zero event, so the size of
        // seen counts every notification that came.
        QVD_EVENT event {};
        if (context)
            std::memcpy(&event, context, sizeof event);
        seen.push_back(event);
    }
    std::vector<QVD_EVENT> seen;
};

// Runs the real device manager over the real host layer; only the plug-in's HID bus is simulated.
// A test injects input or calls the host functions, then checks the notifications seen or the
// reports the keyboard logged.
class WrenInProfiler : public testing::Test {
protected:
    // The order matters: the plug-in is put into the folder before the manager gets its path, and
    // its table is found in the registry only once the manager exists. The keyboard is described
    // on the bus before it is attached, and the arrival is awaited so that each test starts with
    // device 1001 known.
    void SetUp() override
    {
        folder.Add("EDMWrenClientSimulated", "wren.so");
        manager = std::make_unique<CQVD_DeviceMgr>(QString::fromStdString(folder.Path()));
        plugIn = std::make_unique<LoadedSimulatedPlugIn>(
            EDMZentrikRegistry().GetInterface(CDeviceID(1001), kEDMGeneralInterface));
        // A fatal check, because the lines below go through this pointer.
        ASSERT_NE(plugIn->Bus(), nullptr);
        plugIn->Bus()->Reset();
        hid = plugIn->Bus()->AddHid(Service("sorrel", kProductIDWren), Descriptor(kProductIDWren));
        plugIn->Bus()->Attach(Service("sorrel", kProductIDWren));
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !notifications.seen.empty(); }));
        ASSERT_EQ(notifications.seen[0].type, NOTIFY_NEW_DEVICE);
        ASSERT_EQ(notifications.seen[0].device, 1001u);
    }
    // Also runs when SetUp stopped half way, hence the checks for null. The manager goes before
    // the bus is reset and the plug-in is let go, and the last turn of the main loop lets work
    // still queued there run before the next test.
    void TearDown() override
    {
        hid.reset();
        manager.reset();
        // The object may be handed out again to the next test.
        if (plugIn && plugIn->Bus())
            plugIn->Bus()->Reset();
        plugIn.reset();
        testsupport::runMainLoopOnce();
    }

    // The reports sent by `call`, after those already logged.
    std::vector<Logged> After(const std::function<void()>& call) { return LogDuring(*hid, call); }

    // Members are destroyed in reverse order, so the folder and the listener outlive the manager
    // that uses them.
    edmtest::PlugInFolder folder;
    Notifications notifications;
    std::unique_ptr<CQVD_DeviceMgr> manager;
    std::unique_ptr<LoadedSimulatedPlugIn> plugIn;
    std::shared_ptr<SimulatedHid> hid;
};

} // namespace

TEST_F(WrenInProfiler, P3PressArrivesAsGameKeyNotificationAndEnableLEDLightsOnlyM2)
{
    // The report has 19 bytes: the report number 2, then 18 key values, all zero as no key was
    // mapped yet.
    EXPECT_EQ(hid->Log(), (std::vector<Logged> {{Call::WriteOutput, Bytes {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                           0, 0, 0, 0, 0}}}))
        << "the profiler's open sends the key map";
    // Drops the arrival; otherwise the wait below would end at once on the old entry.
    notifications.seen.clear();
    // Bit 2 of byte 3 is the third game key, and the event carries its index counted from 0, hence
    // data 2.
    hid->InjectInput({2, 0, 0, 0x04, 0, 0, 0, 0, 0});
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !notifications.seen.empty(); }));
    EXPECT_EQ(notifications.seen[0].type, NOTIFY_GAMEKEY_DOWN);
    EXPECT_EQ(notifications.seen[0].device, 1001u);
    EXPECT_EQ(notifications.seen[0].data, 2u);

    // A clear bit lights an LED. M1, M2, M3 and MR are bits 0 to 3, so M2 alone is 1111 without
    // bit 1, which is 0x0D.
    EXPECT_EQ(After([&] { manager->EnableLED(1001, LED_M2, true); }),
              (std::vector<Logged> {{Call::SetFeature, {2, 4, 0x0D, 0}}}));
}

TEST_F(WrenInProfiler, KeyboardTableTurnsHostValuesIntoFeatureReportTwo)
{
    // Each case holds a name, the call, its expected result and the reports it may send. The cases
    // share one keyboard and build on each other: key map 300 sends nothing itself, and the flush
    // at the end sends its low byte, 300 - 256 = 44, for key 0. The refused 512 leaves key 1 at 0.
    // Id 1004 still leads to this plug-in, so the answer is the plug-in's EDM_UNKNOWN_DEVICE and
    // not the layer's EDM_NO_TABLE.
    const ReportCase cases[] = {
        {"M1 and MR lit", [] { return EDMSetMacroLED(1001, MACRO_LED {1, 0, 0, 1}); }, 0,
         {{Call::SetFeature, {2, 4, 0x06, 0}}}},
        {"all lit", [] { return EDMSetMacroLED(1001, MACRO_LED {1, 1, 1, 1}); }, 0,
         {{Call::SetFeature, {2, 4, 0x00, 0}}}},
        {"key backlight level", [] { return EDMSetKbdBackLight(1001, Brightness {0, {5, 6, 7}, 0}); }, 0,
         {{Call::SetFeature, {2, 1, 5, 0}}}},
        {"key backlight colour", [] { return EDMSetKbdBackLight(1001, Brightness {1, {5, 6, 7}, 0}); },
         EDM_BAD_ARGUMENT, {}},
        {"unknown device", [] { return EDMSetMacroLED(1004, MACRO_LED {}); }, EDM_UNKNOWN_DEVICE, {}},
        {"key map 300", [] { return EDMSetPKeyMap(1001, 0, 300); }, 0, {}},
        {"key map 512", [] { return EDMSetPKeyMap(1001, 1, 512); }, EDM_BAD_ARGUMENT, {}},
        {"flush", [] { return EDMFlushPKeyMap(1001); }, 0,
         {{Call::WriteOutput, {2, 44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}},
    };
    ExpectReports(*hid, cases);
    EXPECT_EQ(EDMGetFamily(1001), 1);
    EXPECT_EQ(EDMGetFamily(1099), 1) << "whatever the id";
}

TEST_F(WrenInProfiler, LcdBacklightOfAnotherKindTurnsItOff)
{
    // The LCD backlight of a kind it has no use for goes dark, unlike the
    // key backlight, which refuses such a kind.
    EXPECT_EQ(After([] { EXPECT_EQ(EDMSetKbdBackLight(1001, Brightness {1, {9, 9, 9}, 0}), EDM_BAD_ARGUMENT); }),
              std::vector<Logged> {});
    // Both calls succeed: kind 1 sends level 0 whatever its values are, while kind 0 sends its
    // first value, 2.
    const auto sent = After([] {
        // The flat functions have none for the LCD backlight, so the entry is called straight from
        // the plug-in's table.
        const EDMKeyboardTable* table = static_cast<const EDMKeyboardTable*>(
            EDMZentrikRegistry().GetInterface(CDeviceID(1001), kEDMKeyboardInterface));
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->EDMSetLCDBackLight(1001, Brightness {1, {9, 9, 9}, 0}), 0);
        EXPECT_EQ(table->EDMSetLCDBackLight(1001, Brightness {0, {2, 0, 0}, 0}), 0);
    });
    EXPECT_EQ(sent, (std::vector<Logged> {{Call::SetFeature, {2, 2, 0, 0}}, {Call::SetFeature, {2, 2, 2, 0}}}));
}

TEST_F(WrenInProfiler, GettersReadFeatureReportTwoAndGiveZerosWhenTheReadFails)
{
    // After the report number come the key backlight level 7, the LCD backlight level 9 and the
    // LED mask 0x0D.
    hid->SetFeatureAnswer(2, {2, 7, 9, 0x0D});
    const EDMKeyboardTable* table = static_cast<const EDMKeyboardTable*>(
        EDMZentrikRegistry().GetInterface(CDeviceID(1001), kEDMKeyboardInterface));
    ASSERT_NE(table, nullptr);
    // Compares the whole record byte by byte, so a stray value in a field the getter should leave
    // at zero shows up too. In Brightness the level sits at offset 4, behind the kind.
    const auto bytes = [](auto value) {
        Bytes raw(sizeof value);
        std::memcpy(raw.data(), &value, sizeof value);
        return raw;
    };
    EXPECT_EQ(bytes(EDMGetMacroLED(1001)), (Bytes {0, 1, 0, 0})) << "only M2's bit is clear";
    EXPECT_EQ(bytes(EDMGetKbdBackLight(1001)), (Bytes {0, 0, 0, 0, 7, 0, 0, 0}));
    EXPECT_EQ(bytes(table->EDMGetLCDBackLight(1001)), (Bytes {0, 0, 0, 0, 9, 0, 0, 0}));

    // The zeros have to be those of the result and not of an empty report: as a clear bit means
    // lit, a mask of 0 would decode to four lit LEDs.
    hid->Fail(Call::GetFeature);
    EXPECT_EQ(bytes(EDMGetMacroLED(1001)), Bytes(4, 0));
    EXPECT_EQ(bytes(EDMGetKbdBackLight(1001)), Bytes(8, 0));
    EXPECT_EQ(bytes(table->EDMGetLCDBackLight(1001)), Bytes(8, 0));
    EXPECT_EQ(bytes(EDMGetMacroLED(1004)), Bytes(4, 0));
}

TEST_F(WrenInProfiler, ResumeReopensWithTheCurrentKeyMapAndKeysComeAgain)
{
    // No flush follows, so the value 7 is held by the plug-in until the reopening sends the map.
    // Key n sits at byte n + 1, which puts key 2 at byte 3.
    ASSERT_EQ(EDMSetPKeyMap(1001, 2, 7), 0);
    const auto sent = After([] {
        EXPECT_EQ(EDMDeviceClose(), 0);
        EXPECT_EQ(EDMDeviceOpen(), 0);
    });
    EXPECT_EQ(sent, (std::vector<Logged> {{Call::WriteOutput, {2, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}));
    EXPECT_TRUE(hid->IsOpen());

    notifications.seen.clear();
    // Bit 6 of byte 7. Its arrival shows that input is read again after the reopening.
    hid->InjectInput({2, 0, 0, 0, 0, 0, 0, 0x40, 0});  // MR
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !notifications.seen.empty(); }));
    EXPECT_EQ(notifications.seen[0].type, NOTIFY_MACRO_RECORD_DOWN);
}
