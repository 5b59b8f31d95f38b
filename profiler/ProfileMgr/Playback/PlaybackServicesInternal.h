#pragma once

#include "ProfileMgr/Playback/CapsLockToggle.h"

#include "Utilities/Synchronization.h"

// The Caps Lock bookkeeping the play states share: one for SendInput, one of
// the single-key play states', both guarded by one lock. The real-time timer
// thread takes it for a macro's Caps Lock step while a normal thread may
// hold it across a question to the X server, so its holder is lent the
// waiter's priority.
namespace PlaybackServices {
CapsLockToggle& SendInputCapsLock();
CapsLockToggle& SingleKeyCapsLock();
CPriorityInheritingSection& CapsLockMutex();
} // namespace PlaybackServices
