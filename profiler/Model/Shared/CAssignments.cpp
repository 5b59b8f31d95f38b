/*
 * Holds single assignments, each tying a game key and shift state to a macro by SID, and the sets
 * that own them. The setters store a value and note a model edit; a set finds its assignments by
 * linear scan, the first match winning. New assignments and copies come from the shared assignment
 * factory, and removed ones go back to it, so every pointer in a set must be one that factory can
 * destroy. The keyboard and gameboard sets differ only in their family and their table of default
 * key codes.
 */
#include "Model/Shared/CAssignments.h"

#include "Model/Interface/IQVD_AssignmentFactory.h"
#include "Model/Interface/IQVD_GameKey.h"
#include "Model/Interface/IQVD_Macro.h"
#include "Model/Interface/ModelEdits.h"
#include "Model/Shared/AssignmentValues.h"

#include <array>

QVD_IMPLEMENT_DYNAMIC(IQVD_Assignment, IQVD_SIDObject)
QVD_IMPLEMENT_DYNAMIC(CAssignment, IQVD_Assignment)

std::uint32_t CAssignment::SetGameKey(IQVD_GameKey* gameKey)
{
    if (!gameKey)
        return QVD_E_INVALIDARG;
    IQVD_String keySID;
    gameKey->GetSID(keySID);
    // The key's SID becomes the assignment's own SID, which GetGameKeySID reads back. The key
    // pointer is not kept, so the assignment does not depend on the key's lifetime.
    return SetSID(keySID.c_str());
}

std::uint32_t CAssignment::SetShiftState(GAMEKEY_SHIFTSTATE eShiftState)
{
    QVD_CHECK_SHIFTSTATE(eShiftState);
    m_eShiftState = eShiftState;
    // Reached only once the value is accepted, so a refused one leaves both the member and the
    // edit note untouched.
    ModelEdits::Note();
    return QVD_OK;
}

std::uint32_t CAssignment::SetMacroSID(const QString& macroSID)
{
    m_MacroSID.assign(macroSID);
    ModelEdits::Note();
    return QVD_OK;
}

std::uint32_t CAssignment::SetPlayMode(ASSIGNMENT_PLAYMODE ePlayMode)
{
    QVD_CHECK_PLAYMODE(ePlayMode);
    m_ePlayMode = ePlayMode;
    ModelEdits::Note();
    return QVD_OK;
}

std::uint32_t CAssignment::SetFamily(ASSIGNMENT_FAMILY eFamily)
{
    QVD_CHECK_FAMILY(eFamily);
    m_eFamily = eFamily;
    ModelEdits::Note();
    return QVD_OK;
}

std::uint32_t CAssignment::GetMacroSID(IQVD_String& macroSID) const
{
    macroSID.assign(m_MacroSID);
    return QVD_OK;
}

// The base list is left empty rather than copied: sharing the pointers would make both sets
// destroy the same assignments.
CAssignments::CAssignments(const CAssignments& other) : m_eFamily(other.m_eFamily)
{
    IQVD_AssignmentFactory* factory = IQVD_AssignmentFactory::GetInstance();
    for (IQVD_Assignment* assignment : other) {
        // NULL entries and assignments the factory refuses are skipped, so the copy can be shorter
        // than the source and positions can shift.
        if (!assignment || factory->BeginConstructionCopy(assignment) != QVD_OK)
            continue;
        if (IQVD_Assignment* copy = factory->GetProduct())
            AddObject(copy);
    }
}

CAssignments::~CAssignments()
{
    // The container never deletes its elements, so the set has to give them back here.
    RemoveAllAssignments();
}

IQVD_Assignment* CAssignments::GetAssignmentByMacroSID(const IQVD_String& macroSID) const
{
    IQVD_String candidate;
    for (IQVD_Assignment* assignment : *this) {
        if (!assignment)
            continue;
        assignment->GetMacroSID(candidate);
        // Macro SIDs are matched with comparecase, while the key SIDs in GetAssignment go through
        // comparenocase.
        if (candidate.comparecase(macroSID))
            return assignment;
    }
    return nullptr;
}

IQVD_Assignment* CAssignments::GetAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState) const
{
    if (!gameKey)
        return nullptr;
    IQVD_String keySID, candidate;
    gameKey->GetSID(keySID);
    for (IQVD_Assignment* assignment : *this) {
        // The shift state is compared first, which spares fetching the SID for entries that cannot
        // match.
        if (!assignment || assignment->GetShiftState() != shiftState)
            continue;
        assignment->GetGameKeySID(candidate);
        if (candidate.comparenocase(keySID))
            return assignment;
    }
    return nullptr;
}

std::uint32_t CAssignments::AddAssignment(IQVD_Assignment* assignment)
{
    // From here on the set owns the assignment. Duplicates are not looked for: with two entries
    // for one key and shift state, GetAssignment returns the earlier one.
    AddObject(assignment);
    return QVD_OK;
}

std::uint32_t CAssignments::SetAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState, IQVD_Macro* macro)
{
    if (!gameKey || !macro || !IsAssignableShiftState(shiftState))
        return QVD_E_INVALIDARG;
    // An existing assignment for this key and shift state is reused, so a later call swaps the
    // macro instead of adding a second entry.
    IQVD_Assignment* assignment = GetAssignment(gameKey, shiftState);
    if (!assignment) {
        IQVD_AssignmentFactory* factory = IQVD_AssignmentFactory::GetInstance();
        // The factory is shared and builds one product at a time: begin, set the parts, then
        // fetch. No other construction may start in between.
        factory->BeginConstruction();
        factory->SetGameKey(gameKey);
        factory->SetShiftState(shiftState);
        factory->SetPlayMode(QVDAPM_ONESHOT);
        factory->SetFamily(m_eFamily);
        assignment = factory->GetProduct();
        if (!assignment)
            return QVD_E_FAIL;
        AddObject(assignment);
    }
    IQVD_String macroSID;
    macro->GetSID(macroSID);
    assignment->SetMacroSID(macroSID.c_str());
    // Only a multi-key macro keeps the play mode already there. For example, an assignment on
    // QVDAPM_TOGGLE stays so when given another multi-key macro, but drops to QVDAPM_ONESHOT for
    // any other family.
    if (macro->GetMacroFamily() != QVDM_MULTI_KEY)
        assignment->SetPlayMode(QVDAPM_ONESHOT);
    return QVD_OK;
}

std::uint32_t CAssignments::SetDefaultAssignment(IQVD_GameKey*, GAMEKEY_SHIFTSTATE)
{
    return QVD_E_NOTIMPL;
}

std::uint32_t CAssignments::ResetAllGamekeysToDefault()
{
    return QVD_E_NOTIMPL;
}

std::uint32_t CAssignments::RemoveAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState)
{
    if (IQVD_Assignment* assignment = GetAssignment(gameKey, shiftState)) {
        // Unlinked before it is destroyed, so the list never holds a dangling pointer. Finding
        // nothing to remove still counts as success.
        RemoveObject(assignment);
        IQVD_AssignmentFactory::GetInstance()->Destroy(assignment);
    }
    return QVD_OK;
}

std::uint32_t CAssignments::RemoveAssignmentBySID(const IQVD_String& macroSID)
{
    // Several keys may share a macro. Each pass searches again from the front, and the loop ends
    // because each pass takes the match out of the list.
    while (IQVD_Assignment* assignment = GetAssignmentByMacroSID(macroSID)) {
        RemoveObject(assignment);
        IQVD_AssignmentFactory::GetInstance()->Destroy(assignment);
    }
    return QVD_OK;
}

std::uint32_t CAssignments::RemoveAllAssignments()
{
    if (GetCount() == 0)
        return QVD_OK;
    IQVD_AssignmentFactory* factory = IQVD_AssignmentFactory::GetInstance();
    for (IQVD_Assignment* assignment : m_Items)
        factory->Destroy(assignment);
    RemoveAll();
    return QVD_OK;
}

bool CAssignments::IsMacroAssigned(IQVD_Macro* macro) const
{
    if (!macro)
        return false;
    IQVD_String macroSID;
    macro->GetSID(macroSID);
    return GetAssignmentByMacroSID(macroSID) != nullptr;
}

std::int32_t CAssignments::GetDefaultAssignment(GAMEKEY_CODE) const
{
    return 0;
}

void CAssignments::ReplaceMacroSID(const IQVD_String& oldSID, const IQVD_String& newSID)
{
    IQVD_String candidate;
    for (IQVD_Assignment* assignment : *this) {
        if (!assignment)
            continue;
        // Only the macro SID changes; key, shift state and play mode stay. A single pass also ends
        // normally when both SIDs are equal.
        assignment->GetMacroSID(candidate);
        if (candidate.comparecase(oldSID))
            assignment->SetMacroSID(newSID.c_str());
    }
}

namespace {
// Key codes (virtual key codes) by game key code.
constexpr std::array<std::int32_t, 18> kKeyboardDefaults = {
    122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, // F1 .. F12
    18, 19, 20, 21, 23, 22,                                 // 1 .. 6
};
// Indexed by game key code, so the order matters. The last four entries, at 25 to 28, repeat the
// codes of W, D, S and A found earlier in the table.
constexpr std::array<std::int32_t, 29> kGameboardDefaults = {
    18, 19, 12, 13, 14, 15, 17, 20, 21, // 1 2 Q W E R T 3 4
    0, 1, 2, 3, 5,                      // A S D F G
    56, 6, 7, 8, 9,                     // LSHIFT Z X C V
    59, 58, 49, 22, 26, 28,             // LCTRL LALT SPACEBAR 6 7 8
    13, 2, 1, 0,                        // W D S A
};

template <std::size_t N>
std::int32_t defaultFrom(const std::array<std::int32_t, N>& table, GAMEKEY_CODE code)
{
    const auto index = static_cast<std::int64_t>(code);
    // Compared as 64-bit signed, so negative codes are caught too. Code 17 gives 22 from the
    // keyboard table, while 18 is past its end and gives -1; 0 could not mark that, being the code
    // of A.
    if (index < 0 || index >= static_cast<std::int64_t>(N))
        return -1;
    return table[static_cast<std::size_t>(index)];
}
} // namespace

std::int32_t CKeyboardAssignments::GetDefaultAssignment(GAMEKEY_CODE code) const
{
    return defaultFrom(kKeyboardDefaults, code);
}

std::int32_t CLeftHandControllerAssignments::GetDefaultAssignment(GAMEKEY_CODE code) const
{
    return defaultFrom(kGameboardDefaults, code);
}
