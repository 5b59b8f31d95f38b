// The gameboard's stick as a joystick or as the mouse, chosen in the main
// window's assignment menu: the Lark plug-in's test build on its simulated
// HID bus, the process's virtual joystick behind a recorder (or the real
// uinput node where it can be written), the pointer of the fixture's X
// server. Each change is a burst of edits after which the application in
// front gets its profile back, and the activation switches the stick.

#include "MainWindowFixture.h"

#include "SimulatedFlash.h"
#include "SimulatedPlugInBus.h"
#include "SimulatedWren.h"

#include "platform/joystick/RecordingJoystickSink.h"

#include <QFile>

#include <unistd.h>

namespace {

using platform::joystick::JoystickReport;

constexpr std::uint32_t kLark = 2001;
constexpr GAMEKEY_CODE kStickButton = 24;
constexpr GAMEKEY_CODE kStickLeft = 25;
// A report of the stick pushed full right, nothing pressed.
const std::vector<std::uint8_t> kFullRight{1, 255, 128, 0, 0, 0, 0, 0};
const std::vector<std::uint8_t> kAtRest{1, 128, 128, 0, 0, 0, 0, 0};

bool VirtualJoystickListed()
{
    QFile devices(QStringLiteral("/proc/bus/input/devices"));
    return devices.open(QIODevice::ReadOnly) && devices.readAll().contains("Quorvant virtual joystick");
}

class MainWindowStick : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        m_larkOnSimulatedBus = true;
        joystick = platform::joystick::recordJoystick(platform::joystick::sharedBackend());
        MainWindowFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartWindow(false));
        lark = std::make_unique<LoadedSimulatedPlugIn>(
            EDMZentrikRegistry().GetInterface(CDeviceID(kLark), kEDMGeneralInterface));
        ASSERT_NE(lark->Bus(), nullptr);
        lark->Bus()->Reset();
        hid = lark->Bus()->AddHid(Service(), DeviceDescriptor{kVendorID, kProductIDLark, 1, 0xFF00, 8, 992, 258});
        // An erased flash, read on arrival.
        hid->SetFeatureAnswer(7, {7, 0, 0, 0});
        hid->SetResponder(std::make_shared<larktest::SimulatedFlash>(4, 6, larktest::SimulatedFlash::Busy::RisesAndFalls));
        lark->Bus()->Attach(Service());
        ASSERT_TRUE(lark->Bus()->WaitUntilReported());
        // The gameboard's tab shows, and its flash has been read: a gameboard
        // reading its flash reports no stick.
        CProfilesToGoMgr* flash = CProfilesToGoMgr::GetInstance();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
            void* handle = ProfilesToGoHandle(kLark);
            return main->currentDevice() == kLark && main->selectedAssignment() == QVDAF_LHC
                && !flash->IsReadPending(handle) && !flash->IsParsePending(handle) && !flash->IsDeviceBusy(handle)
                && Active();
        }, 30'000));
        // The profile the application in front gets is the one edited.
        Choose(Active());
        ASSERT_EQ(main->selectedProfile(), Active());
    }

    void TearDown() override
    {
        MainWindowFixture::TearDown();
        platform::joystick::sharedBackend().disableJoystick();
        if (lark && lark->Bus())
            lark->Bus()->Reset();
        lark.reset();
        testsupport::runMainLoopOnce();
    }

    static DeviceService Service() { return wrentest::Service("lark", kProductIDLark); }

    // Chooses the item of the key's menu as the user does, and waits until
    // the activation that follows the burst of edits has been handled.
    void ChooseForKey(GAMEKEY_CODE code, int tag)
    {
        const std::vector<int> offered = ZKMainWindow::tagsOf(main->modifyPopUpMenuForPKey(Key(code), main->selectedShiftState()));
        ASSERT_NE(std::find(offered.begin(), offered.end(), tag), offered.end()) << "item " << tag << " on " << code;
        NotificationLog activated({NOTIFY_PROFILE_ACTIVATED});
        main->actOnOption(tag, Key(code));
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !activated.seen.empty(); }));
        testsupport::runMainLoopOnce();
        EXPECT_FALSE(main->isJoystickAssigned() && main->isMouseAssigned()) << "never both";
    }

    // Sends the report, then one at rest, and returns once the plug-in has
    // taken both: whatever the first caused has happened by then.
    void Push(const std::vector<std::uint8_t>& report)
    {
        hid->InjectInput(report);
        hid->InjectInput(kAtRest);
        ASSERT_TRUE(hid->WaitUntilInputTaken());
    }

    std::shared_ptr<platform::joystick::RecordingJoystickSink> joystick;
    std::unique_ptr<LoadedSimulatedPlugIn> lark;
    std::shared_ptr<SimulatedHid> hid;
};

} // namespace

TEST_F(MainWindowStick, AJoystickOnTheStickButtonSwitchesTheVirtualJoystickOnUntilItIsCleared)
{
    EXPECT_FALSE(joystick->Created());
    ASSERT_NO_FATAL_FAILURE(ChooseForKey(kStickButton, ZKMainWindow::kJoystick));
    EXPECT_TRUE(main->isJoystickAssigned());
    EXPECT_FALSE(m_controller->deviceManager()->GetMouseAssignStatus());
    ASSERT_TRUE(joystick->Created());

    // The stick's report reaches the joystick.
    joystick->Clear();
    ASSERT_NO_FATAL_FAILURE(Push(kFullRight));
    ASSERT_TRUE(joystick->WaitForReports(2));
    EXPECT_EQ(joystick->Reports().front(), (JoystickReport{254, 127, 0, 0, 0, 0, 0, 0}));

    // Every stick key shows only the item that clears them all.
    EXPECT_EQ(ZKMainWindow::tagsOf(main->modifyPopUpMenuForPKey(Key(kStickLeft), main->selectedShiftState())),
              std::vector<int>{ZKMainWindow::kUnassignJoystick});
    ASSERT_NO_FATAL_FAILURE(ChooseForKey(kStickLeft, ZKMainWindow::kUnassignJoystick));
    EXPECT_FALSE(main->isJoystickAssigned());
    EXPECT_FALSE(joystick->Created());
    joystick->Clear();
    ASSERT_NO_FATAL_FAILURE(Push(kFullRight));
    EXPECT_TRUE(joystick->Reports().empty()) << "nothing reaches a joystick that has gone";

    // Quitting with the joystick on switches it off.
    ASSERT_NO_FATAL_FAILURE(ChooseForKey(kStickButton, ZKMainWindow::kJoystick));
    ASSERT_TRUE(joystick->Created());
    Stop();
    EXPECT_FALSE(joystick->Created());
}

TEST_F(MainWindowStick, AMouseOnTheStickMovesThePointerAndTakesOverFromTheJoystick)
{
    ASSERT_NO_FATAL_FAILURE(ChooseForKey(kStickButton, ZKMainWindow::kJoystick));
    ASSERT_TRUE(joystick->Created());
    ASSERT_NO_FATAL_FAILURE(ChooseForKey(kStickButton, ZKMainWindow::kUnassignJoystick));

    // Mouse on 25 (to 28): the device manager's mouse, not the joystick.
    ASSERT_NO_FATAL_FAILURE(ChooseForKey(kStickLeft, ZKMainWindow::kMouse));
    EXPECT_TRUE(main->isMouseAssigned());
    EXPECT_FALSE(main->isJoystickAssigned());
    EXPECT_TRUE(m_controller->deviceManager()->GetMouseAssignStatus());
    EXPECT_FALSE(joystick->Created());

    m_poster->movePointerTo({500, 300});
    m_poster->finishTyping();
    ASSERT_EQ(PointerOn(m_server->displayName()), QPoint(500, 300));
    ASSERT_NO_FATAL_FAILURE(Push(kFullRight));
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] {
        m_poster->finishTyping();
        return PointerOn(m_server->displayName()).x() > 500;
    }));
    EXPECT_EQ(PointerOn(m_server->displayName()).y(), 300) << "straight to the right";

    // The mouse's keys offer only their own clearing; the stick button may
    // not become a joystick beside the mouse.
    EXPECT_EQ(ZKMainWindow::tagsOf(main->modifyPopUpMenuForPKey(Key(kStickLeft + 1), main->selectedShiftState())),
              std::vector<int>{ZKMainWindow::kUnassignMouse});
    const std::vector<int> button =
        ZKMainWindow::tagsOf(main->modifyPopUpMenuForPKey(Key(kStickButton), main->selectedShiftState()));
    EXPECT_EQ(std::find(button.begin(), button.end(), ZKMainWindow::kJoystick), button.end());

    // Cleared: the stick no longer moves the pointer.
    ASSERT_NO_FATAL_FAILURE(ChooseForKey(kStickLeft, ZKMainWindow::kUnassignMouse));
    EXPECT_FALSE(main->isMouseAssigned());
    EXPECT_FALSE(m_controller->deviceManager()->GetMouseAssignStatus());
    m_poster->movePointerTo({500, 300});
    m_poster->finishTyping();
    ASSERT_NO_FATAL_FAILURE(Push(kFullRight));
    testsupport::runMainLoopOnce();
    m_poster->finishTyping();
    EXPECT_EQ(PointerOn(m_server->displayName()), QPoint(500, 300));
}

TEST_F(MainWindowStick, WhereUinputCanBeWrittenAJoystickInputDeviceComesAndGoes)
{
    if (::access("/dev/uinput", W_OK) != 0)
        GTEST_SKIP() << "/dev/uinput cannot be written here";
    platform::joystick::sharedBackend().replaceSink(platform::joystick::makeUinputSink("/dev/uinput"));
    ASSERT_NO_FATAL_FAILURE(ChooseForKey(kStickButton, ZKMainWindow::kJoystick));
    EXPECT_TRUE(testsupport::runMainLoopUntil(VirtualJoystickListed));
    ASSERT_NO_FATAL_FAILURE(ChooseForKey(kStickButton, ZKMainWindow::kUnassignJoystick));
    EXPECT_TRUE(testsupport::runMainLoopUntil([] { return !VirtualJoystickListed(); }));
}
