/*
 * Pins down the type records of the model's classes, on which QVD_DynamicCast depends. A table
 * pairs the records with the names of their bases; the first test indexes the records by their own
 * names and compares the base pointers with that index. The second takes real objects through
 * IQVD_Object pointers and checks that casts succeed along the record chain and give null off it.
 * A class added to the model's tree needs a row in the table to be covered, and its base must have
 * a row too.
 */
#include "Model/Interface/IQVD_Assignment.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Shared/CAssignments.h"
#include "Model/Shared/CEventSequence.h"
#include "Model/Shared/CMacroEvents.h"
#include "Model/Shared/CMacros.h"
#include "Model/Shared/CProfile.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The records of the model with the name of each one's base ("" for none).
const std::vector<std::pair<const CDynamicTypeInfo*, std::string>> kRecords = {
    {&IQVD_Object::IQVD_Object_TYPE, ""},
    {&IQVD_IDObject::IQVD_IDObject_TYPE, "IQVD_Object"},
    {&IQVD_SIDObject::IQVD_SIDObject_TYPE, "IQVD_IDObject"},
    {&IQVD_Name_SIDObject::IQVD_Name_SIDObject_TYPE, "IQVD_SIDObject"},
    {&IQVD_Macro::IQVD_Macro_TYPE, "IQVD_Name_SIDObject"},
    {&CMacro::CMacro_TYPE, "IQVD_Macro"},
    {&IQVD_MacroFunction::IQVD_MacroFunction_TYPE, "CMacro"},
    {&IQVD_MacroMultiKey::IQVD_MacroMultiKey_TYPE, "CMacro"},
    {&IQVD_MacroMultiMacro::IQVD_MacroMultiMacro_TYPE, "CMacro"},
    {&IQVD_MacroShell::IQVD_MacroShell_TYPE, "CMacro"},
    {&IQVD_MacroSingleKey::IQVD_MacroSingleKey_TYPE, "CMacro"},
    {&IQVD_MacroTextBlock::IQVD_MacroTextBlock_TYPE, "CMacro"},
    {&IQVD_MacroJoystick::IQVD_MacroJoystick_TYPE, "CMacro"},
    {&IQVD_MacroMouse::IQVD_MacroMouse_TYPE, "CMacro"},
    {&CMacroFunction::CMacroFunction_TYPE, "IQVD_MacroFunction"},
    {&CMacroMultiKey::CMacroMultiKey_TYPE, "IQVD_MacroMultiKey"},
    {&CMacroMultiMacro::CMacroMultiMacro_TYPE, "IQVD_MacroMultiMacro"},
    {&CMacroShell::CMacroShell_TYPE, "IQVD_MacroShell"},
    {&CMacroSingleKey::CMacroSingleKey_TYPE, "IQVD_MacroSingleKey"},
    {&CMacroTextBlock::CMacroTextBlock_TYPE, "IQVD_MacroTextBlock"},
    {&CMacroJoystick::CMacroJoystick_TYPE, "IQVD_MacroJoystick"},
    {&CMacroMouse::CMacroMouse_TYPE, "IQVD_MacroMouse"},
    {&IQVD_Profile::IQVD_Profile_TYPE, "IQVD_Name_SIDObject"},
    {&CProfile::CProfile_TYPE, "IQVD_Profile"},
    {&IQVD_Assignment::IQVD_Assignment_TYPE, "IQVD_SIDObject"},
    {&CAssignment::CAssignment_TYPE, "IQVD_Assignment"},
    {&IQVD_Event::IQVD_Event_TYPE, "IQVD_Object"},
    {&CKeyEvent::CKeyEvent_TYPE, "IQVD_Event"},
    {&CDelayEvent::CDelayEvent_TYPE, "IQVD_Event"},
    {&CMouseEvent::CMouseEvent_TYPE, "IQVD_Event"},
    {&CUnicodeEvent::CUnicodeEvent_TYPE, "IQVD_Event"},
    {&IQVD_EventSequence::IQVD_EventSequence_TYPE, ""},
    {&CEventSequence::CEventSequence_TYPE, "IQVD_EventSequence"},
};

} // namespace

// Works in two passes, because a base is found by name and the whole index must exist before the
// first lookup.
TEST(ModelTypes, EveryRecordHasItsNameAndBase)
{
    std::map<std::string, const CDynamicTypeInfo*> byName;
    for (const auto& [record, base] : kRecords)
        byName[record->GetName().toStdString()] = record;
    // Two records with one name would share a map entry and leave the map smaller than the table.
    EXPECT_EQ(byName.size(), kRecords.size()) << "names are unique";
    for (const auto& [record, base] : kRecords) {
        SCOPED_TRACE(record->GetName().toStdString());
        // An empty name marks a root, whose base pointer must be null. For other rows at() throws
        // if the named base has no row of its own, so a misspelled base fails the test instead of
        // passing as null.
        if (base.empty())
            EXPECT_EQ(record->GetBase(), nullptr);
        else
            EXPECT_EQ(record->GetBase(), byName.at(base)) << "base " << base;
    }
}

TEST(ModelTypes, DowncastsFollowTheRecords)
{
    CMacroMultiKey multiKey;
    CMouseEvent event;
    CEventSequence sequence;
    CAssignment assignment;
    // Held as base pointers so that the casts below start from the least specific type and must
    // ask the object for its record.
    IQVD_Object* macroObject = &multiKey;
    IQVD_Object* eventObject = &event;
    IQVD_Object* sequenceObject = &sequence;
    IQVD_Object* assignmentObject = &assignment;

    // All seven records above CMacroMultiKey, nearest first. The chain passes from the interface
    // IQVD_MacroMultiKey to the shared class CMacro and then back to the interface IQVD_Macro.
    for (const CDynamicTypeInfo* base :
         {&IQVD_MacroMultiKey::IQVD_MacroMultiKey_TYPE, &CMacro::CMacro_TYPE, &IQVD_Macro::IQVD_Macro_TYPE,
          &IQVD_Name_SIDObject::IQVD_Name_SIDObject_TYPE, &IQVD_SIDObject::IQVD_SIDObject_TYPE,
          &IQVD_IDObject::IQVD_IDObject_TYPE, &IQVD_Object::IQVD_Object_TYPE})
        EXPECT_TRUE(CMacroMultiKey::CMacroMultiKey_TYPE.IsDerivedFrom(base)) << base->GetName().toStdString();
    // Profiles also descend from IQVD_Name_SIDObject, but a common ancestor does not make one type
    // derive from the other.
    EXPECT_FALSE(CMacroMultiKey::CMacroMultiKey_TYPE.IsDerivedFrom(&IQVD_Profile::IQVD_Profile_TYPE));

    EXPECT_EQ(QVD_DynamicCast<IQVD_MacroMultiKey>(macroObject), &multiKey);
    // Multi-key and single-key macros are siblings below CMacro, so a cast across gives null.
    EXPECT_EQ(QVD_DynamicCast<IQVD_MacroSingleKey>(macroObject), nullptr);
    EXPECT_EQ(QVD_DynamicCast<IQVD_Object>(eventObject), eventObject);
    // Events hang directly below IQVD_Object and so have neither SID nor name in their chain.
    EXPECT_EQ(QVD_DynamicCast<IQVD_Name_SIDObject>(eventObject), nullptr);
    EXPECT_EQ(QVD_DynamicCast<IQVD_Event>(eventObject), &event);
    EXPECT_EQ(QVD_DynamicCast<IQVD_EventSequence>(sequenceObject), &sequence);
    EXPECT_EQ(QVD_DynamicCast<IQVD_IDObject>(sequenceObject), nullptr) << "the sequence's record has no base";
    // The pointer already is an IQVD_Object*, yet the cast to that same type gives null, since the
    // sequence's chain ends at IQVD_EventSequence. Code that casts sequences must not take null
    // here to mean a null object.
    EXPECT_EQ(QVD_DynamicCast<IQVD_Object>(sequenceObject), nullptr);
    // Assignments branch off at IQVD_SIDObject: the cast to the class with a SID works, the one to
    // the named class below it does not.
    EXPECT_EQ(QVD_DynamicCast<IQVD_SIDObject>(assignmentObject), &assignment);
    EXPECT_EQ(QVD_DynamicCast<IQVD_Name_SIDObject>(assignmentObject), nullptr);

    CKeyboardAssignments assignments; // containers answer with the IQVD_IDObject record
    // Compared by address, so it must be the very record of IQVD_IDObject and not one derived from
    // it.
    EXPECT_EQ(assignments.GetRuntimeClass(), &IQVD_IDObject::IQVD_IDObject_TYPE);
}
