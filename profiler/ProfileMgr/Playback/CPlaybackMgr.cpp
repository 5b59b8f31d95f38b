#include "ProfileMgr/Playback/CPlaybackMgr.h"

#include "EDM/IQVD_DeviceMgr.h"
#include "Model/Interface/IQVD_Macro.h"
#include "Model/Interface/IQVD_MacroPlayStateFactory.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/IQVD_String.h"
#include "Model/Interface/ModelResults.h"
#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/Playback/CollectedInput.h"
#include "ProfileMgr/Playback/PlaybackServices.h"
#include "Utilities/TickCount.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace {

bool Failed(std::uint32_t result)
{
    return (result & 0x80000000u) != 0;
}

// Notifications that end every running macro, in the order they are
// registered.
constexpr std::uint32_t kNotifications[] = {
    NOTIFY_QUICKMACRO_ARMED,  NOTIFY_QUICKMACRO_ABORTED, NOTIFY_QUICKMACRO_DONE, NOTIFY_ACTIVATE_FOR_APPLICATION,
    NOTIFY_PROFILE_CHANGED,   NOTIFY_PROFILE_DELETED,    NOTIFY_PROFILE_ACTIVATED, NOTIFY_PROFILE_DEACTIVATING,
    NOTIFY_FAMILY_RESET,      NOTIFY_SHIFTSTATE_RELEASE, NOTIFY_APP_TERMINATING,
};

// Holds the queue's lock for one scope.
class QueueLock
{
public:
    explicit QueueLock(CPlayBackQueue& queue) : m_queue(queue) { m_queue.Lock(); }
    ~QueueLock() { m_queue.Unlock(); }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

private:
    CPlayBackQueue& m_queue;
};

} // namespace

CPlaybackMgr::CPlaybackMgr()
{
    SetTimeCritical("playback timer");
}

CPlaybackMgr::~CPlaybackMgr()
{
    UnregisterForAllNotifications();
    if (m_started)
        Stop(kWaitForever);
    m_started = false;
    // Play states still queued go back to their factory; their keys were
    // released by whoever aborted them, or the application is ending.
    WithQueueLocked([this] {
        while (!m_queue.IsEmpty()) {
            IQVD_MacroPlayState* playState = m_queue.PopTop();
            playState->Shutdown();
            DestroyPlayState(playState);
        }
    });
}

std::uint32_t CPlaybackMgr::Initialize()
{
    if (!m_started) {
        m_started = Start();
        for (std::uint32_t id : kNotifications)
            RegisterForNotification(id);
    }
    return QVD_OK;
}

void CPlaybackMgr::SetDeviceFamily(std::function<ASSIGNMENT_FAMILY(void*)> family)
{
    m_deviceFamily = std::move(family);
}

void CPlaybackMgr::SetClock(std::function<std::uint32_t()> clock)
{
    m_clock = std::move(clock);
}

std::uint32_t CPlaybackMgr::Now() const
{
    return m_clock ? m_clock() : TickCount();
}

std::size_t CPlaybackMgr::PlayingCount()
{
    QueueLock lock(m_queue);
    return m_queue.Count();
}

CPlaybackMgr::Binding CPlaybackMgr::BindingOf(void* device, IQVD_Assignment* assignment) const
{
    IQVD_String key;
    assignment->GetGameKeySID(key);
    return Binding{key.c_str(), assignment->GetShiftState(), FamilyOf(device, assignment)};
}

ASSIGNMENT_FAMILY CPlaybackMgr::FamilyOf(void* device, IQVD_Assignment* assignment) const
{
    if (m_deviceFamily)
        return m_deviceFamily(device);
    // Stopping or aborting may come without a device; asking the device
    // manager about id 0 would only report an unknown product.
    if (device && QVD_Singleton<IQVD_DeviceMgr>::HasInstance())
        return QVD_Singleton<IQVD_DeviceMgr>::GetInstance()->GetAssignmentFamily(PlaybackDeviceID(device));
    return assignment->GetFamily();
}

void CPlaybackMgr::DestroyPlayState(IQVD_MacroPlayState* playState)
{
    QVD_Singleton<IQVD_MacroPlayStateFactory>::GetInstance()->Destroy(playState);
}

template <class Action>
void CPlaybackMgr::WithQueueLocked(Action&& action)
{
    CollectedInput input(m_outbox);
    WithQueueLocked(input, std::forward<Action>(action));
}

template <class Action>
void CPlaybackMgr::WithQueueLocked(CollectedInput& input, Action&& action)
{
    bool queued = false;
    {
        QueueLock lock(m_queue);
        {
            PlaybackServices::CollectingOnThisThread collecting(input);
            action();
        }
        // Queued before the queue's lock is let go: a batch collected later,
        // on another thread, cannot reach the desktop first.
        if (!input.IsEmpty()) {
            m_outbox.Queue(input.Take());
            queued = true;
        }
    }
    if (!queued)
        return;
    // The playback thread posts: it runs at a better priority, and the main
    // thread never waits for the X server.
    if (!m_started || OnTimerThread())
        m_outbox.Post();
    else
        FireAfterDelay(0);
}

bool CPlaybackMgr::OnTimerThread() const
{
    return std::this_thread::get_id() == m_timerThreadId.load();
}

template <class Action>
void CPlaybackMgr::WithBoundPlayState(const Binding& binding, Action action)
{
    WithQueueLocked([&] {
        if (IQVD_MacroPlayState* playState =
                m_queue.FindPlayStateBoundTo(binding.key, binding.shiftState, binding.family)) {
            action(playState);
            m_queue.Sort();
        }
    });
    SetWakeupTime();
}

std::uint32_t CPlaybackMgr::StartMacro(void* device, IQVD_Profile* profile, IQVD_Assignment* assignment)
{
    if (!device || !profile || !assignment)
        return QVD_E_INVALIDARG;
    const Binding binding = BindingOf(device, assignment);

    std::optional<std::uint32_t> pressed;
    WithQueueLocked([&] {
        if (IQVD_MacroPlayState* running =
                m_queue.FindPlayStateBoundTo(binding.key, binding.shiftState, binding.family)) {
            pressed = running->PressTrigger();
            m_queue.Sort();
        }
    });
    if (pressed) {
        SetWakeupTime();
        return *pressed;
    }

    IQVD_String macroSID;
    assignment->GetMacroSID(macroSID);
    IQVD_Macro* macro = profile->GetMacroBySID(macroSID);
    if (!macro)
        return QVD_E_FAIL;

    IQVD_MacroPlayStateFactory* factory = QVD_Singleton<IQVD_MacroPlayStateFactory>::GetInstance();
    factory->BeginConstruction();
    factory->SetMacro(macro);
    factory->SetGameKeySID(binding.key);
    factory->SetShiftState(binding.shiftState);
    factory->SetPlayMode(assignment->GetPlayMode());
    factory->SetFamily(binding.family);
    IQVD_MacroPlayState* playState = factory->GetProduct();
    if (!playState)
        return QVD_E_FAIL;

    // What the new play state posts as it starts (a single key's press)
    // joins the order of everything else posted.
    CollectedInput input(m_outbox);
    std::uint32_t started;
    {
        PlaybackServices::CollectingOnThisThread collecting(input);
        started = playState->Initialize(Now());
    }
    WithQueueLocked(input, [&] {
        // A play state that could not start (a key sequence without a
        // single key, button or wheel event) would never end; it is not
        // queued.
        if (Failed(started)) {
            playState->Shutdown();
            factory->Destroy(playState);
        } else {
            m_queue.Push(playState);
        }
    });
    SetWakeupTime();
    return QVD_OK;
}

void CPlaybackMgr::CatchUp()
{
    // A release must not overtake the steps that fell due before it. When a
    // press and its release reach the main thread together (both were queued
    // while it was busy), the playback thread has not stepped yet, and a
    // chord held with the P-key would be let go before it was ever pressed:
    // the tap would be lost.
    AdvanceStep(Now());
}

std::uint32_t CPlaybackMgr::StopMacro(void* device, IQVD_Profile* profile, IQVD_Assignment* assignment)
{
    if (!profile || !assignment)
        return QVD_E_INVALIDARG;
    CatchUp();
    WithBoundPlayState(BindingOf(device, assignment), [](IQVD_MacroPlayState* ps) { ps->ReleaseTrigger(); });
    return QVD_OK;
}

std::uint32_t CPlaybackMgr::AbortMacro(void* device, IQVD_Profile* profile, IQVD_Assignment* assignment)
{
    if (!profile || !assignment)
        return QVD_E_INVALIDARG;
    WithBoundPlayState(BindingOf(device, assignment), [](IQVD_MacroPlayState* ps) { ps->Abort(); });
    return QVD_OK;
}

bool CPlaybackMgr::IsMacroPlaying(void* device, IQVD_Profile* profile, IQVD_Assignment* assignment)
{
    if (!device || !profile || !assignment)
        return true;
    const Binding binding = BindingOf(device, assignment);
    QueueLock lock(m_queue);
    return m_queue.FindPlayStateBoundTo(binding.key, binding.shiftState, binding.family) != nullptr;
}

std::uint32_t CPlaybackMgr::AdvanceStep(std::uint32_t now)
{
    bool drained = false;
    WithQueueLocked([&] {
        // Every step that is due is played, in the order of the play
        // states' times, one step of one play state at a time.
        bool removed = false;
        while (!m_queue.IsEmpty() && m_queue.TopTime() <= now) {
            IQVD_MacroPlayState* playState = m_queue.PopTop();
            if (playState->NextEventAt() > now) {
                m_queue.Push(playState);
                continue;
            }
            playState->AdvanceStep(now);
            if (playState->IsDone()) {
                playState->Shutdown();
                DestroyPlayState(playState);
                removed = true;
            } else {
                m_queue.Push(playState);
            }
        }
        drained = removed && m_queue.IsEmpty();
    });
    if (drained) {
        // Taken so that a waiter between its check and its wait hears it.
        { std::lock_guard lock(m_drainMutex); }
        m_drained.notify_all();
    }
    return QVD_OK;
}

void CPlaybackMgr::OnTimer()
{
    m_timerThreadId = std::this_thread::get_id();
    AdvanceStep(Now());
    // What other threads collected meanwhile.
    m_outbox.Post();
    SetWakeupTime();
}

void CPlaybackMgr::SetWakeupTime()
{
    if (!m_started)
        return;
    ArmForNextStep();
    // Input queued by another thread is posted at once. Checked after
    // arming: a thread that queues later fires the timer itself, after this.
    if (m_outbox.HasQueued())
        FireAfterDelay(0);
}

void CPlaybackMgr::ArmForNextStep()
{
    bool idle;
    std::uint32_t due = 0;
    {
        QueueLock lock(m_queue);
        idle = m_queue.IsEmpty();
        if (!idle)
            due = m_queue.TopTime();
    }
    if (idle || due == kDurationForever) {
        // Nothing to play until a key changes something.
        CancelTimer();
        return;
    }
    if (!m_clock) {
        // A step falls due when the tick count reaches its time. Waiting for
        // that moment itself, rather than for the whole milliseconds left,
        // keeps the rounding of "now" out of every step's timing.
        FireAtTime(TickCountTime(due));
        return;
    }
    const std::uint32_t now = Now();
    FireAfterDelay(due > now ? due - now : 0);
}

void CPlaybackMgr::AbortPlayStatesByFamily(ASSIGNMENT_FAMILY family)
{
    WithQueueLocked([&] {
        for (std::size_t n = 0; IQVD_MacroPlayState* ps = m_queue.GetMPSByNo(n); ++n)
            if (ps->GetFamily() == family)
                ps->Abort();
        m_queue.Sort();
    });
    SetWakeupTime();
}

void CPlaybackMgr::ReleaseTriggersOnShiftState(GAMEKEY_SHIFTSTATE shiftState)
{
    CatchUp();
    WithQueueLocked([&] {
        for (std::size_t n = 0; IQVD_MacroPlayState* ps = m_queue.GetMPSByNo(n); ++n)
            if (ps->GetShiftState() == shiftState)
                ps->ReleaseTrigger();
        m_queue.Sort();
    });
    SetWakeupTime();
}

void CPlaybackMgr::AbortAllPlayStates()
{
    WithQueueLocked([&] {
        for (std::size_t n = 0; IQVD_MacroPlayState* ps = m_queue.GetMPSByNo(n); ++n)
            ps->Abort();
        m_queue.Sort();
    });
    SetWakeupTime();
    // The timer thread cannot drain the queue while it waits here itself,
    // nor can a thread that was never started.
    if (!m_started || OnTimerThread())
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAbortWaitMs);
    {
        std::unique_lock lock(m_drainMutex);
        if (!m_drained.wait_until(lock, deadline, [this] { return PlayingCount() == 0; }))
            return;
    }
    // The last releases may still be on their way to the desktop.
    m_outbox.WaitUntilPosted(deadline);
}

void CPlaybackMgr::WaitForPostedInput()
{
    if (OnTimerThread())
        return;
    m_outbox.WaitUntilPosted(std::chrono::steady_clock::now() + std::chrono::milliseconds(kAbortWaitMs));
}

void CPlaybackMgr::OnNotification(std::uint32_t id, IQVD_Object*, void* context)
{
    switch (id) {
    case NOTIFY_QUICKMACRO_ARMED:
        SuspendPlayback();
        break;
    case NOTIFY_QUICKMACRO_DONE:
    case NOTIFY_QUICKMACRO_ABORTED:
        ResumePlayback();
        break;
    case NOTIFY_ACTIVATE_FOR_APPLICATION:
    case NOTIFY_PROFILE_DEACTIVATING:
    case NOTIFY_PROFILE_ACTIVATED:
    case NOTIFY_PROFILE_CHANGED:
    case NOTIFY_PROFILE_DELETED:
    case NOTIFY_APP_TERMINATING:
        AbortAllPlayStates();
        ResumePlayback();
        break;
    case NOTIFY_FAMILY_RESET:
        // The family travels as the context value itself.
        AbortPlayStatesByFamily(static_cast<ASSIGNMENT_FAMILY>(reinterpret_cast<std::intptr_t>(context)));
        ResumePlayback();
        break;
    case NOTIFY_SHIFTSTATE_RELEASE:
        if (context)
            ReleaseTriggersOnShiftState(*static_cast<const GAMEKEY_SHIFTSTATE*>(context));
        break;
    default:
        break;
    }
}
