#pragma once

#include <QDateTime>
#include <QDebug>
#include <QVariant>

#include <cmath>
#include <ostream>

// Lets GoogleTest show a QVariant in a failure message.
inline void PrintTo(const QVariant& value, std::ostream* out)
{
    QString text;
    QDebug(&text).nospace() << value;
    *out << text.toStdString();
}

namespace testsupport {

// Equal in type and value all the way down. QVariant's own == calls 1 and
// 1.0 equal, and a settings file that turns an integer into a real is a bug.
inline bool sameValue(const QVariant& a, const QVariant& b)
{
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap left = a.toMap(), right = b.toMap();
        if (left.keys() != right.keys())
            return false;
        for (auto it = left.cbegin(); it != left.cend(); ++it)
            if (!sameValue(it.value(), right.value(it.key())))
                return false;
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList left = a.toList(), right = b.toList();
        if (left.size() != right.size())
            return false;
        for (qsizetype i = 0; i < left.size(); ++i)
            if (!sameValue(left[i], right[i]))
                return false;
        return true;
    }
    case QMetaType::Double: {
        const double left = a.toDouble(), right = b.toDouble();
        return (std::isnan(left) && std::isnan(right))
            || (left == right && std::signbit(left) == std::signbit(right));
    }
    case QMetaType::QDateTime:
        return a.toDateTime() == b.toDateTime() && a.toDateTime().timeSpec() == b.toDateTime().timeSpec();
    default:
        return a == b;
    }
}

} // namespace testsupport
