#include "ViewControllers/ZKMainWindowController.h"

#include "platform/joystick/JoystickInterface.h"

#include <QVariant>
#include <QWidget>

namespace {

// The window's dynamic property that names its controller.
constexpr char kControllerProperty[] = "zkMainWindowController";

} // namespace

ZKMainWindowController::~ZKMainWindowController()
{
    if (mAttachedWindow)
        mAttachedWindow->setProperty(kControllerProperty, QVariant());
}

void ZKMainWindowController::attachToWindow(QWidget* window)
{
    if (mAttachedWindow)
        mAttachedWindow->setProperty(kControllerProperty, QVariant());
    mAttachedWindow = window;
    if (window)
        window->setProperty(kControllerProperty, QVariant::fromValue(static_cast<void*>(this)));
}

ZKMainWindowController* ZKMainWindowController::forWidget(const QWidget* widget)
{
    if (!widget || !widget->window())
        return nullptr;
    return static_cast<ZKMainWindowController*>(widget->window()->property(kControllerProperty).value<void*>());
}

void ZKMainWindowController::sendQuitEventToScriptEditor()
{
    // No script editor runs yet; the stick's joystick must not outlive us.
    if (platform::joystick::sharedBackend().isEnabled())
        JoystickInterface().UnAssignJoystick();
}
