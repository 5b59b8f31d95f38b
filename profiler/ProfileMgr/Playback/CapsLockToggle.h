#pragma once

#include "platform/input/EventPoster.h"

// Caps-lock steps of macros turn Caps Lock on and off by turns. A step that
// would turn it on while it is already on (turned on by the user) posts
// nothing, and neither does the rest of its posting; so a macro never turns
// off a Caps Lock it did not turn on.
class CapsLockToggle
{
public:
    // Posts the next turn; false when posting must stop here.
    bool Post(platform::input::EventPoster& poster);
    void Reset();

private:
    bool m_bFirstTime = true;
    bool m_bWasDown = false;
};
