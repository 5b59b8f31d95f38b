#pragma once

#include "Model/Interface/IQVD_GenericFactory.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/QVD_Singleton.h"

#include <cstdint>

class IQVD_AssignmentFactory;
class IQVD_MacroFactory;

// The only maker of profiles. A profile exists from BeginConstruction on and
// is filled by the setters; there is no build step.
class IQVD_ProfileFactory : public IQVD_GenericFactory<IQVD_Profile>, public QVD_Singleton<IQVD_ProfileFactory>
{
public:
    virtual std::uint32_t GenerateSID() = 0;
    virtual std::uint32_t SetSID(const QString& sid) = 0;
    virtual std::uint32_t SetName(const QString& name) = 0;
    virtual std::uint32_t SetDescription(const QString& description) = 0;
    virtual std::uint32_t SetTarget(const QString& target) = 0;
    virtual std::uint32_t SetScript(const char* script) = 0;
    virtual std::uint32_t SetTargetPrompt(ETARGETPROMPT prompt) = 0;
    virtual std::uint32_t SetProcessLocked(bool locked) = 0;
    // Takes the macro over; QVD_E_FAIL (and the caller keeps it) without a
    // profile under construction.
    virtual std::uint32_t AddMacro(IQVD_Macro* macro) = 0;
    // Makes this factory the delivery target of the macro factory.
    virtual std::uint32_t ConnectMacroFactory(IQVD_MacroFactory& macroFactory) = 0;
    // Takes the assignment over, as AddMacro does.
    virtual std::uint32_t AddAssignment(IQVD_Assignment* assignment) = 0;
    virtual std::uint32_t SetRevision(const QString& revision) = 0;
    virtual std::uint32_t ConnectAssignmentFactory(IQVD_AssignmentFactory& assignmentFactory) = 0;
    virtual std::uint32_t SetBacklightColor(const QVD_BACKLIGHT_COLOR& color) = 0;
};
