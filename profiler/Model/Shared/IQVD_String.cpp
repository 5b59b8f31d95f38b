/*
 * Wraps a QString together with a flag that says whether the object holds a string at all. Methods
 * that change the text do nothing while the flag is off, and setting a null text stores an empty
 * one. Comparing and searching read the text directly and respect case, except in comparenocase.
 */
#include "Model/Interface/IQVD_String.h"

#include <QLocale>

// Copies the flag as well, unlike assignment, which keeps the target's flag and ignores a source
// whose flag is off.
IQVD_String::IQVD_String(const IQVD_String& other) : m_Impl(other.m_Impl), m_bWraps(other.m_bWraps) {}

IQVD_String& IQVD_String::operator=(const IQVD_String& other)
{
    if (this != &other && other.m_bWraps)
        replace(other.m_Impl);
    return *this;
}

void IQVD_String::replace(const QString& text)
{
    if (m_bWraps)
        m_Impl = text.isNull() ? QStringLiteral("") : text;
}

void IQVD_String::assign(const QString& text) { replace(text); }
void IQVD_String::assign(const IQVD_String& other) { replace(other.m_Impl); }
void IQVD_String::assign(const char16_t* text) { replace(text ? QString::fromUtf16(text) : QString()); }
void IQVD_String::assign(std::uint16_t number) { replace(QString::number(number)); }
void IQVD_String::erase() { replace(QString()); }

void IQVD_String::append(std::uint16_t number)
{
    // The number is added in decimal: 7 appended to "Key" gives "Key7".
    if (m_bWraps)
        m_Impl += QString::number(number);
}

void IQVD_String::append(const char16_t* text)
{
    if (m_bWraps && text)
        m_Impl += QString::fromUtf16(text);
}

void IQVD_String::append(const QString& text)
{
    if (m_bWraps)
        m_Impl += text;
}

void IQVD_String::append(const IQVD_String& other) { append(other.m_Impl); }

bool IQVD_String::comparecase(const QString& text) const
{
    return m_Impl.compare(text, Qt::CaseSensitive) == 0;
}

bool IQVD_String::comparenocase(const QString& text) const
{
    return m_Impl.compare(text, Qt::CaseInsensitive) == 0;
}

bool IQVD_String::operator<(const IQVD_String& other) const
{
    return m_Impl.compare(other.m_Impl, Qt::CaseSensitive) < 0;
}

bool IQVD_String::contains(const QString& text) const
{
    // QString finds an empty text in any string; here it counts as not contained, in line with
    // find returning -1.
    return !text.isEmpty() && m_Impl.contains(text, Qt::CaseSensitive);
}

int IQVD_String::find(const QString& text) const
{
    if (text.isEmpty())
        return -1;
    return static_cast<int>(m_Impl.indexOf(text, 0, Qt::CaseSensitive));
}

int IQVD_String::find(std::uint16_t character) const
{
    return static_cast<int>(m_Impl.indexOf(QChar(character)));
}

void IQVD_String::to_upper()
{
    // Uses the system locale, so the result depends on the machine: under Turkish rules a small i
    // becomes a dotted capital.
    if (m_bWraps && !m_Impl.isEmpty())
        m_Impl = QLocale::system().toUpper(m_Impl);
}

void IQVD_String::to_lower()
{
    if (m_bWraps && !m_Impl.isEmpty())
        m_Impl = QLocale::system().toLower(m_Impl);
}

void IQVD_String::trim()
{
    if (m_bWraps)
        m_Impl = m_Impl.trimmed();
}

IQVD_String IQVD_String::mid(int start, int count) const
{
    // The whole range has to fit: from "abcde", start 3 and count 2 give "de", while count 3 gives
    // a default string. Widening comes before the addition, so large int values do not overflow on
    // 64-bit systems.
    if (count <= 0 || start < 0 || static_cast<qsizetype>(start) + count > m_Impl.size())
        return IQVD_String();
    return IQVD_String(m_Impl.mid(start, count));
}

IQVD_String IQVD_String::left(int count) const
{
    // Clamps where mid refuses: 5 units of "abc" give "abc", and a negative count gives an empty
    // text.
    return IQVD_String(count >= m_Impl.size() ? m_Impl : m_Impl.left(count < 0 ? 0 : count));
}

IQVD_String IQVD_String::right(int count) const
{
    return IQVD_String(count >= m_Impl.size() ? m_Impl : m_Impl.right(count < 0 ? 0 : count));
}
