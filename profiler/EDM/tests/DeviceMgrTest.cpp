// The profiler's device manager over a real simulated plug-in: events fired on
// the plug-in's thread reach the main thread as notifications, in order, and
// device operations reach the plug-in.

#include "EDM/CQVD_DeviceMgr.h"
#include "EDM/ProductIds.h"
#include "EDM/ZKEDMWrapper.h"
#include "EDMZentrikAPI/ZentrikInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "MainLoop.h"
#include "PlugInTestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

using edmtest::PlugInControl;
using edmtest::PlugInFolder;

namespace {

// One notification as it was observed. The id decides which of event and word was filled; the
// other stays zero.
struct Seen
{
    std::uint32_t id;
    QVD_EVENT event;       // for 21 to 36
    std::uint32_t word;    // for 45
    bool onMainThread;
};

// Records the device notifications it observes.
class Observer : public IQVD_Object
{
public:
    // The loop relies on the device notifications having consecutive ids, 21 to 36. The two stick
    // ids, 45 and 46, lie outside that range and are registered one by one.
    Observer()
    {
        for (std::uint32_t id = NOTIFY_NEW_DEVICE; id <= NOTIFY_BACKLIGHT_BUTTON_DOWN; ++id)
            RegisterForNotification(id);
        RegisterForNotification(NOTIFY_JOYSTICK_MOUSE_MOVE);
        RegisterForNotification(NOTIFY_JOYSTICK_MOUSE_STOP);
    }

    void OnNotification(std::uint32_t id, IQVD_Object*, void* context) override
    {
        // The application object belongs to the thread that created it, which here stands for the
        // main thread.
        Seen seen{id, {}, 0, QThread::currentThread() == QCoreApplication::instance()->thread()};
        // The context has a different type for each group of ids, so the id must be tested before
        // the bytes are copied: a 32-bit stick word for 45, a QVD_EVENT for 21 to 36.
        if (id == NOTIFY_JOYSTICK_MOUSE_MOVE && context)
            std::memcpy(&seen.word, context, sizeof seen.word);
        else if (id >= NOTIFY_NEW_DEVICE && id <= NOTIFY_BACKLIGHT_BUTTON_DOWN && context)
            std::memcpy(&seen.event, context, sizeof seen.event);
        seen_.push_back(seen);
    }

    // The ids seen, leaving out the stick's 46 unless asked for.
    std::vector<std::uint32_t> Ids(bool withStickStops = false) const
    {
        std::vector<std::uint32_t> ids;
        for (const Seen& seen : seen_) {
            // Key events also post a 46 while no mouse is assigned, so one press of P6 yields 46
            // and 28. Leaving the stops out lets a test compare the key events alone; 45 stays in
            // the list.
            if (withStickStops || seen.id != NOTIFY_JOYSTICK_MOUSE_STOP)
                ids.push_back(seen.id);
        }
        return ids;
    }
    // The stick's notifications alone (45 and 46): they come on a path of
    // their own, beside the queued key events.
    std::vector<std::uint32_t> StickIds() const
    {
        std::vector<std::uint32_t> ids;
        for (const Seen& seen : seen_) {
            if (seen.id == NOTIFY_JOYSTICK_MOUSE_MOVE || seen.id == NOTIFY_JOYSTICK_MOUSE_STOP)
                ids.push_back(seen.id);
        }
        return ids;
    }
    const std::vector<Seen>& All() const { return seen_; }
    void Clear() { seen_.clear(); }

private:
    std::vector<Seen> seen_;
};

// Runs a manager over two simulated plug-ins, one for keyboards and one for gameboards. A test
// raises events through a PlugInControl, lets the main loop run and compares what the observer
// recorded; in the other direction it calls the manager and reads the plug-in's state.
class DeviceMgr : public ::testing::Test
{
protected:
    // The order matters: the plug-in files must be in the folder before the manager is made from
    // it, and the registry can give their paths only once they have been loaded.
    void SetUp() override
    {
        folder.Add("edmtest_keyboard", "keyboard.so");   // key "40", family 1
        folder.Add("edmtest_gameboard", "gameboard.so"); // key "20", family 2
        manager = std::make_unique<CQVD_DeviceMgr>(QString::fromStdString(folder.Path()));
        keyboard = std::make_unique<PlugInControl>(EDMZentrikRegistry().PlugInPath("40"));
        gameboard = std::make_unique<PlugInControl>(EDMZentrikRegistry().PlugInPath("20"));
        ASSERT_TRUE(keyboard->Loaded());
        ASSERT_TRUE(gameboard->Loaded());
    }

    // The controls are released before the manager that runs the plug-ins. The last pass of the
    // main loop delivers what is still posted while this test's observer exists.
    void TearDown() override
    {
        keyboard.reset();
        gameboard.reset();
        manager.reset();
        testsupport::runMainLoopOnce();
    }

    // Attaches a device and waits until the manager has announced it.
    std::uint32_t Arrive(PlugInControl& plugIn, std::uint16_t vendor, std::uint16_t product)
    {
        // Counts all notifications, stops included, so call this with nothing else pending, or the
        // wait may end on something other than the arrival.
        const std::size_t before = observer.All().size();
        const std::uint32_t id = plugIn.Attach(vendor, product);
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return observer.All().size() > before; }));
        return id;
    }

    // Raises events, waits until the plug-in's thread has handled them, then runs the main loop
    // until the expected number has come. expected counts what Ids() returns, so 45 is included
    // and 46 is not.
    void Fire(PlugInControl& plugIn, const std::function<void()>& events, std::size_t expected)
    {
        const std::size_t before = observer.Ids().size();
        events();
        plugIn.WaitIdle();
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return observer.Ids().size() >= before + expected; }));
        // One more pass gives surplus notifications the chance to show up, so that an exact
        // comparison afterwards fails on them.
        testsupport::runMainLoopOnce();
    }

    PlugInFolder folder;
    // Created with the fixture, before SetUp makes the manager, so it is registered before the
    // first device can be announced.
    Observer observer;
    std::unique_ptr<CQVD_DeviceMgr> manager;
    std::unique_ptr<PlugInControl> keyboard;
    std::unique_ptr<PlugInControl> gameboard;
};

} // namespace

TEST_F(DeviceMgr, PlugInThreadEventsReachTheMainThreadInOrder)
{
    const std::uint32_t id = Arrive(*keyboard, kVendorID, kProductIDVireo);
    ASSERT_EQ(observer.Ids(), std::vector<std::uint32_t>{NOTIFY_NEW_DEVICE});
    EXPECT_EQ(observer.All()[0].event.device, id);
    // For an arrival, data tells whether the product supports profiles to go: 1 for this one, 0
    // for the product in the next test.
    EXPECT_EQ(observer.All()[0].event.data, 1u) << "keeps profiles to go";

    observer.Clear();
    // Ten calls but nine events expected, because M-key index 5 matches no sink call.
    Fire(*keyboard, [&] {
        keyboard->Button(id, kEDMButtonPKey, 5, 1);
        keyboard->Button(id, kEDMButtonPKey, 5, 0);
        keyboard->Button(id, kEDMButtonMKey, 1, 1);
        keyboard->Button(id, kEDMButtonMKey, 1, 0);
        keyboard->Button(id, kEDMButtonMKey, 3, 1);
        // A pressed value of 2 must count as a release, like 0.
        keyboard->Button(id, kEDMButtonMKey, 3, 2);
        keyboard->Button(id, kEDMButtonMKey, 5, 1); // no such M-key: nothing queued
        keyboard->Button(id, kEDMButtonSoft, 2, 1);
        keyboard->Button(id, kEDMButtonSoft, 2, 0);
        keyboard->Detach(id);
    }, 9);

    // In pairs of down and up: 28 and 27 for the P-key, 30 and 29 for the M-key, 26 and 25 for
    // macro record, 32 and 31 for the soft button; 22 is the detach.
    EXPECT_EQ(observer.Ids(), (std::vector<std::uint32_t>{28, 27, 30, 29, 26, 25, 32, 31, 22}));
    // The key index of each event. Macro record carries no index and the detach has none, so both
    // give 0.
    const std::vector<std::uint32_t> data{5, 5, 1, 1, 0, 0, 2, 2, 0};
    std::size_t index = 0;
    for (const Seen& seen : observer.All()) {
        // Checked before the skip below, so the stops must arrive on the main thread too.
        EXPECT_TRUE(seen.onMainThread) << seen.id;
        if (seen.id == NOTIFY_JOYSTICK_MOUSE_STOP)
            continue;
        EXPECT_EQ(seen.event.type, seen.id);
        EXPECT_EQ(seen.event.device, id);
        EXPECT_EQ(seen.event.data, data[index]) << "notification " << seen.id;
        // Advances for queued events only, so stops in between do not shift the pairing with data.
        ++index;
    }
}

TEST_F(DeviceMgr, DisabledSessionDropsKeyEventsButNotArrivals)
{
    const std::uint32_t id = Arrive(*keyboard, kVendorID, kProductIDTern);
    observer.Clear();
    manager->EnableSession(false);
    // Three key events and one arrival are raised, and only the arrival is expected. The wrapper
    // still posts a stop for each key without asking about the session, but Ids() leaves those
    // out.
    Fire(*keyboard, [&] {
        keyboard->Button(id, kEDMButtonPKey, 0, 1);
        keyboard->Button(id, kEDMButtonPKey, 0, 0);
        keyboard->Button(id, kEDMButtonMKey, 2, 1);
        keyboard->Attach(kVendorID, kProductIDTern);
    }, 1);
    EXPECT_EQ(observer.Ids(), std::vector<std::uint32_t>{NOTIFY_NEW_DEVICE});
    EXPECT_EQ(observer.All().back().event.data, 0u) << "no profiles to go";

    manager->EnableSession(true);
    // Events that had merely been held back would be delivered in this pass.
    testsupport::runMainLoopOnce();
    EXPECT_EQ(observer.Ids(), std::vector<std::uint32_t>{NOTIFY_NEW_DEVICE}) << "dropped, not kept";
    Fire(*keyboard, [&] { keyboard->Button(id, kEDMButtonPKey, 0, 1); }, 1);
    EXPECT_EQ(observer.Ids().back(), NOTIFY_GAMEKEY_DOWN);
}

TEST_F(DeviceMgr, StickDrivesTheMouseOnTheMainThreadOnlyWhenAssigned)
{
    const std::uint32_t id = Arrive(*gameboard, kVendorID, kProductIDLark);
    // A keyboard is attached as well, to show that index 25 is a stick direction on a gameboard
    // only.
    const std::uint32_t keyboardId = Arrive(*keyboard, kVendorID, kProductIDVireo);
    EXPECT_TRUE(manager->SetMouseAssign(true));
    // The gameboard reports a report's keys, then the stick, then the
    // direction keys the stick crossed into: the stick held out must keep
    // the mouse moving, a key pressed beside it stops it until the stick's
    // next report.
    struct Case {
        // keys holds the expected ids other than 45 and 46, stick those two alone. They are
        // compared separately because the order between the two paths is not part of the
        // expectation.
        const char* name;
        PlugInControl* source;
        std::function<void()> events;
        std::vector<std::uint32_t> keys;
        std::vector<std::uint32_t> stick;
    };
    const Case cases[] = {
        {"the stick held out past its up threshold", gameboard.get(),
         [&] {
             // The stick report posts 45. The direction key after it must not add a 46, yet it is
             // still delivered as an ordinary key press, 28.
             gameboard->Stick(id, 0x80, 0x20);
             gameboard->Button(id, kEDMButtonPKey, 25, 1);
         },
         {28}, {45}},
        {"the stick back to rest", gameboard.get(),
         [&] {
             gameboard->Button(id, kEDMButtonPKey, 25, 0);
             gameboard->Stick(id, 0x80, 0x80);
         },
         {27}, {45}},
        {"every direction down and up", gameboard.get(),
         [&] {
             // Four keys down and up give eight key events and nothing on the stick's path,
             // neither a move nor a stop.
             for (std::uint8_t key = 25; key <= 28; ++key) {
                 gameboard->Button(id, kEDMButtonPKey, key, 1);
                 gameboard->Button(id, kEDMButtonPKey, key, 0);
             }
         },
         {28, 27, 28, 27, 28, 27, 28, 27}, {}},
        {"a key pressed beside the stick", gameboard.get(),
         [&] {
             // Index 5 lies outside 25 to 28, so it posts a stop; the stick report that follows
             // sets the mouse moving again, hence 46 and then 45.
             gameboard->Button(id, kEDMButtonPKey, 5, 1);
             gameboard->Stick(id, 0x20, 0xE0);
         },
         {28}, {46, 45}},
        {"a keyboard's key of the same index", keyboard.get(),
         [&] { keyboard->Button(keyboardId, kEDMButtonPKey, 25, 1); }, {28}, {46}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        observer.Clear();
        // Fire does not count stops, so only the 45s are added to the keys. For the key beside the
        // stick that is 1 + 1 = 2, although three notifications come.
        Fire(*c.source, c.events, c.keys.size() + std::count(c.stick.begin(), c.stick.end(), 45u));
        // Waits for the stops that Fire left uncounted. The result is not checked here, since the
        // comparison below fails if one is missing.
        testsupport::runMainLoopUntil([&] { return observer.StickIds().size() >= c.stick.size(); });
        EXPECT_EQ(observer.StickIds(), c.stick);
        std::vector<std::uint32_t> keys;
        // Ids() still contains the moves, so they are taken out to leave the key events.
        for (const std::uint32_t seen : observer.Ids())
            if (seen != NOTIFY_JOYSTICK_MOUSE_MOVE)
                keys.push_back(seen);
        EXPECT_EQ(keys, c.keys);
        for (const Seen& seen : observer.All())
            EXPECT_TRUE(seen.onMainThread) << seen.id;
    }
    observer.Clear();
    Fire(*gameboard, [&] { gameboard->Stick(id, 0x20, 0xE0); }, 1);
    // Asks for the stops too, so an extra 46 would fail the comparison.
    ASSERT_EQ(observer.Ids(true), std::vector<std::uint32_t>{45});
    // The first stick value, 0x20, is the lowest byte and the second, 0xE0, the next. The 1 above
    // them is the mark by which the wrapper recognises a stick report.
    EXPECT_EQ(observer.All()[0].word, 0x0001E020u);

    observer.Clear();
    manager->SetMouseAssign(false);
    // With no mouse assigned, the stick report and the direction key each post a stop. Fire is
    // told to expect 1, the key press, so the two stops are waited for separately.
    Fire(*gameboard, [&] {
        gameboard->Stick(id, 0x20, 0xE0);
        gameboard->Button(id, kEDMButtonPKey, 27, 1);
    }, 1);
    testsupport::runMainLoopUntil([&] { return observer.StickIds().size() >= 2; });
    EXPECT_EQ(observer.StickIds(), (std::vector<std::uint32_t>{46, 46}));
}

TEST_F(DeviceMgr, EnableLEDLightsOneLEDAndDarkensTheOthers)
{
    const std::uint32_t first = Arrive(*keyboard, kVendorID, kProductIDVireo);
    const std::uint32_t second = Arrive(*keyboard, kVendorID, kProductIDVireo);
    // The starting states are written straight to the EDM layer, past the manager, so that both
    // devices differ from what is expected later.
    ASSERT_EQ(EDMSetMacroLED(first, MACRO_LED{1, 1, 1, 1}), 0);
    ASSERT_EQ(EDMSetMacroLED(second, MACRO_LED{1, 0, 0, 1}), 0);

    EXPECT_EQ(manager->EnableLED(first, LED_M2, true), 0u);
    // Starting from 1, 1, 1, 1, lighting M2 leaves 0, 1, 0, 0, because a write to a single device
    // replaces the whole set.
    const MACRO_LED only = keyboard->State(first).leds;
    EXPECT_EQ((std::vector<int>{only.m1, only.m2, only.m3, only.mr}), (std::vector<int>{0, 1, 0, 0}));

    // Device 0: MR of every device, the M-keys kept.
    EXPECT_EQ(manager->EnableLED(0, LED_MR, false), 0u);
    // The second device started as 1, 0, 0, 1; only its last value, MR, goes to 0.
    const MACRO_LED kept = keyboard->State(second).leds;
    EXPECT_EQ((std::vector<int>{kept.m1, kept.m2, kept.m3, kept.mr}), (std::vector<int>{1, 0, 0, 0}));

    // The upper four bits are preset to show that the call changes only the LED flags.
    THISTLE_CMD_LED bits = 0xF0;
    manager->GetMacroLEDs(second, &bits);
    EXPECT_EQ(bits, 0xF1) << "M1 only, the caller's other bits kept";

    manager->EnableSession(false);
    // EnableLED returns 0 whether or not it writes, so the plug-in's write counter is what shows
    // that nothing was sent.
    const std::uint32_t writes = keyboard->State(first).ledWrites;
    EXPECT_EQ(manager->EnableLED(first, LED_M3, true), 0u);
    EXPECT_EQ(keyboard->State(first).ledWrites, writes) << "not while the session is off";
    // The call by family still goes through with the session off and lights M3 on both keyboards.
    EXPECT_EQ(manager->EnableLEDByFamily(QVDAF_KEYBOARD, LED_M3, true), 0u);
    EXPECT_EQ(keyboard->State(first).leds.m3, 1);
    EXPECT_EQ(keyboard->State(second).leds.m3, 1);
}

TEST_F(DeviceMgr, KeyMapTakesEffectOnFlush)
{
    const std::uint32_t id = Arrive(*keyboard, kVendorID, kProductIDVireo);
    EXPECT_EQ(manager->SetPKeyMap(id, 3, 0x1E), 0u);
    // The new value waits in the pending map, and the active map keeps its 0 until the flush.
    EXPECT_EQ(keyboard->State(id).pendingKeyMap[3], 0x1E);
    EXPECT_EQ(keyboard->State(id).activeKeyMap[3], 0);
    EXPECT_EQ(manager->FlushPKeyMappingTable(id), 0u);
    EXPECT_EQ(keyboard->State(id).activeKeyMap[3], 0x1E);

    manager->SetPKeyMap(id, 4, 70000);
    // The value is cut to 16 bits on its way to the plug-in: 70000 - 65536 = 4464.
    EXPECT_EQ(keyboard->State(id).lastScanValueOffered, 4464u) << "the low 16 bits";

    manager->EnableSession(false);
    manager->SetPKeyMap(id, 3, 0x20);
    manager->FlushPKeyMappingTable(id);
    // Both calls were stopped by the disabled session: key 3 keeps 0x1E instead of 0x20, and the
    // flush count stays at the single flush made above.
    EXPECT_EQ(keyboard->State(id).activeKeyMap[3], 0x1E);
    EXPECT_EQ(keyboard->State(id).keyMapFlushes, 1u);
}

TEST_F(DeviceMgr, ShiftStateChangesPostDownThenUp)
{
    const std::uint32_t id = Arrive(*keyboard, kVendorID, kProductIDVireo);
    observer.Clear();
    // One call stands for a full key press: it posts the shift key's down, 30, and then its up,
    // 29.
    EXPECT_EQ(manager->SetMKeyState(id, GAMEKEYSHIFTSTATE_M3), 0u);
    EXPECT_TRUE(observer.All().empty()) << "posted, not sent";
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return observer.All().size() >= 2; }));
    ASSERT_EQ(observer.Ids(), (std::vector<std::uint32_t>{30, 29}));
    for (const Seen& seen : observer.All()) {
        EXPECT_EQ(seen.event.type, seen.id);
        EXPECT_EQ(seen.event.device, id);
        EXPECT_EQ(seen.event.time, 0u);
        // Shift states are reported as key indexes from 0, so M3 gives 2. The time is 0 because no
        // real key event lies behind it.
        EXPECT_EQ(seen.event.data, 2u);
    }

    observer.Clear();
    Arrive(*gameboard, kVendorID, kProductIDLark);
    // Drops the gameboard's arrival, so that only the shift events are counted.
    observer.Clear();
    manager->SetMKeyStateByFamily(QVDAF_LHC, GAMEKEYSHIFTSTATE_M1);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return observer.All().size() >= 2; }));
    // A single pair, although a keyboard is attached too: the family picks out the gameboard.
    EXPECT_EQ(observer.Ids(), (std::vector<std::uint32_t>{30, 29}));
}

TEST_F(DeviceMgr, BacklightAndSessionReachThePlugIns)
{
    const std::uint32_t id = Arrive(*keyboard, kVendorID, kProductIDVireo);
    EXPECT_EQ(manager->SetBackLightColor(id, 10, 20, 30), 0u);
    const Brightness colour = keyboard->State(id).keyBacklight;
    EXPECT_EQ(colour.kind, kEDMBrightnessColour);
    EXPECT_EQ((std::vector<int>{colour.value[0], colour.value[1], colour.value[2]}),
              (std::vector<int>{10, 20, 30}));

    // Close and open take no device id and go to each plug-in once. The gameboard plug-in is
    // counted as well, though no gameboard is attached.
    manager->CloseDevice();
    EXPECT_EQ(keyboard->Counters().getProtocol, 1u);
    EXPECT_EQ(gameboard->Counters().getProtocol, 1u);
    manager->OpenDevice();
    EXPECT_EQ(keyboard->Counters().identifyYourSelf, 1u);
    EXPECT_EQ(gameboard->Counters().identifyYourSelf, 1u);
}

TEST_F(DeviceMgr, ProductFactsComeFromTheDeviceDescriptor)
{
    const std::uint32_t lark = Arrive(*gameboard, kVendorID, kProductIDLark);
    EXPECT_EQ(manager->GetPKeyCount(lark), 25u);
    // The gameboard's 25 keys do not count towards this maximum; it rises to 18 once a keyboard is
    // attached below.
    EXPECT_EQ(manager->GetMaxPKeysAvailable(), 0u) << "only a gameboard attached";
    EXPECT_EQ(manager->GetAssignmentFamily(lark), QVDAF_LHC);
    EXPECT_TRUE(manager->IsProfilesToGoSupported(lark));
    EXPECT_EQ(manager->GetDeviceProductName(lark).c_str(), QString("Lark"));

    const std::uint32_t wren = Arrive(*keyboard, kVendorID, kProductIDWren);
    EXPECT_EQ(manager->GetMaxPKeysAvailable(), 18u);
    EXPECT_FALSE(manager->IsProfilesToGoSupported(wren));

    // Uses a product id that does support profiles to go, under a different vendor id, so a false
    // result shows that the vendor is checked as well.
    const std::uint32_t foreign = Arrive(*keyboard, static_cast<std::uint16_t>(kVendorID + 1), kProductIDVireo);
    EXPECT_FALSE(manager->IsProfilesToGoSupported(foreign));

    const std::uint32_t unknown = Arrive(*keyboard, kVendorID, 0xFFFF);
    // Capturing starts just before the call that prints, so the message found must come from the
    // family lookup of the unknown product.
    testing::internal::CaptureStdout();
    EXPECT_EQ(manager->GetAssignmentFamily(unknown), QVDAF_NULL);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("unhandled switch statement."),
              std::string::npos);
    EXPECT_TRUE(manager->GetDeviceProductName(unknown).c_str().isEmpty());
    EXPECT_EQ(manager->GetPKeyCount(unknown), 0u);

    // Starts at 1, so that the 0 read afterwards shows the call wrote it. The return value is 0
    // even for an id that is not attached and says nothing about success.
    std::uint16_t product = 1;
    EXPECT_EQ(manager->GetProductID(9999, &product), 0u);
    EXPECT_EQ(product, 0) << "no device: zero";
}

TEST_F(DeviceMgr, EventOutsideTheDeviceRangeIsDropped)
{
    // 99 lies outside the notification range of 21 to 36. Pushing only queues the event; it is
    // judged when the main loop runs, which is why the output is captured around that pass.
    manager->PushQueue(QVD_EVENT{99, 4001, 0, 0});
    testing::internal::CaptureStdout();
    testsupport::runMainLoopOnce();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("unhandled switch statement."),
              std::string::npos);
    EXPECT_TRUE(observer.All().empty());
}

// Uses the wrapper alone with an empty plug-in folder, so the lists contain just what the test
// adds by hand.
TEST(ZKEDMWrapper, FamilyListsKeepArrivalOrderAndEnumerateAtMostTheCapacity)
{
    PlugInFolder empty;
    // The wrapper needs a sink to be built, but with no plug-in loaded no event should reach it,
    // so each call just returns 0.
    struct NoSink : IQVD_DeviceMgrBusSink
    {
        std::uint32_t OnNewDevice(std::uint32_t) override { return 0; }
        std::uint32_t OnDeviceDisconnect(std::uint32_t) override { return 0; }
        std::uint32_t OnKeyboardDown(std::uint32_t, int, std::uint32_t) override { return 0; }
        std::uint32_t OnKeyboardUp(std::uint32_t, int, std::uint32_t) override { return 0; }
        std::uint32_t OnMacroRecordDown(std::uint32_t, std::uint32_t) override { return 0; }
        std::uint32_t OnMacroRecordUp(std::uint32_t, std::uint32_t) override { return 0; }
        std::uint32_t OnGameKeyDown(std::uint32_t, std::uint16_t, std::uint32_t) override { return 0; }
        std::uint32_t OnGameKeyUp(std::uint32_t, std::uint16_t, std::uint32_t) override { return 0; }
        std::uint32_t OnGameKeyShiftDown(std::uint32_t, std::uint16_t, std::uint32_t) override { return 0; }
        std::uint32_t OnGameKeyShiftUp(std::uint32_t, std::uint16_t, std::uint32_t) override { return 0; }
        std::uint32_t OnLCDButtonDown(std::uint32_t, std::uint32_t, std::uint32_t) override { return 0; }
        std::uint32_t OnLCDButtonUp(std::uint32_t, std::uint32_t, std::uint32_t) override { return 0; }
        std::uint32_t OnGameModeChange(std::uint32_t, std::uint32_t, std::uint32_t) override { return 0; }
        std::uint32_t OnMaskingEnabledChange(std::uint32_t, bool, std::uint32_t) override { return 0; }
        std::uint32_t OnBackLightButtonUp(std::uint32_t, std::uint32_t) override { return 0; }
        std::uint32_t OnBackLightButtonDown(std::uint32_t, std::uint32_t) override { return 0; }
    } sink;
    ZKEDMWrapper wrapper(&sink, QString::fromStdString(empty.Path()));
    // Twelve ids in family 1 and eight in family 2; with the repeated 1003 below, 21 entries in
    // all, more than the capacity of 16.
    for (std::uint32_t id = 1001; id <= 1012; ++id)
        wrapper.AddDevice(id, 1);
    for (std::uint32_t id = 2001; id <= 2008; ++id)
        wrapper.AddDevice(id, 2);
    wrapper.AddDevice(1003, 1); // listed twice

    std::uint32_t ids[20] = {};
    // The array has room for 20, but count is what limits the copy.
    std::uint32_t count = 16;
    wrapper.EnumHALDevices(ids, &count);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(ids[0], 1001u);
    // The repeated 1003 is the 13th entry of family 1, at index 12. Family 2 follows from index
    // 13, and only its first three ids fit.
    EXPECT_EQ(ids[12], 1003u);
    EXPECT_EQ(ids[13], 2001u);

    wrapper.RemoveDevice(1003, 1); // both entries go
    wrapper.RemoveDevice(1004, 7); // unknown family: nothing
    count = 20;
    wrapper.EnumHALDevicesForFamily(ids, &count, 1);
    // 13 entries less the two of 1003 make 11; 1004 is still among them, because it was removed
    // from a family that has no list.
    EXPECT_EQ(count, 11u);
    EXPECT_EQ(std::count(ids, ids + count, 1003u), 0);
    // Set again before each call, since the call overwrites it with the number copied.
    count = 20;
    wrapper.EnumHALDevicesForFamily(ids, &count, 9);
    EXPECT_EQ(count, 0u);
}

namespace {

// Notes, for every P-key press it is sent, whether its macro was started
// early.
class PressObserver : public IQVD_Object
{
public:
    explicit PressObserver(const CQVD_DeviceMgr& manager) : m_manager(manager)
    {
        RegisterForNotification(NOTIFY_GAMEKEY_DOWN);
    }
    // The observer is a local of its test and is gone before TearDown runs the main loop again, so
    // it must not stay registered.
    ~PressObserver() override { UnregisterForAllNotifications(); }
    void OnNotification(std::uint32_t, IQVD_Object*, void* context) override
    {
        // The manager is asked during the delivery, because its answer concerns the press being
        // delivered at that moment.
        presses.emplace_back(static_cast<const QVD_EVENT*>(context)->data, m_manager.IsDeliveringEarlyPress());
    }
    std::vector<std::pair<std::uint32_t, bool>> presses;

private:
    const CQVD_DeviceMgr& m_manager;
};

} // namespace

TEST_F(DeviceMgr, PressesStartEarlyOnlyWhenTheMainThreadHasCaughtUp)
{
    const std::uint32_t id = Arrive(*keyboard, kVendorID, kProductIDVireo);
    PressObserver sent(*manager);
    struct Offered
    {
        std::uint32_t device;
        ASSIGNMENT_FAMILY family;
        std::uint16_t key;
    };
    // The handler fills the list on the plug-in's thread while the test reads it on the main
    // thread; accept is atomic for the same reason.
    std::mutex offeredMutex;
    std::vector<Offered> offered;
    std::atomic<bool> accept{true};
    // Returning true claims the press as started early, which is what IsDeliveringEarlyPress
    // reports when that press is delivered later.
    manager->SetEarlyPressHandler([&](std::uint32_t device, ASSIGNMENT_FAMILY family, std::uint16_t key) {
        std::lock_guard lock(offeredMutex);
        offered.push_back({device, family, key});
        return accept.load();
    });

    struct Case
    {
        const char* name;
        // Done on the main thread before P4 is pressed; the main loop does
        // not run in between.
        std::function<void()> before;
        // offered tells whether the handler must be called at all, accepted whether the delivered
        // press must be marked as early.
        bool offered;
        bool accepted;
    };
    const Case cases[] = {
        {"nothing waits", [] {}, true, true},
        {"the handler declines", [&] { accept = false; }, true, false},
        {"an M-key press not yet delivered",
         [&] {
             keyboard->Button(id, kEDMButtonMKey, 1, 1);
             // Makes sure the M-key event is already queued when P4 is pressed. As the main loop
             // has not run, it is still undelivered, and P4 must not overtake it.
             keyboard->WaitIdle();
         },
         false, false},
        {"a release not yet delivered",
         [&] {
             keyboard->Button(id, kEDMButtonPKey, 7, 0);
             keyboard->WaitIdle();
         },
         false, false},
        {"a shift state posted, not yet changed", [&] { manager->SetMKeyState(id, GAMEKEYSHIFTSTATE_M2); }, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, because the declining case sets it to false.
        accept = true;
        offered.clear();
        sent.presses.clear();
        c.before();
        keyboard->Button(id, kEDMButtonPKey, 3, 1);
        keyboard->WaitIdle();
        {
            std::lock_guard lock(offeredMutex);
            // Checked before the main loop runs, so an offer found here was made ahead of the
            // normal delivery.
            ASSERT_EQ(offered.size(), c.offered ? 1u : 0u);
            if (c.offered) {
                EXPECT_EQ(offered[0].device, id);
                EXPECT_EQ(offered[0].family, QVDAF_KEYBOARD);
                EXPECT_EQ(offered[0].key, 3);
            }
        }
        // The press is sent in its place among the other events either way.
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !sent.presses.empty(); }));
        // Another pass would bring out a second delivery of the same press, which the exact
        // comparison below would catch.
        testsupport::runMainLoopOnce();
        EXPECT_EQ(sent.presses, (std::vector<std::pair<std::uint32_t, bool>>{{3u, c.accepted}}));
    }

    // Releases are never offered; with the session off nothing is.
    offered.clear();
    manager->EnableSession(false);
    // Expects nothing: with the session off, neither the release nor the press may be delivered or
    // offered.
    Fire(*keyboard, [&] {
        keyboard->Button(id, kEDMButtonPKey, 3, 0);
        keyboard->Button(id, kEDMButtonPKey, 3, 1);
    }, 0);
    manager->EnableSession(true);
    // With the session on again, the release is delivered, but it must still not be offered.
    Fire(*keyboard, [&] { keyboard->Button(id, kEDMButtonPKey, 3, 0); }, 1);
    EXPECT_TRUE(offered.empty());
    // The handler refers to locals of this test, so it is removed before they go out of scope; the
    // manager lives on until TearDown.
    manager->SetEarlyPressHandler({});
}
