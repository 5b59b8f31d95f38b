/*
 * Tests and filters text against a predicate over code points, decoding the string to UCS-4 first
 * so that a surrogate pair is judged as one character.
 */
#include "platform/CharacterSet.h"

#include <QList>

namespace platform {

const CharacterSet& DecimalDigitCharacterSet()
{
    static const CharacterSet digits = [](char32_t c) { return c >= U'0' && c <= U'9'; };
    return digits;
}

bool HasCharactersNotInSet(const QString& string, const CharacterSet* set)
{
    // A pointer to an empty std::function counts as no set, since calling one would throw.
    if (!set || !*set || string.isEmpty())
        return false;
    const QList<uint> codePoints = string.toUcs4();
    for (auto it = codePoints.crbegin(); it != codePoints.crend(); ++it)
        if (!(*set)(static_cast<char32_t>(*it)))
            return true;
    return false;
}

QString StringByDeletingCharactersNotInSet(const QString& string, const CharacterSet* set)
{
    if (string.isNull() || !set || !*set)
        return QString();
    // Non-null from the start, so that a string with nothing kept comes back empty rather than
    // null.
    QString kept = QStringLiteral("");
    for (uint codePoint : string.toUcs4())
        if ((*set)(static_cast<char32_t>(codePoint)))
            kept.append(QString::fromUcs4(reinterpret_cast<const char32_t*>(&codePoint), 1));
    return kept;
}

} // namespace platform
