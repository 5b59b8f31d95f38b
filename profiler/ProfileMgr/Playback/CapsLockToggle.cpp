#include "ProfileMgr/Playback/CapsLockToggle.h"

#include "Utilities/KeyCodes.h"
#include "Utilities/KeyboardLeds.h"

bool CapsLockToggle::Post(platform::input::EventPoster& poster)
{
    const bool on = poster.capsLockIsOn().value_or(false);
    if (m_bFirstTime && on)
        return false;
    m_bFirstTime = false;
    if (!m_bWasDown && on)
        return false;
    // On X a Caps Lock press locks and the next press unlocks; each turn is
    // therefore a whole press and release.
    poster.keyDown(kCapsLockKeyCode);
    poster.keyUp(kCapsLockKeyCode);
    manipulate_led(kLedCapsLock, m_bWasDown ? 0 : 1);
    m_bWasDown = !m_bWasDown;
    return true;
}

void CapsLockToggle::Reset()
{
    m_bFirstTime = true;
    m_bWasDown = false;
}
