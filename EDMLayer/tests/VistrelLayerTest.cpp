// The display manager's flavour of the host layer: it loads the same plug-in
// objects asking for the general and the LCD table, and routes the LCD calls.

#include "EDMVistrelLayerAPI/VistrelInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "PlugInTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using edmtest::PlugInControl;
using edmtest::PlugInFolder;

namespace {

// One frame-written notice as the callback received it. The thread is kept so that a test can tell
// delivery on the plug-in's monitoring thread from delivery on its own.
struct Written
{
    std::uint32_t device;
    ErState state;
    std::thread::id thread;
};

// Sink for the plug-in's callbacks. The static functions cast their context back to a Recorder, so
// a live Recorder has to be registered with them; the tests that pass nullptr expect the
// registration to be refused. The tests read the vectors without the lock, which is sound only
// after WaitIdle has let the queued events through.
struct Recorder
{
    std::mutex lock;
    std::vector<Written> frames;
    std::vector<ButtonDetail> buttons;

    static void OnFrame(std::uint32_t device, ErState state, void* context)
    {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard guard(self->lock);
        self->frames.push_back({device, state, std::this_thread::get_id()});
    }
    static void OnButton(std::uint32_t, ButtonDetail detail, std::uint32_t, void* context)
    {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard guard(self->lock);
        self->buttons.push_back(detail);
    }
    // EDMSetupForVistrel wants a device callback, but these tests take their device ids straight
    // from Attach, so arrivals are dropped here.
    static void OnDevice(Device, void*) {}
};

class VistrelLayer : public ::testing::Test
{
protected:
    // The order matters: the folder is filled before EDMInit reads it, and the controls take their
    // paths from the registry so that they reach the very objects the host loaded. Set-up comes
    // before Attach because a plug-in reports devices only to a host that has set it up.
    void SetUp() override
    {
        folder.Add("edmtest_keyboard", "keyboard.so");  // general, LCD, keyboard, flash: mono
        folder.Add("edmtest_lcdonly", "lcdonly.so");    // general, LCD: colour, no flush entry
        folder.Add("edmtest_nolcd", "nolcd.so");        // general, keyboard
        folder.Add("edmtest_generalonly", "general.so");
        EDMInit(folder.Path().c_str());
        mono = std::make_unique<PlugInControl>(EDMVistrelRegistry().PlugInPath("40"));
        colour = std::make_unique<PlugInControl>(EDMVistrelRegistry().PlugInPath("30"));
        // A fatal failure in SetUp keeps googletest from running the test body, so the bodies may
        // use both controls without checking them.
        ASSERT_TRUE(mono->Loaded());
        ASSERT_TRUE(colour->Loaded());
        EDMSetupForVistrel(&Recorder::OnDevice, nullptr);
        monoID = mono->Attach(0x1111, 0x2222);
        colourID = colour->Attach(0x1111, 0x3333);
    }
    // The controls are dropped while the host still has the plug-ins loaded, then the host lets
    // go. A test may already have called EDMDeIntialize itself, so this can be the second call.
    void TearDown() override
    {
        mono.reset();
        colour.reset();
        EDMDeIntialize();
    }

    PlugInFolder folder;
    std::unique_ptr<PlugInControl> mono;
    std::unique_ptr<PlugInControl> colour;
    std::uint32_t monoID = 0;
    std::uint32_t colourID = 0;
    // Its address is the context handed to the plug-ins, and as a fixture member it outlives the
    // EDMDeIntialize in TearDown.
    Recorder recorder;
};

} // namespace

// Four plug-ins lie in the folder, but the two without an LCD table leave no key behind.
TEST_F(VistrelLayer, KeepsOnlyPlugInsWithAnLCDTable)
{
    EXPECT_EQ(EDMVistrelRegistry().RegisteredKeys(), (std::vector<std::string>{"30", "40"}));
    EXPECT_EQ(mono->Counters().lastApplicationType, kEDMApplicationVistrel);
    // The host holds one reference for each table it took. This plug-in also offers keyboard and
    // flash tables, which this host does not take, so the count is 2 and not 4.
    EXPECT_EQ(mono->Counters().lastInstanceReferences, 2u); // general and LCD
}

TEST_F(VistrelLayer, DeviceWithoutLCDPlugInGetsMinus16OrNull)
{
    // 6884 bytes is the length the mono LCD accepts, so a refusal below comes from the missing
    // table and not from the frame.
    std::vector<std::uint8_t> frame(6884, 0);
    const struct
    {
        const char* call;
        std::function<EDMResult(std::uint32_t)> run;
    } rows[] = {
        {"EDMUpdateUserSttings", [](std::uint32_t id) { return EDMUpdateUserSttings(id, LCDDeviceSettings{}); }},
        {"EDMSetBitmap", [&](std::uint32_t id) { return EDMSetBitmap(id, frame.data(), 6884); }},
        {"EDMSetContrast", [](std::uint32_t id) { return EDMSetContrast(id, 0.5f); }},
        {"EDMSetBrightness", [](std::uint32_t id) { return EDMSetBrightness(id, 0.5f); }},
        {"EDMRegisterBitmapEx", [](std::uint32_t id) { return EDMRegisterBitmapEx(id, &Recorder::OnFrame, nullptr); }},
        {"EDMFlushIOPending", [](std::uint32_t id) { return EDMFlushIOPending(id); }},
        {"EDMRegisterSoftButtons", [](std::uint32_t id) { return EDMRegisterSoftButtons(id, &Recorder::OnButton, nullptr); }},
    };
    // "80" has no LCD table, "60" too few tables, "50" no plug-in, 0 no device.
    for (std::uint32_t id : {8001u, 6001u, 5001u, 0u}) {
        for (const auto& row : rows)
            EXPECT_EQ(row.run(id), -16) << row.call << " for " << id;
        // These two return a pointer and have no room for a result code, so the missing table
        // shows as null where the others give -16.
        EXPECT_EQ(EDMGetDeviceSetting(id), nullptr) << id;
        EXPECT_EQ(EDMGetLCDDetails(id), nullptr) << id;
    }
}

// Frames look their plug-in up by the id's number, without the text key:
// every id finds what its key finds, ids of no key nothing, and nothing is
// found once the plug-ins are unloaded.
TEST_F(VistrelLayer, IdsFindTheTablesTheirKeysFind)
{
    const EDMFunctionTable& registry = EDMVistrelRegistry();
    // A key is the first two decimal digits of the id: 409 and 400'000'000 both give "40",
    // 3'999'999'999 gives "39", 0x80000000 (2147483648) gives "21" and 0xFFFFFFFF (4294967295)
    // gives "42". 0, 3, 4 and 9 have one digit and so no key, while 10 is the smallest id that has
    // one.
    const std::uint32_t ids[] = {monoID, colourID, 40, 4, 409, 400'000'000, 3'999'999'999u, 30, 3, 0, 9, 10,
                                 99, 8001, 5001, 0x80000000u, 0xFFFFFFFFu};
    // Looks up the three tables by number, in the same order of types as byKey below, so the two
    // vectors can be compared whole.
    const auto tablesOf = [&](std::uint32_t id) {
        std::vector<const void*> tables;
        for (const EInterfaceType type : {kEDMGeneralInterface, kEDMVistrelInterface, kEDMKeyboardInterface})
            tables.push_back(registry.GetInterface(id, type));
        return tables;
    };
    for (const std::uint32_t id : ids) {
        SCOPED_TRACE(id);
        std::vector<const void*> byKey;
        for (const EInterfaceType type : {kEDMGeneralInterface, kEDMVistrelInterface, kEDMKeyboardInterface})
            byKey.push_back(registry.GetInterface(CDeviceID(id), type));
        EXPECT_EQ(tablesOf(id), byKey);
    }
    // Guards against the comparison above passing only because both lookups found nothing.
    EXPECT_NE(registry.GetInterface(monoID, kEDMVistrelInterface), nullptr);
    EXPECT_EQ(registry.GetInterface(400'000'000, kEDMVistrelInterface),
              registry.GetInterface(monoID, kEDMVistrelInterface));
    EXPECT_EQ(registry.GetInterface(monoID, kEDMKeyboardInterface), nullptr); // not asked for by this host

    // Unloads in the middle of the test, to show that the lookup by number forgets its tables
    // together with the registry.
    EDMDeIntialize();
    for (const std::uint32_t id : ids)
        EXPECT_EQ(tablesOf(id), std::vector<const void*>(3, nullptr)) << id;
    // The temporary vector lives to the end of the full expression, so its data is still there
    // during the call.
    EXPECT_EQ(EDMSetBitmap(monoID, std::vector<std::uint8_t>(6884, 0).data(), 6884), -16);
}

// Three outcomes are told apart here: a table whose entry is empty gives -17 from the host, a
// filled entry gives the plug-in's own 0, and a filled entry with an unknown device gives the
// plug-in's -13.
TEST_F(VistrelLayer, EmptyEntryGivesMinus17)
{
    EXPECT_EQ(EDMFlushIOPending(colourID), -17);
    EXPECT_EQ(EDMFlushIOPending(monoID), 0);
    EXPECT_EQ(EDMFlushIOPending(4005), -13);
}

TEST_F(VistrelLayer, FramesAreCheckedAgainstTheLCDsSize)
{
    ASSERT_EQ(EDMRegisterBitmapEx(monoID, &Recorder::OnFrame, &recorder), 0);
    std::vector<std::uint8_t> monoFrame(6884, 0);
    // The first pixel sits at offset 4: the mono LCD is 160 by 43, which makes 6880 bytes of
    // pixels, and 6884 with the four bytes before them.
    monoFrame[4] = 0xFF;
    std::vector<std::uint8_t> colourFrame(307204, 0);
    const struct
    {
        std::uint32_t device;
        const std::uint8_t* frame;
        std::uint32_t bytes;
        EDMResult expected;
    } rows[] = {
        {monoID, monoFrame.data(), 6884, 0},
        {monoID, monoFrame.data(), 6883, -14},
        {monoID, monoFrame.data(), 860, -14},   // a length in 8-byte units is refused
        {monoID, nullptr, 6884, -14},
        {4005, nullptr, 6884, -14},             // NULL before the device is looked at
        {colourID, colourFrame.data(), 307204, 0},
        {colourID, colourFrame.data(), 307203, -14},
        {colourID, monoFrame.data(), 6884, -14},
    };
    for (const auto& row : rows)
        EXPECT_EQ(EDMSetBitmap(row.device, row.frame, row.bytes), row.expected)
            << row.device << " with " << row.bytes << " bytes";

    // One of the mono rows was accepted, so a count of 1 shows that the refused frames never
    // reached the device.
    const EDMTestDeviceState state = mono->State(monoID);
    EXPECT_EQ(state.framesWritten, 1u);
    EXPECT_EQ(state.lastFrameBytes, 6884u);
    EXPECT_EQ(state.lastFrameFirstPixel, 0xFF);
    EXPECT_EQ(colour->State(colourID).lastFrameBytes, 307204u);

    // The notice is queued to the monitoring thread, so the recorder may be read only after this.
    // The colour device has no callback registered, which leaves one notice in all.
    mono->WaitIdle();
    ASSERT_EQ(recorder.frames.size(), 1u);
    EXPECT_EQ(recorder.frames[0].device, monoID);
    EXPECT_EQ(recorder.frames[0].state, 0);
    EXPECT_NE(recorder.frames[0].thread, std::this_thread::get_id());
}

TEST_F(VistrelLayer, LCDRecordsBelongToThePlugIn)
{
    const LCDDetails* details = EDMGetLCDDetails(monoID);
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->width, 160u);
    EXPECT_EQ(details->height, 43u);
    EXPECT_EQ(details->lcdType, 0);
    EXPECT_EQ(EDMGetLCDDetails(colourID)->lcdType, 1);

    // Dereferencing copies the record, so the edits below stay local until EDMUpdateUserSttings
    // hands them over. The values chosen are exact in binary, which lets the floats be compared
    // with EXPECT_EQ.
    LCDDeviceSettings settings = *EDMGetDeviceSetting(monoID);
    settings.brightness = 0.25f;
    settings.contrast = 0.75f;
    settings.reserved[0] = 99; // not taken over
    EXPECT_EQ(EDMUpdateUserSttings(monoID, settings), 0);
    EXPECT_EQ(EDMGetDeviceSetting(monoID)->brightness, 0.25f);
    EXPECT_EQ(EDMGetDeviceSetting(monoID)->reserved[0], 0);
    EXPECT_EQ(mono->State(monoID).contrast, 0.75f);
    EXPECT_EQ(EDMSetBrightness(monoID, 0.5f), 0);
    EXPECT_EQ(mono->State(monoID).brightness, 0.5f);
}

// Soft buttons are registered by the LCD host but travel the same button callback as other keys;
// the press is queued, so it is awaited before the recorder is read.
TEST_F(VistrelLayer, SoftButtonsComeThroughTheGeneralTable)
{
    ASSERT_EQ(EDMRegisterSoftButtons(monoID, &Recorder::OnButton, &recorder), 0);
    mono->Button(monoID, kEDMButtonSoft, 2, 1);
    mono->WaitIdle();
    ASSERT_EQ(recorder.buttons.size(), 1u);
    EXPECT_EQ(recorder.buttons[0].kind, kEDMButtonSoft);
    EXPECT_EQ(recorder.buttons[0].keyIndex, 2);
}
