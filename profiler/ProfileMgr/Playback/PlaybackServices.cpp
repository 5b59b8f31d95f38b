/*
 * Holds the process-wide hooks that running macros post through and ask: event poster, clock,
 * launch gate, shift-state switch and Caps Lock bookkeeping. Setters swap a hook under g_mutex;
 * callers copy it under the same lock and run it after letting go. A thread can divert its own
 * posting to a collector, which Poster() answers before it looks at the shared poster.
 */
#include "ProfileMgr/Playback/PlaybackServices.h"

#include "ProfileMgr/Playback/PlaybackServicesInternal.h"

#include "Utilities/Synchronization.h"
#include "Utilities/TickCount.h"

#include <mutex>
#include <utility>

namespace PlaybackServices {
namespace {

// The real-time playback thread takes it for every batch it posts, and
// normal threads take it too.
CPriorityInheritingSection g_mutex;
std::shared_ptr<platform::input::EventPoster> g_poster;
// Remembers the attempt, not its success: when no backend opens, g_poster stays null and later
// calls do not try again.
bool g_posterOpened = false;
std::function<std::uint32_t()> g_clock;
std::function<bool()> g_launchGate;
std::function<bool(GAMEKEY_SHIFTSTATE)> g_shiftStateSwitch;

thread_local platform::input::EventPoster* t_collector = nullptr;

} // namespace

// Scopes nest: each keeps the collector it replaced, so they must end in reverse order on the
// thread that began them.
CollectingOnThisThread::CollectingOnThisThread(platform::input::EventPoster& collector)
    : m_previous(std::exchange(t_collector, &collector))
{
}

CollectingOnThisThread::~CollectingOnThisThread()
{
    t_collector = m_previous;
}

std::shared_ptr<platform::input::EventPoster> Poster()
{
    // Not owned: the collector outlives every use within its scope.
    if (t_collector)
        return std::shared_ptr<platform::input::EventPoster>(std::shared_ptr<void>(), t_collector);
    return DesktopPoster();
}

std::shared_ptr<platform::input::EventPoster> DesktopPoster()
{
    std::lock_guard lock(g_mutex);
    if (!g_poster && !g_posterOpened) {
        g_posterOpened = true;
        g_poster = platform::input::openEventPoster();
    }
    return g_poster;
}

void SetPoster(std::shared_ptr<platform::input::EventPoster> poster)
{
    std::lock_guard lock(g_mutex);
    g_poster = std::move(poster);
    // A null poster clears the flag too, so the next DesktopPoster() opens the desktop's afresh.
    g_posterOpened = g_poster != nullptr;
}

std::uint32_t Now()
{
    std::function<std::uint32_t()> clock;
    {
        // Copied so that the clock runs without g_mutex: a slow one holds up nobody who needs the
        // lock.
        std::lock_guard lock(g_mutex);
        clock = g_clock;
    }
    return clock ? clock() : TickCount();
}

void SetClock(std::function<std::uint32_t()> clock)
{
    std::lock_guard lock(g_mutex);
    g_clock = std::move(clock);
}

bool ShouldLaunchAssignment()
{
    std::function<bool()> gate;
    {
        std::lock_guard lock(g_mutex);
        gate = g_launchGate;
    }
    return !gate || gate();
}

void SetLaunchGate(std::function<bool()> gate)
{
    std::lock_guard lock(g_mutex);
    g_launchGate = std::move(gate);
}

bool SwitchShiftState(GAMEKEY_SHIFTSTATE shiftState)
{
    std::function<bool(GAMEKEY_SHIFTSTATE)> switcher;
    {
        std::lock_guard lock(g_mutex);
        switcher = g_shiftStateSwitch;
    }
    return switcher && switcher(shiftState);
}

void SetShiftStateSwitch(std::function<bool(GAMEKEY_SHIFTSTATE)> switcher)
{
    std::lock_guard lock(g_mutex);
    g_shiftStateSwitch = std::move(switcher);
}

CapsLockToggle& SendInputCapsLock()
{
    static CapsLockToggle toggle;
    return toggle;
}

CapsLockToggle& SingleKeyCapsLock()
{
    static CapsLockToggle toggle;
    return toggle;
}

CPriorityInheritingSection& CapsLockMutex()
{
    static CPriorityInheritingSection mutex;
    return mutex;
}

void ResetCapsLockState()
{
    // One hold covers both resets, so a thread that takes this lock sees neither half done.
    std::lock_guard lock(CapsLockMutex());
    SendInputCapsLock().Reset();
    SingleKeyCapsLock().Reset();
}

} // namespace PlaybackServices
