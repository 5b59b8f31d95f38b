// The playback manager as the application drives it: P-key presses and
// releases in, posted events out. Most cases step the manager by hand on a
// fake clock; the timer-thread cases run on the real clock.

#include "PlayStateFixture.h"

#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Shared/CKeyboardModel.h"
#include "ProfileMgr/Playback/CPlaybackMgr.h"
#include "ProfileMgr/Playback/DrainSignal.h"

#include "AllocationCounter.h"
#include "MainLoop.h"
#include "TestEventPosters.h"
#include "ThreadProbe.h"

#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr int kA = 0, kS = 1;
int gKeyboardDevice, gGameboardDevice;
void* const kKeyboard = &gKeyboardDevice;
void* const kGameboard = &gGameboardDevice;

// Holds the threads that pass it while it is closed.
class Gate
{
public:
    void Close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_closed = false;
        m_changed.notify_all();
    }
    void Pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_held;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_closed; });
        --m_held;
    }
    bool WaitUntilHolding()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [this] { return m_held > 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    int m_held = 0;
};

// Counts how often the timer thread wakes; a gate may hold it.
class CountingPlaybackMgr final : public CPlaybackMgr
{
public:
    // The timer thread runs this class's OnTimer: it ends before the members
    // that OnTimer uses do, not later in the base's destructor.
    ~CountingPlaybackMgr() override { Stop(kWaitForever); }

    void OnTimer() override
    {
        ++fires;
        timerGate.Pass();
        if (!countAllocations) {
            CPlaybackMgr::OnTimer();
            return;
        }
        AllocationCounter counter;
        CPlaybackMgr::OnTimer();
        allocations += counter.Count();
        frees += counter.Frees();
    }
    std::atomic<int> fires{0};
    Gate timerGate;
    // What the timer thread allocated and freed while counting.
    std::atomic<bool> countAllocations{false};
    std::atomic<std::size_t> allocations{0};
    std::atomic<std::size_t> frees{0};
};

// A poster whose key presses wait at a gate, as posting to a slow X server
// does.
class SlowPoster final : public ForwardingEventPoster
{
public:
    using ForwardingEventPoster::ForwardingEventPoster;
    bool keyDown(int keyCode) override
    {
        gate.Pass();
        return ForwardingEventPoster::keyDown(keyCode);
    }

    Gate gate;
};

} // namespace

class PlaybackMgrTest : public PlayStateTest
{
protected:
    void SetUp() override
    {
        PlayStateTest::SetUp();
        // The timer thread posts, and notes the time, while the test moves
        // the clock on.
        m_poster = std::make_shared<RecordingPoster>([this] { return m_sharedNow.load(); });
        PlaybackServices::SetPoster(m_poster);
        // The timer thread may read the clock while the test moves it on.
        PlaybackServices::SetClock([this] { return m_sharedNow.load(); });
        m_mgr = std::make_unique<CountingPlaybackMgr>();
        m_mgr->SetClock([this] { return m_sharedNow.load(); });
        m_mgr->SetDeviceFamily([](void* device) { return device == kGameboard ? QVDAF_LHC : QVDAF_KEYBOARD; });
        m_ProfileFactory.BeginConstruction();
        m_ProfileFactory.GenerateSID();
        m_ProfileFactory.SetName("Playing");
        m_profile = m_ProfileFactory.GetProduct();
        m_Keyboard.Initialize();
        m_Gameboard.Initialize();
    }

    void TearDown() override
    {
        if (m_mgr) {
            m_mgr->AbortAllPlayStates();
            StepUntil(m_now + 100);
            EXPECT_EQ(m_mgr->PlayingCount(), 0u);
            m_mgr.reset();
        }
        m_ProfileFactory.Destroy(m_profile);
        PlayStateTest::TearDown();
    }

    // Assigns a macro made by the fixture to key n in a shift state; the
    // profile takes the macro over.
    IQVD_Assignment* Assign(IQVD_Macro* macro, ASSIGNMENT_PLAYMODE mode, int n = 0,
                            GAMEKEY_SHIFTSTATE shift = GAMEKEYSHIFTSTATE_M1, ASSIGNMENT_FAMILY family = QVDAF_KEYBOARD)
    {
        m_Macros.erase(std::find(m_Macros.begin(), m_Macros.end(), macro));
        IQVD_GameKey* key = family == QVDAF_LHC ? m_Gameboard.GetGameKeyByNo(n) : m_Keyboard.GetGameKeyByNo(n);
        EXPECT_EQ(m_profile->SetAssignment(key, shift, macro, family), QVD_OK);
        IQVD_Assignment* assignment = m_profile->GetAssignment(key, shift, family);
        EXPECT_NE(assignment, nullptr);
        assignment->SetPlayMode(mode);
        return assignment;
    }

    // What a press of key n of the family starts, for arming.
    CPlaybackMgr::ArmedKey Key(int n, ASSIGNMENT_FAMILY family, IQVD_Assignment* assignment)
    {
        IQVD_GameKey* key = family == QVDAF_LHC ? m_Gameboard.GetGameKeyByNo(n) : m_Keyboard.GetGameKeyByNo(n);
        return CPlaybackMgr::ArmedKey{family, key->GetCode(), m_profile, assignment};
    }
    GAMEKEY_CODE Code(int n, ASSIGNMENT_FAMILY family = QVDAF_KEYBOARD)
    {
        return (family == QVDAF_LHC ? m_Gameboard.GetGameKeyByNo(n) : m_Keyboard.GetGameKeyByNo(n))->GetCode();
    }

    void StepUntil(std::uint32_t until)
    {
        for (; m_now < until; m_sharedNow = ++m_now)
            m_mgr->AdvanceStep(m_now);
        // Once started, the manager's thread posts what was played.
        m_mgr->WaitForPostedInput();
    }

    std::shared_ptr<RecordingPoster> m_poster;
    std::unique_ptr<CountingPlaybackMgr> m_mgr;
    std::atomic<std::uint32_t> m_sharedNow{0};
    CKeyboardModel m_Keyboard;
    CKeyboardModelZephyr m_Gameboard;
    IQVD_Profile* m_profile = nullptr;
};

TEST_F(PlaybackMgrTest, PressPlaysTheMacroOnceAndItLeavesTheQueue)
{
    IQVD_Assignment* p1 = Assign(MultiKey({Down(kA), Up(kA), Delay(30), Down(kS), Up(kS)}), QVDAPM_ONESHOT);
    EXPECT_EQ(m_mgr->StartMacro(kKeyboard, m_profile, p1), QVD_OK);
    EXPECT_TRUE(m_mgr->IsMacroPlaying(kKeyboard, m_profile, p1));
    EXPECT_EQ(m_mgr->StopMacro(kKeyboard, m_profile, p1), QVD_OK);
    StepUntil(100);
    EXPECT_EQ(m_poster->calls(), (QStringList{"down 0", "up 0", "down 1", "up 1"}));
    EXPECT_FALSE(m_mgr->IsMacroPlaying(kKeyboard, m_profile, p1));
    EXPECT_EQ(m_mgr->PlayingCount(), 0u);
}

TEST_F(PlaybackMgrTest, RepeatPlaysWhileHeldAndStopsAfterRelease)
{
    IQVD_Assignment* p1 = Assign(MultiKey({Down(kA), Delay(20), Up(kA)}), QVDAPM_REPEAT);
    m_mgr->StartMacro(kKeyboard, m_profile, p1);
    StepUntil(300);
    const qsizetype whileHeld = m_poster->calls().size();
    EXPECT_GE(whileHeld, 10) << m_poster->calls().join(", ").toStdString();
    m_mgr->StopMacro(kKeyboard, m_profile, p1);
    StepUntil(400);
    const QStringList calls = m_poster->calls();
    EXPECT_EQ(m_mgr->PlayingCount(), 0u);
    EXPECT_LE(calls.size(), whileHeld + 2) << "at most the current pass finishes";
    EXPECT_EQ(calls.count("down 0"), calls.count("up 0")) << "no key left held";
    EXPECT_EQ(calls.last(), "up 0");
}

// Timing is measured against the tick each pass started at: every step of a
// pass lands at that tick plus its offset, and a repeat moves the tick on.
TEST_F(PlaybackMgrTest, PassStartIsTheTickItsStepsAreTimedFrom)
{
    IQVD_Assignment* p1 = Assign(MultiKey({Down(kA), Delay(20), Up(kA)}), QVDAPM_REPEAT);
    StepUntil(7);
    EXPECT_EQ(m_mgr->PassStartedAt(kKeyboard, p1), std::nullopt) << "nothing plays yet";
    EXPECT_EQ(m_mgr->PassStartedAt(kKeyboard, nullptr), std::nullopt);
    m_mgr->StartMacro(kKeyboard, m_profile, p1);
    EXPECT_EQ(m_mgr->PassStartedAt(kKeyboard, p1), 7u);
    StepUntil(40);
    const std::optional<std::uint32_t> second = m_mgr->PassStartedAt(kKeyboard, p1);
    ASSERT_TRUE(second.has_value());
    const QStringList timed = m_poster->timedCalls();
    ASSERT_GE(timed.size(), 3) << timed.join(", ").toStdString();
    EXPECT_EQ(timed.mid(0, 2), (QStringList{"7 down 0", "27 up 0"}));
    EXPECT_GT(*second, 27u) << "the repeat starts after the first pass";
    EXPECT_EQ(timed[2], QStringLiteral("%1 down 0").arg(*second)) << "the repeat's first step at its own start";
    m_mgr->StopMacro(kKeyboard, m_profile, p1);
    StepUntil(100);
    EXPECT_EQ(m_mgr->PassStartedAt(kKeyboard, p1), std::nullopt) << "nothing plays any more";
}

TEST_F(PlaybackMgrTest, SecondPressOfAToggleMacroStopsIt)
{
    IQVD_Assignment* p1 = Assign(MultiKey({Down(kA), Delay(20), Up(kA)}), QVDAPM_TOGGLE);
    m_mgr->StartMacro(kKeyboard, m_profile, p1);
    m_mgr->StopMacro(kKeyboard, m_profile, p1);
    StepUntil(300);
    EXPECT_EQ(m_mgr->PlayingCount(), 1u) << "a toggle keeps playing after the release";
    const qsizetype before = m_poster->calls().size();
    EXPECT_GE(before, 10);
    m_mgr->StartMacro(kKeyboard, m_profile, p1);
    m_mgr->StopMacro(kKeyboard, m_profile, p1);
    EXPECT_EQ(m_mgr->PlayingCount(), 1u) << "the second press reached the running play state";
    StepUntil(400);
    EXPECT_EQ(m_mgr->PlayingCount(), 0u);
    const QStringList calls = m_poster->calls();
    EXPECT_LE(calls.size(), before + 2);
    EXPECT_EQ(calls.count("down 0"), calls.count("up 0"));
}

TEST_F(PlaybackMgrTest, TapHandledBeforeTheFirstStepStillPlaysAHeldChord)
{
    // A chord is held for as long as the P-key is; a press and a release
    // handled together, before the playback thread has stepped, still
    // press it once.
    IQVD_Assignment* p1 = Assign(MultiKey({Down(kA), Down(kS), Up(kS), Up(kA)}), QVDAPM_ONESHOT);
    m_mgr->StartMacro(kKeyboard, m_profile, p1);
    m_mgr->StopMacro(kKeyboard, m_profile, p1);
    StepUntil(50);
    EXPECT_EQ(m_poster->calls(), (QStringList{"down 0", "down 1", "up 1", "up 0"}));
    EXPECT_EQ(m_mgr->PlayingCount(), 0u);

    // Held, the chord stays down until the release.
    m_poster->clear();
    m_mgr->StartMacro(kKeyboard, m_profile, p1);
    StepUntil(100);
    EXPECT_EQ(m_poster->calls(), (QStringList{"down 0", "down 1"}));
    m_mgr->StopMacro(kKeyboard, m_profile, p1);
    StepUntil(150);
    EXPECT_EQ(m_poster->calls(), (QStringList{"down 0", "down 1", "up 1", "up 0"}));
}

TEST_F(PlaybackMgrTest, SameKeyInAnotherShiftStateOrFamilyPlaysIndependently)
{
    IQVD_Assignment* m1 = Assign(MultiKey({Down(kA), Delay(50), Up(kA)}), QVDAPM_ONESHOT);
    IQVD_Assignment* m2 = Assign(MultiKey({Down(kA), Delay(50), Up(kA)}), QVDAPM_ONESHOT, 0, GAMEKEYSHIFTSTATE_M2);
    IQVD_Assignment* lhc =
        Assign(MultiKey({Down(kS), Delay(50), Up(kS)}), QVDAPM_ONESHOT, 0, GAMEKEYSHIFTSTATE_M1, QVDAF_LHC);
    for (IQVD_Assignment* a : {m1, m2, lhc})
        m_mgr->StartMacro(a == lhc ? kGameboard : kKeyboard, m_profile, a);
    EXPECT_EQ(m_mgr->PlayingCount(), 3u);
    EXPECT_EQ(m_mgr->StopMacro(kKeyboard, m_profile, m1), QVD_OK);
    StepUntil(100);
    EXPECT_EQ(m_poster->calls().count("up 0"), 2);
    EXPECT_EQ(m_poster->calls().count("up 1"), 1);
}

TEST_F(PlaybackMgrTest, MissingPartsAndUnplayableMacrosQueueNothing)
{
    IQVD_Assignment* p1 = Assign(MultiKey({Down(kA), Up(kA)}), QVDAPM_ONESHOT);
    EXPECT_EQ(m_mgr->StartMacro(nullptr, m_profile, p1), QVD_E_INVALIDARG);
    EXPECT_EQ(m_mgr->StartMacro(kKeyboard, nullptr, p1), QVD_E_INVALIDARG);
    EXPECT_EQ(m_mgr->StopMacro(kKeyboard, m_profile, nullptr), QVD_E_INVALIDARG);
    EXPECT_TRUE(m_mgr->IsMacroPlaying(kKeyboard, m_profile, nullptr));
    // Releasing a key that plays nothing changes nothing.
    EXPECT_EQ(m_mgr->StopMacro(kKeyboard, m_profile, p1), QVD_OK);

    // A key sequence with nothing to press cannot start and would never end.
    IQVD_Assignment* p2 = Assign(MultiKey({Delay(10), Delay(10)}), QVDAPM_REPEAT, 1);
    EXPECT_EQ(m_mgr->StartMacro(kKeyboard, m_profile, p2), QVD_OK);
    EXPECT_EQ(m_mgr->PlayingCount(), 0u);
    EXPECT_EQ(m_PlayStateFactory.GetLiveCount(), 0u);
    // A multi-macro has no play state.
    IQVD_Assignment* p3 = Assign(OfFamily(QVDM_MULTI_MACRO), QVDAPM_ONESHOT, 2);
    EXPECT_EQ(m_mgr->StartMacro(kKeyboard, m_profile, p3), QVD_E_FAIL);
    EXPECT_TRUE(m_poster->calls().isEmpty());
}

TEST_F(PlaybackMgrTest, NotificationsAbortOrReleaseAsTheyShould)
{
    struct Case
    {
        std::uint32_t id;
        bool aborts; // else playback goes on untouched
    };
    const Case cases[] = {
        {NOTIFY_QUICKMACRO_ARMED, true},      {NOTIFY_QUICKMACRO_DONE, false},  {NOTIFY_QUICKMACRO_ABORTED, false},
        {NOTIFY_ACTIVATE_FOR_APPLICATION, true}, {NOTIFY_PROFILE_DEACTIVATING, true}, {NOTIFY_PROFILE_ACTIVATED, true},
        {NOTIFY_PROFILE_CHANGED, true},       {NOTIFY_PROFILE_DELETED, true},   {NOTIFY_APP_TERMINATING, true},
        {NOTIFY_NEW_DEVICE, false},
    };
    m_mgr->Initialize();
    IQVD_Assignment* held = Assign(MultiKey({Down(kA), Delay(100000), Up(kA)}), QVDAPM_ONESHOT);
    auto* bus = CQVD_NotificationDispatcher::GetInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        m_poster->clear();
        m_mgr->StartMacro(kKeyboard, m_profile, held);
        StepUntil(m_now + 5);
        ASSERT_EQ(m_poster->calls(), QStringList{"down 0"});
        bus->SendNotification(c.id, nullptr, nullptr);
        StepUntil(m_now + 5);
        if (c.aborts) {
            EXPECT_EQ(m_poster->calls(), (QStringList{"down 0", "up 0"})) << "the held key is released";
            EXPECT_EQ(m_mgr->PlayingCount(), 0u);
        } else {
            EXPECT_EQ(m_poster->calls(), QStringList{"down 0"});
            m_mgr->AbortMacro(kKeyboard, m_profile, held);
            StepUntil(m_now + 5);
        }
    }
}

TEST_F(PlaybackMgrTest, FamilyResetAndShiftReleaseReachOnlyTheirOwn)
{
    IQVD_Assignment* keyboard = Assign(MultiKey({Down(kA), Delay(20), Up(kA)}), QVDAPM_REPEAT);
    IQVD_Assignment* gameboard =
        Assign(MultiKey({Down(kS), Delay(20), Up(kS)}), QVDAPM_REPEAT, 0, GAMEKEYSHIFTSTATE_M2, QVDAF_LHC);
    m_mgr->Initialize();
    m_mgr->StartMacro(kKeyboard, m_profile, keyboard);
    m_mgr->StartMacro(kGameboard, m_profile, gameboard);
    StepUntil(100);
    auto* bus = CQVD_NotificationDispatcher::GetInstance();

    bus->SendNotification(NOTIFY_FAMILY_RESET, nullptr, reinterpret_cast<void*>(std::intptr_t(QVDAF_LHC)));
    StepUntil(200);
    EXPECT_TRUE(m_mgr->IsMacroPlaying(kKeyboard, m_profile, keyboard));
    EXPECT_FALSE(m_mgr->IsMacroPlaying(kGameboard, m_profile, gameboard));

    GAMEKEY_SHIFTSTATE other = GAMEKEYSHIFTSTATE_M3, own = GAMEKEYSHIFTSTATE_M1;
    bus->SendNotification(NOTIFY_SHIFTSTATE_RELEASE, nullptr, nullptr); // ignored without a shift state
    bus->SendNotification(NOTIFY_SHIFTSTATE_RELEASE, nullptr, &other);
    StepUntil(300);
    EXPECT_TRUE(m_mgr->IsMacroPlaying(kKeyboard, m_profile, keyboard));
    bus->SendNotification(NOTIFY_SHIFTSTATE_RELEASE, nullptr, &own);
    StepUntil(400);
    EXPECT_EQ(m_mgr->PlayingCount(), 0u);
    const QStringList calls = m_poster->calls();
    EXPECT_EQ(calls.count("down 0"), calls.count("up 0"));
    EXPECT_EQ(calls.count("down 1"), calls.count("up 1"));
}

TEST_F(PlaybackMgrTest, WithoutADeviceManagerTheAssignmentNamesTheFamily)
{
    m_mgr->SetDeviceFamily({});
    IQVD_Assignment* gameboard =
        Assign(MultiKey({Down(kS), Delay(20), Up(kS)}), QVDAPM_REPEAT, 0, GAMEKEYSHIFTSTATE_M1, QVDAF_LHC);
    m_mgr->Initialize();
    ASSERT_EQ(m_mgr->StartMacro(kKeyboard, m_profile, gameboard), QVD_OK);
    EXPECT_TRUE(m_mgr->IsMacroPlaying(kGameboard, m_profile, gameboard)) << "whatever the device";
    StepUntil(50);
    CQVD_NotificationDispatcher::GetInstance()->SendNotification(
        NOTIFY_FAMILY_RESET, nullptr, reinterpret_cast<void*>(std::intptr_t(QVDAF_LHC)));
    StepUntil(100);
    EXPECT_EQ(m_mgr->PlayingCount(), 0u);
    EXPECT_EQ(m_poster->calls().count("down 1"), m_poster->calls().count("up 1"));
}

TEST_F(PlaybackMgrTest, ArmedPressOnAnotherThreadStartsWhatAPressOnTheMainThreadWould)
{
    IQVD_Assignment* chord = Assign(MultiKey({Down(kA), Down(kS), Up(kS), Up(kA)}), QVDAPM_ONESHOT, 0);
    IQVD_Assignment* single = Assign(SingleKey(kA, 0), QVDAPM_ONESHOT, 1);
    IQVD_Assignment* twice = Assign(MultiKey({Down(kS), Delay(20), Up(kS)}), QVDAPM_TOGGLE, 2);
    IQVD_Assignment* gameboard = Assign(MultiKey({Down(kS), Up(kS)}), QVDAPM_ONESHOT, 0, GAMEKEYSHIFTSTATE_M1, QVDAF_LHC);
    int armings = 0;
    m_mgr->SetArmer([&] { ++armings; });
    m_mgr->ArmPresses({Key(0, QVDAF_KEYBOARD, chord), Key(1, QVDAF_KEYBOARD, single), Key(2, QVDAF_KEYBOARD, twice),
                       Key(0, QVDAF_LHC, gameboard)});
    std::thread device([&] {
        EXPECT_FALSE(m_mgr->StartArmedPress(QVDAF_KEYBOARD, Code(1))) << "a single key starts on the main thread";
        EXPECT_FALSE(m_mgr->StartArmedPress(QVDAF_KEYBOARD, Code(5))) << "nothing assigned";
        EXPECT_TRUE(m_mgr->StartArmedPress(QVDAF_KEYBOARD, Code(0)));
    });
    device.join();
    // Bound as StartMacro binds it: the release on the main thread finds it.
    EXPECT_TRUE(m_mgr->IsMacroPlaying(kKeyboard, m_profile, chord));
    StepUntil(20);
    EXPECT_EQ(m_poster->calls(), (QStringList{"down 0", "down 1"})) << "the chord is held with the P-key";
    m_mgr->StopMacro(kKeyboard, m_profile, chord);
    StepUntil(40);
    EXPECT_EQ(m_poster->calls(), (QStringList{"down 0", "down 1", "up 1", "up 0"}));

    // Its ready play state is taken: the next press waits for the main
    // thread, which is asked to arm again.
    EXPECT_FALSE(m_mgr->StartArmedPress(QVDAF_KEYBOARD, Code(0)));
    EXPECT_EQ(armings, 0);
    testsupport::runMainLoopOnce();
    EXPECT_EQ(armings, 1);

    // A second press while the macro plays reaches the running play state
    // (one more pass), as StartMacro's would; another family's key is its own.
    EXPECT_TRUE(m_mgr->StartArmedPress(QVDAF_KEYBOARD, Code(2)));
    EXPECT_TRUE(m_mgr->StartArmedPress(QVDAF_KEYBOARD, Code(2)));
    EXPECT_EQ(m_mgr->PlayingCount(), 1u) << "the second press reached the running play state";
    EXPECT_TRUE(m_mgr->StartArmedPress(QVDAF_LHC, Code(0, QVDAF_LHC)));
    EXPECT_EQ(m_mgr->PlayingCount(), 2u);
    m_mgr->AbortAllPlayStates();
    StepUntil(m_now + 5);
    EXPECT_EQ(m_mgr->PlayingCount(), 0u);
    m_mgr->ArmPresses({});
    EXPECT_EQ(m_PlayStateFactory.GetLiveCount(), 0u) << "every ready play state went back to the factory";
}

TEST_F(PlaybackMgrTest, WhateverChangesWhatAPressStartsDisarmsUntilTheMainThreadArmsAgain)
{
    m_mgr->Initialize();
    IQVD_Assignment* p1 = Assign(MultiKey({Down(kA), Up(kA)}), QVDAPM_ONESHOT);
    auto* bus = CQVD_NotificationDispatcher::GetInstance();
    struct Case
    {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"the assignment's play mode is edited", [&] { p1->SetPlayMode(QVDAPM_TOGGLE); }},
        {"the profile is edited", [&] { Assign(MultiKey({Down(kS), Up(kS)}), QVDAPM_ONESHOT, 4); }},
        {"the shift state changes", [&] { m_mgr->DisarmPresses(); }},
        {"another profile is activated", [&] { bus->SendNotification(NOTIFY_PROFILE_ACTIVATED, nullptr, nullptr); }},
        {"the profile changed", [&] { bus->SendNotification(NOTIFY_PROFILE_CHANGED, nullptr, nullptr); }},
        {"the quick-macro recorder waits for a key",
         [&] { bus->SendNotification(NOTIFY_QUICKMACRO_ARMED, nullptr, nullptr); }},
        {"the application ends", [&] { bus->SendNotification(NOTIFY_APP_TERMINATING, nullptr, nullptr); }},
    };
    int armings = 0;
    m_mgr->SetArmer([&] {
        ++armings;
        m_mgr->ArmPresses({Key(0, QVDAF_KEYBOARD, p1)});
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_mgr->ArmPresses({Key(0, QVDAF_KEYBOARD, p1)});
        const int before = armings;
        c.change();
        EXPECT_FALSE(m_mgr->StartArmedPress(QVDAF_KEYBOARD, Code(0)));
        EXPECT_EQ(m_mgr->PlayingCount(), 0u);
        testsupport::runMainLoopOnce();
        EXPECT_EQ(armings, before + 1);
        // Armed afresh, the press starts again.
        ASSERT_TRUE(m_mgr->StartArmedPress(QVDAF_KEYBOARD, Code(0)));
        m_mgr->AbortAllPlayStates();
        testsupport::runMainLoopOnce();
    }
    m_mgr->SetArmer({});
}

// The timer thread plays and posts every step without allocating: the
// allocator's locks are shared with normal threads, which a busy machine may
// not schedule while they hold one. Batches keep their room through
// collecting, queueing and posting, whether they held anything or not.
TEST_F(PlaybackMgrTest, OutboxPostsBatchesInOrderAndKeepsTheirRoom)
{
    InputOutbox outbox;
    const auto roomy = [&] {
        // Every spare at once, as many threads collecting together would.
        std::vector<CollectedBatch> batches;
        for (int n = 0; n < 64; ++n) {
            CollectedBatch batch = outbox.EmptyBatch();
            if (batch.capacity() < 64)
                break;
            batches.push_back(std::move(batch));
        }
        const auto count = batches.size();
        for (CollectedBatch& batch : batches)
            outbox.Recycle(std::move(batch));
        return count;
    };
    const std::size_t spares = roomy();
    ASSERT_GE(spares, 4u);

    QStringList expected;
    for (int round = 0; round < 20; ++round) {
        // Some collect and queue, one collects nothing; then one post.
        for (int n = 0; n < 3; ++n) {
            CollectedInput input(outbox);
            input.keyDown(n);
            input.keyUp(n);
            expected << QStringLiteral("down %1").arg(n) << QStringLiteral("up %1").arg(n);
            outbox.Queue(input.Take());
        }
        { CollectedInput idle(outbox); }
        EXPECT_TRUE(outbox.HasQueued());
        outbox.Post();
        EXPECT_FALSE(outbox.HasQueued());
    }
    EXPECT_EQ(m_poster->calls(), expected);
    EXPECT_EQ(roomy(), spares) << "a batch's room was lost on the way";
}

// On the real clock with the timer thread.
class PlaybackThreadTest : public PlaybackMgrTest
{
protected:
    void SetUp() override
    {
        PlaybackMgrTest::SetUp();
        PlaybackServices::SetClock({});
        m_mgr->SetClock({});
    }
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s)
    {
        QDeadlineTimer deadline(limit);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    // Starts the timer thread and two macros that each press a key and hold
    // it for a minute, a one-shot on P1 (A) and a repeating one on P2 (S);
    // true once both keys are down.
    bool HoldTwoKeys()
    {
        m_mgr->Initialize();
        IQVD_Assignment* p1 = Assign(MultiKey({Down(kA), Delay(60000), Up(kA)}), QVDAPM_ONESHOT);
        IQVD_Assignment* p2 = Assign(MultiKey({Down(kS), Delay(60000), Up(kS)}), QVDAPM_REPEAT, 1);
        m_mgr->StartMacro(kKeyboard, m_profile, p1);
        m_mgr->StartMacro(kKeyboard, m_profile, p2);
        return WaitFor([&] { return m_poster->calls().size() == 2; });
    }
};

TEST_F(PlaybackThreadTest, IdleQueueLetsTheThreadSleep)
{
    m_mgr->Initialize();
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(m_mgr->fires.load(), 2) << "the first fire only, not a poll every millisecond";

    IQVD_Assignment* p1 = Assign(MultiKey({Down(kA), Up(kA), Delay(150), Down(kS), Up(kS)}), QVDAPM_ONESHOT);
    const int before = m_mgr->fires.load();
    m_mgr->StartMacro(kKeyboard, m_profile, p1);
    m_mgr->StopMacro(kKeyboard, m_profile, p1);
    ASSERT_TRUE(WaitFor([&] { return m_mgr->PlayingCount() == 0; }));
    m_mgr->WaitForPostedInput(); // the last step leaves the queue before it is posted
    EXPECT_EQ(m_poster->calls(), (QStringList{"down 0", "up 0", "down 1", "up 1"}));
    // Woken for the steps that were due, not every millisecond of the delay.
    EXPECT_LE(m_mgr->fires.load() - before, 30);
    const int after = m_mgr->fires.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(m_mgr->fires.load() - after, 1);
}

TEST_F(PlaybackThreadTest, AbortAllReleasesEveryHeldKeyBeforeItReturns)
{
    ASSERT_TRUE(HoldTwoKeys());
    CQVD_NotificationDispatcher::GetInstance()->SendNotification(NOTIFY_PROFILE_DEACTIVATING, nullptr, nullptr);
    // The send returns only once the timer thread has played the aborts.
    EXPECT_EQ(m_mgr->PlayingCount(), 0u);
    const QStringList calls = m_poster->calls();
    EXPECT_TRUE(calls.contains("up 0") && calls.contains("up 1")) << calls.join(", ").toStdString();
}

// The program ends while macros hold their keys, and the abort that should
// have released them was never played: the timer thread had not come round
// to it when its wait ran out (a busy machine), and a wake-up still pending
// as the thread stops is dropped. The manager going releases what is still
// held.
TEST_F(PlaybackThreadTest, KeysStillHeldWhenTheManagerGoesAreReleased)
{
    ASSERT_TRUE(HoldTwoKeys());
    m_mgr.reset();
    const QStringList calls = m_poster->calls();
    EXPECT_EQ(calls.size(), 4) << calls.join(", ").toStdString();
    EXPECT_TRUE(calls.contains("up 0") && calls.contains("up 1")) << calls.join(", ").toStdString();
}

TEST_F(PlaybackThreadTest, AbortAllSleepsUntilTheQueueDrainsInsteadOfPolling)
{
    m_mgr->Initialize();
    IQVD_Assignment* p1 = Assign(MultiKey({Down(kA), Delay(60000), Up(kA)}), QVDAPM_ONESHOT);
    m_mgr->StartMacro(kKeyboard, m_profile, p1);
    ASSERT_TRUE(WaitFor([&] { return m_poster->calls().size() == 1; }));

    // The abort wakes the timer thread, which the gate holds: the queue stays
    // full while the caller waits.
    m_mgr->timerGate.Close();
    std::atomic<pid_t> waiter{0};
    std::atomic<bool> returned{false};
    std::thread aborting([&] {
        waiter = gettid();
        m_mgr->AbortAllPlayStates();
        returned = true;
    });
    ASSERT_TRUE(m_mgr->timerGate.WaitUntilHolding());
    ASSERT_TRUE(WaitFor([&] { return waiter != 0; }));
    const long long before = testprobe::voluntarySwitches(waiter);
    // A poll every 10 ms would wake it five times within some 50 ms.
    WaitFor([&] { return testprobe::voluntarySwitches(waiter) - before >= 5; }, 1s);
    const long long wakeUps = testprobe::voluntarySwitches(waiter) - before;
    EXPECT_FALSE(returned);
    m_mgr->timerGate.Open();
    aborting.join();

    EXPECT_LT(wakeUps, 5) << "the waiting thread polls";
    EXPECT_EQ(m_mgr->PlayingCount(), 0u);
    EXPECT_EQ(m_poster->calls(), (QStringList{"down 0", "up 0"}));
}

// A thread waiting for the aborted macros to go checks the queue with the
// drain's lock held, and the real-time timer thread takes that lock to say
// that its step emptied the queue: the checking thread runs at the timer
// thread's priority until it lets go.
TEST(DrainSignal, AWaiterCheckingTheQueueIsLentTheRealtimeNotifiersPriority)
{
    DrainSignal drain;
    const std::optional<bool> lent = testprobe::holderIsLentRealtimePriority(
        [&](auto checking) {
            drain.WaitUntil(std::chrono::steady_clock::now() + 1min, [&] {
                checking();
                return true;
            });
        },
        [&] { drain.Notify(); });
    if (!lent)
        GTEST_SKIP() << "real-time scheduling is not allowed here";
    EXPECT_TRUE(*lent) << "the checking thread kept its normal priority while the real-time thread waited";
}

// The timer thread plays macros to their end, holding keys and buttons, and
// posts them without allocating or freeing anything: the allocator's locks
// are shared with normal threads, which a busy machine may not schedule
// while they hold one. What it takes and lets go of is made beforehand or
// freed later by other threads.
TEST_F(PlaybackThreadTest, TimerThreadNeitherAllocatesNorFreesWhilePlayingToTheEnd)
{
    // Counts the keys it is given without keeping them.
    class CountingPoster final : public NullEventPoster
    {
    public:
        bool keyDown(int) override { return ++keys, true; }
        bool keyUp(int) override { return ++keys, true; }
        bool buttonDown(platform::input::MouseButton) override { return ++buttons, true; }
        bool buttonUp(platform::input::MouseButton) override { return ++buttons, true; }
        std::atomic<int> keys{0};
        std::atomic<int> buttons{0};
    };
    auto poster = std::make_shared<CountingPoster>();
    PlaybackServices::SetPoster(poster);
    m_mgr->Initialize();
    std::vector<IQVD_Assignment*> assignments;
    for (int n = 0; n < 4; ++n) {
        assignments.push_back(Assign(MultiKey({Down(kA), Delay(3), MouseDown(kCGEventLeftMouseDown, 1), Down(kS),
                                               Delay(3), Down(kA), Up(kS), Delay(3),
                                               MouseUp(kCGEventLeftMouseUp, 1), Up(kA)}),
                                     QVDAPM_ONESHOT, n));
    }
    // The first round may make what later rounds reuse.
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        m_mgr->countAllocations = round > 0;
        for (IQVD_Assignment* assignment : assignments) {
            m_mgr->StartMacro(kKeyboard, m_profile, assignment);
            m_mgr->StopMacro(kKeyboard, m_profile, assignment);
        }
        ASSERT_TRUE(WaitFor([&] { return m_mgr->PlayingCount() == 0; }));
        m_mgr->WaitForPostedInput();
    }
    m_mgr->countAllocations = false;
    EXPECT_EQ(poster->keys, kRounds * 4 * 5);
    EXPECT_EQ(poster->buttons, kRounds * 4 * 2);
    EXPECT_EQ(m_mgr->allocations, 0u);
    EXPECT_EQ(m_mgr->frees, 0u);
    // The next change to the queue on another thread destroys the ended ones.
    m_mgr->AbortAllPlayStates();
    EXPECT_EQ(m_PlayStateFactory.GetLiveCount(), 0u);
}

TEST_F(PlaybackThreadTest, ASlowPosterHoldsUpNoPressOrQuestionOnTheMainThread)
{
    auto slow = std::make_shared<SlowPoster>(m_poster);
    PlaybackServices::SetPoster(slow);
    m_mgr->Initialize();
    IQVD_Assignment* p1 = Assign(MultiKey({Down(kA), Up(kA)}), QVDAPM_ONESHOT);
    IQVD_Assignment* p2 = Assign(MultiKey({Down(kS), Up(kS)}), QVDAPM_ONESHOT, 1);

    slow->gate.Close();
    m_mgr->StartMacro(kKeyboard, m_profile, p1);
    ASSERT_TRUE(slow->gate.WaitUntilHolding()) << "the timer thread posts the first key";
    std::atomic<bool> answered{false};
    std::thread mainThreadWork([&] {
        m_mgr->StartMacro(kKeyboard, m_profile, p2);
        m_mgr->StopMacro(kKeyboard, m_profile, p2);
        m_mgr->IsMacroPlaying(kKeyboard, m_profile, p1);
        m_mgr->StopMacro(kKeyboard, m_profile, p1);
        answered = true;
    });
    WaitFor([&] { return answered.load(); });
    const bool answeredWhilePosting = answered;
    slow->gate.Open();
    mainThreadWork.join();

    EXPECT_TRUE(answeredWhilePosting) << "waited for the poster";
    ASSERT_TRUE(WaitFor([&] { return m_poster->calls().size() == 4; })) << m_poster->calls().join(", ").toStdString();
    // In the order the steps were played, whichever thread played them.
    EXPECT_EQ(m_poster->calls(), (QStringList{"down 0", "down 1", "up 1", "up 0"}));
}

TEST_F(PlaybackThreadTest, APressOnAnotherThreadNeverOutlivesAProfileSwitch)
{
    m_mgr->Initialize();
    IQVD_Assignment* held = Assign(MultiKey({Down(kA), Delay(60000), Up(kA)}), QVDAPM_ONESHOT);
    std::atomic<bool> stop{false};
    std::atomic<int> attempts{0};
    // A device presses P1 over and over, as fast as it can.
    std::thread device([&] {
        while (!stop) {
            m_mgr->StartArmedPress(QVDAF_KEYBOARD, Code(0));
            ++attempts;
            std::this_thread::yield();
        }
    });
    auto* bus = CQVD_NotificationDispatcher::GetInstance();
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        m_mgr->ArmPresses({Key(0, QVDAF_KEYBOARD, held)});
        ASSERT_TRUE(WaitFor([&] { return m_mgr->PlayingCount() == 1; }));
        // Returns once the macro is aborted and its key released.
        bus->SendNotification(NOTIFY_PROFILE_ACTIVATED, nullptr, nullptr);
        EXPECT_EQ(m_mgr->PlayingCount(), 0u);
        const int seen = attempts;
        ASSERT_TRUE(WaitFor([&] { return attempts > seen + 50; }));
        EXPECT_EQ(m_mgr->PlayingCount(), 0u) << "a press after the switch started the old profile's macro";
    }
    stop = true;
    device.join();
    // One start per arming (later presses pressed it again), unless the
    // switch came before its first step; every key pressed is let go.
    const QStringList calls = m_poster->calls();
    EXPECT_LE(calls.count("down 0"), kRounds);
    EXPECT_EQ(calls.count("down 0"), calls.count("up 0"));
}

TEST_F(PlaybackThreadTest, AReleaseRacingAnEarlyPressIsEitherBeforeOrAfterItNeverHalfWay)
{
    m_mgr->Initialize();
    IQVD_Assignment* chord = Assign(MultiKey({Down(kA), Down(kS), Up(kS), Up(kA)}), QVDAPM_ONESHOT);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        m_poster->clear();
        m_mgr->ArmPresses({Key(0, QVDAF_KEYBOARD, chord)});
        std::atomic<int> ready{0};
        std::thread device([&] {
            ++ready;
            while (ready < 2) {
            }
            EXPECT_TRUE(m_mgr->StartArmedPress(QVDAF_KEYBOARD, Code(0)));
        });
        ++ready;
        while (ready < 2) {
        }
        m_mgr->StopMacro(kKeyboard, m_profile, chord);
        device.join();
        // A release that came first found nothing and the chord is held;
        // the next release lets it go. Either way it is pressed once and
        // let go once, in order.
        m_mgr->StopMacro(kKeyboard, m_profile, chord);
        ASSERT_TRUE(WaitFor([&] { return m_mgr->PlayingCount() == 0; }));
        m_mgr->WaitForPostedInput();
        EXPECT_EQ(m_poster->calls(), (QStringList{"down 0", "down 1", "up 1", "up 0"}));
    }
}
