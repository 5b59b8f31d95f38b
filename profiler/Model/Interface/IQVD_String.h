#pragma once

#include "platform/Format.h"

#include <QString>

#include <cstdint>

// The profiler's string value: one UTF-16 text. Lengths and positions count
// UTF-16 units. Where a platform string may be absent, a null QString stands
// for it. A value can also wrap nothing (see WrapsNothing): it then reads as
// the empty text and ignores every change.
class IQVD_String
{
public:
    struct WrapsNothing {};

    IQVD_String() : m_Impl(QStringLiteral("")), m_bWraps(true) {}
    explicit IQVD_String(WrapsNothing) : m_bWraps(false) {}
    IQVD_String(const IQVD_String& other);
    explicit IQVD_String(const QString& text) : m_Impl(text.isNull() ? QStringLiteral("") : text), m_bWraps(true) {}
    ~IQVD_String() = default;

    IQVD_String& operator=(const IQVD_String& other);

    // The wrapped text, valid while this value lives and is not changed.
    const QString& c_str() const { return m_Impl; }
    bool wrapsString() const { return m_bWraps; }

    void assign(const QString& text);
    void assign(const IQVD_String& other);
    void assign(const char16_t* text);
    void assign(std::uint16_t number);
    void erase();

    template <class... Arguments>
    bool Format(const QString& format, const Arguments&... arguments)
    {
        const auto text = platform::format(format, arguments...);
        if (!text)
            return false;
        replace(*text);
        return true;
    }

    void append(std::uint16_t number);
    void append(const char16_t* text);
    void append(const QString& text);
    void append(const IQVD_String& other);

    std::uint32_t size() const { return static_cast<std::uint32_t>(m_Impl.size()); }
    std::uint32_t length() const { return size(); }
    bool is_empty() const { return m_Impl.isEmpty(); }

    bool comparecase(const IQVD_String& other) const { return comparecase(other.m_Impl); }
    bool comparecase(const QString& text) const;
    bool comparenocase(const IQVD_String& other) const { return comparenocase(other.m_Impl); }
    bool comparenocase(const QString& text) const;
    bool operator==(const IQVD_String& other) const { return comparecase(other); }
    bool operator==(const QString& text) const { return comparecase(text); }
    bool operator!=(const IQVD_String& other) const { return !comparecase(other); }
    bool operator!=(const QString& text) const { return !comparecase(text); }
    bool operator<(const IQVD_String& other) const;

    bool contains(const QString& text) const;
    int find(const QString& text) const;
    int find(std::uint16_t character) const;

    void to_upper();
    void to_lower();
    void trim();

    IQVD_String mid(int start, int count) const;
    IQVD_String left(int count) const;
    IQVD_String right(int count) const;

private:
    void replace(const QString& text);

    QString m_Impl;
    bool m_bWraps;
};

// Lets "%@" take a value directly.
inline platform::FormatArgument formatArgument(const IQVD_String& text)
{
    return platform::FormatArgument(text.c_str());
}
