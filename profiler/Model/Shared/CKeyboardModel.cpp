/*
 * Builds a keyboard's list of game keys and looks them up by position, id, code or SID. Initialize
 * must run once, adding the P-keys first and the script key last, because counting and access by
 * position leave out the final entry.
 */
#include "Model/Shared/CKeyboardModel.h"

#include "Model/Interface/ModelResults.h"
#include "Model/Shared/CGameKey.h"

CKeyboardModel::~CKeyboardModel()
{
    // A new factory will do, since Destroy accepts keys it did not make itself.
    CGameKeyFactory factory;
    for (IQVD_GameKey* key : m_GameKeys)
        factory.Destroy(key);
    m_GameKeys.RemoveAll();
}

std::uint32_t CKeyboardModel::Initialize()
{
    AddGameKeys(1, 18, 1093, 0);
    AddScriptKey();
    return QVD_OK;
}

void CKeyboardModel::AddGameKeys(int first, int last, std::uint32_t firstNameId, GAMEKEY_CODE firstCode)
{
    CGameKeyFactory factory;
    for (int number = first; number <= last; ++number) {
        // Number, name id and code advance together: in the range 19 to 29 starting at 4501 and
        // 18, P21 has offset 2, name id 4503 and code 20.
        const int offset = number - first;
        m_GameKeys.AddObject(factory.CreateGameKey(QStringLiteral("P%1").arg(number),
                                                   firstNameId + static_cast<std::uint32_t>(offset),
                                                   firstCode + offset));
    }
}

void CKeyboardModel::AddScriptKey()
{
    CGameKeyFactory factory;
    m_GameKeys.AddObject(factory.CreateGameKey(QStringLiteral("PLUA"), 0, GAMEKEY_CODE_SCRIPT));
}

int CKeyboardModel::GetGameKeyCount() const
{
    // The script key is always last and is not a P-key.
    return m_GameKeys.GetCount() > 0 ? m_GameKeys.GetCount() - 1 : 0;
}

IQVD_GameKey* CKeyboardModel::GetGameKeyByNo(int n) const
{
    // Positions can come from device reports: any out of range find nothing.
    if (n < 0 || n >= GetGameKeyCount())
        return nullptr;
    return m_GameKeys.GetByNo(n);
}

IQVD_GameKey* CKeyboardModel::GetGameKeyByID(std::uint32_t id) const
{
    return m_GameKeys.GetByID(id);
}

IQVD_GameKey* CKeyboardModel::GetGameKeyByCode(GAMEKEY_CODE code) const
{
    // Unlike access by position, this search also reaches the script key.
    for (IQVD_GameKey* key : m_GameKeys) {
        if (key && key->GetCode() == code)
            return key;
    }
    return nullptr;
}

IQVD_GameKey* CKeyboardModel::GetGameKeyBySID(const QString& sid) const
{
    return m_GameKeys.GetBySID(sid);
}

CKeyboardModelZephyr::~CKeyboardModelZephyr() = default;

std::uint32_t CKeyboardModelZephyr::Initialize()
{
    // The base Initialize is not called, as it would put the script key after P18, in the middle
    // of the list.
    AddGameKeys(1, 18, 1093, 0);
    AddGameKeys(19, 29, 4501, 18);
    AddScriptKey();
    return QVD_OK;
}
