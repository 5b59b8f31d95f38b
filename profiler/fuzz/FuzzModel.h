#pragma once

// The model's factory singletons for a fuzz target, made once on the first
// input and kept to the end of the process, so that what one input builds
// goes back to the factories every later input uses too.

#include "ProfileMgr/CAssignmentFactory.h"
#include "ProfileMgr/CEventFactory.h"
#include "ProfileMgr/CMacroFactory.h"
#include "ProfileMgr/CProfileFactory.h"

namespace fuzzmodel {

// In start-up order: each factory may use those before it.
struct Model
{
    CAssignmentFactory assignments;
    CEventFactory events;
    CMacroFactory macros;
    CProfileFactory profiles;
};

inline Model& model()
{
    static Model* instance = new Model; // lives to the end of the process
    return *instance;
}

} // namespace fuzzmodel
