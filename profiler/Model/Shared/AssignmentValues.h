/*
 * Guards the setters of an assignment: each check compares its argument with a fixed list of
 * enumerators and, on a mismatch, traces the failed condition and returns QVD_E_INVALIDARG from
 * the enclosing function. Because the return is inside the macro, a check has to come before the
 * member is written.
 */
#pragma once

#include "Model/Interface/IQVD_Assignment.h"

#include "Utilities/QuorTrace.h"

// The sets of values that assignments accept. A value outside them comes
// from a caller or a profile file; it is reported and refused, never stored.
#define QVD_REFUSE_UNLESS(condition)                                                     \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            QuorTrace("%s:%u: refused value, expected `%s'\n", __FILE__, __LINE__, #condition); \
            return QVD_E_INVALIDARG;                                                     \
        }                                                                                \
    } while (false)

// The argument is pasted in up to four times, so pass a plain variable, not an expression with
// side effects.
#define QVD_CHECK_SHIFTSTATE(eShiftState)                                                \
    QVD_REFUSE_UNLESS((GAMEKEYSHIFTSTATE_M1 == eShiftState) || (GAMEKEYSHIFTSTATE_M2 == eShiftState) \
                      || (GAMEKEYSHIFTSTATE_M3 == eShiftState) || (GAMEKEYSHIFTSTATE_SCRIPTING == eShiftState))

// QVDAPM_NULL, the play mode a new CAssignment starts with, is not in the list.
#define QVD_CHECK_PLAYMODE(ePlayMode)                                                    \
    QVD_REFUSE_UNLESS((QVDAPM_ONESHOT == ePlayMode) || (QVDAPM_REPEAT == ePlayMode)      \
                      || (QVDAPM_TOGGLE == ePlayMode) || (QVDAPM_CYCLE == ePlayMode))

#define QVD_CHECK_FAMILY(eFamily) QVD_REFUSE_UNLESS((QVDAF_KEYBOARD == eFamily) || (QVDAF_LHC == eFamily))
