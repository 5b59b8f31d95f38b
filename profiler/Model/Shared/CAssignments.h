#pragma once

#include "Model/Interface/IQVD_Assignment.h"

#include <cstdint>

class CAssignment : public IQVD_Assignment
{
    QVD_DECLARE_DYNAMIC(CAssignment)
public:
    CAssignment() = default;
    CAssignment(const CAssignment& other) = default;
    CAssignment& operator=(const CAssignment&) = delete;

    std::uint32_t SetGameKey(IQVD_GameKey* gameKey) override;
    std::uint32_t SetShiftState(GAMEKEY_SHIFTSTATE eShiftState) override;
    std::uint32_t SetMacroSID(const QString& macroSID) override;
    std::uint32_t SetPlayMode(ASSIGNMENT_PLAYMODE ePlayMode) override;
    std::uint32_t SetFamily(ASSIGNMENT_FAMILY eFamily) override;
    std::uint32_t GetGameKeySID(IQVD_String& gameKeySID) const override { return GetSID(gameKeySID); }
    GAMEKEY_SHIFTSTATE GetShiftState() const override { return m_eShiftState; }
    std::uint32_t GetMacroSID(IQVD_String& macroSID) const override;
    ASSIGNMENT_PLAYMODE GetPlayMode() const override { return m_ePlayMode; }
    ASSIGNMENT_FAMILY GetFamily() const override { return m_eFamily; }

private:
    GAMEKEY_SHIFTSTATE m_eShiftState = static_cast<GAMEKEY_SHIFTSTATE>(-1); // none
    IQVD_String m_MacroSID;
    ASSIGNMENT_PLAYMODE m_ePlayMode = QVDAPM_NULL;
    ASSIGNMENT_FAMILY m_eFamily = QVDAF_KEYBOARD;
};

// An assignment set. Its own SetAssignment gives a new assignment the set's
// family. SetDefaultAssignment and ResetAllGamekeysToDefault belong to the
// profile, which knows the keyboard models.
class CAssignments : public IQVD_Assignments
{
public:
    explicit CAssignments(ASSIGNMENT_FAMILY family = QVDAF_KEYBOARD) : m_eFamily(family) {}
    // A deep copy: every assignment copied through the assignment factory.
    CAssignments(const CAssignments& other);
    ~CAssignments() override;

    ASSIGNMENT_FAMILY GetFamily() const { return m_eFamily; }

    int GetAssignmentCount() const override { return GetCount(); }
    IQVD_Assignment* GetAssignmentByNo(int n) const override { return GetByNo(n); }
    IQVD_Assignment* GetAssignmentByMacroSID(const IQVD_String& macroSID) const override;
    IQVD_Assignment* GetAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState) const override;
    std::uint32_t AddAssignment(IQVD_Assignment* assignment) override;
    std::uint32_t SetAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState, IQVD_Macro* macro) override;
    std::uint32_t SetDefaultAssignment(IQVD_GameKey*, GAMEKEY_SHIFTSTATE) override;
    std::uint32_t ResetAllGamekeysToDefault() override;
    std::uint32_t RemoveAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState) override;
    std::uint32_t RemoveAssignmentBySID(const IQVD_String& macroSID) override;
    std::uint32_t RemoveAllAssignments() override;
    bool IsMacroAssigned(IQVD_Macro* macro) const override;
    std::int32_t GetDefaultAssignment(GAMEKEY_CODE code) const override;

    // Every assignment that refers to oldSID refers to newSID afterwards.
    void ReplaceMacroSID(const IQVD_String& oldSID, const IQVD_String& newSID);

private:
    ASSIGNMENT_FAMILY m_eFamily;
};

// The keyboards' set: P1 to P12 type F1 to F12, P13 to P18 the digits 1 to 6.
class CKeyboardAssignments : public CAssignments
{
public:
    CKeyboardAssignments() : CAssignments(QVDAF_KEYBOARD) {}
    CKeyboardAssignments(const CKeyboardAssignments& other) = default;
    std::int32_t GetDefaultAssignment(GAMEKEY_CODE code) const override;
};

// The gameboard's set (the left-hand controller), 29 keys.
class CLeftHandControllerAssignments : public CAssignments
{
public:
    CLeftHandControllerAssignments() : CAssignments(QVDAF_LHC) {}
    CLeftHandControllerAssignments(const CLeftHandControllerAssignments& other) = default;
    std::int32_t GetDefaultAssignment(GAMEKEY_CODE code) const override;
};
