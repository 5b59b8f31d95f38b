/*
 * Collects a macro and its settings, then makes the matching play state on request.
 * BeginConstruction comes first, the Set methods next, and GetProduct builds and hands over the
 * result; m_dwComponents records which settings were given and whether a build was carried out.
 * The caller owns what GetProduct returns and gives it back through Destroy, which keeps the live
 * count right.
 */
#include "ProfileMgr/Playback/CMacroPlayStateFactory.h"

#include "Model/Interface/IQVD_Macro.h"
#include "ProfileMgr/Playback/CMacroMultiKeyPlayState.h"
#include "ProfileMgr/Playback/CMacroPlayStates.h"
#include "ProfileMgr/Playback/CMacroTextBlockPlayState.h"

#include "platform/Assert.h"

CMacroPlayStateFactory::~CMacroPlayStateFactory()
{
    QVD_ASSERT(NULL == m_pProduct);
}

std::uint32_t CMacroPlayStateFactory::Initialize()
{
    Reset();
    return QVD_OK;
}

// Leaves m_pProduct alone, so an uncollected product must be dealt with first: BeginConstruction
// asserts that there is none, and AbortProduct destroys it before calling here.
void CMacroPlayStateFactory::Reset()
{
    m_dwComponents = 0;
    m_pMacro = nullptr;
    m_GameKeySID.erase();
    m_ePlayMode = QVDAPM_NULL;
    m_eShiftState = static_cast<GAMEKEY_SHIFTSTATE>(-1);
    m_eFamily = QVDAF_KEYBOARD;
}

std::uint32_t CMacroPlayStateFactory::BeginConstruction()
{
    QVD_ASSERT(NULL == m_pProduct);
    Reset();
    return QVD_OK;
}

void CMacroPlayStateFactory::Take(std::uint32_t component)
{
    QVD_ASSERT(!Given(component));
    m_dwComponents |= component;
}

std::uint32_t CMacroPlayStateFactory::SetMacro(IQVD_Macro* macro)
{
    Take(MPSF_MACRO);
    m_pMacro = macro;
    return QVD_OK;
}

std::uint32_t CMacroPlayStateFactory::SetGameKeySID(const QString& sid)
{
    // Refused before Take, so the component stays open for a later call.
    if (sid.isEmpty())
        return QVD_E_INVALIDARG;
    Take(MPSF_GAMEKEYSID);
    m_GameKeySID.assign(sid);
    return QVD_OK;
}

std::uint32_t CMacroPlayStateFactory::SetPlayMode(ASSIGNMENT_PLAYMODE playMode)
{
    Take(MPSF_PLAYMODE);
    m_ePlayMode = playMode;
    return QVD_OK;
}

std::uint32_t CMacroPlayStateFactory::SetShiftState(GAMEKEY_SHIFTSTATE shiftState)
{
    Take(MPSF_SHIFTSTATE);
    m_eShiftState = shiftState;
    return QVD_OK;
}

std::uint32_t CMacroPlayStateFactory::SetFamily(ASSIGNMENT_FAMILY family)
{
    Take(MPSF_FAMILY);
    m_eFamily = family;
    return QVD_OK;
}

std::uint32_t CMacroPlayStateFactory::BuildProduct()
{
    // A repeated call only reports the first result; once GetProduct has taken the product, that
    // is a failure, because m_pProduct is null.
    if (Given(MPSF_BUILT))
        return m_pProduct ? QVD_OK : QVD_E_FAIL;
    if (!m_pMacro)
        return QVD_E_INVALIDARG;
    QVD_ASSERT(NULL == m_pProduct);
    IQVD_MacroPlayState* product = nullptr;
    switch (m_pMacro->GetMacroFamily()) {
    case QVDM_SHELL:
        product = new CMacroShellPlayState;
        break;
    case QVDM_FUNCTION:
        product = new CMacroFunctionPlayState;
        break;
    case QVDM_SINGLE_KEY:
        product = new CMacroSingleKeyPlayState;
        break;
    case QVDM_MULTI_KEY:
        product = new CMacroMultiKeyPlayState;
        break;
    case QVDM_TEXTBLOCK:
        product = new CMacroTextBlockPlayState;
        break;
    case QVDM_JOYSTICK:
        product = new CMacroJoystickPlayState;
        break;
    case QVDM_MOUSE:
        product = new CMacroMousePlayState;
        break;
    default:
        // Multi-macros play nothing of their own.
        break;
    }
    if (product) {
        // Counted before SetMacro, because Destroy on the failure path takes the count down again.
        ++m_dwLive;
        // The multi-key play state reads the game-key id while it takes the
        // macro, so the id goes first.
        if (Given(MPSF_GAMEKEYSID))
            product->SetGameKeySID(m_GameKeySID.c_str());
        if (Given(MPSF_SHIFTSTATE))
            product->SetShiftState(m_eShiftState);
        if (product->SetMacro(m_pMacro) != QVD_OK) {
            // The macro's class does not match its family (a damaged file).
            Destroy(product);
            product = nullptr;
        } else {
            // The multi-key play state reads its mode in Initialize, not in SetMacro, so setting
            // it here is early enough.
            if (Given(MPSF_PLAYMODE))
                product->SetPlayMode(m_ePlayMode);
            if (Given(MPSF_FAMILY))
                product->SetFamily(m_eFamily);
        }
    }
    m_pProduct = product;
    // Set even when no product came out, so a failed build is not tried again until the next
    // Reset.
    m_dwComponents |= MPSF_BUILT;
    return m_pProduct ? QVD_OK : QVD_E_FAIL;
}

// Builds on demand and gives up the factory's pointer, so a second call returns null until a new
// construction.
IQVD_MacroPlayState* CMacroPlayStateFactory::GetProduct()
{
    BuildProduct();
    IQVD_MacroPlayState* product = m_pProduct;
    m_pProduct = nullptr;
    return product;
}

std::uint32_t CMacroPlayStateFactory::AbortProduct()
{
    if (m_pProduct)
        Destroy(m_pProduct);
    m_pProduct = nullptr;
    Reset();
    return QVD_OK;
}

std::uint32_t CMacroPlayStateFactory::Destroy(IQVD_MacroPlayState* playState)
{
    QVD_ASSERT(NULL != playState);
    delete playState;
    --m_dwLive;
    return QVD_OK;
}
