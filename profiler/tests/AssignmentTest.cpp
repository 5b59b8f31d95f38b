/*
 * Checks which key code each game key types by default, which values an assignment takes, and how
 * sets of assignments find, replace, remove and copy their entries. The tests work on three
 * levels: a bare assignment, the assignment factory, and the per-device sets that create
 * assignments themselves when given a key, a shift state and a macro. The fixture supplies keys
 * from two device models and macros from a factory. A test destroys the assignments it takes from
 * the factory, while the macros stay alive until the fixture clears them away after the test body.
 */
#include "ModelFactories.h"

#include "Model/Shared/CAssignments.h"
#include "Model/Shared/CGameKey.h"
#include "Model/Shared/CKeyboardModel.h"
#include "Utilities/KeyCodes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Extends ModelTest, whose macro and assignment factories the tests use, with one key model per
// device and a list of the macros made during a test.
class AssignmentTest : public ModelTest
{
protected:
    void SetUp() override
    {
        m_Keyboard.Initialize();
        m_Gameboard.Initialize();
    }

    // Takes a zero-based number, while key IDs count from one: key(2) is the key whose ID reads
    // "P3".
    IQVD_GameKey* key(int n) { return m_Keyboard.GetGameKeyByNo(n); }

    // Makes a macro with nothing but a family and a fresh ID, which is all the sets need here. The
    // macro goes into m_Macros and TearDown destroys it, so a test must not destroy it as well.
    IQVD_Macro* macro(MACRO_FAMILY family)
    {
        m_MacroFactory.BeginConstruction();
        m_MacroFactory.SetMacroFamily(family);
        m_MacroFactory.GenerateSID();
        IQVD_Macro* made = m_MacroFactory.GetProduct();
        m_Macros.push_back(made);
        return made;
    }

    // Runs once the test body has ended, so sets declared inside a test are already gone when
    // their macros are destroyed. The base class's own step comes last.
    void TearDown() override
    {
        for (IQVD_Macro* made : m_Macros)
            m_MacroFactory.Destroy(made);
        ModelTest::TearDown();
    }

    CKeyboardModel m_Keyboard;
    CKeyboardModelZephyr m_Gameboard;
    std::vector<IQVD_Macro*> m_Macros;
};

} // namespace

// Codes are zero-based and the printed key names one-based: code 0 is P1 and types 122, "F1"; code
// 12 is P13 and types 18, "1".
TEST(DefaultKeyTable, KeyboardTypesF1ToF12ThenDigits)
{
    const std::vector<const char*> names = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9",
                                            "F10", "F11", "F12", "1", "2", "3", "4", "5", "6"};
    // The codes do not rise with the keys: "5" is 23 and "6" is 22. The table therefore has to be
    // spelled out and cannot be computed from a first code.
    const std::vector<int> codes = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 18, 19, 20, 21, 23, 22};
    CKeyboardAssignments keyboard;
    for (int code = 0; code < 18; ++code) {
        EXPECT_EQ(keyboard.GetDefaultAssignment(code), codes[static_cast<std::size_t>(code)]) << "P" << code + 1;
        EXPECT_EQ(ScanCode2KeyName(keyboard.GetDefaultAssignment(code)), names[static_cast<std::size_t>(code)]);
    }
    // Tries both sides of the range 0 to 17, then 28, which is a valid code on the gameboard but
    // not here. The answer for "no default" is -1 because 0 is a real key code, that of "A".
    for (int code : {-1, 18, 28, GAMEKEY_CODE_SCRIPT})
        EXPECT_EQ(keyboard.GetDefaultAssignment(code), -1) << code;
}

TEST(DefaultKeyTable, GameboardTypesItsTwentyNineKeys)
{
    const std::vector<const char*> names = {"1", "2", "Q", "W", "E", "R", "T", "3", "4", "A", "S", "D", "F", "G", "LSHIFT",
                                            "Z", "X", "C", "V", "LCTRL", "LALT", "SPACEBAR", "6", "7", "8", "W", "D", "S", "A"};
    // The last four entries repeat codes from earlier keys: 13, 2, 1 and 0 stand at positions 25
    // to 28 and also at 3, 11, 10 and 9. A code therefore does not identify a single game key on
    // this device.
    const std::vector<int> codes = {18, 19, 12, 13, 14, 15, 17, 20, 21, 0, 1, 2, 3, 5, 56,
                                    6, 7, 8, 9, 59, 58, 49, 22, 26, 28, 13, 2, 1, 0};
    CLeftHandControllerAssignments gameboard;
    for (int code = 0; code < 29; ++code) {
        EXPECT_EQ(gameboard.GetDefaultAssignment(code), codes[static_cast<std::size_t>(code)]) << "P" << code + 1;
        EXPECT_EQ(ScanCode2KeyName(gameboard.GetDefaultAssignment(code)), names[static_cast<std::size_t>(code)]);
    }
    for (int code : {-1, 29, GAMEKEY_CODE_SCRIPT})
        EXPECT_EQ(gameboard.GetDefaultAssignment(code), -1) << code;
    // The base set answers 0, not -1, even for an index that both devices accept, so callers
    // cannot read its 0 as the key "A".
    EXPECT_EQ(CAssignments().GetDefaultAssignment(5), 0) << "a plain set has no table";
}

// Shift states, play modes and families come from profile files: a value
// outside the accepted set is refused and never stored.
TEST_F(AssignmentTest, SettersRefuseValuesOutsideTheirSets)
{
    CAssignment assignment;
    // The starting shift state of -1 marks an assignment that has not been given one. It cannot be
    // set again later, since the setter refuses -1 below.
    EXPECT_EQ(assignment.GetShiftState(), -1);
    EXPECT_EQ(assignment.GetPlayMode(), QVDAPM_NULL);
    EXPECT_EQ(assignment.GetFamily(), QVDAF_KEYBOARD);
    EXPECT_EQ(assignment.SetGameKey(nullptr), QVD_E_INVALIDARG);

    // Shift states are single values and do not combine: 3 would be 1 and 2 together, 5 would be 1
    // and 4, and both are refused.
    for (int shift : {-1, 3, 5, 255})
        EXPECT_EQ(assignment.SetShiftState(static_cast<GAMEKEY_SHIFTSTATE>(shift)), QVD_E_INVALIDARG) << shift;
    for (int shift : {0, 1, 2, 4})
        EXPECT_EQ(assignment.SetShiftState(static_cast<GAMEKEY_SHIFTSTATE>(shift)), QVD_OK) << shift;
    for (std::uint32_t mode : {0u, 5u, 0x80000000u})
        EXPECT_EQ(assignment.SetPlayMode(static_cast<ASSIGNMENT_PLAYMODE>(mode)), QVD_E_INVALIDARG) << mode;
    EXPECT_EQ(assignment.SetPlayMode(QVDAPM_CYCLE), QVD_OK);
    for (int family : {0, 3, -2})
        EXPECT_EQ(assignment.SetFamily(static_cast<ASSIGNMENT_FAMILY>(family)), QVD_E_INVALIDARG) << family;
    // The refused calls left no trace. The shift state is still 4, the last value accepted in the
    // loop above, and the family is still the one the assignment started with.
    EXPECT_EQ(assignment.GetShiftState(), GAMEKEYSHIFTSTATE_SCRIPTING);
    EXPECT_EQ(assignment.GetPlayMode(), QVDAPM_CYCLE);
    EXPECT_EQ(assignment.GetFamily(), QVDAF_KEYBOARD);

    // The factory applies the same limits as the assignment. A refused family does not count as
    // given, so the build fails and there is no product to fetch.
    m_AssignmentFactory.BeginConstruction();
    EXPECT_EQ(m_AssignmentFactory.SetShiftState(static_cast<GAMEKEY_SHIFTSTATE>(3)), QVD_E_INVALIDARG);
    EXPECT_EQ(m_AssignmentFactory.SetPlayMode(static_cast<ASSIGNMENT_PLAYMODE>(9)), QVD_E_INVALIDARG);
    EXPECT_EQ(m_AssignmentFactory.SetFamily(QVDAF_NULL), QVD_E_INVALIDARG);
    EXPECT_EQ(m_AssignmentFactory.SetGameKey(nullptr), QVD_E_INVALIDARG);
    EXPECT_EQ(m_AssignmentFactory.SetMacroGuid(QString()), QVD_E_INVALIDARG);
    EXPECT_EQ(m_AssignmentFactory.BuildProduct(), QVD_E_INVALIDARG) << "an assignment needs a family";
    EXPECT_EQ(m_AssignmentFactory.GetProduct(), nullptr);
}

TEST_F(AssignmentTest, FactoryBuildsAndCopies)
{
    m_AssignmentFactory.BeginConstruction();
    m_AssignmentFactory.SetGameKey(key(2));
    m_AssignmentFactory.SetShiftState(GAMEKEYSHIFTSTATE_M3);
    m_AssignmentFactory.SetMacroGuid("11111111-2222-3333-4444-555555555555");
    m_AssignmentFactory.SetPlayMode(QVDAPM_TOGGLE);
    m_AssignmentFactory.SetFamily(QVDAF_LHC);
    ASSERT_EQ(m_AssignmentFactory.BuildProduct(), QVD_OK);
    // Building again is harmless here and answers QVD_OK once more.
    EXPECT_EQ(m_AssignmentFactory.BuildProduct(), QVD_OK);
    IQVD_Assignment* assignment = m_AssignmentFactory.GetProduct();
    ASSERT_NE(assignment, nullptr);

    // A copy needs no further parts: its product can be fetched straight away.
    ASSERT_EQ(m_AssignmentFactory.BeginConstructionCopy(assignment), QVD_OK);
    IQVD_Assignment* copy = m_AssignmentFactory.GetProduct();
    for (IQVD_Assignment* a : {assignment, copy}) {
        IQVD_String keySID;
        a->GetGameKeySID(keySID);
        EXPECT_EQ(keySID.c_str(), "P3");
        EXPECT_EQ(a->GetShiftState(), GAMEKEYSHIFTSTATE_M3);
        EXPECT_EQ(macroSIDOf(a), "11111111-2222-3333-4444-555555555555");
        EXPECT_EQ(a->GetPlayMode(), QVDAPM_TOGGLE);
        EXPECT_EQ(a->GetFamily(), QVDAF_LHC);
    }
    EXPECT_NE(copy, assignment);
    // Products belong to the caller, so the original and the copy are each given back. Destroying
    // null is accepted, whereas copying from null is refused.
    m_AssignmentFactory.Destroy(assignment);
    m_AssignmentFactory.Destroy(copy);
    EXPECT_EQ(m_AssignmentFactory.BeginConstructionCopy(nullptr), QVD_E_INVALIDARG);
    EXPECT_EQ(m_AssignmentFactory.Destroy(nullptr), QVD_OK);
}

TEST_F(AssignmentTest, SetsLookUpKeysWithoutCaseAndMacrosWithCase)
{
    CKeyboardAssignments assignments;
    IQVD_Macro* text = macro(QVDM_TEXTBLOCK);
    IQVD_Macro* other = macro(QVDM_SHELL);
    // Key and shift state together name an entry, so P1 holds two assignments of the same macro.
    // With P2 that makes three, and the refused calls that follow add none.
    ASSERT_EQ(assignments.SetAssignment(key(0), GAMEKEYSHIFTSTATE_M1, text), QVD_OK);
    ASSERT_EQ(assignments.SetAssignment(key(0), GAMEKEYSHIFTSTATE_M3, text), QVD_OK);
    ASSERT_EQ(assignments.SetAssignment(key(1), GAMEKEYSHIFTSTATE_M3, other), QVD_OK);
    EXPECT_EQ(assignments.SetAssignment(nullptr, GAMEKEYSHIFTSTATE_M1, text), QVD_E_INVALIDARG);
    EXPECT_EQ(assignments.SetAssignment(key(0), GAMEKEYSHIFTSTATE_M1, nullptr), QVD_E_INVALIDARG);
    EXPECT_EQ(assignments.SetAssignment(key(0), static_cast<GAMEKEY_SHIFTSTATE>(3), text), QVD_E_INVALIDARG);
    EXPECT_EQ(assignments.GetAssignmentCount(), 3);

    CGameKey lowerCase; // "p1" finds P1, in its own shift state only
    lowerCase.SetSID("p1");
    // The key used for the search is a separate object with only an ID set, so the match is made
    // on the ID and not on the object's address.
    IQVD_Assignment* inM3 = assignments.GetAssignment(&lowerCase, GAMEKEYSHIFTSTATE_M3);
    ASSERT_NE(inM3, nullptr);
    EXPECT_EQ(inM3->GetShiftState(), GAMEKEYSHIFTSTATE_M3);
    EXPECT_EQ(assignments.GetAssignment(&lowerCase, GAMEKEYSHIFTSTATE_M2), nullptr);
    EXPECT_EQ(assignments.GetAssignment(nullptr, GAMEKEYSHIFTSTATE_M3), nullptr);

    const QString textSID = sidOf(text);
    EXPECT_EQ(assignments.GetAssignmentByMacroSID(IQVD_String(textSID.toLower())), nullptr);
    EXPECT_NE(assignments.GetAssignmentByMacroSID(IQVD_String(textSID)), nullptr);
    EXPECT_TRUE(assignments.IsMacroAssigned(text));
    EXPECT_FALSE(assignments.IsMacroAssigned(nullptr));

    // Removal by macro ID takes every entry of that macro, in whatever shift state: P1 in M1 and
    // in M3 both go, and the count drops from 3 to 1.
    EXPECT_EQ(assignments.RemoveAssignmentBySID(IQVD_String(textSID)), QVD_OK);
    EXPECT_EQ(assignments.GetAssignmentCount(), 1) << "both of the macro's assignments went";
    EXPECT_FALSE(assignments.IsMacroAssigned(text));
    EXPECT_EQ(assignments.RemoveAssignment(key(1), GAMEKEYSHIFTSTATE_M3), QVD_OK);
    EXPECT_EQ(assignments.RemoveAssignment(key(1), GAMEKEYSHIFTSTATE_M3), QVD_OK) << "nothing left to remove";
    EXPECT_EQ(assignments.GetAssignmentCount(), 0);
    EXPECT_EQ(assignments.SetDefaultAssignment(key(0), GAMEKEYSHIFTSTATE_M1), QVD_E_NOTIMPL);
    EXPECT_EQ(assignments.ResetAllGamekeysToDefault(), QVD_E_NOTIMPL);
}

TEST_F(AssignmentTest, OnlyMultiKeyMacrosKeepThePlayMode)
{
    CKeyboardAssignments assignments;
    IQVD_Macro* multiKey = macro(QVDM_MULTI_KEY);
    IQVD_Macro* text = macro(QVDM_TEXTBLOCK);
    assignments.SetAssignment(key(4), GAMEKEYSHIFTSTATE_M1, multiKey);
    IQVD_Assignment* assignment = assignments.GetAssignment(key(4), GAMEKEYSHIFTSTATE_M1);
    ASSERT_NE(assignment, nullptr);
    EXPECT_EQ(assignment->GetPlayMode(), QVDAPM_ONESHOT) << "a new assignment plays once";
    assignment->SetPlayMode(QVDAPM_TOGGLE);
    // Assigning to a key and shift state already in use updates the existing assignment in place.
    // That is why the pointer fetched earlier stays usable and the count is still 1 at the end.
    assignments.SetAssignment(key(4), GAMEKEYSHIFTSTATE_M1, multiKey);
    EXPECT_EQ(assignment->GetPlayMode(), QVDAPM_TOGGLE);
    // The toggle mode set above must not outlive the change to a text macro, so the mode falls
    // back to one shot.
    assignments.SetAssignment(key(4), GAMEKEYSHIFTSTATE_M1, text);
    EXPECT_EQ(assignment->GetPlayMode(), QVDAPM_ONESHOT);
    EXPECT_EQ(macroSIDOf(assignment), sidOf(text));
    EXPECT_EQ(assignments.GetAssignmentCount(), 1);
}

// Both sets get the same macro, so the differing families can only come from the sets.
TEST_F(AssignmentTest, ASetGivesNewAssignmentsItsOwnFamily)
{
    CKeyboardAssignments keyboard;
    CLeftHandControllerAssignments gameboard;
    IQVD_Macro* mouse = macro(QVDM_MOUSE);
    ASSERT_EQ(keyboard.SetAssignment(key(0), GAMEKEYSHIFTSTATE_M1, mouse), QVD_OK);
    ASSERT_EQ(gameboard.SetAssignment(m_Gameboard.GetGameKeyByNo(28), GAMEKEYSHIFTSTATE_M2, mouse), QVD_OK);
    EXPECT_EQ(keyboard.GetAssignmentByNo(0)->GetFamily(), QVDAF_KEYBOARD);
    EXPECT_EQ(gameboard.GetAssignmentByNo(0)->GetFamily(), QVDAF_LHC);
}

TEST_F(AssignmentTest, CopiedSetSharesNoAssignment)
{
    CLeftHandControllerAssignments source;
    IQVD_Macro* joystick = macro(QVDM_JOYSTICK);
    for (int n = 0; n < 3; ++n)
        source.SetAssignment(m_Gameboard.GetGameKeyByNo(n), GAMEKEYSHIFTSTATE_M2, joystick);
    auto* copy = new CLeftHandControllerAssignments(source);
    ASSERT_EQ(copy->GetAssignmentCount(), 3);
    for (int n = 0; n < 3; ++n) {
        EXPECT_NE(copy->GetAssignmentByNo(n), source.GetAssignmentByNo(n));
        EXPECT_EQ(macroSIDOf(copy->GetAssignmentByNo(n)), sidOf(joystick));
        EXPECT_EQ(copy->GetAssignmentByNo(n)->GetFamily(), QVDAF_LHC);
    }
    // With the source emptied first, the three assignments still alive can only be those of the
    // copy.
    source.RemoveAllAssignments();
    EXPECT_EQ(m_AssignmentFactory.GetLiveCount(), 3u);
    delete copy;
}
