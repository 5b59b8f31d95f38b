#pragma once

#include "Model/Interface/GameKeyTypes.h"
#include "Model/Interface/IQVD_Object.h"

#include <cstdint>

// A programmable game key of a keyboard model: string id ("P1" .. "P29",
// "PLUA"), display name and code. It answers with the type record of
// IQVD_Name_SIDObject.
class IQVD_GameKey : public IQVD_Name_SIDObject
{
public:
    virtual std::uint32_t SetCode(GAMEKEY_CODE code) = 0;
    virtual GAMEKEY_CODE GetCode() const = 0;
};
