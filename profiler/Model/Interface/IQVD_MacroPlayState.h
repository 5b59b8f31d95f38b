#pragma once

#include "Model/Interface/GameKeyTypes.h"
#include "Model/Interface/IQVD_Assignment.h"
#include "Model/Interface/IQVD_String.h"

#include <QString>

#include <cstdint>
#include <optional>

class IQVD_Macro;

// A step time that never falls due.
inline constexpr std::uint32_t kDurationForever = 0x7FFFFFFF;

// One input event as the play states post it.
struct INPUT
{
    enum : std::uint32_t
    {
        INPUT_MOUSE = 0,
        INPUT_KEYBOARD = 1,
    };
    struct KEYBDINPUT
    {
        std::uint16_t wVk = 0; // the suite's key code
        std::uint8_t bKeyUp = 0;
    };
    struct MOUSEINPUT
    {
        std::int32_t dx = 0; // not used when posting
        std::int32_t dy = 0;
        std::uint32_t dwEvent = 0; // mouse event kind (kCGEvent...)
        std::int32_t mouseData = 0; // wheel delta; only its sign counts
        std::uint32_t dwButtonNumber = 0;
    };

    std::uint32_t type = INPUT_MOUSE;
    KEYBDINPUT ki;
    MOUSEINPUT mi;
};

// The running instance of one macro started from one P-key: it knows which
// key, shift state and family started it, steps through the macro's events
// at their times and reacts to the key being pressed again, released or
// aborted. Times are milliseconds of TickCount. Play states are made and
// destroyed by the play-state factory only.
class IQVD_MacroPlayState
{
public:
    virtual ~IQVD_MacroPlayState() = default;

    virtual std::uint32_t SetMacro(IQVD_Macro* macro) = 0;
    // QVD_E_INVALIDARG for an empty id.
    virtual std::uint32_t SetGameKeySID(const QString& sid);
    virtual std::uint32_t SetShiftState(GAMEKEY_SHIFTSTATE shiftState);
    virtual std::uint32_t SetPlayMode(ASSIGNMENT_PLAYMODE playMode);
    virtual std::uint32_t SetFamily(ASSIGNMENT_FAMILY family);
    // Whether the play state was started by that key (exact case), shift
    // state and family; never once unbound.
    virtual bool IsFrom(const QString& sid, GAMEKEY_SHIFTSTATE shiftState, ASSIGNMENT_FAMILY family) const;
    virtual GAMEKEY_SHIFTSTATE GetShiftState() const { return m_eShiftState; }
    virtual ASSIGNMENT_FAMILY GetFamily() const { return m_eFamily; }
    virtual std::uint32_t Initialize(std::uint32_t now) = 0;
    // When the next step falls due; 0 for at once.
    virtual std::uint32_t NextEventAt() = 0;
    virtual std::uint32_t LastEventAt() { return NextEventAt(); }
    virtual std::uint32_t AdvanceStep(std::uint32_t now) = 0;
    // The P-key pressed again while the play state runs.
    virtual std::uint32_t PressTrigger() { return QVD_E_NOTIMPL; }
    virtual void ReleaseTrigger() = 0;
    virtual bool IsDone() = 0;
    virtual std::uint32_t Abort() = 0;
    virtual std::uint32_t Shutdown() = 0;
    virtual ASSIGNMENT_PLAYMODE PlayMode() const { return QVDAPM_NULL; }
    // The tick the current pass's step times count from; none for play
    // states whose steps are not timed.
    virtual std::optional<std::uint32_t> PassStartedAt() const { return std::nullopt; }

    // Empties the game-key id so that IsFrom never matches again; a new
    // press of the key then starts a new play state.
    void UnbindFromGamekey();

    // Posts the records in order through the desktop's event poster.
    static std::uint32_t SendInput(std::uint32_t count, const INPUT* records, std::uint32_t size);

protected:
    IQVD_MacroPlayState() = default;
    IQVD_MacroPlayState(const IQVD_MacroPlayState&) = delete;
    IQVD_MacroPlayState& operator=(const IQVD_MacroPlayState&) = delete;

    IQVD_String m_GameKeySID;
    GAMEKEY_SHIFTSTATE m_eShiftState = static_cast<GAMEKEY_SHIFTSTATE>(-1);
    ASSIGNMENT_PLAYMODE m_ePlayMode = QVDAPM_NULL;
    ASSIGNMENT_FAMILY m_eFamily = QVDAF_KEYBOARD;
};
