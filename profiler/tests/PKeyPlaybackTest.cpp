// The whole road of a P-key: a simulated device's plug-in, loaded through the
// EDM host layer, fires the key on its own thread; the device manager hands
// the event to the main thread; the controller starts the assigned macro; the
// playback thread posts its keys through XTest into a window of a private
// X server, which records what it receives.
//
// Everything waits for what it expects with generous limits: nothing here
// depends on how fast the machine is.

#include "PKeyController.h"
#include "PlayStateFixture.h"

#include "EDM/CQVD_DeviceMgr.h"
#include "EDM/ProductIds.h"
#include "EDMZentrikAPI/ZentrikInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "Model/Shared/CKeyboardModel.h"
#include "ProfileMgr/Playback/CPlaybackMgr.h"
#include "platform/input/XTestEventPoster.h"

#include "MainLoop.h"
#include "PlugInTestSupport.h"
#include "PrivateXServer.h"
#include "XEventRecorder.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <map>
#include <thread>

using edmtest::PlugInControl;
using edmtest::PlugInFolder;
using testsupport::PrivateXServer;
using testsupport::XEventRecorder;
using Kind = XEventRecorder::Kind;
using namespace std::chrono_literals;

namespace {

constexpr int kA = 0, kS = 1, kD = 2, kLeftShift = 56;
constexpr unsigned kXA = 38, kXS = 39, kXD = 40, kXLeftShift = 50;

class PKeyPlayback : public PlayStateTest
{
protected:
    void SetUp() override
    {
        PlayStateTest::SetUp();
        PlaybackServices::SetClock({});
        m_server = PrivateXServer::start();
        ASSERT_TRUE(m_server);
        m_recorder = XEventRecorder::open(m_server->displayName().constData());
        ASSERT_TRUE(m_recorder);
        std::shared_ptr<platform::input::EventPoster> poster =
            platform::input::XTestEventPoster::open(m_server->displayName().constData());
        ASSERT_TRUE(poster);
        PlaybackServices::SetPoster(poster);

        m_plugIns.Add("edmtest_keyboard", "keyboard.so");
        m_plugIns.Add("edmtest_gameboard", "gameboard.so");
        m_devices = std::make_unique<CQVD_DeviceMgr>(QString::fromStdString(m_plugIns.Path()));
        m_keyboardPlugIn = std::make_unique<PlugInControl>(EDMZentrikRegistry().PlugInPath("40"));
        m_gameboardPlugIn = std::make_unique<PlugInControl>(EDMZentrikRegistry().PlugInPath("20"));
        ASSERT_TRUE(m_keyboardPlugIn->Loaded());
        ASSERT_TRUE(m_gameboardPlugIn->Loaded());

        m_keyboardModel.Initialize();
        m_gameboardModel.Initialize();
        m_ProfileFactory.BeginConstruction();
        m_ProfileFactory.GenerateSID();
        m_ProfileFactory.SetName("Game");
        m_profile = m_ProfileFactory.GetProduct();
        ASSERT_NE(m_profile, nullptr);

        // The device's family comes from the device manager: nothing is set.
        m_playback = std::make_unique<CPlaybackMgr>();
        m_playback->Initialize();
        m_controller = std::make_unique<PKeyController>(*m_playback, *m_devices, m_keyboardModel, m_gameboardModel);
        m_controller->SetActiveProfile(m_profile);

        m_keyboard = Attach(*m_keyboardPlugIn, kProductIDVireo);
        m_gameboard = Attach(*m_gameboardPlugIn, kProductIDLark);
    }

    void TearDown() override
    {
        m_controller.reset();
        if (m_playback) {
            m_playback->AbortAllPlayStates();
            EXPECT_EQ(m_playback->PlayingCount(), 0u);
            m_playback.reset();
        }
        // The plug-ins' threads stop with the device manager, before the
        // work they posted is drained.
        m_keyboardPlugIn.reset();
        m_gameboardPlugIn.reset();
        m_devices.reset();
        testsupport::runMainLoopOnce();
        // The poster closes its connection before the server goes.
        PlaybackServices::SetPoster(nullptr);
        m_recorder.reset();
        m_server.reset();
        if (m_profile)
            m_ProfileFactory.Destroy(m_profile);
        PlayStateTest::TearDown();
    }

    std::uint32_t Attach(PlugInControl& plugIn, std::uint16_t product)
    {
        const std::uint32_t id = plugIn.Attach(kVendorID, product);
        EXPECT_NE(id, 0u);
        plugIn.WaitIdle();
        EXPECT_TRUE(plugIn.State(id).buttonsRegistered);
        return id;
    }

    // Gives a macro of the fixture to P-key `number` (1 is P1) of a family
    // in a shift state; the profile takes the macro over.
    IQVD_Assignment* Assign(IQVD_Macro* macro, ASSIGNMENT_PLAYMODE mode, int number = 1,
                            GAMEKEY_SHIFTSTATE shift = GAMEKEYSHIFTSTATE_M1, ASSIGNMENT_FAMILY family = QVDAF_KEYBOARD)
    {
        m_Macros.erase(std::find(m_Macros.begin(), m_Macros.end(), macro));
        CKeyboardModel& model = family == QVDAF_LHC ? m_gameboardModel : m_keyboardModel;
        IQVD_GameKey* key = model.GetGameKeyByNo(number - 1);
        EXPECT_EQ(m_profile->SetAssignment(key, shift, macro, family), QVD_OK);
        IQVD_Assignment* assignment = m_profile->GetAssignment(key, shift, family);
        EXPECT_NE(assignment, nullptr);
        if (assignment)
            assignment->SetPlayMode(mode);
        return assignment;
    }

    PlugInControl& PlugInOf(std::uint32_t device)
    {
        return device == m_gameboard ? *m_gameboardPlugIn : *m_keyboardPlugIn;
    }

    // P-key `number` goes down or up on the device, fired from the plug-in's
    // own thread; returns once the main thread has handled it.
    void PKey(std::uint32_t device, int number, bool down)
    {
        const std::size_t before = m_controller->HandledEvents().size();
        ASSERT_EQ(PlugInOf(device).Button(device, kEDMButtonPKey, static_cast<std::uint8_t>(number - 1), down ? 1 : 0),
                  0);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return m_controller->HandledEvents().size() > before; }, 15'000));
        const PKeyController::Handled handled = m_controller->HandledEvents().back();
        EXPECT_EQ(handled.event.type, down ? NOTIFY_GAMEKEY_DOWN : NOTIFY_GAMEKEY_UP);
        EXPECT_EQ(handled.event.device, device);
        EXPECT_EQ(handled.event.data, static_cast<std::uint32_t>(number - 1));
        EXPECT_TRUE(handled.onMainThread);
    }

    bool WaitUntilNothingPlays()
    {
        if (!testsupport::runMainLoopUntil([&] { return m_playback->PlayingCount() == 0; }, 15'000))
            return false;
        // The last step leaves the queue before it is posted.
        m_playback->WaitForPostedInput();
        return true;
    }

    // The keys the window received, as "press 38" or "release 50".
    QStringList KeyTranscript() const
    {
        QStringList lines;
        for (const auto& event : m_recorder->events()) {
            if (event.kind == Kind::KeyDown)
                lines << QStringLiteral("press %1").arg(event.detail);
            else if (event.kind == Kind::KeyUp)
                lines << QStringLiteral("release %1").arg(event.detail);
        }
        return lines;
    }

    bool WaitForPresses(unsigned keycode, int count)
    {
        return m_recorder->waitUntil(
            [&](const std::vector<XEventRecorder::Event>& events) {
                return std::count_if(events.begin(), events.end(), [&](const XEventRecorder::Event& e) {
                           return e.kind == Kind::KeyDown && e.detail == keycode;
                       }) >= count;
            },
            15s);
    }

    // Keys whose last event in the window is a press: still held.
    static std::vector<unsigned> HeldKeys(const std::vector<XEventRecorder::Event>& events)
    {
        std::map<unsigned, bool> down;
        for (const auto& event : events)
            if (event.kind == Kind::KeyDown || event.kind == Kind::KeyUp)
                down[event.detail] = event.kind == Kind::KeyDown;
        std::vector<unsigned> held;
        for (const auto& [key, isDown] : down)
            if (isDown)
                held.push_back(key);
        return held;
    }

    // The window has received nothing more for a while.
    void ExpectQuietFor(std::chrono::milliseconds quiet)
    {
        const std::size_t count = m_recorder->events().size();
        std::this_thread::sleep_for(quiet);
        EXPECT_EQ(m_recorder->events().size(), count) << KeyTranscript().join(", ").toStdString();
    }

    std::unique_ptr<PrivateXServer> m_server;
    std::unique_ptr<XEventRecorder> m_recorder;
    PlugInFolder m_plugIns;
    std::unique_ptr<CQVD_DeviceMgr> m_devices;
    std::unique_ptr<PlugInControl> m_keyboardPlugIn;
    std::unique_ptr<PlugInControl> m_gameboardPlugIn;
    CKeyboardModel m_keyboardModel;
    CKeyboardModelZephyr m_gameboardModel;
    IQVD_Profile* m_profile = nullptr;
    std::unique_ptr<CPlaybackMgr> m_playback;
    std::unique_ptr<PKeyController> m_controller;
    std::uint32_t m_keyboard = 0;
    std::uint32_t m_gameboard = 0;
};

} // namespace

TEST_F(PKeyPlayback, PressPlaysTheMacroAssignedForThatDeviceAndShiftState)
{
    // P1 of each device and shift state types a letter of its own.
    Assign(MultiKey({Down(kA), Up(kA)}), QVDAPM_ONESHOT);
    Assign(MultiKey({Down(kS), Up(kS)}), QVDAPM_ONESHOT, 1, GAMEKEYSHIFTSTATE_M2);
    Assign(MultiKey({Down(kD), Up(kD)}), QVDAPM_ONESHOT, 1, GAMEKEYSHIFTSTATE_M1, QVDAF_LHC);
    struct Row
    {
        const char* name;
        std::uint32_t* device;
        GAMEKEY_SHIFTSTATE keyboardShift;
        unsigned typed;
    };
    const Row rows[] = {
        {"keyboard M1", &m_keyboard, GAMEKEYSHIFTSTATE_M1, kXA},
        {"keyboard M2", &m_keyboard, GAMEKEYSHIFTSTATE_M2, kXS},
        {"gameboard M1 (the keyboard's M2 does not reach it)", &m_gameboard, GAMEKEYSHIFTSTATE_M2, kXD},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_recorder->clear();
        m_controller->SetShiftState(QVDAF_KEYBOARD, row.keyboardShift);
        PKey(*row.device, 1, true);
        PKey(*row.device, 1, false);
        ASSERT_TRUE(m_recorder->waitForCount(2, {Kind::KeyDown, Kind::KeyUp}, 15s)) << [&] {
            std::string s;
            for (auto& h : m_controller->HandledEvents()) s += std::to_string(h.event.type) + "/" + std::to_string(h.result) + " ";
            s += " playing " + std::to_string(m_playback->PlayingCount());
            s += " transcript " + KeyTranscript().join(", ").toStdString();
            s += " all " + std::to_string(m_recorder->events().size());
            return s;
        }();
        ASSERT_TRUE(WaitUntilNothingPlays());
        EXPECT_EQ(KeyTranscript(),
                  (QStringList{QStringLiteral("press %1").arg(row.typed), QStringLiteral("release %1").arg(row.typed)}));
    }

    // A key without an assignment plays nothing.
    m_recorder->clear();
    PKey(m_keyboard, 2, true);
    PKey(m_keyboard, 2, false);
    EXPECT_EQ(m_controller->HandledEvents().back().result, 1u) << "no macro was asked for";
    EXPECT_EQ(m_playback->PlayingCount(), 0u);
    ExpectQuietFor(100ms);
}

TEST_F(PKeyPlayback, RepeatRepeatsWhileHeldAndStopsAfterRelease)
{
    Assign(MultiKey({Down(kA), Up(kA), Delay(30)}), QVDAPM_REPEAT);
    PKey(m_keyboard, 1, true);
    ASSERT_TRUE(WaitForPresses(kXA, 3)) << KeyTranscript().join(", ").toStdString();
    EXPECT_EQ(m_playback->PlayingCount(), 1u) << "still held";
    PKey(m_keyboard, 1, false);
    ASSERT_TRUE(WaitUntilNothingPlays());
    ExpectQuietFor(200ms);
    const QStringList transcript = KeyTranscript();
    EXPECT_EQ(transcript.count("press 38"), transcript.count("release 38"));
    EXPECT_TRUE(HeldKeys(m_recorder->events()).empty());
}

TEST_F(PKeyPlayback, SecondPressOfAToggleMacroStopsIt)
{
    Assign(MultiKey({Down(kA), Up(kA), Delay(30)}), QVDAPM_TOGGLE);
    PKey(m_keyboard, 1, true);
    PKey(m_keyboard, 1, false);
    const std::size_t afterRelease = KeyTranscript().count("press 38");
    ASSERT_TRUE(WaitForPresses(kXA, static_cast<int>(afterRelease) + 3)) << "the release did not stop it";
    EXPECT_EQ(m_playback->PlayingCount(), 1u);

    PKey(m_keyboard, 1, true);
    EXPECT_EQ(m_playback->PlayingCount(), 1u) << "the second press reached the running macro";
    PKey(m_keyboard, 1, false);
    ASSERT_TRUE(WaitUntilNothingPlays());
    ExpectQuietFor(200ms);
    const QStringList transcript = KeyTranscript();
    EXPECT_EQ(transcript.count("press 38"), transcript.count("release 38"));
}

TEST_F(PKeyPlayback, AbortAllReleasesEveryHeldKey)
{
    // Both keys would stay down for a minute; the P-keys stay held.
    Assign(MultiKey({Down(kLeftShift), Delay(60000), Up(kLeftShift)}), QVDAPM_ONESHOT, 1);
    Assign(MultiKey({Down(kA), Delay(60000), Up(kA)}), QVDAPM_REPEAT, 2);
    PKey(m_keyboard, 1, true);
    PKey(m_keyboard, 2, true);
    ASSERT_TRUE(WaitForPresses(kXLeftShift, 1));
    ASSERT_TRUE(WaitForPresses(kXA, 1));
    EXPECT_EQ(HeldKeys(m_recorder->events()), (std::vector<unsigned>{kXA, kXLeftShift}));

    // The application ends: the send returns once the keys are released.
    CQVD_NotificationDispatcher::GetInstance()->SendNotification(NOTIFY_APP_TERMINATING, nullptr, nullptr);
    EXPECT_EQ(m_playback->PlayingCount(), 0u);
    ASSERT_TRUE(m_recorder->waitUntil([](const auto& events) { return HeldKeys(events).empty(); }, 15s))
        << KeyTranscript().join(", ").toStdString();

    // Releasing the P-keys afterwards finds nothing to stop.
    PKey(m_keyboard, 1, false);
    PKey(m_keyboard, 2, false);
    EXPECT_EQ(m_playback->PlayingCount(), 0u);
    ExpectQuietFor(100ms);
}

TEST_F(PKeyPlayback, DeviceFamilyComesFromTheDeviceManager)
{
    // A keyboard assignment played for the gameboard (as the profile script
    // does for the current device) runs in the gameboard's family.
    IQVD_Assignment* assignment = Assign(MultiKey({Down(kA), Delay(60000), Up(kA)}), QVDAPM_ONESHOT);
    ASSERT_EQ(m_playback->StartMacro(PlaybackDevice(m_gameboard), m_profile, assignment), QVD_OK);
    EXPECT_TRUE(m_playback->IsMacroPlaying(PlaybackDevice(m_gameboard), m_profile, assignment));
    EXPECT_FALSE(m_playback->IsMacroPlaying(PlaybackDevice(m_keyboard), m_profile, assignment));
    ASSERT_TRUE(WaitForPresses(kXA, 1));

    // Stopping it for the keyboard reaches nothing; a reset of the keyboard
    // family neither.
    m_playback->AbortMacro(PlaybackDevice(m_keyboard), m_profile, assignment);
    CQVD_NotificationDispatcher::GetInstance()->SendNotification(
        NOTIFY_FAMILY_RESET, nullptr, reinterpret_cast<void*>(std::intptr_t(QVDAF_KEYBOARD)));
    EXPECT_EQ(m_playback->PlayingCount(), 1u);
    CQVD_NotificationDispatcher::GetInstance()->SendNotification(
        NOTIFY_FAMILY_RESET, nullptr, reinterpret_cast<void*>(std::intptr_t(QVDAF_LHC)));
    ASSERT_TRUE(WaitUntilNothingPlays());
    ASSERT_TRUE(m_recorder->waitUntil([](const auto& events) { return HeldKeys(events).empty(); }, 15s));
}
