/*
 * Sets locale variables for the length of a scope and checks which short language code comes out.
 */
#include "platform/Language.h"

#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

TEST(Language, FirstPreferredLanguageInItsShortForm)
{
    // Chinese is told apart by region: CN and SG give zh-Hans, TW and HK give zh-Hant. C and POSIX
    // fall back to en, and of a colon-separated list the first entry counts.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"ko_KR", "ko"},          {"ko-KR", "ko"},         {"ja_JP.UTF-8", "ja"},   {"zh_CN", "zh-Hans"},
        {"zh_TW", "zh-Hant"},     {"zh_HK", "zh-Hant"},    {"zh-Hant-TW", "zh-Hant"}, {"zh_SG", "zh-Hans"},
        {"C", "en"},              {"POSIX", "en"},         {"C.UTF-8", "en"},       {"de_DE@euro", "de"},
        {"pt_BR:en_US", "pt"},    {"EN_gb", "en"},
    };
    for (const auto& [language, expected] : cases) {
        testsupport::ScopedEnvironment environment("LANGUAGE", language);
        EXPECT_EQ(platform::GetCurrentLanguage(), QString::fromLatin1(expected)) << language;
    }
}

TEST(Language, LocaleVariablesWhenNoLanguageListIsSet)
{
    // Empty values count as unset, so LC_MESSAGES decides until LC_ALL is given a value, which
    // then wins.
    testsupport::ScopedEnvironment language("LANGUAGE", "");
    testsupport::ScopedEnvironment all("LC_ALL", "");
    testsupport::ScopedEnvironment messages("LC_MESSAGES", "ja_JP.UTF-8");
    EXPECT_EQ(platform::GetCurrentLanguage(), "ja");
    testsupport::ScopedEnvironment everything("LC_ALL", "ko_KR.UTF-8");
    EXPECT_EQ(platform::GetCurrentLanguage(), "ko");
}
