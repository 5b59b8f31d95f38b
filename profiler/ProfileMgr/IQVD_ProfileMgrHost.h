#pragma once

#include <QString>

#include <cstdint>

class IQVD_ProfileContainer;

// What the profile manager asks of the application around it: the
// foreground application, the main window's device, the script editor and
// the profiles kept in a device's flash. (The script key's macros go to the
// playback manager itself.)
// Every answer has a neutral default, so a manager without a host (tests,
// tools) works on its own.
class IQVD_ProfileMgrHost
{
public:
    virtual ~IQVD_ProfileMgrHost() = default;

    // The foreground application's executable; null for none.
    virtual QString currentSignature() { return QString(); }
    // The main window's current device id; 0 for none.
    virtual std::uint32_t currentDevice() { return 0; }
    virtual void updateScriptEditor() {}
    // Reads the profiles of a device's flash into the container.
    virtual bool ParseDeviceProfiles(void* deviceHandle, IQVD_ProfileContainer& into) { return false; }
};
