#pragma once

#include "Model/Interface/IQVD_Object.h"
#include "Model/Interface/QVD_Singleton.h"

#include <cstdint>

class IQVD_Assignment;
class IQVD_Profile;

// Turns P-key presses and releases into running macros. The device is the
// device manager's id of the device whose key it was (the `device` of its
// QVD_EVENT), carried in the pointer: see PlaybackDevice.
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

// The device argument of the playback manager for a device id, and back.
// Device id 0 (no device) is the null pointer.
inline void* PlaybackDevice(std::uint32_t deviceID)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(deviceID));
}
inline std::uint32_t PlaybackDeviceID(const void* device)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(device));
}
