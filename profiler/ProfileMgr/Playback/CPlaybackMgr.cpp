#include "ProfileMgr/Playback/CPlaybackMgr.h"

#include "EDM/IQVD_DeviceMgr.h"
#include "Model/Interface/IQVD_Macro.h"
#include "Model/Interface/IQVD_MacroPlayStateFactory.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/IQVD_String.h"
#include "Model/Interface/ModelEdits.h"
#include "Model/Interface/ModelResults.h"
#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/Playback/CollectedInput.h"
#include "ProfileMgr/Playback/PlaybackServices.h"
#include "Utilities/TickCount.h"
#include "platform/MainThreadExecutor.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <algorithm>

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
    m_armer = nullptr;
    m_armingRequested.reset();
    if (m_started)
        Stop(kWaitForever);
    m_started = false;
    std::vector<Armed> armed;
    WithQueueLocked([&] { armed.swap(m_armed); });
    DestroyArmed(armed);
    // Play states still queued let go of what they hold and go back to
    // their factory. An abort that the timer thread had not played yet when
    // it stopped (a wake-up pending then is dropped) leaves them holding
    // their keys, which would stay down on the desktop after the program.
    WithQueueLocked([this] {
        while (!m_queue.IsEmpty()) {
            IQVD_MacroPlayState* playState = m_queue.PopTop();
            playState->Shutdown();
            DestroyPlayState(playState);
        }
    });
    // Input queued for the stopped thread to post goes out from here.
    m_outbox.Post();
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
    std::vector<IQVD_MacroPlayState*> ended;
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
        if (!m_ended.empty() && !OnTimerThread()) {
            ended.assign(m_ended.begin(), m_ended.end());
            m_ended.clear();
        }
    }
    for (IQVD_MacroPlayState* playState : ended)
        DestroyPlayState(playState);
    if (!queued)
        return;
    // The playback thread posts: it runs at a better priority, and the main
    // thread never waits for the X server.
    if (!m_started || OnTimerThread())
        m_outbox.Post();
    else
        FireNow();
}

bool CPlaybackMgr::OnTimerThread() const
{
    return std::this_thread::get_id() == m_timerThreadId.load();
}

template <class Action>
void CPlaybackMgr::WithBoundPlayState(const Binding& binding, Action action, bool catchUpFirst)
{
    bool drained = false;
    WithQueueLocked([&] {
        if (catchUpFirst)
            drained = CatchUp();
        if (IQVD_MacroPlayState* playState =
                m_queue.FindPlayStateBoundTo(binding.key, binding.shiftState, binding.family)) {
            action(playState);
            m_queue.Sort();
        }
    });
    if (drained)
        NotifyDrained();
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

    IQVD_MacroPlayState* playState = BuildPlayState(macro, binding, assignment->GetPlayMode());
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
            DestroyPlayState(playState);
        } else {
            MakeRoomToRetire();
            m_queue.Push(playState);
        }
    });
    SetWakeupTime();
    return QVD_OK;
}

IQVD_MacroPlayState* CPlaybackMgr::BuildPlayState(IQVD_Macro* macro, const Binding& binding,
                                                  ASSIGNMENT_PLAYMODE playMode)
{
    IQVD_MacroPlayStateFactory* factory = QVD_Singleton<IQVD_MacroPlayStateFactory>::GetInstance();
    factory->BeginConstruction();
    factory->SetMacro(macro);
    factory->SetGameKeySID(binding.key);
    factory->SetShiftState(binding.shiftState);
    factory->SetPlayMode(playMode);
    factory->SetFamily(binding.family);
    return factory->GetProduct();
}

void CPlaybackMgr::SetArmer(std::function<void()> armer)
{
    m_armer = std::move(armer);
}

void CPlaybackMgr::RequestArming()
{
    if (m_armingRequested->exchange(true))
        return;
    platform::MainThreadExecutor::post([this, alive = std::weak_ptr<std::atomic<bool>>(m_armingRequested)] {
        // The manager is gone when its flag is: both end on this thread.
        const auto requested = alive.lock();
        if (!requested)
            return;
        *requested = false;
        if (m_armer)
            m_armer();
    });
}

void CPlaybackMgr::ArmPresses(const std::vector<ArmedKey>& keys)
{
    // Taken before anything is read, so an edit made meanwhile (there is
    // none on this thread, but a cheap guard) counts as newer.
    const std::uint64_t editsSeen = ModelEdits::Count();
    std::vector<Armed> armed;
    for (const ArmedKey& key : keys) {
        if (!key.profile || !key.assignment)
            continue;
        IQVD_String macroSID;
        key.assignment->GetMacroSID(macroSID);
        IQVD_Macro* macro = key.profile->GetMacroBySID(macroSID);
        if (!macro || macro->GetMacroFamily() != QVDM_MULTI_KEY)
            continue;
        IQVD_String keySID;
        key.assignment->GetGameKeySID(keySID);
        Binding binding{keySID.c_str(), key.assignment->GetShiftState(), key.family};
        if (IQVD_MacroPlayState* prepared = BuildPlayState(macro, binding, key.assignment->GetPlayMode()))
            armed.push_back(Armed{key.family, key.key, std::move(binding), prepared});
    }
    {
        QueueLock lock(m_queue);
        armed.swap(m_armed);
        m_armedAtEdit = editsSeen;
    }
    DestroyArmed(armed);
}

void CPlaybackMgr::DisarmPresses()
{
    std::vector<Armed> armed;
    {
        QueueLock lock(m_queue);
        armed.swap(m_armed);
    }
    DestroyArmed(armed);
    RequestArming();
}

void CPlaybackMgr::DestroyArmed(std::vector<Armed>& armed)
{
    for (Armed& key : armed)
        if (key.prepared)
            DestroyPlayState(key.prepared);
    armed.clear();
}

bool CPlaybackMgr::StartArmedPress(ASSIGNMENT_FAMILY family, GAMEKEY_CODE key)
{
    bool started = false;
    bool wantsArming = false;
    WithQueueLocked([&] {
        if (ModelEdits::Count() != m_armedAtEdit) {
            // Armed from a model edited since: the main thread starts the
            // press and arms afresh.
            wantsArming = true;
            return;
        }
        const auto found = std::find_if(m_armed.begin(), m_armed.end(),
                                        [&](const Armed& armed) { return armed.family == family && armed.key == key; });
        if (found == m_armed.end())
            return;
        const Binding& binding = found->binding;
        if (IQVD_MacroPlayState* running =
                m_queue.FindPlayStateBoundTo(binding.key, binding.shiftState, binding.family)) {
            running->PressTrigger();
            m_queue.Sort();
            started = true;
            return;
        }
        if (!found->prepared)
            return;
        IQVD_MacroPlayState* playState = std::exchange(found->prepared, nullptr);
        wantsArming = true;
        if (Failed(playState->Initialize(Now()))) {
            // As StartMacro: a key sequence that cannot start is not queued.
            playState->Shutdown();
            DestroyPlayState(playState);
        } else {
            MakeRoomToRetire();
            m_queue.Push(playState);
        }
        started = true;
    });
    if (started)
        SetWakeupTime();
    if (wantsArming)
        RequestArming();
    return started;
}

bool CPlaybackMgr::CatchUp()
{
    // A release must not overtake the steps that fell due before it. When a
    // press and its release reach the main thread together (both were queued
    // while it was busy), the playback thread has not stepped yet, and a
    // chord held with the P-key would be let go before it was ever pressed:
    // the tap would be lost. Called under the same hold of the queue's lock
    // as the release, so a press started on another thread cannot fall in
    // between.
    return PlayDueSteps(Now());
}

std::uint32_t CPlaybackMgr::StopMacro(void* device, IQVD_Profile* profile, IQVD_Assignment* assignment)
{
    if (!profile || !assignment)
        return QVD_E_INVALIDARG;
    WithBoundPlayState(
        BindingOf(device, assignment), [](IQVD_MacroPlayState* ps) { ps->ReleaseTrigger(); }, true);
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

std::optional<std::uint32_t> CPlaybackMgr::PassStartedAt(void* device, IQVD_Assignment* assignment)
{
    if (!assignment)
        return std::nullopt;
    const Binding binding = BindingOf(device, assignment);
    QueueLock lock(m_queue);
    const IQVD_MacroPlayState* playState =
        m_queue.FindPlayStateBoundTo(binding.key, binding.shiftState, binding.family);
    return playState ? playState->PassStartedAt() : std::nullopt;
}

std::uint32_t CPlaybackMgr::AdvanceStep(std::uint32_t now)
{
    bool drained = false;
    WithQueueLocked([&] { drained = PlayDueSteps(now); });
    if (drained)
        NotifyDrained();
    return QVD_OK;
}

bool CPlaybackMgr::PlayDueSteps(std::uint32_t now)
{
    // Every step that is due is played, in the order of the play states'
    // times, one step of one play state at a time.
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
            RetirePlayState(playState);
            removed = true;
        } else {
            m_queue.Push(playState);
        }
    }
    return removed && m_queue.IsEmpty();
}

void CPlaybackMgr::RetirePlayState(IQVD_MacroPlayState* playState)
{
    if (OnTimerThread() && m_ended.size() < m_ended.capacity())
        m_ended.push_back(playState);
    else
        DestroyPlayState(playState);
}

void CPlaybackMgr::MakeRoomToRetire()
{
    const std::size_t needed = m_queue.Count() + m_ended.size() + 1;
    if (m_ended.capacity() < needed)
        m_ended.reserve(std::max(needed, 2 * m_ended.capacity()));
}

void CPlaybackMgr::NotifyDrained()
{
    m_drained.Notify();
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
    // Only the timer thread sets its timer; any other thread that changed
    // the queue wakes it, and it reads the queue afresh. A wake-up cannot be
    // taken back by an arming the timer thread makes from an older reading
    // of the queue, and no thread holds anything the timer thread waits for.
    if (!OnTimerThread()) {
        FireNow();
        return;
    }
    ArmForNextStep();
    // Input queued by another thread is posted at once. Checked after
    // arming: a thread that queues later wakes the timer thread itself.
    if (m_outbox.HasQueued())
        FireNow();
}

void CPlaybackMgr::ArmForNextStep()
{
    std::uint32_t due;
    {
        QueueLock lock(m_queue);
        due = m_queue.IsEmpty() ? kDurationForever : m_queue.TopTime();
    }
    if (due == kDurationForever) {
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
    bool drained = false;
    WithQueueLocked([&] {
        drained = CatchUp();
        for (std::size_t n = 0; IQVD_MacroPlayState* ps = m_queue.GetMPSByNo(n); ++n)
            if (ps->GetShiftState() == shiftState)
                ps->ReleaseTrigger();
        m_queue.Sort();
    });
    if (drained)
        NotifyDrained();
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
    if (!m_drained.WaitUntil(deadline, [this] { return PlayingCount() == 0; }))
        return;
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
    // Each of these may change what a P-key starts.
    DisarmPresses();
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
