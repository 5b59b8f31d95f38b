#pragma once

#include "Model/Interface/IQVD_Assignment.h"
#include "Model/Interface/IQVD_GenericFactory.h"
#include "Model/Interface/QVD_Singleton.h"

#include <cstdint>

class IQVD_ProfileFactory;

// The only maker of assignments. An assignment needs a family; setters
// refuse values outside their sets with QVD_E_INVALIDARG.
class IQVD_AssignmentFactory : public IQVD_GenericFactory<IQVD_Assignment>,
                               public QVD_Singleton<IQVD_AssignmentFactory>
{
public:
    // Finished assignments delivered with DeliverProduct go to this
    // factory's AddAssignment (while a profile is read).
    virtual std::uint32_t SetDelivery(IQVD_ProfileFactory* profileFactory) = 0;
    virtual std::uint32_t SetGameKey(IQVD_GameKey* gameKey) = 0;
    virtual std::uint32_t SetShiftState(GAMEKEY_SHIFTSTATE shiftState) = 0;
    virtual std::uint32_t SetMacroGuid(const QString& macroGuid) = 0;
    virtual std::uint32_t SetPlayMode(ASSIGNMENT_PLAYMODE playMode) = 0;
    virtual std::uint32_t SetFamily(ASSIGNMENT_FAMILY family) = 0;
};
