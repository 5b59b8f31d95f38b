#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

namespace platform {

// One argument of a printf-style format, carried with its type so that a
// wrong conversion is refused instead of reading garbage.
class FormatArgument
{
public:
    enum class Kind { Signed, Unsigned, Real, Text, Pointer };

    template <class Integer>
        requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>)
    FormatArgument(Integer value)
        : m_kind(std::is_signed_v<Integer> ? Kind::Signed : Kind::Unsigned)
    {
        if constexpr (std::is_signed_v<Integer>)
            m_signed = value;
        else
            m_unsigned = value;
    }
    FormatArgument(bool value) : m_kind(Kind::Signed), m_signed(value ? 1 : 0) {}
    FormatArgument(double value) : m_kind(Kind::Real), m_real(value) {}
    FormatArgument(float value) : m_kind(Kind::Real), m_real(value) {}
    FormatArgument(const QString& text) : m_kind(Kind::Text), m_text(text) {}
    // A zero-terminated UTF-8 text; NULL formats as "(null)".
    FormatArgument(const char* text);
    // A zero-terminated UTF-16 text; NULL formats as "(null)".
    FormatArgument(const char16_t* text);
    FormatArgument(const void* pointer) : m_kind(Kind::Pointer), m_pointer(pointer) {}

    Kind kind() const { return m_kind; }
    std::int64_t asSigned() const { return m_kind == Kind::Signed ? m_signed : static_cast<std::int64_t>(m_unsigned); }
    std::uint64_t asUnsigned() const { return m_kind == Kind::Unsigned ? m_unsigned : static_cast<std::uint64_t>(m_signed); }
    double real() const { return m_real; }
    const QString& text() const { return m_text; }
    const void* pointer() const { return m_pointer; }

private:
    Kind m_kind;
    std::int64_t m_signed = 0;
    std::uint64_t m_unsigned = 0;
    double m_real = 0;
    QString m_text;
    const void* m_pointer = nullptr;
};

// Builds a text from a printf-style format. Besides the C conversions
// (d i u o x X c s f F e E g G p %, flags, width, precision and the length
// modifiers h hh l ll z) it knows "%@" (a text or any argument's description)
// and "%S" (a UTF-16 text). Returns nothing when the format is malformed, asks
// for more arguments than given, or asks for a number where a text was given.
std::optional<QString> formatString(const QString& format, std::span<const FormatArgument> arguments);

// Lets other types take part in formatting ("%@"): declare an overload of
// formatArgument for them in their own namespace.
inline FormatArgument formatArgument(const FormatArgument& argument) { return argument; }

template <class... Arguments>
std::optional<QString> format(const QString& formatText, const Arguments&... arguments)
{
    if constexpr (sizeof...(Arguments) == 0) {
        return formatString(formatText, {});
    } else {
        const FormatArgument list[] = {FormatArgument(formatArgument(arguments))...};
        return formatString(formatText, list);
    }
}

} // namespace platform
