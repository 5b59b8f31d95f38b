// The profiler's flavour of the host layer over real plug-in objects in a
// private folder: which plug-ins are kept, routing by device id, the fixed
// results, callbacks from the plug-in's thread, and tear-down.

#include "EDMZentrikAPI/ZentrikInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "LoggedMessages.h"
#include "PlugInTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using edmtest::PlugInControl;
using edmtest::PlugInFolder;

namespace {

// What one callback delivered, for device and button events alike; the fields the event does not
// carry keep their zero defaults.
struct Recorded
{
    std::thread::id thread;
    Device device{};
    std::uint32_t buttonDevice = 0;
    ButtonDetail detail{};
    std::uint32_t stickWord = 0;
    void* context = nullptr;
};

// Collects what the plug-ins call back with, from whatever thread.
struct Recorder
{
    std::mutex lock;
    std::vector<Recorded> arrivals;
    std::vector<Recorded> buttons;

    static void OnDevice(Device device, void* context)
    {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard guard(self->lock);
        // The values follow the order of the members in Recorded, so a member added or moved there
        // has to be matched here and in OnButton.
        self->arrivals.push_back({std::this_thread::get_id(), device, 0, {}, 0, context});
    }
    static void OnButton(std::uint32_t id, ButtonDetail detail, std::uint32_t stickWord, void* context)
    {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard guard(self->lock);
        self->buttons.push_back({std::this_thread::get_id(), {}, id, detail, stickWord, context});
    }
};

// The registry gives its keys in ascending order, whatever the order of the files, and the
// expected lists in the tests rely on that.
std::vector<std::string> keys()
{
    return EDMZentrikRegistry().RegisteredKeys();
}

// For a path without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string comes
// back.
std::string fileName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// Each test builds the folder it needs and then loads it, because the choice of plug-ins is often
// what is being tested. The tests that call EDMInit themselves leave control empty.
class ZentrikLayer : public ::testing::Test
{
protected:
    // Resetting an empty control does nothing, so this also serves tests that never called Load.
    // The control goes first, while the host still has its plug-in loaded.
    void TearDown() override
    {
        control.reset();
        EDMDeIntialize();
    }

    // Loads the folder and binds the control of the plug-in under `key`.
    void Load(const PlugInFolder& folder, const std::string& key = "40")
    {
        // The path is asked of the registry after loading rather than built from the folder, so
        // the control is bound to the file that really won the key.
        EDMInit(folder.Path().c_str());
        const std::string path = EDMZentrikRegistry().PlugInPath(key);
        ASSERT_FALSE(path.empty()) << "no plug-in under " << key;
        control = std::make_unique<PlugInControl>(path);
        ASSERT_TRUE(control->Loaded());
    }

    std::unique_ptr<PlugInControl> control;
    Recorder recorder;
};

} // namespace

// This host wants the general, keyboard and flash tables and keeps a plug-in that offers at least
// two of them under a key. The folder holds a plug-in for each way to miss that, plus a file that
// is no shared object.
TEST_F(ZentrikLayer, KeepsOnlyPlugInsWithTwoWantedTablesAndAKey)
{
    PlugInFolder folder{{"edmtest_keyboard", "keyboard.so"},
                        {"edmtest_gameboard", "gameboard.so"},
                        {"edmtest_nolcd", "nolcd.so"},
                        {"edmtest_lcdonly", "lcdonly.so"},       // general + LCD: one wanted table
                        {"edmtest_generalonly", "general.so"},   // too few tables
                        {"edmtest_nokey", "nokey.so"},           // no device-type key
                        {"edmtest_noinstance", "noinstance.so"}, // factory makes nothing
                        {"edmtest_notaplugin", "notaplugin.so"}};
    QFile junk(QString::fromStdString(folder.File("junk.so")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("this is not a shared object");
    junk.close();
    QFile::copy(QString::fromStdString(edmtest::BuiltPlugIn("edmtest_keyboard")),
                QString::fromStdString(folder.File("keyboard.so.disabled")));

    {
        // A plug-in that serves another host is a debug line of the
        // registry; one that is broken stays a message by default.
        testsupport::LoggingRules rules(QStringLiteral("suite.edm.registry.debug=true"));
        // Has to exist before EDMInit, since the lines are written while the folder is being
        // loaded.
        testsupport::LoggedMessages logged;
        EDMInit(folder.Path().c_str());
        const struct
        {
            const char* file;
            QtMsgType type;
        } rows[] = {{"/lcdonly.so: too few", QtDebugMsg},
                    {"/general.so: too few", QtDebugMsg},
                    {"/nokey.so: no device-type key", QtInfoMsg}};
        for (const auto& row : rows) {
            // The slash in front ties the match to the start of a file name. Exactly one line is
            // expected per file, and the ASSERT keeps lines[0] from being read when there is none.
            const auto lines = logged.containing(QString::fromLatin1(row.file));
            ASSERT_EQ(lines.size(), 1u) << row.file;
            EXPECT_EQ(lines[0].type, row.type) << row.file;
            EXPECT_EQ(lines[0].category, QStringLiteral("suite.edm.registry"));
        }
    }
    // "20" is the gameboard, "40" the keyboard and "80" the plug-in without an LCD table, which
    // still has its general and keyboard tables.
    EXPECT_EQ(keys(), (std::vector<std::string>{"20", "40", "80"}));

    // What was not kept is released and unloaded again.
    for (const char* dropped : {"lcdonly.so", "general.so", "nokey.so", "noinstance.so",
                                "notaplugin.so", "junk.so"})
        EXPECT_EQ(::dlopen(folder.File(dropped).c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << dropped;
}

TEST_F(ZentrikLayer, FirstPlugInOfAKeyServesIt)
{
    // The later name is put into the folder first, so a-first.so can win only if the files are
    // taken in name order and not in the order they were added.
    PlugInFolder folder{{"edmtest_keyboard", "b-second.so"}, {"edmtest_keyboard", "a-first.so"}};
    Load(folder);
    EXPECT_EQ(keys(), std::vector<std::string>{"40"});
    EXPECT_EQ(fileName(EDMZentrikRegistry().PlugInPath("40")), "a-first.so");
    // RTLD_NOLOAD opens nothing new and gives a handle only for an object already in the process,
    // so null means the losing plug-in was unloaded.
    EXPECT_EQ(::dlopen(folder.File("b-second.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

    // The device is attached through the control and read back through the host, which shows that
    // both reach the same loaded object.
    const std::uint32_t id = control->Attach(0x1111, 0x2222);
    EXPECT_EQ(EDMGetDeviceDescriptor(id).productID, 0x2222);
}

TEST_F(ZentrikLayer, HoldsOneReferencePerTableAndReleasesThemAtTheEnd)
{
    PlugInFolder folder{{"edmtest_keyboard", "keyboard.so"}, {"edmtest_nolcd", "nolcd.so"}};
    Load(folder);
    PlugInControl tern(EDMZentrikRegistry().PlugInPath("80"));
    // One reference is held per table taken, so the counts differ with what each plug-in offers;
    // the keyboard's LCD table is not taken and not counted.
    EXPECT_EQ(control->Counters().lastInstanceReferences, 3u); // general, keyboard, flash
    EXPECT_EQ(tern.Counters().lastInstanceReferences, 2u);     // general, keyboard
    EXPECT_EQ(control->Counters().lastApplicationType, kEDMApplicationProfiler);

    EDMDeIntialize();
    EXPECT_TRUE(keys().empty());
    // The controls keep working after the host has let go, so the counters can still be read.
    // Deinitialize ran once per plug-in, not once per table, and no live instance shows that the
    // references were all given back.
    for (const PlugInControl* plugIn : {control.get(), &tern}) {
        EXPECT_EQ(plugIn->Counters().deinitialize, 1u);
        EXPECT_EQ(plugIn->Counters().liveInstances, 0);
    }
}

// Without a plug-in the result depends on the call: -16 where the general table would serve it,
// -10 for key-map and flash calls, and 0 as the family. A caller can tell these from the plug-in's
// own -13, checked at the end.
TEST_F(ZentrikLayer, DeviceWithoutPlugInGetsTheFixedResults)
{
    PlugInFolder folder{{"edmtest_keyboard", "keyboard.so"}};
    Load(folder);
    LarkFlashPage page{};
    const struct
    {
        const char* call;
        std::function<EDMResult(std::uint32_t)> run;
        EDMResult expected;
    } rows[] = {
        {"EDMSetMacroLED", [](std::uint32_t id) { return EDMSetMacroLED(id, MACRO_LED{1, 1, 1, 1}); }, -16},
        {"EDMSetKbdBackLight", [](std::uint32_t id) { return EDMSetKbdBackLight(id, Brightness{1, {1, 2, 3}, 0}); }, -16},
        {"EDMRegisterButtons", [](std::uint32_t id) { return EDMRegisterButtons(id, &Recorder::OnButton, nullptr); }, -16},
        {"EDMGetFamily", [](std::uint32_t id) { return EDMGetFamily(id); }, 0},
        {"EDMSetPKeyMap", [](std::uint32_t id) { return EDMSetPKeyMap(id, 0, 30); }, -10},
        {"EDMFlushPKeyMap", [](std::uint32_t id) { return EDMFlushPKeyMap(id); }, -10},
        {"EDMSetFlashOnlyMode", [](std::uint32_t id) { return EDMSetFlashOnlyMode(id, true); }, -10},
        {"EDMSetSynchronousMode", [](std::uint32_t id) { return EDMSetSynchronousMode(id, true); }, -10},
        {"EDMGetPage", [&](std::uint32_t id) { return EDMGetPage(id, &page); }, -10},
        {"EDMSetPage", [&](std::uint32_t id) { return EDMSetPage(id, &page); }, -10},
        {"EDMEraseSector", [](std::uint32_t id) { return EDMEraseSector(id, 0); }, -10},
        {"EDMGetNextPage", [&](std::uint32_t id) { return EDMGetNextPage(id, &page); }, -10},
        {"EDMCommitSector", [](std::uint32_t id) { return EDMCommitSector(id, 0); }, -10},
        {"EDMSetCurrentReadPage", [](std::uint32_t id) { return EDMSetCurrentReadPage(id, 3); }, -10},
    };
    // No plug-in "50"; ids below 10 have no two-digit key; 0 names no device.
    for (std::uint32_t id : {5001u, 7u, 0u, 0xFFFFFFFFu}) {
        // 5001 would need key "50" and 0xFFFFFFFF, which is 4294967295, key "42"; neither is
        // loaded, so they end like the ids that have no key.
        for (const auto& row : rows)
            EXPECT_EQ(row.run(id), row.expected) << row.call << " for " << id;
        const DeviceDescriptor descriptor = EDMGetDeviceDescriptor(id);
        // Or-ing the fields gives 0 only when each of them is 0, so one check covers the whole
        // empty record.
        EXPECT_EQ(descriptor.vendorID | descriptor.productID, 0) << id;
        const MACRO_LED leds = EDMGetMacroLED(id);
        EXPECT_EQ(leds.m1 | leds.m2 | leds.m3 | leds.mr, 0) << id;
        EXPECT_EQ(EDMGetKbdBackLight(id).kind, 0) << id;
    }
    // The plug-in is there but the device is not: the plug-in's own -13.
    EXPECT_EQ(EDMSetMacroLED(4005, MACRO_LED{}), -13);
    EXPECT_EQ(EDMGetFamily(4005), 1); // answered whatever the id
}

// An empty entry does not give the same result everywhere: in the key map it gives -10, as a
// missing table would, while in the flash table it gives -17. A missing flash table gives -10.
TEST_F(ZentrikLayer, EmptyEntriesAndMissingTablesGiveTheAdaptorsResults)
{
    PlugInFolder folder{{"edmtest_gameboard", "gameboard.so"}, {"edmtest_nolcd", "nolcd.so"}};
    Load(folder, "20");
    PlugInControl tern(EDMZentrikRegistry().PlugInPath("80"));
    const std::uint32_t gameboard = control->Attach(0x1111, 0x0001);
    const std::uint32_t keyboard = tern.Attach(0x1111, 0x0002);
    LarkFlashPage page{};

    EXPECT_EQ(EDMSetPKeyMap(gameboard, 1, 30), -10); // empty key-map entries
    EXPECT_EQ(EDMFlushPKeyMap(gameboard), -10);
    EXPECT_EQ(EDMSetPage(gameboard, &page), -17);    // flash table with an empty entry
    // Succeeds on the same flash table that just gave -17, so that result belonged to the one
    // empty entry and not to the table.
    EXPECT_EQ(EDMEraseSector(gameboard, 1), 0);
    EXPECT_EQ(EDMSetPage(keyboard, &page), -10);     // no flash table at all
    EXPECT_EQ(EDMGetFamily(gameboard), kEDMFamilyGameboard);
    EXPECT_EQ(EDMGetFamily(keyboard), kEDMFamilyKeyboard);
    // The same call that the gameboard refused, here with its entry filled.
    EXPECT_EQ(EDMSetPKeyMap(keyboard, 1, 30), 0);
}

TEST_F(ZentrikLayer, DeviceEventsArriveOnThePlugInThreadInOrder)
{
    PlugInFolder folder{{"edmtest_keyboard", "keyboard.so"}};
    Load(folder);
    // Nobody is listening yet. The plug-in keeps the arrival back until EDMSetupForProfiler, so it
    // must come first in the recorder, before the device attached later.
    const std::uint32_t early = control->Attach(0x1111, 0x2222); // attached before set-up
    EXPECT_EQ(EDMSetupForProfiler(&Recorder::OnDevice, &recorder), 0);
    const std::uint32_t late = control->Attach(0x1111, 0x3333);
    // Events are delivered on another thread; the recorder is read without its lock only after
    // such a wait.
    control->WaitIdle();
    ASSERT_EQ(recorder.arrivals.size(), 2u);
    EXPECT_EQ(recorder.arrivals[0].device.deviceID, early);
    EXPECT_EQ(recorder.arrivals[1].device.deviceID, late);
    for (const Recorded& arrival : recorder.arrivals) {
        EXPECT_EQ(arrival.device.state, 1);
        EXPECT_NE(arrival.thread, std::this_thread::get_id());
        EXPECT_EQ(arrival.context, &recorder);
    }

    // Only its address matters: it goes with the registration that is refused, so no callback ever
    // casts it to a Recorder.
    int buttonsContext = 0;
    ASSERT_EQ(EDMRegisterButtons(early, &Recorder::OnButton, &recorder), 0);
    EXPECT_EQ(EDMRegisterButtons(4005, &Recorder::OnButton, &buttonsContext), -13);
    control->Button(early, kEDMButtonPKey, 4, 1);
    control->Button(early, kEDMButtonPKey, 4, 2); // anything but 1 is a release
    control->Button(early, kEDMButtonMKey, 3, 1);
    control->Stick(early, 0x10, 0xF0);
    control->Button(late, kEDMButtonPKey, 0, 1);  // no callback registered: not reported
    // Queued behind the button events. The one WaitIdle that follows covers both the buttons and
    // the departure.
    control->Detach(late);
    control->WaitIdle();

    // Five button and stick events were queued, but the press on the device without a callback is
    // dropped, which leaves four.
    ASSERT_EQ(recorder.buttons.size(), 4u);
    EXPECT_EQ(recorder.buttons[0].detail.kind, kEDMButtonPKey);
    EXPECT_EQ(recorder.buttons[0].detail.keyIndex, 4);
    EXPECT_EQ(recorder.buttons[0].detail.pressed, 1);
    // The host hands the value on as the plug-in gave it, 2 and not 0, so a receiver has to
    // compare with 1 rather than test for nonzero.
    EXPECT_EQ(recorder.buttons[1].detail.pressed, 2);
    EXPECT_EQ(recorder.buttons[2].detail.kind, kEDMButtonMKey);
    EXPECT_EQ(recorder.buttons[2].detail.keyIndex, 3);
    EXPECT_EQ(recorder.buttons[3].detail.kind, kEDMButtonStick);
    EXPECT_EQ(recorder.buttons[3].detail.keyIndex, 255);
    // The vertical value 0x10 fills the lowest byte and the horizontal value 0xF0 the byte above
    // it, giving 0xF010; bit 16 is set as well, giving 0x0001F010.
    EXPECT_EQ(recorder.buttons[3].stickWord, 0x0001F010u);
    for (const Recorded& button : recorder.buttons) {
        EXPECT_EQ(button.buttonDevice, early);
        EXPECT_EQ(button.context, &recorder); // the stick word never takes its place
        EXPECT_NE(button.thread, std::this_thread::get_id());
    }
    // The departure comes through the same device callback as the two arrivals and is told from
    // them by its state, 0 in place of 1.
    ASSERT_EQ(recorder.arrivals.size(), 3u);
    EXPECT_EQ(recorder.arrivals[2].device.deviceID, late);
    EXPECT_EQ(recorder.arrivals[2].device.state, 0);
}

// Closing shows in the plug-in as a getProtocol call and opening as an identifyYourSelf call. Both
// are checked on two plug-ins, since the host has to pass them to each one it loaded.
TEST_F(ZentrikLayer, CloseAndOpenReachEveryPlugInOnce)
{
    PlugInFolder folder{{"edmtest_keyboard", "keyboard.so"}, {"edmtest_gameboard", "gameboard.so"}};
    Load(folder);
    PlugInControl gameboard(EDMZentrikRegistry().PlugInPath("20"));
    EDMSetupForProfiler(&Recorder::OnDevice, &recorder);
    const std::uint32_t id = control->Attach(0x1111, 0x2222);
    control->WaitIdle();

    EXPECT_EQ(EDMDeviceClose(), 0);
    for (const PlugInControl* plugIn : {control.get(), &gameboard}) {
        EXPECT_EQ(plugIn->Counters().getProtocol, 1u);
        EXPECT_EQ(plugIn->Counters().suspended, 1);
    }
    // The device is still attached, but a suspended plug-in refuses to work on it. The result is
    // -10, not the -13 of an unknown device.
    EXPECT_EQ(EDMSetMacroLED(id, MACRO_LED{1, 0, 0, 0}), -10);

    EXPECT_EQ(EDMDeviceOpen(), 0);
    for (const PlugInControl* plugIn : {control.get(), &gameboard}) {
        EXPECT_EQ(plugIn->Counters().identifyYourSelf, 1u);
        EXPECT_EQ(plugIn->Counters().suspended, 0);
        // Still 1 from the set-up at the start: opening resumes the plug-in without setting it up
        // a second time.
        EXPECT_EQ(plugIn->Counters().setupForClient, 1u);
    }
    // The id handed out before the close is good again, with no new Attach.
    EXPECT_EQ(EDMSetMacroLED(id, MACRO_LED{1, 0, 0, 0}), 0);
}

TEST_F(ZentrikLayer, KeyboardOperationsReachTheDevice)
{
    PlugInFolder folder{{"edmtest_keyboard", "keyboard.so"}};
    Load(folder);
    const std::uint32_t id = control->Attach(0x1111, 0x2222);

    // LED values are on or off: the 7 given for m2 reads back as 1.
    EXPECT_EQ(EDMSetMacroLED(id, MACRO_LED{0, 7, 0, 0}), 0);
    const MACRO_LED leds = EDMGetMacroLED(id);
    EXPECT_EQ(leds.m1, 0);
    EXPECT_EQ(leds.m2, 1);
    EXPECT_EQ(leds.mr, 0);

    EXPECT_EQ(EDMSetKbdBackLight(id, Brightness{kEDMBrightnessColour, {10, 20, 30}, 0}), 0);
    EXPECT_EQ(EDMGetKbdBackLight(id).value[1], 20);
    // This keyboard takes a colour, as the call before shows, and refuses a plain level as a bad
    // argument.
    EXPECT_EQ(EDMSetKbdBackLight(id, Brightness{kEDMBrightnessLevel, {1, 0, 0}, 0}), -14);

    // A key mapping takes two steps: EDMSetPKeyMap only stores it in the device's pending map, and
    // EDMFlushPKeyMap makes it the one the keys send. The state is read before and after the flush
    // to see both.
    EXPECT_EQ(EDMSetPKeyMap(id, 2, 0x1E), 0);
    EXPECT_EQ(EDMSetPKeyMap(id, 3, 512), -14); // scan values stay below 512
    EXPECT_EQ(control->State(id).pendingKeyMap[2], 0x1E);
    EXPECT_EQ(control->State(id).activeKeyMap[2], 0) << "not sent before the flush";
    EXPECT_EQ(EDMFlushPKeyMap(id), 0);
    EXPECT_EQ(control->State(id).activeKeyMap[2], 0x1E);
}

TEST_F(ZentrikLayer, FlashPagesThroughTheHostWithInjectedFaults)
{
    PlugInFolder folder{{"edmtest_keyboard", "keyboard.so"}};
    Load(folder);
    const std::uint32_t id = control->Attach(0x1111, 0x2222);

    LarkFlashPage page{};
    // Page 130 lies in sector 1, as the erase at the end of this test shows, so the erase and the
    // commit around the write name that sector.
    page.page = 130;
    std::fill(std::begin(page.data), std::end(page.data), std::uint8_t{0x5A});
    EXPECT_EQ(EDMEraseSector(id, 1), 0);
    EXPECT_EQ(EDMSetPage(id, &page), 0);
    EXPECT_EQ(EDMCommitSector(id, 1), 0);

    // Armed for a single operation: the next page write fails with -12, and the same write
    // repeated goes through. A caller may therefore retry with the page it still holds.
    control->FlashFault(id, kEDMTestFlashSet, EDM_WRITE_FAILED, 1);
    page.page = 131;
    EXPECT_EQ(EDMSetPage(id, &page), -12);
    EXPECT_EQ(EDMSetPage(id, &page), 0) << "the fault hits once";

    // Busy refuses the page write and the move of the read position with -15, but lets the commit
    // through, so a commit that succeeds does not show that the flash is idle.
    control->SetFlashBusy(id, true);
    EXPECT_EQ(EDMSetPage(id, &page), -15);
    EXPECT_EQ(EDMSetCurrentReadPage(id, 130), -15);
    EXPECT_EQ(EDMCommitSector(id, 1), 0);
    control->SetFlashBusy(id, false);

    // Sets where EDMGetNextPage starts. Each call then returns a page, writes its number into the
    // struct and moves on by one, here 130 and then 131. The earlier attempt during busy was
    // refused, so it is repeated.
    EXPECT_EQ(EDMSetCurrentReadPage(id, 130), 0);
    LarkFlashPage read{};
    EXPECT_EQ(EDMGetNextPage(id, &read), 0);
    EXPECT_EQ(read.page, 130);
    // Looking at the last byte shows that the page arrived in full, not just its beginning.
    EXPECT_EQ(read.data[255], 0x5A);
    EXPECT_EQ(EDMGetNextPage(id, &read), 0);
    EXPECT_EQ(read.page, 131);
    // EDMGetPage reads the page named in the struct, so the number is an input here, where
    // EDMGetNextPage filled it in. Page 0 was never written and reads as 0xFF.
    read.page = 0;
    EXPECT_EQ(EDMGetPage(id, &read), 0);
    EXPECT_EQ(read.data[0], 0xFF) << "erased";
    EXPECT_EQ(EDMGetPage(id, nullptr), -14);

    EXPECT_EQ(EDMEraseSector(id, 1), 0);
    // ReadFlash copies a full page of 256 bytes, so the buffer may not be smaller. It reads the
    // device's flash through the control and not through the host, which makes it an independent
    // check of the erase.
    std::uint8_t raw[256];
    control->ReadFlash(id, 130, raw);
    EXPECT_EQ(raw[0], 0xFF);
}

TEST_F(ZentrikLayer, RefusesPlugInsOthersMayChange)
{
    PlugInFolder folder{{"edmtest_keyboard", "keyboard.so"}, {"edmtest_gameboard", "gameboard.so"}};
    // Mode 0664 lets the group write to the file. Only that plug-in is passed over; its neighbour
    // in the same folder still loads.
    ASSERT_EQ(::chmod(folder.File("gameboard.so").c_str(), 0664), 0);
    EDMInit(folder.Path().c_str());
    EXPECT_EQ(keys(), std::vector<std::string>{"40"});
    // The host is emptied before the next EDMInit, so the keys seen after it come from that load
    // alone.
    EDMDeIntialize();

    // Now the folder itself is open to others, and nothing in it is loaded, not even keyboard.so,
    // which was accepted a moment ago.
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0777), 0);
    EDMInit(folder.Path().c_str());
    EXPECT_TRUE(keys().empty());
    ::chmod(folder.Path().c_str(), 0700);
}

// The folder is checked where it really lies: not through a link, and not
// below a folder whose entries others may swap.
TEST_F(ZentrikLayer, RefusesFoldersOthersMaySwap)
{
    QTemporaryDir base;
    const std::string parent = base.path().toStdString() + "/open";
    ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
    PlugInFolder folder{{"edmtest_keyboard", "keyboard.so"}};
    const std::string inside = parent + "/plugins";
    // Moves the filled folder below the parent whose mode the test will change. From here until it
    // is moved back at the end, folder.Path() names nothing, so the loads use `inside`.
    ASSERT_EQ(::rename(folder.Path().c_str(), inside.c_str()), 0);

    EDMInit(inside.c_str());
    EXPECT_EQ(keys(), std::vector<std::string>{"40"}) << "the user's own folders";
    EDMDeIntialize();

    // The link leads to the very folder that was just accepted, so the refusal can only come from
    // the link.
    const std::string link = base.path().toStdString() + "/link";
    ASSERT_EQ(::symlink(inside.c_str(), link.c_str()), 0);
    EDMInit(link.c_str());
    EXPECT_TRUE(keys().empty()) << "a folder that is a link";
    EDMDeIntialize();

    // Whoever may write to the parent could rename the plug-in folder away and put another in its
    // place, so the folder's own mode of 0700 is not enough.
    ASSERT_EQ(::chmod(parent.c_str(), 0777), 0);
    EDMInit(inside.c_str());
    EXPECT_TRUE(keys().empty()) << "a parent others may write to";
    EDMDeIntialize();

    // With the sticky bit only the owner of an entry, the owner of the directory or root may
    // rename or remove it, so the parent may be writable to others and the folder is accepted
    // again.
    ASSERT_EQ(::chmod(parent.c_str(), 01777), 0);
    EDMInit(inside.c_str());
    EXPECT_EQ(keys(), std::vector<std::string>{"40"}) << "a sticky parent, as /tmp";
    EDMDeIntialize();
    ::rename(inside.c_str(), folder.Path().c_str());
}

// Each plug-in is loaded through a descriptor of its own, so two plug-ins
// are two loaded objects, also when loaded one after another.
TEST_F(ZentrikLayer, TwoPlugInsLoadAsTwo)
{
    PlugInFolder folder{{"edmtest_keyboard", "a.so"}, {"edmtest_gameboard", "b.so"}};
    EDMInit(folder.Path().c_str());
    EXPECT_EQ(keys(), (std::vector<std::string>{"20", "40"}));
    PlugInControl keyboard(EDMZentrikRegistry().PlugInPath("40"));
    PlugInControl gameboard(EDMZentrikRegistry().PlugInPath("20"));
    ASSERT_TRUE(keyboard.Loaded());
    ASSERT_TRUE(gameboard.Loaded());
    // Both are the address of the same exported function, each looked up in its own object; equal
    // addresses would mean that one object stands behind both controls.
    EXPECT_NE(keyboard.GetCountersRaw, gameboard.GetCountersRaw) << "two objects";
    EXPECT_EQ(keyboard.Counters().liveInstances, 1);
    EXPECT_EQ(gameboard.Counters().liveInstances, 1);
}

TEST_F(ZentrikLayer, SecondNameOfALoadedPlugInIsPassedBy)
{
    PlugInFolder folder{{"edmtest_keyboard", "a.so"}};
    // A hard link gives one file two names, so comparing paths would take it for two plug-ins.
    ASSERT_EQ(::link(folder.File("a.so").c_str(), folder.File("b.so").c_str()), 0);
    Load(folder);
    EXPECT_EQ(control->Counters().liveInstances, 1);
    // The plug-in was asked for its type once and never deinitialized, so the second name was
    // passed by without starting and stopping the object the first name already serves.
    EXPECT_EQ(control->Counters().getDeviceType, 1u);
    EXPECT_EQ(control->Counters().deinitialize, 0u);
}

TEST_F(ZentrikLayer, LoadsAgainAfterDeinitialize)
{
    PlugInFolder folder{{"edmtest_keyboard", "keyboard.so"}};
    EDMInit(folder.Path().c_str());
    EDMSetupForProfiler(&Recorder::OnDevice, &recorder);
    // No control is bound in this first round, so the host alone holds the plug-in, and letting go
    // here can really unload it.
    EDMDeIntialize();
    Load(folder);
    EDMSetupForProfiler(&Recorder::OnDevice, &recorder);
    control->Attach(0x1111, 0x2222);
    control->WaitIdle();
    // The device was attached in the second round only, and its arrival is reported once although
    // the recorder was registered in both.
    EXPECT_EQ(recorder.arrivals.size(), 1u);
    // The count starts from zero with the new load; an object left over from the first round would
    // show 2.
    EXPECT_EQ(control->Counters().setupForClient, 1u) << "a fresh copy of the plug-in";
}
