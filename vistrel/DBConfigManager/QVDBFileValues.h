#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>

// Top-level keys of the store's file that more than one of its parts reads
// or writes.
inline const QString kClientApplications = QStringLiteral("ClientApplications");
inline const QString kFamilyDefaults = QStringLiteral("LCDDefaultDeviceFamilies");
inline const QString kDevices = QStringLiteral("LCDDeviceFamilies");

// How the store's file holds numbers: decimal strings in "General" and
// "GeneralInfo", integer objects elsewhere. Reading accepts either form.

// The integer value of a string, number or flag; 0 for anything else or a
// missing key. Integers keep their low 32 bits, so an unsigned word reads
// back unchanged; reals are cut toward zero; text is read like C's atoi
// (leading blanks and sign, digits up to the first other character). Reals
// and text beyond the 32-bit range saturate.
int32_t FileInteger(const QVariant& value);
inline int32_t FileInteger(const QVariantMap& dictionary, const char* key)
{
    return FileInteger(dictionary.value(QString::fromLatin1(key)));
}

// A setting written as a whole number: cut toward zero, NaN as 0,
// saturated at the 32-bit range.
qint64 FileWholeNumber(float value);

// The string at `key`, or a null string when there is none.
QString FileString(const QVariantMap& dictionary, const char* key);
