/*
 * Supplies the texts of the menu's settings and converts between a page's value and the Algorithm
 * and Alerts pair of a settings record. The constructors only store string keys; InitYourself
 * turns them into texts, so it has to run before a title or a value's text is asked for. For the
 * four known page values, storing one and reading it back gives the same value.
 */
#include "UIController/Menu/LCDSettingPages.h"

#include "Server/QVUtilities.h"

namespace {
const QStringList kLevels {QStringLiteral("IDS_LOW"), QStringLiteral("IDS_MEDIUM"), QStringLiteral("IDS_HIGH")};
// Algorithm numbers of the settings record.
constexpr int kRecordManual = 1;
constexpr int kRecordAutomatic = 2;
constexpr int kRecordSmart = 3;
} // namespace

int CLCDSettingValue::InitYourself()
{
    m_title = LoadCFLocalizedString(QLatin1String(m_titleKey));
    // Emptied first so that a second call does not append the texts twice.
    m_values.clear();
    for (const QString& key : m_valueKeys)
        m_values.append(LoadCFLocalizedString(key));
    return 1;
}

QString CLCDSettingValue::GetStringToDisplayForCurrentValue(int value)
{
    return value >= 0 && value < m_values.size() ? m_values.at(value) : QString();
}

CLCDAlgorithm::CLCDAlgorithm()
    : CLCDSettingValue("IDS_LCDSWITCHINGALGORITHM",
                       {QStringLiteral("IDS_LCDALGORITHMMANUAL"), QStringLiteral("IDS_LCDALGORITHMMANUALHIGHPRIORITY"),
                        QStringLiteral("IDS_LCDALGORITHMAUTOMATIC"), QStringLiteral("IDS_LCDALGORITHMTRELLIS")})
{
}

int CLCDAlgorithm::PageValueFromRecord(int algorithm, int alerts, int current)
{
    switch (algorithm) {
    // Any nonzero alerts counts as high priority: algorithm 1 with alerts 0 gives page value 0,
    // with alerts 1 page value 1.
    case kRecordManual: return alerts == 0 ? kManual : kManualHighPriority;
    case kRecordAutomatic: return kAutomatic;
    case kRecordSmart: return kSmart;
    default: return current;
    }
}

void CLCDAlgorithm::StorePageValue(int value, int& algorithm, int& alerts)
{
    switch (value) {
    case kManual:
        algorithm = kRecordManual;
        alerts = 0;
        break;
    case kManualHighPriority:
        algorithm = kRecordManual;
        alerts = 1;
        break;
    // Alerts keeps its old value here; PageValueFromRecord ignores it for algorithms 2 and 3.
    case kAutomatic: algorithm = kRecordAutomatic; break;
    case kSmart: algorithm = kRecordSmart; break;
    default: break;
    }
}

CLCDQuickSwitch::CLCDQuickSwitch()
    : CLCDSettingValue("IDS_LCDQUICKSWITCHMODELABEL", {QStringLiteral("IDS_LCDDISABLED"), QStringLiteral("IDS_LCDENABLED")})
{
}

CLCDSwitchTime::CLCDSwitchTime() : CLCDSettingValue("IDS_SWITCHTIMEINSEC", {QStringLiteral("IDS_SECOND")}) {}

QString CLCDSwitchTime::GetStringToDisplayForCurrentValue(int value)
{
    const QString unit = m_values.isEmpty() ? QString() : m_values.first();
    // The index is zero-based: index 4 shows as 5, followed by the unit.
    return QStringLiteral("%1 %2").arg(value + 1).arg(unit);
}

CLCDBrightness::CLCDBrightness() : CLCDSettingValue("IDS_BRIGHTNESS", kLevels) {}

CLCDContrast::CLCDContrast() : CLCDSettingValue("IDS_CONTRAST", kLevels) {}
