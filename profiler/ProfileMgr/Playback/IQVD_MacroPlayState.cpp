/*
 * Holds the key binding of a play state and turns its input records into calls on the current
 * poster. The binding is a key SID, a shift state and a family, and a lookup matches only when all
 * three agree. Records are posted in order, and a Caps Lock record can end the run early.
 */
#include "Model/Interface/IQVD_MacroPlayState.h"

#include "Model/Interface/IQVD_Event.h"
#include "ProfileMgr/Playback/PlaybackServices.h"
#include "ProfileMgr/Playback/PlaybackServicesInternal.h"
#include "Utilities/KeyCodes.h"

using platform::input::MouseButton;

std::uint32_t IQVD_MacroPlayState::SetGameKeySID(const QString& sid)
{
    // An empty SID is refused because it is the mark of an unbound play state.
    if (sid.isEmpty())
        return QVD_E_INVALIDARG;
    m_GameKeySID.assign(sid);
    return QVD_OK;
}

std::uint32_t IQVD_MacroPlayState::SetShiftState(GAMEKEY_SHIFTSTATE shiftState)
{
    m_eShiftState = shiftState;
    return QVD_OK;
}

std::uint32_t IQVD_MacroPlayState::SetPlayMode(ASSIGNMENT_PLAYMODE playMode)
{
    m_ePlayMode = playMode;
    return QVD_OK;
}

std::uint32_t IQVD_MacroPlayState::SetFamily(ASSIGNMENT_FAMILY family)
{
    m_eFamily = family;
    return QVD_OK;
}

bool IQVD_MacroPlayState::IsFrom(const QString& sid, GAMEKEY_SHIFTSTATE shiftState, ASSIGNMENT_FAMILY family) const
{
    if (sid.isEmpty() || m_GameKeySID.is_empty())
        return false;
    return sid == m_GameKeySID.c_str() && shiftState == m_eShiftState && family == m_eFamily;
}

void IQVD_MacroPlayState::UnbindFromGamekey()
{
    // With the SID erased, IsFrom returns false for every key, while the play state itself can go
    // on playing.
    m_GameKeySID.erase();
    m_eShiftState = static_cast<GAMEKEY_SHIFTSTATE>(-1);
}

std::uint32_t IQVD_MacroPlayState::SendInput(std::uint32_t count, const INPUT* records, std::uint32_t size)
{
    if (count == 0)
        return QVD_OK;
    // The size must match because the records are walked as an array of INPUT. A count of 0 has
    // already succeeded by now, even with null records.
    if (!records || size != sizeof(INPUT))
        return QVD_E_INVALIDARG;
    const auto poster = PlaybackServices::Poster();
    if (!poster)
        return QVD_E_FAIL;
    for (std::uint32_t i = 0; i < count; ++i) {
        const INPUT& record = records[i];
        if (record.type == INPUT::INPUT_KEYBOARD) {
            if (record.ki.wVk == kCapsLockKeyCode) {
                // Presses and releases of Caps Lock both take a turn of the shared toggle, so
                // bKeyUp isn't looked at: starting with the lock off, a first record locks it and
                // a second unlocks it. The mutex keeps the toggle's check and its change of state
                // together. When Post returns false the remaining records are skipped, yet the
                // result is still QVD_OK.
                std::lock_guard lock(PlaybackServices::CapsLockMutex());
                if (!PlaybackServices::SendInputCapsLock().Post(*poster))
                    return QVD_OK;
            } else if (record.ki.bKeyUp) {
                poster->keyUp(record.ki.wVk);
            } else {
                poster->keyDown(record.ki.wVk);
            }
            continue;
        }
        switch (record.mi.dwEvent) {
        // Only the sign of mouseData counts: -3 and -1 both scroll by 1, while 0 and 3 both scroll
        // by -1.
        case kCGEventScrollWheel:
            // One wheel step. Macros keep the sign their event lists show:
            // below 0 is "Wheel Up" (away from the user), 0 or more down.
            poster->scrollWheel(record.mi.mouseData < 0 ? 1 : -1);
            break;
        case kCGEventLeftMouseDown:
            poster->buttonDown(MouseButton::Left);
            break;
        case kCGEventLeftMouseUp:
            poster->buttonUp(MouseButton::Left);
            break;
        case kCGEventRightMouseDown:
            poster->buttonDown(MouseButton::Right);
            break;
        case kCGEventRightMouseUp:
            poster->buttonUp(MouseButton::Right);
            break;
        case kCGEventOtherMouseDown:
            poster->buttonDown(MouseButton::Middle);
            break;
        case kCGEventOtherMouseUp:
            poster->buttonUp(MouseButton::Middle);
            break;
        default:
            // A move to where the pointer already is, or a kind a damaged
            // file brought: nothing to post.
            break;
        }
    }
    return QVD_OK;
}
