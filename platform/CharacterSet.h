#pragma once

#include <QString>

#include <functional>

namespace platform {

// A set of characters, asked one code point at a time.
using CharacterSet = std::function<bool(char32_t)>;

// The digits 0 to 9 of ASCII: numeric fields take no other digits.
const CharacterSet& DecimalDigitCharacterSet();

// False for no set or an empty string; otherwise whether any character is
// outside the set.
bool HasCharactersNotInSet(const QString& string, const CharacterSet* set);

// The characters of the set, in order, whole (surrogate pairs included). A
// null string for a null string or no set; an empty one when nothing is
// kept.
QString StringByDeletingCharactersNotInSet(const QString& string, const CharacterSet* set);

} // namespace platform
