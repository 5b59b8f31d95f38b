#pragma once

#include "ProfileMgr/Playback/CapsLockToggle.h"

#include <mutex>

// The Caps Lock bookkeeping the play states share: one for SendInput, one of
// the single-key play states', both guarded by one lock.
namespace PlaybackServices {
CapsLockToggle& SendInputCapsLock();
CapsLockToggle& SingleKeyCapsLock();
std::mutex& CapsLockMutex();
} // namespace PlaybackServices
