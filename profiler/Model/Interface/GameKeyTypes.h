#pragma once

#include <cstdint>

// A game key's code: its position in its keyboard model (0 for P1 up to 28
// for P29), or the script key's code.
using GAMEKEY_CODE = std::int32_t;
inline constexpr GAMEKEY_CODE GAMEKEY_CODE_NONE = -1;
inline constexpr GAMEKEY_CODE GAMEKEY_CODE_SCRIPT = 30;

// The key bank selected with the M-keys, or the profile script's own state.
enum GAMEKEY_SHIFTSTATE : std::int32_t {
    GAMEKEYSHIFTSTATE_M1 = 0,
    GAMEKEYSHIFTSTATE_M2 = 1,
    GAMEKEYSHIFTSTATE_M3 = 2,
    GAMEKEYSHIFTSTATE_SCRIPTING = 4,
};

// Which devices' game keys an assignment belongs to.
enum ASSIGNMENT_FAMILY : std::int32_t {
    QVDAF_NULL = 0,
    QVDAF_KEYBOARD = 1, // the keyboards' P-keys
    QVDAF_LHC = 2,      // the gameboard, a left-hand controller
};

// The shift states an assignment can have. Values read from files are
// checked with these before they reach a setter.
constexpr bool IsAssignableShiftState(std::int32_t eShiftState)
{
    return eShiftState == GAMEKEYSHIFTSTATE_M1 || eShiftState == GAMEKEYSHIFTSTATE_M2 ||
           eShiftState == GAMEKEYSHIFTSTATE_M3 || eShiftState == GAMEKEYSHIFTSTATE_SCRIPTING;
}

// The shift states that the M-keys select.
constexpr bool IsMKeyShiftState(std::int32_t eShiftState)
{
    return eShiftState == GAMEKEYSHIFTSTATE_M1 || eShiftState == GAMEKEYSHIFTSTATE_M2 ||
           eShiftState == GAMEKEYSHIFTSTATE_M3;
}

constexpr bool IsAssignableFamily(std::int32_t eFamily)
{
    return eFamily == QVDAF_KEYBOARD || eFamily == QVDAF_LHC;
}
