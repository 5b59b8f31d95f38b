#pragma once

#include "ProfileMgr/Playback/CPlayBackQueue.h"
#include "ProfileMgr/Playback/CollectedInput.h"
#include "ProfileMgr/Playback/DrainSignal.h"
#include "ProfileMgr/Playback/IQVD_PlaybackMgr.h"

#include "Model/Interface/GameKeyTypes.h"
#include "Model/Interface/IQVD_Assignment.h"
#include "Model/Interface/IQVD_MacroPlayState.h"
#include "Utilities/QVD_TimerThread.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class IQVD_Macro;
class IQVD_Profile;

using CPlayBackQueue = TPlayBackQueue<IQVD_MacroPlayState>;

// The playback manager: every running macro is a play state in the play
// queue, and the manager's own timer thread plays the steps that fall due.
// The main thread starts, stops and aborts; the timer thread steps. The
// queue's lock guards the queue and every call into a queued play state.
//
// The timer is set for the next due step and left unset while the queue is
// empty, so an idle manager's thread sleeps. The timer thread asks for
// real-time scheduling, so that a busy machine does not delay the steps.
//
// Input is posted outside the queue's lock: what the play states post under
// the lock is collected and posted once the lock is released (see
// CollectedInput), by the timer thread, so a slow X server holds up no other
// thread's presses.
//
// Armed presses: a P-key press may be started on the thread that reports it
// instead of waiting for the main thread, which a busy machine may not
// schedule for milliseconds. The main thread arms the keys beforehand: for
// each key whose assignment would start a key sequence, a play state built
// ready to queue. A press on another thread then takes it, or presses again
// the play state already running for that key, all under the queue's lock;
// the main thread arms again afterwards. Everything that changes what a
// press would start disarms first: the notifications below (profile
// switches and edits, the quick-macro recorder, the end), a shift state
// (DisarmPresses), and any edit of the model (ModelEdits), so an armed key
// is never older than the state it was built from.
class CPlaybackMgr : public IQVD_PlaybackMgr, public CQVD_TimerThread
{
public:
    // How long AbortAllPlayStates waits for the aborted play states to go.
    static constexpr std::uint32_t kAbortWaitMs = 2001;

    CPlaybackMgr();
    ~CPlaybackMgr() override;

    // Starts the timer thread and registers for the notifications that
    // stop playback.
    std::uint32_t Initialize() override;

    std::uint32_t AdvanceStep(std::uint32_t now) override;
    std::uint32_t StartMacro(void* device, IQVD_Profile* profile, IQVD_Assignment* assignment) override;
    std::uint32_t StopMacro(void* device, IQVD_Profile* profile, IQVD_Assignment* assignment) override;
    std::uint32_t AbortMacro(void* device, IQVD_Profile* profile, IQVD_Assignment* assignment) override;
    bool IsMacroPlaying(void* device, IQVD_Profile* profile, IQVD_Assignment* assignment) override;

    void OnNotification(std::uint32_t id, IQVD_Object* sender, void* context) override;
    bool OnThreadEnter() override { return true; }
    void OnTimer() override;

    void AbortPlayStatesByFamily(ASSIGNMENT_FAMILY family);
    void ReleaseTriggersOnShiftState(GAMEKEY_SHIFTSTATE shiftState);
    // Aborts everything and waits (up to kAbortWaitMs) until the timer
    // thread has played the aborts and posted the releases of the keys they
    // held.
    void AbortAllPlayStates();
    // Returns once the input played so far has reached the desktop (at most
    // kAbortWaitMs): the timer thread posts it, whichever thread played it.
    void WaitForPostedInput();
    void SuspendPlayback() { AbortAllPlayStates(); }
    void ResumePlayback() {}

    // The family of a device's assignments, in place of the device
    // manager's GetAssignmentFamily. Unset (the default), the registered
    // device manager answers for the device; with no device manager, or for
    // no device, the assignment's own family stands for its device's.
    void SetDeviceFamily(std::function<ASSIGNMENT_FAMILY(void* device)> family);
    // The clock of new play states and of the timer thread; TickCount unless set.
    void SetClock(std::function<std::uint32_t()> clock);

    // Play states queued now (for the application's status and for tests).
    std::size_t PlayingCount();
    // The tick from which the steps of the macro playing for the
    // assignment's key are timed in its current pass (the tick its start or
    // its repeat was played at): what its timing is measured against. None
    // when nothing with timed steps plays for that key.
    std::optional<std::uint32_t> PassStartedAt(void* device, IQVD_Assignment* assignment);

    // What a press of one key of a family starts now: the active profile's
    // assignment of that key in the family's shift state.
    struct ArmedKey
    {
        ASSIGNMENT_FAMILY family;
        GAMEKEY_CODE key;
        IQVD_Profile* profile;
        IQVD_Assignment* assignment;
    };
    // Main thread. Replaces the armed keys with those of `keys` whose macro
    // is a key sequence; other macros start on the main thread (they open
    // programs, type text, hold a key's press with the caps-lock state only
    // the main thread keeps).
    void ArmPresses(const std::vector<ArmedKey>& keys);
    // Main thread. No press is started elsewhere until the keys are armed
    // again; asks for that (see SetArmer).
    void DisarmPresses();
    // Any thread: starts the press of an armed key as StartMacro would.
    // False when the key is not armed (or no longer current): the main
    // thread must start it.
    bool StartArmedPress(ASSIGNMENT_FAMILY family, GAMEKEY_CODE key);
    // Main thread. Called on the main thread, once per request however many
    // came meanwhile, whenever the keys want arming: after a disarm, after an
    // armed play state was taken, after a press found the keys out of date.
    void SetArmer(std::function<void()> armer);

private:
    struct Binding
    {
        QString key;
        GAMEKEY_SHIFTSTATE shiftState;
        ASSIGNMENT_FAMILY family;
    };
    // A key whose press another thread may start; `prepared` is null once
    // taken.
    struct Armed
    {
        ASSIGNMENT_FAMILY family;
        GAMEKEY_CODE key;
        Binding binding;
        IQVD_MacroPlayState* prepared;
    };

    Binding BindingOf(void* device, IQVD_Assignment* assignment) const;
    // A new play state of the macro for that key, not yet initialized;
    // null when the macro's family has none.
    IQVD_MacroPlayState* BuildPlayState(IQVD_Macro* macro, const Binding& binding, ASSIGNMENT_PLAYMODE playMode);
    void DestroyArmed(std::vector<Armed>& armed);
    void RequestArming();
    ASSIGNMENT_FAMILY FamilyOf(void* device, IQVD_Assignment* assignment) const;
    std::uint32_t Now() const;
    // Calls `action` on the play state bound to the assignment's key, if any,
    // then re-sorts and re-arms the timer; first plays the steps due now
    // when asked, under the same hold of the lock.
    template <class Action>
    void WithBoundPlayState(const Binding& binding, Action action, bool catchUpFirst = false);
    // Runs `action` under the queue's lock, collecting what the play states
    // post, and posts it through the outbox after the lock is released.
    // `input` may already hold what was collected before the lock was taken.
    template <class Action>
    void WithQueueLocked(Action&& action);
    template <class Action>
    void WithQueueLocked(CollectedInput& input, Action&& action);
    // Under the queue's lock: plays every step due by `now`; true when that
    // emptied the queue.
    bool PlayDueSteps(std::uint32_t now);
    // Under the queue's lock: plays every step that is due now, before a
    // release is passed on. True when that emptied the queue.
    bool CatchUp();
    // Wakes AbortAllPlayStates' wait once a step has emptied the queue.
    void NotifyDrained();
    // After a change to the queue: on the timer thread, sets the timer for
    // the next step; elsewhere, wakes the timer thread to do so.
    void SetWakeupTime();
    // Timer thread only.
    void ArmForNextStep();
    bool OnTimerThread() const;
    void DestroyPlayState(IQVD_MacroPlayState* playState);
    // Under the queue's lock: a play state that has ended and left the
    // queue. The timer thread keeps it in m_ended.
    void RetirePlayState(IQVD_MacroPlayState* playState);
    // Under the queue's lock, before a new play state is queued.
    void MakeRoomToRetire();

    CPlayBackQueue m_queue;
    InputOutbox m_outbox;
    // Told when a step leaves the queue empty.
    DrainSignal m_drained;
    std::function<ASSIGNMENT_FAMILY(void*)> m_deviceFamily;
    std::function<std::uint32_t()> m_clock;
    std::atomic<std::thread::id> m_timerThreadId{};
    bool m_started = false;
    // Guarded by the queue's lock.
    std::vector<Armed> m_armed;
    // Guarded by the queue's lock: play states that ended on the timer
    // thread. Freeing them there would take the allocator's lock of the
    // thread that made them, which a busy machine may not schedule; the next
    // other thread to change the queue destroys them. There is room for
    // every queued play state, so keeping one never allocates.
    std::vector<IQVD_MacroPlayState*> m_ended;
    std::uint64_t m_armedAtEdit = 0;
    // Main thread only.
    std::function<void()> m_armer;
    // Lives as long as the manager; posted arming requests hold it weakly.
    std::shared_ptr<std::atomic<bool>> m_armingRequested = std::make_shared<std::atomic<bool>>(false);
};
