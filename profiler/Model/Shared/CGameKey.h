#pragma once

#include "Model/Interface/IQVD_GameKey.h"

#include <QString>

#include <cstdint>

class CGameKey : public IQVD_GameKey
{
public:
    std::uint32_t SetCode(GAMEKEY_CODE code) override;
    GAMEKEY_CODE GetCode() const override { return m_Code; }

private:
    GAMEKEY_CODE m_Code = GAMEKEY_CODE_NONE;
};

// Makes game keys; the caller owns each key and gives it back to Destroy.
class CGameKeyFactory
{
public:
    virtual ~CGameKeyFactory() = default;

    IQVD_GameKey* CreateGameKeyStr(const QString& sid, const QString& name, GAMEKEY_CODE code);
    // The name is the localized text with that numeric id.
    IQVD_GameKey* CreateGameKey(const QString& sid, std::uint32_t nameId, GAMEKEY_CODE code);
    // QVD_E_INVALIDARG for NULL.
    virtual std::uint32_t Destroy(IQVD_GameKey* pGameKey);

private:
    IQVD_GameKey* m_pGameKey = nullptr; // the key made last
};
