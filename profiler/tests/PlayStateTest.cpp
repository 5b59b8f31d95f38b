/*
 * Pins down when and in what order play states post keys, buttons and characters. The transcript
 * tests start a macro, play it up to some millisecond, often send a press, release or abort there,
 * play on and compare the poster's list. Play's optional tells the phases apart: it is empty,
 * hence false, while the macro runs, and holds the finishing time, even 0, once it is done. From
 * then on the play state is destroyed and its pointer null, so triggers must be sent before.
 */
#include "PlayStateFixture.h"

#include "ProfileMgr/Playback/CMacroMultiKeyPlayState.h"
#include "ProfileMgr/Playback/CMacroPlayStates.h"
#include "ProfileMgr/Playback/CMacroTextBlockPlayState.h"
#include "ProfileMgr/Playback/PlaybackServicesInternal.h"

#include "ThreadProbe.h"

#include "platform/desktop/DesktopOpener.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The transcripts show these as numbers: "down 59" is kLeftControl.
constexpr int kA = 0, kB = 11, kC = 8, kLeftControl = 59, kCapsLock = 57;

using Calls = QStringList;

} // namespace

// Transcripts: the macro's events, what happens to the P-key, then what is
// posted, each line with the millisecond it was posted at.

TEST_F(PlayStateTest, OneShotPlaysEachStepAtItsTime)
{
    auto poster = UseRecordingPoster();
    IQVD_MacroPlayState* playState = Start(MultiKey({Down(kA), Delay(50), Up(kA)}));
    ASSERT_NE(playState, nullptr);
    EXPECT_EQ(Play(playState, 1000), 50u);
    EXPECT_EQ(poster->timedCalls(), (Calls{"0 down 0", "50 up 0"}));
}

TEST_F(PlayStateTest, APressDuringAOneShotPassPlaysItOnceMore)
{
    auto poster = UseRecordingPoster();
    IQVD_MacroPlayState* playState = Start(MultiKey({Down(kA), Delay(50), Up(kA)}));
    ASSERT_FALSE(Play(playState, 20));
    EXPECT_EQ(playState->PressTrigger(), QVD_OK);
    // The press at 20 does not restart the running pass. It adds a second one, which begins when
    // the first ends at 50 and so ends at 100.
    EXPECT_EQ(Play(playState, 1000), 100u);
    EXPECT_EQ(poster->timedCalls(), (Calls{"0 down 0", "50 up 0", "50 down 0", "100 up 0"}));
}

TEST_F(PlayStateTest, ANestedChordIsHeldWhileThePKeyIsHeld)
{
    auto poster = UseRecordingPoster();
    IQVD_MacroPlayState* playState = Start(MultiKey({Down(kLeftControl), Down(kC), Up(kC), Up(kLeftControl)}));
    // The cast relies on the factory making a CMacroMultiKeyPlayState for a macro of the
    // QVDM_MULTI_KEY family.
    ASSERT_TRUE(static_cast<CMacroMultiKeyPlayState*>(playState)->IsNested());
    EXPECT_FALSE(Play(playState, 500));
    EXPECT_EQ(poster->timedCalls(), (Calls{"0 down 59", "0 down 8"}));
    EXPECT_TRUE(playState->IsFrom("P1", GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD));

    playState->ReleaseTrigger();
    // The clock still stands at 500, so the waiting releases go out in the very millisecond of the
    // release, in the macro's own order.
    EXPECT_EQ(Play(playState, 1000), 500u);
    EXPECT_EQ(poster->timedCalls(), (Calls{"0 down 59", "0 down 8", "500 up 8", "500 up 59"}));
}

// A nested macro makes its presses first and then its releases, with keys and mouse buttons
// counting alike. A press after a release, a delay, a wheel turn or a character rules it out, and
// so does the script key, whatever the steps are.
TEST_F(PlayStateTest, WhatMakesAMacroNested)
{
    struct Row {
        const char* what;
        std::initializer_list<MacroStep> steps;
        const char* key;
        bool nested;
    };
    const Row rows[] = {
        {"chord", {Down(kLeftControl), Down(kC), Up(kC), Up(kLeftControl)}, "P1", true},
        {"chord on the script key", {Down(kLeftControl), Down(kC), Up(kC), Up(kLeftControl)}, "plua", false},
        {"press after a release", {Down(kA), Up(kA), Down(kB), Up(kB)}, "P1", false},
        {"delay", {Down(kA), Delay(1), Up(kA)}, "P1", false},
        {"wheel", {Down(kA), Wheel(120), Up(kA)}, "P1", false},
        {"character", {Down(kA), Character(U'é'), Up(kA)}, "P1", false},
        {"button chord", {MouseDown(kCGEventLeftMouseDown, 0), Down(kA), MouseUp(kCGEventLeftMouseUp, 0), Up(kA)}, "P1", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        IQVD_MacroPlayState* playState = Start(MultiKey(row.steps), QVDAPM_ONESHOT, row.key);
        ASSERT_NE(playState, nullptr);
        EXPECT_EQ(static_cast<CMacroMultiKeyPlayState*>(playState)->IsNested(), row.nested);
        // The play state was never played, so Step did not destroy it. Left alive, it would fail
        // the live count in TearDown.
        m_PlayStateFactory.Destroy(playState);
    }
}

TEST_F(PlayStateTest, TheChordFromTheScriptKeyPlaysStraightThrough)
{
    auto poster = UseRecordingPoster();
    // The key is in capitals here and in small letters in the table above: both are taken as the
    // script key. No release is sent, yet the chord ends at 0.
    IQVD_MacroPlayState* playState
        = Start(MultiKey({Down(kLeftControl), Down(kC), Up(kC), Up(kLeftControl)}), QVDAPM_ONESHOT, "PLUA");
    EXPECT_EQ(Play(playState, 100), 0u);
    EXPECT_EQ(poster->calls(), (Calls{"down 59", "down 8", "up 8", "up 59"}));
}

TEST_F(PlayStateTest, RepeatPlaysPassesWhileHeldAndFinishesThePassAfterRelease)
{
    auto poster = UseRecordingPoster();
    IQVD_MacroPlayState* playState = Start(MultiKey({Down(kA), Delay(20), Up(kA), Delay(30)}), QVDAPM_REPEAT);
    // The third pass began at 120, so the release at 130 falls inside it. It still posts its up at
    // 140 and waits its last 30 ms, which gives 170. Passes start 60 ms apart: 50 ms of delays and
    // the spacing of 10.
    ASSERT_FALSE(Play(playState, 130));
    playState->ReleaseTrigger();
    // Each pass restarts when the last one ended; repeated events stay at
    // least 10 ms apart.
    EXPECT_EQ(Play(playState, 1000), 170u);
    EXPECT_EQ(poster->timedCalls(),
              (Calls{"0 down 0", "20 up 0", "60 down 0", "80 up 0", "120 down 0", "140 up 0"}));
}

TEST_F(PlayStateTest, RepeatedEventsWithoutDelaysAreSpacedInsteadOfSleptApart)
{
    auto poster = UseRecordingPoster();
    IQVD_MacroPlayState* playState = Start(MultiKey({Down(kA), Up(kA)}), QVDAPM_REPEAT);
    // 35 lies between the up at 30 and the down at 40. The next pass already counts as begun in
    // that gap, so both its keys still come.
    ASSERT_FALSE(Play(playState, 35));
    playState->ReleaseTrigger();
    EXPECT_TRUE(Play(playState, 1000));
    // The pass that began before the release plays to its end.
    EXPECT_EQ(poster->timedCalls(),
              (Calls{"0 down 0", "10 up 0", "20 down 0", "30 up 0", "40 down 0", "50 up 0"}));
}

TEST_F(PlayStateTest, ToggleRunsUntilTheSecondPress)
{
    auto poster = UseRecordingPoster();
    IQVD_MacroPlayState* playState = Start(MultiKey({Down(kA), Up(kA), Delay(40)}), QVDAPM_TOGGLE);
    ASSERT_FALSE(Play(playState, 5));
    playState->ReleaseTrigger(); // changes nothing
    // The second pass ends at 90 and the third posts its first key at 100, so a press at 99 comes
    // too late to prevent it.
    ASSERT_FALSE(Play(playState, 99));
    playState->PressTrigger();
    // The 40 ms run from the pass's first key at 100, not from the up that the spacing moved to
    // 110.
    EXPECT_EQ(Play(playState, 1000), 140u);
    EXPECT_EQ(poster->timedCalls(),
              (Calls{"0 down 0", "10 up 0", "50 down 0", "60 up 0", "100 down 0", "110 up 0"}));
}

TEST_F(PlayStateTest, AbortReleasesEverythingHeldNewestFirst)
{
    auto poster = UseRecordingPoster();
    IQVD_MacroPlayState* playState = Start(MultiKey({Down(kA), MouseDown(kCGEventRightMouseDown, 1), Down(kB),
                                                     MouseDown(kCGEventLeftMouseDown, 0), Delay(100),
                                                     MouseUp(kCGEventLeftMouseUp, 0), Up(kB), Up(kA)}));
    ASSERT_FALSE(Play(playState, 50));
    playState->Abort();
    // Abort does not wait for the delay to end at 100: the releases are due at once. Keys go
    // before buttons, each group newest first, so B and A come up before the left button although
    // that was pressed last.
    EXPECT_EQ(Play(playState, 1000), 50u);
    EXPECT_EQ(poster->timedCalls(), (Calls{"0 down 0", "0 button down right", "0 down 11", "0 button down left",
                                           "50 up 11", "50 up 0", "50 button up left", "50 button up right"}));
}

TEST_F(PlayStateTest, AbortReleasesAKeyPressedAgainOnceAsTheNewest)
{
    auto poster = UseRecordingPoster();
    IQVD_MacroPlayState* playState
        = Start(MultiKey({Down(kA), Down(kB), Down(kA), Delay(100), Up(kA), Up(kB)}), QVDAPM_ONESHOT);
    ASSERT_FALSE(Play(playState, 50));
    playState->Abort();
    // A went down at both ends of the list but is held once: the second press makes it the newest,
    // so it gets a single up, ahead of B's.
    EXPECT_EQ(Play(playState, 1000), 50u);
    EXPECT_EQ(poster->timedCalls(), (Calls{"0 down 0", "0 down 11", "0 down 0", "50 up 0", "50 up 11"}));
}

TEST_F(PlayStateTest, ATrailingDelayIsWaitedBeforeTheNextPass)
{
    auto poster = UseRecordingPoster();
    IQVD_MacroPlayState* playState = Start(MultiKey({Down(kA), Up(kA), Delay(500)}));
    ASSERT_FALSE(Play(playState, 10));
    playState->PressTrigger();
    // Each pass lasts 500 ms, all of it the delay at the end. In a one-shot both keys of a pass
    // share a millisecond; the 10 ms spacing seen in the repeat tests does not apply.
    EXPECT_EQ(Play(playState, 2000), 1000u);
    EXPECT_EQ(poster->timedCalls(), (Calls{"0 down 0", "0 up 0", "500 down 0", "500 up 0"}));
}

TEST_F(PlayStateTest, ACharacterIsTypedAndTheKeyAfterItIsAPlainPress)
{
    auto poster = UseRecordingPoster();
    IQVD_MacroPlayState* playState = Start(MultiKey({Character(U'é'), Down(kA), Delay(100), Up(kA)}));
    ASSERT_FALSE(Play(playState, 50));
    // The abort releases A alone. The character was typed as a whole and leaves nothing held.
    playState->Abort();
    EXPECT_TRUE(Play(playState, 1000));
    EXPECT_EQ(poster->calls(), (Calls{"type é", "finish", "down 0", "up 0"}));
}

TEST_F(PlayStateTest, MouseStepsPostButtonsAndWheel)
{
    auto poster = UseRecordingPoster();
    // The presses that follow releases keep this macro from being nested, so it runs to its end
    // without a release of the P-key.
    IQVD_MacroPlayState* playState = Start(MultiKey({
        MouseDown(kCGEventLeftMouseDown, 0), MouseUp(kCGEventLeftMouseUp, 0),
        MouseDown(kCGEventRightMouseDown, 1), MouseUp(kCGEventRightMouseUp, 1),
        MouseDown(kCGEventOtherMouseDown, 2), MouseUp(kCGEventOtherMouseUp, 2),
        Wheel(120), Wheel(-3), Wheel(0),
    }));
    EXPECT_TRUE(Play(playState, 100));
    // The event lists call a delta below 0 "Wheel Up"; it turns the wheel up,
    // the poster's positive steps (X button 4).
    EXPECT_EQ(poster->calls(), (Calls{"button down left", "button up left", "button down right", "button up right",
                                      "button down middle", "button up middle", "wheel -1", "wheel 1", "wheel -1"}));
}

TEST_F(PlayStateTest, CapsLockStepsTurnItOnAndOffButNeverOffWhatTheUserTurnedOn)
{
    {
        auto poster = UseRecordingPoster();
        poster->setCapsLock(true);
        IQVD_MacroPlayState* playState = Start(MultiKey({Down(kCapsLock), Delay(1), Up(kCapsLock)}));
        EXPECT_TRUE(Play(playState, 100));
        // Caps Lock was on before the macro began, so neither its down nor its up step posts
        // anything.
        EXPECT_TRUE(poster->calls().isEmpty());
    }
    // Both halves run in one test, so the state SetUp cleared has to be cleared again between
    // them.
    PlaybackServices::ResetCapsLockState();
    {
        auto poster = UseRecordingPoster();
        IQVD_MacroPlayState* playState = Start(MultiKey({Down(kCapsLock), Delay(1), Up(kCapsLock)}));
        EXPECT_TRUE(Play(playState, 200));
        // Each step is a full tap of the key, down and up: the macro's down step turns the lock
        // on, its up step turns it off again.
        EXPECT_EQ(poster->calls(), (Calls{"down 57", "up 57", "down 57", "up 57"}));
        EXPECT_EQ(poster->capsLockIsOn(), false);
    }
}

// A macro's Caps Lock step takes the Caps Lock lock on the real-time timer
// thread, while a single key's press may hold it on a normal thread across a
// question to the X server: that holder runs at the timer thread's priority
// until it lets go.
TEST(CapsLockLock, LendsItsHolderARealtimeWaitersPriority)
{
    // Empty when the system does not allow real-time scheduling, in which case nothing was
    // measured and the test is skipped.
    const std::optional<bool> lent = testprobe::holderIsLentRealtimePriority(PlaybackServices::CapsLockMutex());
    if (!lent)
        GTEST_SKIP() << "real-time scheduling is not allowed here";
    EXPECT_TRUE(*lent) << "the holder kept its normal priority while a real-time thread waited";
}

TEST_F(PlayStateTest, OtherPlayModesPlayTheMacroOnce)
{
    auto poster = UseRecordingPoster();
    IQVD_MacroPlayState* playState = Start(MultiKey({Down(kA), Up(kA)}), QVDAPM_CYCLE);
    // One pass without any release, but spaced like a repeat: the up comes at 10, where a one-shot
    // would post it at 0.
    EXPECT_EQ(Play(playState, 1000), 10u);
    EXPECT_EQ(poster->calls(), (Calls{"down 0", "up 0"}));
}

TEST_F(PlayStateTest, OneShotPressesBeyondFiftyAreNotCounted)
{
    UseRecordingPoster();
    IQVD_MacroPlayState* playState = Start(MultiKey({Down(kA), Delay(10), Up(kA)}));
    for (int press = 0; press < 80; ++press)
        playState->PressTrigger();
    EXPECT_EQ(static_cast<CMacroMultiKeyPlayState*>(playState)->RepeatCount(), 50);
    // Without this the counted presses would keep passes of 10 ms coming, far past the limit of
    // the Play below.
    playState->Abort();
    EXPECT_TRUE(Play(playState, 10));
}

TEST_F(PlayStateTest, AMacroWithoutStepsDoesNotStart)
{
    m_PlayStateFactory.BeginConstruction();
    // A delay alone does not count as a step.
    m_PlayStateFactory.SetMacro(MultiKey({Delay(100)}));
    m_PlayStateFactory.SetPlayMode(QVDAPM_ONESHOT);
    IQVD_MacroPlayState* playState = m_PlayStateFactory.GetProduct();
    ASSERT_NE(playState, nullptr);
    // Called directly because Start would drop this result.
    EXPECT_EQ(playState->Initialize(0), QVD_E_FAIL);
    m_PlayStateFactory.Destroy(playState);
}

TEST_F(PlayStateTest, SingleKeyHoldsModifiersAndKeyWhileThePKeyIsHeld)
{
    auto poster = UseRecordingPoster();
    // Left Shift and left GUI (the command key) with A.
    IQVD_MacroPlayState* playState = Start(SingleKey(kA, 0x02 | 0x08));
    ASSERT_NE(playState, nullptr);
    // Nothing has been played yet: Initialize itself posted the presses, modifiers first.
    EXPECT_EQ(poster->calls(), (Calls{"down 56", "down 55", "down 0"}));
    EXPECT_FALSE(Play(playState, 300));
    EXPECT_EQ(playState->PressTrigger(), QVD_E_NOTIMPL);
    playState->ReleaseTrigger();
    // After the release the play state no longer answers to its P-key, although it has not been
    // destroyed yet.
    EXPECT_FALSE(playState->IsFrom("P1", GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD));
    EXPECT_EQ(Play(playState, 1000), 300u);
    // The releases follow the order of the presses, modifiers before the key, unlike the
    // newest-first order of an aborted multi-key macro.
    EXPECT_EQ(poster->calls(), (Calls{"down 56", "down 55", "down 0", "up 56", "up 55", "up 0"}));
}
