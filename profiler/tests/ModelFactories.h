#pragma once

#include "ProfileMgr/CAssignmentFactory.h"
#include "ProfileMgr/CEventFactory.h"
#include "ProfileMgr/CMacroFactory.h"
#include "ProfileMgr/CProfileFactory.h"
#include "Utilities/ProfilerIdentity.h"

#include "platform/StringTable.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// The model's factory singletons for one test, in start-up order (and so
// destroyed in reverse). Each test gets fresh factories and must have given
// back everything it made.
class ModelTest : public testing::Test
{
protected:
    // The profiler's shipped strings, as the program sets them at start-up:
    // single-key macros are named with the keys' texts from them.
    ModelTest() { platform::StringTable::setMainTable(platform::StringTable::load(kProfilerProgramName)); }

    void TearDown() override
    {
        EXPECT_EQ(m_ProfileFactory.GetLiveCount(), 0u) << "profiles not returned to the factory";
        EXPECT_EQ(m_MacroFactory.GetLiveCount(), 0u) << "macros not returned to the factory";
        EXPECT_EQ(m_EventFactory.GetLiveCount(), 0u) << "events not returned to the factory";
        EXPECT_EQ(m_AssignmentFactory.GetLiveCount(), 0u) << "assignments not returned to the factory";
    }

    CAssignmentFactory m_AssignmentFactory;
    CEventFactory m_EventFactory;
    CMacroFactory m_MacroFactory;
    CProfileFactory m_ProfileFactory;
};

inline QString sidOf(const IQVD_SIDObject* object)
{
    IQVD_String sid;
    object->GetSID(sid);
    return sid.c_str();
}

inline QString nameOf(const IQVD_Name_SIDObject* object)
{
    IQVD_String name;
    object->GetName(name);
    return name.c_str();
}

// The SID of the macro an assignment plays.
inline QString macroSIDOf(const IQVD_Assignment* assignment)
{
    IQVD_String sid;
    assignment->GetMacroSID(sid);
    return sid.c_str();
}

// The death-test pattern of an assertion text (the text taken literally).
inline std::string assertionPattern(const std::string& condition)
{
    std::string pattern = "failed assertion `";
    for (char c : condition) {
        if (std::string_view("()[]{}.*+?^$|\\").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}
