#pragma once

#include "ProfileMgr/Playback/CPlayBackQueue.h"
#include "ProfileMgr/Playback/CollectedInput.h"
#include "ProfileMgr/Playback/IQVD_PlaybackMgr.h"

#include "Model/Interface/GameKeyTypes.h"
#include "Model/Interface/IQVD_Assignment.h"
#include "Model/Interface/IQVD_MacroPlayState.h"
#include "Utilities/QVD_TimerThread.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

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

private:
    struct Binding
    {
        QString key;
        GAMEKEY_SHIFTSTATE shiftState;
        ASSIGNMENT_FAMILY family;
    };
    Binding BindingOf(void* device, IQVD_Assignment* assignment) const;
    ASSIGNMENT_FAMILY FamilyOf(void* device, IQVD_Assignment* assignment) const;
    std::uint32_t Now() const;
    // Calls `action` on the play state bound to the assignment's key, if any,
    // then re-sorts and re-arms the timer.
    template <class Action>
    void WithBoundPlayState(const Binding& binding, Action action);
    // Runs `action` under the queue's lock, collecting what the play states
    // post, and posts it through the outbox after the lock is released.
    // `input` may already hold what was collected before the lock was taken.
    template <class Action>
    void WithQueueLocked(Action&& action);
    template <class Action>
    void WithQueueLocked(CollectedInput& input, Action&& action);
    // Plays every step that is due now, before a release is passed on.
    void CatchUp();
    void SetWakeupTime();
    void ArmForNextStep();
    bool OnTimerThread() const;
    void DestroyPlayState(IQVD_MacroPlayState* playState);

    CPlayBackQueue m_queue;
    InputOutbox m_outbox;
    // Signalled when a step leaves the queue empty.
    std::mutex m_drainMutex;
    std::condition_variable m_drained;
    std::function<ASSIGNMENT_FAMILY(void*)> m_deviceFamily;
    std::function<std::uint32_t()> m_clock;
    std::atomic<std::thread::id> m_timerThreadId{};
    bool m_started = false;
};
