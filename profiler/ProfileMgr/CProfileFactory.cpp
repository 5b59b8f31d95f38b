/*
 * Builds one profile at a time in m_pProduct. A Begin call allocates it, the setters forward to it
 * and fail with QVD_E_FAIL when there is none, and GetProduct hands it over and empties the slot
 * for the next construction. The live count rises at allocation and falls in Destroy, so a profile
 * handed out still counts until it is returned there.
 */
#include "ProfileMgr/CProfileFactory.h"

#include "Model/Interface/IQVD_AssignmentFactory.h"
#include "Model/Interface/IQVD_MacroFactory.h"
#include "Model/Shared/CProfile.h"

#include "platform/Assert.h"

#include <new>

CProfileFactory::~CProfileFactory()
{
    QVD_ASSERT(NULL == m_pProduct);
}

std::uint32_t CProfileFactory::BeginConstruction()
{
    QVD_ASSERT(NULL == m_pProduct);
    m_pProduct = new (std::nothrow) CProfile;
    // A failed allocation leaves the slot null and the count unchanged, so the setters that follow
    // report QVD_E_FAIL.
    if (!m_pProduct)
        return QVD_E_OUTOFMEMORY;
    ++m_dwLiveProfiles;
    return QVD_OK;
}

std::uint32_t CProfileFactory::BeginConstructionCopy(IQVD_Profile* source)
{
    const CProfile* original = QVD_DynamicCast<CProfile>(static_cast<IQVD_Object*>(source));
    // Copying needs the concrete type. Any other implementation is refused before the slot is
    // touched.
    if (!original)
        return QVD_E_INVALIDARG;
    QVD_ASSERT(NULL == m_pProduct);
    m_pProduct = new (std::nothrow) CProfile(*original);
    if (!m_pProduct)
        return QVD_E_OUTOFMEMORY;
    ++m_dwLiveProfiles;
    return QVD_OK;
}

IQVD_Profile* CProfileFactory::GetProduct()
{
    QVD_ASSERT(NULL != m_pProduct);
    CProfile* product = m_pProduct;
    // Ownership passes to the caller. Clearing the slot keeps a later AbortProduct from deleting a
    // profile already handed out.
    m_pProduct = nullptr;
    return product;
}

std::uint32_t CProfileFactory::AbortProduct()
{
    if (m_pProduct)
        Destroy(m_pProduct);
    m_pProduct = nullptr;
    return QVD_OK;
}

std::uint32_t CProfileFactory::Destroy(IQVD_Profile* profile)
{
    if (!profile)
        return QVD_E_INVALIDARG;
    delete profile;
    // After two constructions and one Destroy the count is 1.
    --m_dwLiveProfiles;
    return QVD_OK;
}

std::uint32_t CProfileFactory::GenerateSID()
{
    return SetSID(GenerateGUID());
}

std::uint32_t CProfileFactory::SetSID(const QString& sid)
{
    return m_pProduct ? m_pProduct->SetSID(sid) : QVD_E_FAIL;
}

std::uint32_t CProfileFactory::SetName(const QString& name)
{
    return m_pProduct ? m_pProduct->SetName(name) : QVD_E_FAIL;
}

std::uint32_t CProfileFactory::SetDescription(const QString& description)
{
    return m_pProduct ? m_pProduct->SetDescription(description) : QVD_E_FAIL;
}

std::uint32_t CProfileFactory::SetTarget(const QString& target)
{
    return m_pProduct ? m_pProduct->SetTarget(target) : QVD_E_FAIL;
}

std::uint32_t CProfileFactory::SetScript(const char* script)
{
    if (!m_pProduct)
        return QVD_E_FAIL;
    // SetScriptContent's outcome is not passed on; success here means only that a product existed.
    m_pProduct->SetScriptContent(script);
    return QVD_OK;
}

std::uint32_t CProfileFactory::SetTargetPrompt(ETARGETPROMPT prompt)
{
    return m_pProduct ? m_pProduct->SetTargetPrompt(prompt) : QVD_E_FAIL;
}

std::uint32_t CProfileFactory::SetProcessLocked(bool locked)
{
    return m_pProduct ? m_pProduct->SetProcessLocked(locked) : QVD_E_FAIL;
}

std::uint32_t CProfileFactory::AddMacro(IQVD_Macro* macro)
{
    return m_pProduct ? m_pProduct->AddMacro(macro) : QVD_E_FAIL;
}

std::uint32_t CProfileFactory::ConnectMacroFactory(IQVD_MacroFactory& macroFactory)
{
    // Makes this factory the receiver of what the other one delivers; no product is needed yet.
    return macroFactory.SetDelivery(this);
}

std::uint32_t CProfileFactory::AddAssignment(IQVD_Assignment* assignment)
{
    return m_pProduct ? m_pProduct->AddAssignment(assignment) : QVD_E_FAIL;
}

std::uint32_t CProfileFactory::SetRevision(const QString& revision)
{
    // Only a null string is refused, and before the product is checked; an empty, non-null one is
    // passed on.
    if (revision.isNull())
        return QVD_E_INVALIDARG;
    return m_pProduct ? m_pProduct->SetRevision(revision) : QVD_E_FAIL;
}

std::uint32_t CProfileFactory::ConnectAssignmentFactory(IQVD_AssignmentFactory& assignmentFactory)
{
    return assignmentFactory.SetDelivery(this);
}

std::uint32_t CProfileFactory::SetBacklightColor(const QVD_BACKLIGHT_COLOR& color)
{
    return m_pProduct ? m_pProduct->SetBackLightColor(color) : QVD_E_FAIL;
}
