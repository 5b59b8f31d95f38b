/*
 * Declares a step-by-step builder that owns at most one unfinished profile and counts the ones it
 * has made. Callers begin, set properties and then take the product with GetProduct or drop it
 * with AbortProduct.
 */
#pragma once

#include "Model/Interface/IQVD_ProfileFactory.h"

#include <cstdint>

class CProfile;

// Makes, copies and destroys profiles. The profile under construction
// exists from BeginConstruction on; the setters fill it and GetProduct
// hands it out.
class CProfileFactory : public IQVD_ProfileFactory
{
public:
    CProfileFactory() = default;
    ~CProfileFactory() override;
    std::uint32_t Initialize() override { return QVD_OK; }

    std::uint32_t BeginConstruction() override;
    std::uint32_t BeginConstructionCopy(IQVD_Profile* source) override;
    // Construction happens in the Begin calls and the setters, so there is no separate build step,
    // and the product is fetched with GetProduct rather than delivered.
    std::uint32_t BuildProduct() override { return QVD_E_NOTIMPL; }
    std::uint32_t DeliverProduct() override { return QVD_E_FAIL; }
    IQVD_Profile* GetProduct() override;
    std::uint32_t AbortProduct() override;
    std::uint32_t Destroy(IQVD_Profile* profile) override;

    std::uint32_t GenerateSID() override;
    std::uint32_t SetSID(const QString& sid) override;
    std::uint32_t SetName(const QString& name) override;
    std::uint32_t SetDescription(const QString& description) override;
    std::uint32_t SetTarget(const QString& target) override;
    std::uint32_t SetScript(const char* script) override;
    std::uint32_t SetTargetPrompt(ETARGETPROMPT prompt) override;
    std::uint32_t SetProcessLocked(bool locked) override;
    std::uint32_t AddMacro(IQVD_Macro* macro) override;
    std::uint32_t ConnectMacroFactory(IQVD_MacroFactory& macroFactory) override;
    std::uint32_t AddAssignment(IQVD_Assignment* assignment) override;
    std::uint32_t SetRevision(const QString& revision) override;
    std::uint32_t ConnectAssignmentFactory(IQVD_AssignmentFactory& assignmentFactory) override;
    std::uint32_t SetBacklightColor(const QVD_BACKLIGHT_COLOR& color) override;

    // Profiles made and not yet destroyed.
    std::uint32_t GetLiveCount() const { return m_dwLiveProfiles; }

private:
    // Owned while non-null; null between constructions, which both Begin calls and the destructor
    // assert.
    CProfile* m_pProduct = nullptr;
    // Raised by both Begin calls and lowered by Destroy, so it includes an unfinished product as
    // well as those handed out.
    std::uint32_t m_dwLiveProfiles = 0;
};
