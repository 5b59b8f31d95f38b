/*
 * Converts the loosely typed numbers of the settings dictionaries to int and back to text, and
 * holds the dictionary keys in one place. A value read with integerReading() and written with
 * decimal() comes back as a whole number in text form. Everything is inline, so source files that
 * include it share one definition.
 */
#pragma once

#include <QString>
#include <QVariant>

// Values crossing Vistrel's settings service: numbers arrive as numbers or
// decimal strings, and go back as "%d" strings.
namespace vistrelpane {

// Text is trimmed and read as a double, then cut towards zero: " 12.7 " gives 12 and "-2.9" gives
// -2. Unreadable or empty text gives 0, as does a null value, so 0 does not prove that a number
// was sent. The number has to fit an int.
inline int integerReading(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        return ok ? int(number) : 0;
    }
    return int(value.toDouble());
}

inline QString decimal(int value)
{
    // QString::number ignores the locale, so 1500 becomes "1500" with no group separator.
    return QString::number(value);
}

// The keys of the dictionaries the service exchanges.
namespace keys {

inline const QString kAlerts = QStringLiteral("Alerts");
inline const QString kAlgorithm = QStringLiteral("Algorithm");
inline const QString kAutoStartIt = QStringLiteral("AutoStartIt");
inline const QString kBrightness = QStringLiteral("Brightness");
inline const QString kBrightnessRange = QStringLiteral("BrightnessRange");
inline const QString kCanLockLCD = QStringLiteral("CanLockLCD");
inline const QString kConfigurable = QStringLiteral("Configurable");
inline const QString kContrast = QStringLiteral("Contrast");
inline const QString kContrastRange = QStringLiteral("ContrastRange");
inline const QString kDelay = QStringLiteral("Delay");
inline const QString kDeviceId = QStringLiteral("DeviceId");
// QVariantMap keys are case-sensitive. This one starts with a small letter, unlike its neighbours,
// and must stay that way to match.
inline const QString kDeviceState = QStringLiteral("deviceState");
inline const QString kEnabled = QStringLiteral("Enabled");
inline const QString kFamilyId = QStringLiteral("FamilyId");
inline const QString kFamilyName = QStringLiteral("FamilyName");
inline const QString kIconPath = QStringLiteral("IconPath");
inline const QString kInvert = QStringLiteral("InvertLCDColor");
inline const QString kMethodOfStart = QStringLiteral("MethodOfStart");
inline const QString kName = QStringLiteral("StrFriendlyName");
inline const QString kPath = QStringLiteral("StrPath");
inline const QString kQuickSwitch = QStringLiteral("QuickSwitch");
inline const QString kRunningOnList = QStringLiteral("RunningOnList");
inline const QString kRunningState = QStringLiteral("RunningState");

} // namespace keys

} // namespace vistrelpane
