#pragma once

#include "Model/Interface/GameKeyTypes.h"
#include "Model/Interface/IQVD_GameKey.h"

#include <cstdint>

// The fixed set of game keys of one assignment family.
class IQVD_KeyboardModel
{
public:
    virtual ~IQVD_KeyboardModel() = default;

    // The P-keys; the script key is not counted.
    virtual int GetGameKeyCount() const = 0;
    // The P-key at a position below GetGameKeyCount, else NULL.
    virtual IQVD_GameKey* GetGameKeyByNo(int n) const = 0;
    virtual IQVD_GameKey* GetGameKeyByID(std::uint32_t id) const = 0;
    // The first key with that code (the script key included), else NULL.
    virtual IQVD_GameKey* GetGameKeyByCode(GAMEKEY_CODE code) const = 0;
};
