#include "platform/XmlLimits.h"

#include <algorithm>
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

// The document's code units: bytes, or UTF-16 units of either order.
class Units {
public:
    explicit Units(QByteArrayView bytes) : m_bytes(bytes)
    {
        const auto at = [&](qsizetype i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100; };
        if ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == '<' && at(1) == 0))
            m_width = 2, m_littleEndian = true;
        else if ((at(0) == 0xFE && at(1) == 0xFF) || (at(0) == 0 && at(1) == '<'))
            m_width = 2, m_littleEndian = false;
        m_count = bytes.size() / m_width;
    }

    qsizetype size() const { return m_count; }
    char32_t operator[](qsizetype i) const
    {
        if (m_width == 1)
            return static_cast<unsigned char>(m_bytes[i]);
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
    // The position just past the next `text` from i on; the end when none.
    qsizetype past(qsizetype i, std::string_view text) const
    {
        for (; i < m_count; ++i)
            if (startsWith(i, text))
                return i + qsizetype(text.size());
        return m_count;
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_width = 1;
    bool m_littleEndian = false;
    qsizetype m_count = 0;
};

// Past the quoted value that starts at i.
qsizetype pastQuoted(const Units& units, qsizetype i)
{
    const char32_t quote = units[i];
    for (++i; i < units.size() && units[i] != quote; ++i) {
    }
    return std::min(i + 1, units.size());
}

// Past a declaration such as the document type ("<!" at i): quoted texts and
// a bracketed subset may hold '>'.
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

} // namespace

bool shapeWithin(QByteArrayView document, qint64 maximumElements, qint64 maximumAttributes)
{
    const Units units(document);
    qint64 elements = 0;
    qsizetype i = 0;
    while (i < units.size()) {
        if (units[i] != '<') {
            ++i;
            continue;
        }
        if (units.startsWith(i, "<!--")) {
            i = units.past(i + 4, "-->");
        } else if (units.startsWith(i, "<![CDATA[")) {
            i = units.past(i + 9, "]]>");
        } else if (units.startsWith(i, "<?")) {
            i = units.past(i + 2, "?>");
        } else if (units.startsWith(i, "<!")) {
            i = pastDeclaration(units, i);
        } else if (units.startsWith(i, "</")) {
            i = units.past(i + 2, ">");
        } else {
            if (++elements > maximumElements)
                return false;
            qint64 attributes = 0;
            for (++i; i < units.size() && units[i] != '>';) {
                const char32_t unit = units[i];
                if (unit == '"' || unit == '\'') {
                    i = pastQuoted(units, i);
                    continue;
                }
                if (unit == '=' && ++attributes > maximumAttributes)
                    return false;
                ++i;
            }
        }
    }
    return true;
}

} // namespace platform::XmlLimits
