#pragma once

#include "Model/Interface/IQVD_Object.h"
#include "Model/Interface/QVD_Singleton.h"

#include <cstdint>

class IQVD_Assignment;
class IQVD_Profile;

// Turns P-key presses and releases into running macros. The device is the
// profiler's handle of the device whose key it was.
class IQVD_PlaybackMgr : public IQVD_Object, public QVD_Singleton<IQVD_PlaybackMgr>
{
public:
    // Plays every step that is due at `now` (milliseconds of TickCount).
    virtual std::uint32_t AdvanceStep(std::uint32_t now) = 0;
    // The key went down: a new play state, or the running one's next press.
    virtual std::uint32_t StartMacro(void* device, IQVD_Profile* profile, IQVD_Assignment* assignment) = 0;
    // The key came up.
    virtual std::uint32_t StopMacro(void* device, IQVD_Profile* profile, IQVD_Assignment* assignment) = 0;
    virtual std::uint32_t AbortMacro(void* device, IQVD_Profile* profile, IQVD_Assignment* assignment) = 0;
    // True also when an argument is missing.
    virtual bool IsMacroPlaying(void* device, IQVD_Profile* profile, IQVD_Assignment* assignment) = 0;
};
