#include "platform/XmlLimits.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace platform::XmlLimits {

bool declaresInternalSubset(const QXmlStreamReader& reader)
{
    if (!reader.entityDeclarations().isEmpty() || !reader.notationDeclarations().isEmpty())
        return true;
    // The internal subset is the part in brackets; the public and system
    // identifiers are quoted and may hold any character.
    QChar quote;
    for (const QChar c : reader.text()) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'[') {
            return true;
        }
    }
    return false;
}

namespace {

// A document's bytes, scanned as single-byte units (ASCII and UTF-8): the
// common case, searched with the C library's byte scans.
class ByteUnits {
public:
    explicit ByteUnits(QByteArrayView bytes) : m_text(bytes.data(), std::size_t(bytes.size())) {}

    qsizetype size() const { return qsizetype(m_text.size()); }
    char32_t operator[](qsizetype i) const { return static_cast<unsigned char>(m_text[std::size_t(i)]); }
    bool startsWith(qsizetype i, std::string_view text) const
    {
        return m_text.substr(std::size_t(i)).starts_with(text);
    }
    // The position of the next `unit` from i on; the end when none.
    qsizetype find(char unit, qsizetype i) const
    {
        const std::size_t at = m_text.find(unit, std::size_t(i));
        return at == std::string_view::npos ? size() : qsizetype(at);
    }
    // The position just past the next `text` from i on; the end when none.
    qsizetype past(qsizetype i, std::string_view text) const
    {
        const std::size_t at = m_text.find(text, std::size_t(i));
        return at == std::string_view::npos ? size() : qsizetype(at + text.size());
    }
    // The position of the next quote, '=' or '>' from i on (what a start
    // tag's scan stops at); the end when none. Most of a profile's bytes lie
    // in start tags, so this is the scan's inner loop: one table look-up a
    // byte.
    qsizetype nextTagStop(qsizetype i) const
    {
        static constexpr std::array<bool, 256> kStops = [] {
            std::array<bool, 256> stops {};
            for (const unsigned char stop : {'"', '\'', '=', '>'})
                stops[stop] = true;
            return stops;
        }();
        const auto* bytes = reinterpret_cast<const unsigned char*>(m_text.data());
        const qsizetype end = size();
        while (i < end && !kStops[bytes[i]])
            ++i;
        return i;
    }

private:
    std::string_view m_text;
};

// A document's UTF-16 code units of either byte order.
class WideUnits {
public:
    WideUnits(QByteArrayView bytes, bool littleEndian)
        : m_bytes(bytes), m_littleEndian(littleEndian), m_count(bytes.size() / 2)
    {
    }

    qsizetype size() const { return m_count; }
    char32_t operator[](qsizetype i) const
    {
        const auto first = static_cast<unsigned char>(m_bytes[2 * i]);
        const auto second = static_cast<unsigned char>(m_bytes[2 * i + 1]);
        return m_littleEndian ? char32_t(first | second << 8) : char32_t(second | first << 8);
    }
    bool startsWith(qsizetype i, std::string_view text) const
    {
        if (i + qsizetype(text.size()) > m_count)
            return false;
        for (std::size_t k = 0; k < text.size(); ++k)
            if ((*this)[i + qsizetype(k)] != char32_t(static_cast<unsigned char>(text[k])))
                return false;
        return true;
    }
    qsizetype find(char unit, qsizetype i) const
    {
        for (; i < m_count; ++i)
            if ((*this)[i] == char32_t(static_cast<unsigned char>(unit)))
                return i;
        return m_count;
    }
    qsizetype past(qsizetype i, std::string_view text) const
    {
        for (; i < m_count; ++i)
            if (startsWith(i, text))
                return i + qsizetype(text.size());
        return m_count;
    }
    qsizetype nextTagStop(qsizetype i) const
    {
        for (; i < m_count; ++i) {
            const char32_t unit = (*this)[i];
            if (unit == '"' || unit == '\'' || unit == '=' || unit == '>')
                return i;
        }
        return m_count;
    }

private:
    QByteArrayView m_bytes;
    bool m_littleEndian;
    qsizetype m_count;
};

// Past the quoted value that starts at i.
template <class Units>
qsizetype pastQuoted(const Units& units, qsizetype i)
{
    const auto quote = static_cast<char>(units[i]);
    return std::min(units.find(quote, i + 1) + 1, units.size());
}

// Past a declaration such as the document type ("<!" at i): quoted texts and
// a bracketed subset may hold '>'.
template <class Units>
qsizetype pastDeclaration(const Units& units, qsizetype i)
{
    int depth = 0;
    for (i += 2; i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (unit == '"' || unit == '\'')
            i = pastQuoted(units, i) - 1;
        else if (unit == '[')
            ++depth;
        else if (unit == ']')
            depth = std::max(0, depth - 1);
        else if (unit == '>' && depth == 0)
            return i + 1;
    }
    return units.size();
}

template <class Units>
bool unitsWithin(const Units& units, qint64 maximumElements, qint64 maximumAttributes)
{
    qint64 elements = 0;
    for (qsizetype i = units.find('<', 0); i < units.size(); i = units.find('<', i)) {
        // What follows the '<' tells the kinds apart; a start tag, by far the
        // most common, is known after one look.
        const char32_t next = i + 1 < units.size() ? units[i + 1] : 0;
        if (next == '!' && units.startsWith(i, "<!--")) {
            i = units.past(i + 4, "-->");
        } else if (next == '!' && units.startsWith(i, "<![CDATA[")) {
            i = units.past(i + 9, "]]>");
        } else if (next == '?') {
            i = units.past(i + 2, "?>");
        } else if (next == '!') {
            i = pastDeclaration(units, i);
        } else if (next == '/') {
            i = units.past(i + 2, ">");
        } else {
            if (++elements > maximumElements)
                return false;
            qint64 attributes = 0;
            for (i = units.nextTagStop(i + 1); i < units.size() && units[i] != '>'; i = units.nextTagStop(i)) {
                if (units[i] == '=') {
                    if (++attributes > maximumAttributes)
                        return false;
                    ++i;
                } else {
                    i = pastQuoted(units, i);
                }
            }
        }
    }
    return true;
}

} // namespace

bool shapeWithin(QByteArrayView document, qint64 maximumElements, qint64 maximumAttributes)
{
    const auto at = [&](qsizetype i) { return i < document.size() ? static_cast<unsigned char>(document[i]) : 0x100; };
    if ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == '<' && at(1) == 0))
        return unitsWithin(WideUnits(document, true), maximumElements, maximumAttributes);
    if ((at(0) == 0xFE && at(1) == 0xFF) || (at(0) == 0 && at(1) == '<'))
        return unitsWithin(WideUnits(document, false), maximumElements, maximumAttributes);
    return unitsWithin(ByteUnits(document), maximumElements, maximumAttributes);
}

} // namespace platform::XmlLimits
