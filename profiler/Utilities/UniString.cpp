/*
 * Measures zero-terminated UTF-16 text and converts its units between host and little-endian byte
 * order. Each unit is read before it is written, so source and destination may be the same buffer.
 */
#include "Utilities/UniString.h"

#include <QtEndian>

std::uint32_t UniStringGetLength(const char16_t* text)
{
    std::uint32_t length = 0;
    if (text) {
        while (text[length] != 0)
            ++length;
    }
    return length;
}

void UniStringSwapHostToLittleByteOrder(const char16_t* source, std::uint32_t count, char16_t* destination)
{
    if (!source || !destination || count == 0)
        return;
    for (std::uint32_t i = 0; i < count; ++i)
        destination[i] = static_cast<char16_t>(qToLittleEndian(static_cast<std::uint16_t>(source[i])));
}

void UniStringSwapLittleToHostByteOrder(const char16_t* source, std::uint32_t count, char16_t* destination)
{
    // Swapping two bytes undoes itself, so one routine serves both directions.
    UniStringSwapHostToLittleByteOrder(source, count, destination);
}
