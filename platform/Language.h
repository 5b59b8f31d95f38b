#pragma once

#include <QString>

namespace platform {

// The user's most preferred language as a bare language code: "en", "de",
// "ko", "ja", with Chinese named by its script, "zh-Hans" or "zh-Hant".
// Read from LANGUAGE (its first entry), then LC_ALL, LC_MESSAGES and LANG,
// then the system locale; the C and POSIX locales count as English. Code that
// picks fonts or texts by language compares against these short forms.
QString GetCurrentLanguage();

// The short form above of one locale name ("ko_KR.UTF-8", "zh-Hant-TW",
// "pt_BR@euro"); "en" for an empty name or C and POSIX.
QString normalizedLanguage(const QString& localeName);

} // namespace platform
