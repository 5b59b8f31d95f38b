#pragma once

#include <QString>

#include <cstdint>

// A GUID in host byte order: a 32-bit field, two 16-bit fields, 8 bytes.
struct GUID
{
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};
};
static_assert(sizeof(GUID) == 16);

// Fills the GUID with a new random UUID. Returns 0.
std::uint32_t CoCreateGuid(GUID* guid);

// The text form: 36 upper-case hexadecimal digits in groups of 8, 4, 4, 4
// and 12 separated by hyphens, the three numeric fields most significant
// digit first. Returned by value, so any thread may convert.
QString Guid2T(const GUID& guid);

// Reads the text form back. Returns false (and a zero GUID) for text that is
// not exactly the 36-character form; braces are not accepted.
bool T2Guid(const QString& text, GUID& guid);

bool IsEqualGUID(const GUID& a, const GUID& b);

// Whether the text is exactly the 36-character GUID form (any letter case).
bool IsGuidText(const QString& text);
