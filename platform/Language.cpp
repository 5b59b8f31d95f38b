/*
 * Reduces locale names to short language codes and finds the user's own. GetCurrentLanguage takes
 * the first source that is not empty and hands it to normalizedLanguage, which drops encoding,
 * modifier and region. Only Chinese looks at the later parts, to choose between its two scripts.
 */
#include "platform/Language.h"

#include <QLocale>
#include <QStringList>

namespace platform {

QString normalizedLanguage(const QString& localeName)
{
    QString name = localeName.trimmed();
    // "zh_TW.UTF-8" is cut to "zh_TW", splits into "zh" and "TW", and ends as "zh-Hant".
    name = name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return QStringLiteral("en");
    name.replace(QLatin1Char('_'), QLatin1Char('-'));
    const QStringList parts = name.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QStringLiteral("en");
    const QString language = parts.first().toLower();
    if (language != QLatin1String("zh"))
        return language;
    // Traditional script where named, or in the regions that write it.
    for (const QString& part : parts.mid(1)) {
        const QString upper = part.toUpper();
        if (upper == QLatin1String("HANT") || upper == QLatin1String("TW") || upper == QLatin1String("HK")
            || upper == QLatin1String("MO"))
            return QStringLiteral("zh-Hant");
    }
    // A bare "zh" ends here, as does "zh_CN".
    return QStringLiteral("zh-Hans");
}

QString GetCurrentLanguage()
{
    const QString preferred = qEnvironmentVariable("LANGUAGE").section(QLatin1Char(':'), 0, 0);
    if (!preferred.isEmpty())
        return normalizedLanguage(preferred);
    // The first variable set decides even when it names no language: LC_ALL=C gives "en" whatever
    // LANG says.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return normalizedLanguage(value);
    }
    const QStringList languages = QLocale::system().uiLanguages();
    return normalizedLanguage(languages.isEmpty() ? QString() : languages.first());
}

} // namespace platform
