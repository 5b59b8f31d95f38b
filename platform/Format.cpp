/*
 * Builds a QString from a printf-style format and arguments that carry their own types.
 * formatString copies plain characters and, at each '%', lets parseConversion read the directive
 * and convert match it against the next argument. Numbers are printed by snprintf with a
 * specification rebuilt for the type really passed, while texts are cut and padded as QStrings. A
 * malformed directive, a missing argument or a mismatch yields nothing for the whole call, never a
 * partial text; surplus arguments are ignored.
 */
#include "platform/Format.h"

#include <cstdio>
#include <string>

namespace platform {

FormatArgument::FormatArgument(const char* text)
    : m_kind(Kind::Text), m_text(text ? QString::fromUtf8(text) : QStringLiteral("(null)"))
{
}

FormatArgument::FormatArgument(const char16_t* text)
    : m_kind(Kind::Text), m_text(text ? QString::fromUtf16(text) : QStringLiteral("(null)"))
{
}

namespace {

// A width or precision of -1 means that none was given, which differs from 0: "%.0f" drops the
// decimals, "%f" prints six.
struct Conversion
{
    std::string flags;
    int width = -1;
    int precision = -1;
    std::string length;
    char conversion = 0;
};

// Reads one conversion after its '%'; returns false on a malformed one.
bool parseConversion(const QString& format, qsizetype& position, Conversion& out)
{
    // Reads as 0 past the end, so a format that ends within a directive, such as "50%", is refused
    // without reading out of bounds.
    const auto at = [&](qsizetype i) { return i < format.size() ? format.at(i).unicode() : char16_t(0); };
    while (QStringView(u"-+ #0").contains(QChar(at(position))) && at(position) != 0)
        out.flags += char(at(position++));
    // Leading zeros were already taken as flags, so "%08x" gives the flag "0" and width 8. A '*'
    // is not understood and makes the directive malformed.
    if (at(position) >= '1' && at(position) <= '9') {
        out.width = 0;
        while (at(position) >= '0' && at(position) <= '9')
            out.width = out.width * 10 + (at(position++) - '0');
    }
    if (at(position) == '.') {
        ++position;
        // A dot without digits means precision 0, as in C.
        out.precision = 0;
        while (at(position) >= '0' && at(position) <= '9')
            out.precision = out.precision * 10 + (at(position++) - '0');
    }
    while (QStringView(u"hlqzjtL").contains(QChar(at(position))) && at(position) != 0)
        out.length += char(at(position++));
    const char16_t c = at(position);
    if (c == 0 || !QStringView(u"diuoxXcsSCfFeEgGp@%").contains(QChar(c)))
        return false;
    out.conversion = char(c);
    ++position;
    return true;
}

// The format's own length modifier is replaced by the one that fits the value passed to snprintf:
// "%-8.3hd" becomes "%-8.3lld". Its narrowing has to be done on the value beforehand.
std::string numberSpec(const Conversion& c, const char* lengthModifier, char conversion)
{
    std::string spec = "%" + c.flags;
    if (c.width >= 0)
        spec += std::to_string(c.width);
    if (c.precision >= 0)
        spec += "." + std::to_string(c.precision);
    return spec + lengthModifier + conversion;
}

// snprintf cannot check its argument, so `spec` must match Value: "ll" for the 64-bit integers, no
// modifier for double, "%p" for a pointer.
template <class Value>
QString printNumber(const std::string& spec, Value value)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
    return QString::fromLatin1(buffer);
}

// Precision cuts before width fills, both counted in UTF-16 units: "%-6.3s" turns "abcdef" into
// "abc" and three spaces. Only the '-' flag matters here; filling is done with spaces.
QString pad(QString text, const Conversion& c)
{
    if (c.precision >= 0 && text.size() > c.precision)
        text.truncate(c.precision);
    if (c.width > text.size()) {
        const QString fill(c.width - text.size(), QLatin1Char(' '));
        text = c.flags.find('-') != std::string::npos ? text + fill : fill + text;
    }
    return text;
}

QString describe(const FormatArgument& argument)
{
    switch (argument.kind()) {
    case FormatArgument::Kind::Signed: return QString::number(argument.asSigned());
    case FormatArgument::Kind::Unsigned: return QString::number(argument.asUnsigned());
    // 17 significant digits are enough to read the same double back.
    case FormatArgument::Kind::Real: return QString::number(argument.real(), 'g', 17);
    case FormatArgument::Kind::Text: return argument.text();
    case FormatArgument::Kind::Pointer:
        return argument.pointer() ? printNumber("%p", argument.pointer()) : QStringLiteral("(null)");
    }
    return {};
}

// Narrows an integer as the length modifier says, like printf's own
// conversion of a promoted argument.
std::uint64_t narrowUnsigned(std::uint64_t value, const std::string& length)
{
    // 0x1FF becomes 0xFF under "hh". Without a modifier 32 bits remain, so -1 prints as 4294967295
    // with "%u"; the other modifiers keep all 64 bits.
    if (length == "hh")
        return static_cast<unsigned char>(value);
    if (length == "h")
        return static_cast<unsigned short>(value);
    if (length.empty())
        return static_cast<unsigned int>(value);
    return value;
}

std::int64_t narrowSigned(std::int64_t value, const std::string& length)
{
    // 200 becomes -56 under "hh", and 4294967295 becomes -1 without a modifier.
    if (length == "hh")
        return static_cast<signed char>(value);
    if (length == "h")
        return static_cast<short>(value);
    if (length.empty())
        return static_cast<int>(value);
    return value;
}

std::optional<QString> convert(const Conversion& c, const FormatArgument& argument)
{
    // Signed and unsigned arguments are interchangeable, as the conversion letter decides how the
    // bits are read.
    const bool integral = argument.kind() == FormatArgument::Kind::Signed
        || argument.kind() == FormatArgument::Kind::Unsigned;
    switch (c.conversion) {
    case 'd':
    case 'i':
        if (!integral)
            return std::nullopt;
        return printNumber(numberSpec(c, "ll", 'd'),
                           static_cast<long long>(narrowSigned(argument.asSigned(), c.length)));
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        if (!integral)
            return std::nullopt;
        return printNumber(numberSpec(c, "ll", c.conversion),
                           static_cast<unsigned long long>(narrowUnsigned(argument.asUnsigned(), c.length)));
    case 'c':
    case 'C':
        if (!integral)
            return std::nullopt;
        // Precision is dropped here, since "%.0c" would otherwise cut the character away.
        return pad(QString(QChar(char16_t(argument.asUnsigned() & 0xFFFF))), Conversion{c.flags, c.width, -1, {}, 's'});
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
        if (argument.kind() == FormatArgument::Kind::Real)
            return printNumber(numberSpec(c, "", c.conversion), argument.real());
        // An integer is converted instead of refused: "%.1f" with 3 gives "3.0".
        if (integral)
            return printNumber(numberSpec(c, "", c.conversion), static_cast<double>(argument.asSigned()));
        return std::nullopt;
    case 'p':
        if (argument.kind() != FormatArgument::Kind::Pointer)
            return std::nullopt;
        return pad(describe(argument), c);
    case 's':
    case 'S':
        if (argument.kind() != FormatArgument::Kind::Text)
            return std::nullopt;
        return pad(argument.text(), c);
    case '@':
        // Takes an argument of any kind, where "%s" insists on a text.
        return pad(describe(argument), c);
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> formatString(const QString& format, std::span<const FormatArgument> arguments)
{
    QString result;
    result.reserve(format.size() + 16);
    std::size_t next = 0;
    qsizetype position = 0;
    while (position < format.size()) {
        const QChar character = format.at(position++);
        if (character != QLatin1Char('%')) {
            result += character;
            continue;
        }
        Conversion conversion;
        if (!parseConversion(format, position, conversion))
            return std::nullopt;
        // "%%" is settled before the argument count is looked at and uses none up: "%d%%" with 50
        // gives "50%".
        if (conversion.conversion == '%') {
            result += QLatin1Char('%');
            continue;
        }
        if (next >= arguments.size())
            return std::nullopt;
        const auto text = convert(conversion, arguments[next++]);
        if (!text)
            return std::nullopt;
        result += *text;
    }
    return result;
}

} // namespace platform
