#pragma once

#include "platform/joystick/VirtualJoystick.h"

// The profiler's client of the joystick driver: switches the gameboard
// stick's joystick on or off. Made for one change and thrown away again; the
// joystick itself lives in the process-wide backend. Failures are only
// reported on standard error, as the callers have nothing to do about them.
class JoystickInterface
{
public:
    // The process-wide backend unless the caller brings its own.
    JoystickInterface();
    explicit JoystickInterface(platform::joystick::JoystickBackend& backend);

    void AssignJoystick();
    void UnAssignJoystick();

    platform::joystick::Result OpenUserClient();
    platform::joystick::Result CloseUserClient();
    platform::joystick::Result EnableJoystick();
    platform::joystick::Result DisableJoystick();

private:
    // The common road of both: without a driver nothing is done at all.
    void Switch(bool enable);
    platform::joystick::Result UserClientOpenExample();
    platform::joystick::Result UserClientCloseExample();
    platform::joystick::Result EnableJoystickExample();
    platform::joystick::Result DisableJoystickExample();

    platform::joystick::JoystickBackend& m_backend;
};
