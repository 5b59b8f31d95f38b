#include "ViewControllers/ZKMainWindowController.h"

#include "platform/joystick/JoystickInterface.h"

void ZKMainWindowController::sendQuitEventToScriptEditor()
{
    // No script editor runs yet; the stick's joystick must not outlive us.
    if (platform::joystick::sharedBackend().isEnabled())
        JoystickInterface().UnAssignJoystick();
}
