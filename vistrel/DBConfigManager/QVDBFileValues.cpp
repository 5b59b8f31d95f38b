/*
 * Converts values from the loaded store file into 32-bit integers and strings. FileInteger chooses
 * by the variant's own type: text and reals end in saturated, which clamps, while integer types go
 * through uint32_t, which wraps. FileWholeNumber clamps too and only then widens to 64 bits.
 */
#include "DBConfigManager/QVDBFileValues.h"

#include <cmath>
#include <limits>

namespace {

int32_t saturated(double value)
{
    // NaN fails both range comparisons below, so it must leave here; casting it, or a value out of
    // range, to int32_t would be undefined.
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

int32_t textInteger(const QString& text)
{
    qsizetype at = 0;
    while (at < text.size() && text[at].isSpace())
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+'))
        negative = text[at++] == u'-';
    qint64 magnitude = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
        magnitude = magnitude * 10 + (text[at].unicode() - u'0');
        // Past 2^32 the result saturates whatever digits follow, so stopping here keeps a long
        // digit string from overflowing magnitude: 99999999999 stops at 9999999999 and gives
        // 2147483647.
        if (magnitude > qint64(1) << 32)
            break;
    }
    return saturated(static_cast<double>(negative ? -magnitude : magnitude));
}

} // namespace

int32_t FileInteger(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return textInteger(value.toString());
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Double:
    case QMetaType::Float:
        return saturated(value.toDouble());
    case QMetaType::LongLong:
    case QMetaType::Int:
        // A 32-bit word written as a non-negative integer reads back unchanged.
        return static_cast<int32_t>(static_cast<uint32_t>(value.toLongLong()));
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return static_cast<int32_t>(static_cast<uint32_t>(value.toULongLong()));
    default:
        return 0;
    }
}

qint64 FileWholeNumber(float value)
{
    return saturated(static_cast<double>(value));
}

QString FileString(const QVariantMap& dictionary, const char* key)
{
    const QVariant value = dictionary.value(QString::fromLatin1(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}
