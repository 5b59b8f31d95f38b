#pragma once

#include "Model/Interface/GameKeyTypes.h"

#include "platform/input/EventPoster.h"

#include <cstdint>
#include <functional>
#include <memory>

// What the play states need of the program around them. Each service has a
// working default; the application controller and the tests replace them.
namespace PlaybackServices {

// The poster that play states post through: the one this thread collects
// into (see CollectingOnThisThread), else the desktop's.
std::shared_ptr<platform::input::EventPoster> Poster();
// The poster that reaches the desktop: the one set, or else the desktop's,
// opened on first use. May be nullptr when no backend opens.
std::shared_ptr<platform::input::EventPoster> DesktopPoster();
// nullptr: back to the desktop's.
void SetPoster(std::shared_ptr<platform::input::EventPoster> poster);

// While it lives, Poster() on the constructing thread answers `collector`
// (not owned), which keeps the input for later.
class CollectingOnThisThread
{
public:
    explicit CollectingOnThisThread(platform::input::EventPoster& collector);
    ~CollectingOnThisThread();
    CollectingOnThisThread(const CollectingOnThisThread&) = delete;
    CollectingOnThisThread& operator=(const CollectingOnThisThread&) = delete;

private:
    platform::input::EventPoster* m_previous;
};

// The clock a play state reads when it starts a new pass by itself;
// TickCount unless set.
std::uint32_t Now();
void SetClock(std::function<std::uint32_t()> clock);

// Whether the application lets function macros and text blocks act now;
// true unless set.
bool ShouldLaunchAssignment();
void SetLaunchGate(std::function<bool()> gate);

// Switches the current device to an M-key shift state the way its M-key
// would. False when there is no current device (nothing happens then); the
// default has none.
bool SwitchShiftState(GAMEKEY_SHIFTSTATE shiftState);
void SetShiftStateSwitch(std::function<bool(GAMEKEY_SHIFTSTATE)> switcher);

// Forgets the Caps Lock bookkeeping of posted caps-lock steps, as at program
// start.
void ResetCapsLockState();

} // namespace PlaybackServices
