#pragma once

#include "Model/Interface/IQVD_Object.h"
#include "Model/Interface/ModelResults.h"
#include "Model/Interface/IQVD_String.h"
#include "Model/Interface/GameKeyTypes.h"
#include "Model/Interface/TObjectContainer.h"

#include <QString>

#include <cstdint>

class IQVD_GameKey;
class IQVD_Macro;

// How the macro of an assignment plays. 0: never set.
enum ASSIGNMENT_PLAYMODE : std::uint32_t
{
    QVDAPM_NULL = 0,
    QVDAPM_ONESHOT = 1,
    QVDAPM_REPEAT = 2,
    QVDAPM_TOGGLE = 3,
    QVDAPM_CYCLE = 4, // stored; no play state acts on it
};

// Which macro a P-key plays in one shift state, and how. The string id is
// the game key's string id; the macro is referred to by its string id.
// Setters refuse values outside their sets (profile files carry them) with
// QVD_E_INVALIDARG and keep the old value.
class IQVD_Assignment : public IQVD_SIDObject
{
    QVD_DECLARE_DYNAMIC(IQVD_Assignment)
public:
    virtual std::uint32_t SetGameKey(IQVD_GameKey* gameKey) = 0;
    virtual std::uint32_t SetShiftState(GAMEKEY_SHIFTSTATE shiftState) = 0;
    virtual std::uint32_t SetMacroSID(const QString& macroSID) = 0;
    virtual std::uint32_t SetPlayMode(ASSIGNMENT_PLAYMODE playMode) = 0;
    virtual std::uint32_t SetFamily(ASSIGNMENT_FAMILY family) = 0;
    virtual std::uint32_t GetGameKeySID(IQVD_String& gameKeySID) const = 0;
    virtual GAMEKEY_SHIFTSTATE GetShiftState() const = 0;
    virtual std::uint32_t GetMacroSID(IQVD_String& macroSID) const = 0;
    virtual ASSIGNMENT_PLAYMODE GetPlayMode() const = 0;
    virtual ASSIGNMENT_FAMILY GetFamily() const = 0;
};

// The assignments of one family. A set owns its assignments and gives them
// back to the assignment factory when they are removed or the set goes.
class IQVD_Assignments : public TSIDObjectContainer<IQVD_Assignment, CHandleGenerator>
{
public:
    virtual int GetAssignmentCount() const = 0;
    virtual IQVD_Assignment* GetAssignmentByNo(int n) const = 0;
    // Macro string ids compare with letter case.
    virtual IQVD_Assignment* GetAssignmentByMacroSID(const IQVD_String& macroSID) const = 0;
    // Game-key string ids compare without letter case.
    virtual IQVD_Assignment* GetAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState) const = 0;
    virtual std::uint32_t AddAssignment(IQVD_Assignment* assignment) = 0;
    virtual std::uint32_t SetAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState, IQVD_Macro* macro) = 0;
    virtual std::uint32_t SetDefaultAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState) = 0;
    virtual std::uint32_t ResetAllGamekeysToDefault() = 0;
    virtual std::uint32_t RemoveAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState) = 0;
    virtual std::uint32_t RemoveAssignmentBySID(const IQVD_String& macroSID) = 0;
    virtual std::uint32_t RemoveAllAssignments() = 0;
    virtual bool IsMacroAssigned(IQVD_Macro* macro) const = 0;
    // The key code a game key of this family types by default, -1 for none.
    virtual std::int32_t GetDefaultAssignment(GAMEKEY_CODE code) const = 0;

protected:
    IQVD_Assignments() = default;
    IQVD_Assignments(const IQVD_Assignments&) = delete;
};
