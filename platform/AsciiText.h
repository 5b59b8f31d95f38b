#pragma once

#include <QStringView>

#include <algorithm>

namespace platform {

// Checks of text whose form is fixed and ASCII (the numbers and dates of a
// settings file, a language code, a name that becomes a file name): no
// locale, no digits or letters of other scripts, and no pattern engine to
// load and compile for a test this plain.

constexpr bool IsAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

constexpr bool IsAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

constexpr bool IsAsciiHexDigit(char16_t c)
{
    return IsAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

constexpr bool IsAsciiAlphanumeric(char16_t c)
{
    return IsAsciiDigit(c) || IsAsciiLetter(c);
}

// Whether `text` is not empty and every character of it passes `test`.
template <class Test>
bool IsRunOf(QStringView text, Test test)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [&](QChar c) { return test(c.unicode()); });
}

} // namespace platform
