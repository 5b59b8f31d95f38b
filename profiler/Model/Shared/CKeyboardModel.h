#pragma once

#include "Model/Interface/IQVD_KeyboardModel.h"
#include "Model/Interface/TObjectContainer.h"

// The 18 P-keys of the keyboards, then the script key. Built empty and filled
// once by Initialize; the model owns its keys.
class CKeyboardModel : public IQVD_KeyboardModel
{
public:
    CKeyboardModel() = default;
    CKeyboardModel(const CKeyboardModel&) = delete;
    CKeyboardModel& operator=(const CKeyboardModel&) = delete;

    int GetGameKeyCount() const override;
    IQVD_GameKey* GetGameKeyByNo(int n) const override;
    IQVD_GameKey* GetGameKeyByID(std::uint32_t id) const override;
    IQVD_GameKey* GetGameKeyByCode(GAMEKEY_CODE code) const override;
    // Ignoring case.
    IQVD_GameKey* GetGameKeyBySID(const QString& sid) const;

    ~CKeyboardModel() override;
    virtual std::uint32_t Initialize();

protected:
    // Adds "P<first>" .. "P<last>" with consecutive name ids and codes.
    void AddGameKeys(int first, int last, std::uint32_t firstNameId, GAMEKEY_CODE firstCode);
    void AddScriptKey();

private:
    TSIDObjectContainer<IQVD_GameKey, CHandleGenerator> m_GameKeys;
};

// The 29 P-keys of the gameboard, then the script key.
class CKeyboardModelZephyr : public CKeyboardModel
{
public:
    ~CKeyboardModelZephyr() override;
    std::uint32_t Initialize() override;
};
