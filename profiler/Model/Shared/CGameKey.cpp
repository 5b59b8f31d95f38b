/*
 * Creates and deletes game keys. The factory remembers just the key made last and never deletes it
 * on its own, so keys may outlive the factory that made them.
 */
#include "Model/Shared/CGameKey.h"

#include "Model/Interface/ModelResults.h"
#include "Utilities/LocalizedString.h"

#include "platform/Assert.h"

std::uint32_t CGameKey::SetCode(GAMEKEY_CODE code)
{
    m_Code = code;
    return QVD_OK;
}

IQVD_GameKey* CGameKeyFactory::CreateGameKeyStr(const QString& sid, const QString& name, GAMEKEY_CODE code)
{
    m_pGameKey = new CGameKey;
    QVD_ASSERT(NULL != m_pGameKey);
    m_pGameKey->SetSID(sid);
    m_pGameKey->SetName(name);
    m_pGameKey->SetCode(code);
    return m_pGameKey;
}

IQVD_GameKey* CGameKeyFactory::CreateGameKey(const QString& sid, std::uint32_t nameId, GAMEKEY_CODE code)
{
    IQVD_String name;
    LoadLocalizedString(nameId, name);
    return CreateGameKeyStr(sid, name.c_str(), code);
}

std::uint32_t CGameKeyFactory::Destroy(IQVD_GameKey* pGameKey)
{
    if (!pGameKey)
        return QVD_E_INVALIDARG;
    // Forgotten before deletion, so no stale pointer remains. Keys made by another factory object
    // are accepted as well.
    if (pGameKey == m_pGameKey)
        m_pGameKey = nullptr;
    delete pGameKey;
    return QVD_OK;
}
