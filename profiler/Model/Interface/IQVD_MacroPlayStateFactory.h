#pragma once

#include "Model/Interface/GameKeyTypes.h"
#include "Model/Interface/IQVD_Assignment.h"
#include "Model/Interface/IQVD_GenericFactory.h"
#include "Model/Interface/IQVD_MacroPlayState.h"
#include "Model/Interface/QVD_Singleton.h"

#include <QString>

class IQVD_Macro;

// Builds the play state of a macro by the macro's family. The playback
// manager calls BeginConstruction, SetMacro, SetGameKeySID, SetShiftState,
// SetPlayMode, SetFamily and GetProduct, and later Destroy.
class IQVD_MacroPlayStateFactory : public IQVD_GenericFactory<IQVD_MacroPlayState>,
                                   public QVD_Singleton<IQVD_MacroPlayStateFactory>
{
public:
    virtual std::uint32_t SetMacro(IQVD_Macro* macro) = 0;
    virtual std::uint32_t SetGameKeySID(const QString& sid) = 0;
    virtual std::uint32_t SetPlayMode(ASSIGNMENT_PLAYMODE playMode) = 0;
    virtual std::uint32_t SetShiftState(GAMEKEY_SHIFTSTATE shiftState) = 0;
    virtual std::uint32_t SetFamily(ASSIGNMENT_FAMILY family) = 0;
};
