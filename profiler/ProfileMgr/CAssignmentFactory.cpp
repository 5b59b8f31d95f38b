/*
 * Collects the parts of an assignment and builds, copies, delivers and destroys assignments. Each
 * part's setter checks its value, keeps it and marks it, and ApplyParts later hands over the
 * marked ones. SetDelivery has to name the profile factory before DeliverTo passes it a product.
 */
#include "ProfileMgr/CAssignmentFactory.h"

#include "Model/Interface/IQVD_ProfileFactory.h"
#include "Model/Shared/AssignmentValues.h"

#include <new>

std::uint32_t CAssignmentFactory::Destroy(IQVD_Assignment* assignment)
{
    if (!assignment)
        return QVD_OK;
    delete assignment;
    --m_dwLiveAssignments;
    return QVD_OK;
}

std::uint32_t CAssignmentFactory::SetDelivery(IQVD_ProfileFactory* profileFactory)
{
    // Not a part: it gets no mark, and ClearParts leaves it in place for the next assignment.
    m_pProfileFactory = profileFactory;
    return QVD_OK;
}

std::uint32_t CAssignmentFactory::SetGameKey(IQVD_GameKey* gameKey)
{
    if (!gameKey)
        return QVD_E_INVALIDARG;
    m_pGameKey = gameKey;
    MarkSet(AFC_GAMEKEY);
    return QVD_OK;
}

std::uint32_t CAssignmentFactory::SetShiftState(GAMEKEY_SHIFTSTATE eShiftState)
{
    QVD_CHECK_SHIFTSTATE(eShiftState);
    m_eShiftState = eShiftState;
    MarkSet(AFC_SHIFTSTATE);
    return QVD_OK;
}

std::uint32_t CAssignmentFactory::SetMacroGuid(const QString& macroGuid)
{
    // Only a null string is refused; an empty one that is not null is accepted.
    if (macroGuid.isNull())
        return QVD_E_INVALIDARG;
    m_MacroGuid.assign(macroGuid);
    MarkSet(AFC_MACROGUID);
    return QVD_OK;
}

std::uint32_t CAssignmentFactory::SetPlayMode(ASSIGNMENT_PLAYMODE ePlayMode)
{
    QVD_CHECK_PLAYMODE(ePlayMode);
    m_ePlayMode = ePlayMode;
    MarkSet(AFC_PLAYMODE);
    return QVD_OK;
}

std::uint32_t CAssignmentFactory::SetFamily(ASSIGNMENT_FAMILY eFamily)
{
    QVD_CHECK_FAMILY(eFamily);
    m_eFamily = eFamily;
    MarkSet(AFC_FAMILY);
    return QVD_OK;
}

CAssignment* CAssignmentFactory::CreateProduct()
{
    // When memory runs out the caller gets null, and the live count stays as it was.
    auto* assignment = new (std::nothrow) CAssignment;
    if (assignment)
        ++m_dwLiveAssignments;
    return assignment;
}

CAssignment* CAssignmentFactory::CopyProduct(const CAssignment& source)
{
    auto* assignment = new (std::nothrow) CAssignment(source);
    if (assignment)
        ++m_dwLiveAssignments;
    return assignment;
}

// The family is checked before anything is applied, so a refused assignment is left unchanged. A
// part that was not set keeps the value the assignment already has, for example from CopyProduct.
std::uint32_t CAssignmentFactory::ApplyParts(CAssignment& assignment)
{
    // Every assignment belongs to one of the two sets.
    if (m_eFamily == QVDAF_NULL)
        return QVD_E_INVALIDARG;
    if (WasSet(AFC_GAMEKEY))
        assignment.SetGameKey(m_pGameKey);
    if (WasSet(AFC_SHIFTSTATE))
        assignment.SetShiftState(m_eShiftState);
    if (WasSet(AFC_MACROGUID))
        assignment.SetMacroSID(m_MacroGuid.c_str());
    if (WasSet(AFC_PLAYMODE))
        assignment.SetPlayMode(m_ePlayMode);
    assignment.SetFamily(m_eFamily);
    return QVD_OK;
}

void CAssignmentFactory::ClearParts()
{
    m_pGameKey = nullptr;
    m_eShiftState = static_cast<GAMEKEY_SHIFTSTATE>(-1);
    m_MacroGuid.erase();
    m_ePlayMode = QVDAPM_NULL;
    m_eFamily = QVDAF_NULL;
}

// An assignment the profile factory does not take goes back here.
std::uint32_t CAssignmentFactory::DeliverTo(IQVD_Assignment* product)
{
    if (!product)
        return QVD_E_INVALIDARG;
    const std::uint32_t result = m_pProfileFactory->AddAssignment(product);
    // After any answer but QVD_OK the product is gone, and the caller must not use its pointer
    // again.
    if (result != QVD_OK)
        Destroy(product);
    return result;
}
