/*
 * Switches the joystick through one short session with the backend: open, enable or disable,
 * close. Each step goes through a wrapper that prints its result and passes it on. A missing
 * driver or a failed open ends the switch early, with no close.
 */
#include "platform/joystick/JoystickInterface.h"

#include <cstdio>

using platform::joystick::Result;

namespace {

Result report(const char* operation, Result result)
{
    // Success goes to stdout and failure to stderr, with the code in hex: errno 25 prints as
    // 0x00000019.
    if (result != 0)
        std::fprintf(stderr, "%s returned 0x%08x.\n\n", operation, static_cast<unsigned>(result));
    else
        std::fprintf(stdout, "%s was successful.\n", operation);
    return result;
}

} // namespace

JoystickInterface::JoystickInterface() : m_backend(platform::joystick::sharedBackend()) {}

JoystickInterface::JoystickInterface(platform::joystick::JoystickBackend& backend) : m_backend(backend) {}

void JoystickInterface::AssignJoystick()
{
    Switch(true);
}

void JoystickInterface::UnAssignJoystick()
{
    Switch(false);
}

Result JoystickInterface::OpenUserClient()
{
    return m_backend.openUserClient();
}

Result JoystickInterface::CloseUserClient()
{
    return m_backend.closeUserClient();
}

Result JoystickInterface::EnableJoystick()
{
    return m_backend.enableJoystick();
}

Result JoystickInterface::DisableJoystick()
{
    return m_backend.disableJoystick();
}

void JoystickInterface::Switch(bool enable)
{
    if (!m_backend.isAvailable())
        return;
    if (UserClientOpenExample() != 0)
        return;
    if (enable)
        EnableJoystickExample();
    else
        DisableJoystickExample();
    // Runs after a failed enable or disable too, so an opened session is closed. An enabled
    // joystick outlives this close.
    UserClientCloseExample();
}

Result JoystickInterface::UserClientOpenExample()
{
    return report("OpenUserClient", OpenUserClient());
}

Result JoystickInterface::UserClientCloseExample()
{
    return report("CloseUserClient", CloseUserClient());
}

Result JoystickInterface::EnableJoystickExample()
{
    return report("EnableJoystick", EnableJoystick());
}

Result JoystickInterface::DisableJoystickExample()
{
    return report("DisableJoystick", DisableJoystick());
}
