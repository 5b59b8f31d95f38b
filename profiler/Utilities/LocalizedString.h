#pragma once

#include "Model/Interface/IQVD_String.h"

#include <cstdint>

// Sets out to the main string table's text for the key `id` in decimal, or
// to that key itself when the table has no such entry.
void LoadLocalizedString(std::uint32_t id, IQVD_String& out);
