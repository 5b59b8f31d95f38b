#pragma once

#include "Model/Interface/IQVD_GenericFactory.h"
#include "Model/Interface/IQVD_Macro.h"
#include "Model/Interface/QVD_Singleton.h"

#include <cstdint>

class IQVD_EventFactory;
class IQVD_ProfileFactory;

// The only maker of macros. Parts may be given in any order; the factory
// makes the class of the family and applies them in a fixed order (a single
// key names the macro after its keystroke, whatever name was given).
class IQVD_MacroFactory : public IQVD_GenericFactory<IQVD_Macro>, public QVD_Singleton<IQVD_MacroFactory>
{
public:
    // Finished macros delivered with DeliverProduct go to this factory's
    // AddMacro (while a profile is read).
    virtual std::uint32_t SetDelivery(IQVD_ProfileFactory* profileFactory) = 0;
    virtual std::uint32_t SetMacroFamily(MACRO_FAMILY family) = 0;
    virtual std::uint32_t SetSID(const QString& sid) = 0;
    virtual std::uint32_t GenerateSID() = 0;
    virtual std::uint32_t GenerateBoundSID(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState,
                                           ASSIGNMENT_FAMILY family) = 0;
    virtual std::uint32_t SetName(const QString& name) = 0;
    virtual std::uint32_t SetDescription(const QString& description) = 0;
    virtual std::uint32_t SetFunction(MACRO_FUNCTION function) = 0;
    virtual std::uint32_t SetShellCmd(const QString& command, const QString& folder) = 0;
    virtual std::uint32_t SetSingleKeyScanCode(std::int32_t code) = 0;
    virtual std::uint32_t SetSingleKeyModifierBits(std::uint16_t modifiers) = 0;
    virtual std::uint32_t AddSingleKeyModifier(std::uint16_t modifiers) = 0;
    // The factory takes the event over (staged until the macro is taken).
    virtual std::uint32_t AddEvent(IQVD_Event* event) = 0;
    // Stages a deep copy of the sequence; the caller keeps its own.
    virtual std::uint32_t SetEventSequence(const IQVD_EventSequence& sequence) = 0;
    virtual std::uint32_t ConnectEventFactory(IQVD_EventFactory& eventFactory) = 0;
    virtual std::uint32_t AddMacroGuid(const QString& guid) = 0;
    virtual std::uint32_t SetTextBlock(const QString& text, bool unicodePlayback) = 0;
    virtual std::uint32_t SetTextBlockDelay(std::uint32_t milliseconds) = 0;
};
