// The whole road of a P-key through the program: a simulated device's
// plug-in, loaded through the EDM host layer, fires the key on its own
// thread; the device manager hands the event to the main thread; the
// application controller starts the macro the active profile assigns; the
// playback thread posts its keys through XTest into a window of a private
// X server, which records what it receives.
//
// Everything waits for what it expects with generous limits: nothing here
// depends on how fast the machine is.

#include "AppControllerFixture.h"

#include "ProfileMgr/Playback/CPlaybackMgr.h"

#include <map>
#include <thread>

using testsupport::XEventRecorder;
using Kind = XEventRecorder::Kind;
using namespace std::chrono_literals;

namespace {

constexpr int kS = 1, kD = 2, kLeftShift = 56;
constexpr unsigned kXS = 39, kXD = 40, kXLeftShift = 50;

class PKeyPlayback : public AppControllerTest
{
protected:
    void SetUp() override
    {
        AppControllerTest::SetUp();
        Start();
        m_profile = Active();
        ASSERT_NE(m_profile, nullptr);
    }

    void TearDown() override
    {
        if (m_controller) {
            Playback().AbortAllPlayStates();
            EXPECT_EQ(Playback().PlayingCount(), 0u);
        }
        AppControllerTest::TearDown();
    }

    static CPlaybackMgr& Playback() { return *static_cast<CPlaybackMgr*>(IQVD_PlaybackMgr::GetInstance()); }

    IQVD_Assignment* Assign(IQVD_Macro* macro, ASSIGNMENT_PLAYMODE mode, int number = 1,
                            GAMEKEY_SHIFTSTATE shift = GAMEKEYSHIFTSTATE_M1, ASSIGNMENT_FAMILY family = QVDAF_KEYBOARD)
    {
        return AppControllerTest::Assign(m_profile, macro, number, shift, family, mode);
    }

    void PKey(std::uint32_t device, int number, bool down)
    {
        Button(device, kEDMButtonPKey, static_cast<std::uint8_t>(number - 1), down);
    }

    bool WaitUntilNothingPlays()
    {
        if (!testsupport::runMainLoopUntil([&] { return Playback().PlayingCount() == 0; }, 15'000))
            return false;
        // The last step leaves the queue before it is posted.
        Playback().WaitForPostedInput();
        return true;
    }

    bool WaitForPresses(unsigned keycode, int count)
    {
        return m_window->waitUntil(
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

    // Every press of the key has its release in the window: the input posted
    // before playing ended has reached it, however late the X server hands
    // it on.
    bool WaitUntilReleased(unsigned keycode)
    {
        return m_window->waitUntil(
            [&](const std::vector<XEventRecorder::Event>& events) {
                const auto count = [&](Kind kind) {
                    return std::count_if(events.begin(), events.end(), [&](const XEventRecorder::Event& e) {
                        return e.kind == kind && e.detail == keycode;
                    });
                };
                return count(Kind::KeyDown) == count(Kind::KeyUp);
            },
            15s);
    }

    // The window has received nothing more for a while.
    void ExpectQuietFor(std::chrono::milliseconds quiet)
    {
        const std::size_t count = m_window->events().size();
        std::this_thread::sleep_for(quiet);
        EXPECT_EQ(m_window->events().size(), count) << KeyTranscript().join(", ").toStdString();
    }

    // The window's events stop coming: keys posted before playing ended may
    // reach it late on a busy X server, but a macro that plays on never
    // lets them stop.
    void ExpectSettles(std::chrono::milliseconds quiet)
    {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        std::size_t count = m_window->events().size();
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(quiet);
            const std::size_t now = m_window->events().size();
            if (now == count)
                return;
            count = now;
        }
        ADD_FAILURE() << "input still arrives after playing ended: " << KeyTranscript().join(", ").toStdString();
    }

    IQVD_Profile* m_profile = nullptr;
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
        m_window->clear();
        m_controller->setShiftState(row.keyboardShift, QVDAF_KEYBOARD);
        PKey(*row.device, 1, true);
        PKey(*row.device, 1, false);
        ASSERT_TRUE(m_window->waitForCount(2, {Kind::KeyDown, Kind::KeyUp}, 15s)) << KeyTranscript().join(", ").toStdString();
        ASSERT_TRUE(WaitUntilNothingPlays());
        EXPECT_EQ(KeyTranscript(),
                  (QStringList{QStringLiteral("press %1").arg(row.typed), QStringLiteral("release %1").arg(row.typed)}));
    }

    // A key without an assignment plays nothing.
    m_window->clear();
    PKey(m_keyboard, 2, true);
    EXPECT_EQ(Playback().PlayingCount(), 0u);
    PKey(m_keyboard, 2, false);
    ExpectQuietFor(100ms);
}

TEST_F(PKeyPlayback, RepeatRepeatsWhileHeldAndStopsAfterRelease)
{
    Assign(MultiKey({Down(kA), Up(kA), Delay(30)}), QVDAPM_REPEAT);
    PKey(m_keyboard, 1, true);
    ASSERT_TRUE(WaitForPresses(kXA, 3)) << KeyTranscript().join(", ").toStdString();
    EXPECT_EQ(Playback().PlayingCount(), 1u) << "still held";
    PKey(m_keyboard, 1, false);
    ASSERT_TRUE(WaitUntilNothingPlays());
    ExpectSettles(300ms);
    ASSERT_TRUE(WaitUntilReleased(kXA)) << KeyTranscript().join(", ").toStdString();
    EXPECT_TRUE(HeldKeys(m_window->events()).empty());
}

TEST_F(PKeyPlayback, SecondPressOfAToggleMacroStopsIt)
{
    Assign(MultiKey({Down(kA), Up(kA), Delay(30)}), QVDAPM_TOGGLE);
    PKey(m_keyboard, 1, true);
    PKey(m_keyboard, 1, false);
    const std::size_t afterRelease = KeyTranscript().count("press 38");
    ASSERT_TRUE(WaitForPresses(kXA, static_cast<int>(afterRelease) + 3)) << "the release did not stop it";
    EXPECT_EQ(Playback().PlayingCount(), 1u);

    // The second press stops the running macro (at the end of its pass,
    // which may come at once) and starts no second one.
    PKey(m_keyboard, 1, true);
    EXPECT_LE(Playback().PlayingCount(), 1u) << "the second press started another copy";
    PKey(m_keyboard, 1, false);
    ASSERT_TRUE(WaitUntilNothingPlays());
    ExpectSettles(300ms);
    ASSERT_TRUE(WaitUntilReleased(kXA)) << KeyTranscript().join(", ").toStdString();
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
    EXPECT_EQ(HeldKeys(m_window->events()), (std::vector<unsigned>{kXA, kXLeftShift}));

    // The application ends: the send returns once the keys are released.
    m_controller->applicationWillTerminate();
    EXPECT_EQ(Playback().PlayingCount(), 0u);
    ASSERT_TRUE(m_window->waitUntil([](const auto& events) { return HeldKeys(events).empty(); }, 15s))
        << KeyTranscript().join(", ").toStdString();

    // Releasing the P-keys afterwards finds nothing to stop.
    PKey(m_keyboard, 1, false);
    PKey(m_keyboard, 2, false);
    EXPECT_EQ(Playback().PlayingCount(), 0u);
    ExpectQuietFor(100ms);
}

TEST_F(PKeyPlayback, DeviceFamilyComesFromTheDeviceManager)
{
    // A keyboard assignment played for the gameboard (as the profile script
    // does for the current device) runs in the gameboard's family.
    IQVD_Assignment* assignment = Assign(MultiKey({Down(kA), Delay(60000), Up(kA)}), QVDAPM_ONESHOT);
    ASSERT_EQ(Playback().StartMacro(PlaybackDevice(m_gameboard), m_profile, assignment), QVD_OK);
    EXPECT_TRUE(Playback().IsMacroPlaying(PlaybackDevice(m_gameboard), m_profile, assignment));
    EXPECT_FALSE(Playback().IsMacroPlaying(PlaybackDevice(m_keyboard), m_profile, assignment));
    ASSERT_TRUE(WaitForPresses(kXA, 1));

    // Stopping it for the keyboard reaches nothing; a reset of the keyboard
    // family neither.
    Playback().AbortMacro(PlaybackDevice(m_keyboard), m_profile, assignment);
    CQVD_NotificationDispatcher::GetInstance()->SendNotification(
        NOTIFY_FAMILY_RESET, nullptr, reinterpret_cast<void*>(std::intptr_t(QVDAF_KEYBOARD)));
    EXPECT_EQ(Playback().PlayingCount(), 1u);
    CQVD_NotificationDispatcher::GetInstance()->SendNotification(
        NOTIFY_FAMILY_RESET, nullptr, reinterpret_cast<void*>(std::intptr_t(QVDAF_LHC)));
    ASSERT_TRUE(WaitUntilNothingPlays());
    ASSERT_TRUE(m_window->waitUntil([](const auto& events) { return HeldKeys(events).empty(); }, 15s));
}

TEST_F(PKeyPlayback, ArmedPressPlaysWhileTheMainThreadIsBusyAndOnlyOnce)
{
    // A chord: held with the P-key, so a second start would press it twice.
    IQVD_Assignment* chord = Assign(MultiKey({Down(kLeftShift), Down(kA), Up(kA), Up(kLeftShift)}), QVDAPM_ONESHOT);
    NotificationLog activated({NOTIFY_MACRO_ACTIVATED});
    // The main window sends this after every edit; the keys are armed anew.
    CQVD_NotificationDispatcher::GetInstance()->SendNotification(NOTIFY_PROFILE_CHANGED, nullptr, m_profile);
    testsupport::runMainLoopOnce();

    // The main thread runs no event loop until both keys are down.
    ASSERT_EQ(m_keyboardPlugIn->Button(m_keyboard, kEDMButtonPKey, 0, 1), 0);
    ASSERT_TRUE(m_window->waitForCount(2, {Kind::KeyDown})) << KeyTranscript().join(", ").toStdString();
    EXPECT_TRUE(Playback().IsMacroPlaying(PlaybackDevice(m_keyboard), m_profile, chord));
    EXPECT_TRUE(activated.seen.empty()) << "the main thread has not seen the press yet";

    // The release comes after the press, however late the main thread sees
    // either.
    PKey(m_keyboard, 1, false);
    ASSERT_TRUE(WaitUntilNothingPlays());
    ASSERT_TRUE(m_window->waitForCount(4, {Kind::KeyDown, Kind::KeyUp}));
    ExpectQuietFor(100ms);
    EXPECT_EQ(KeyTranscript(), (QStringList{"press 50", "press 38", "release 38", "release 50"}));
    ASSERT_EQ(activated.seen.size(), 1u) << "the LCD still hears of the macro";
    EXPECT_EQ(activated.ids(), std::vector<std::uint32_t>{NOTIFY_MACRO_ACTIVATED});

    // In another shift state the same key waits for the main thread's arming
    // and plays that state's macro.
    m_window->clear();
    Assign(MultiKey({Down(kS), Up(kS)}), QVDAPM_ONESHOT, 1, GAMEKEYSHIFTSTATE_M2);
    m_controller->setShiftState(GAMEKEYSHIFTSTATE_M2, QVDAF_KEYBOARD);
    PKey(m_keyboard, 1, true);
    PKey(m_keyboard, 1, false);
    ASSERT_TRUE(m_window->waitForCount(2, {Kind::KeyDown, Kind::KeyUp}, 15s));
    ASSERT_TRUE(WaitUntilNothingPlays());
    EXPECT_EQ(KeyTranscript(), (QStringList{"press 39", "release 39"}));
}
