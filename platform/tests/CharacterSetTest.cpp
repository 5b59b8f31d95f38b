#include "platform/CharacterSet.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(CharacterSet, DigitFilterKeepsOnlyAsciiDigits)
{
    const CharacterSet& digits = DecimalDigitCharacterSet();
    const struct
    {
        QString text;
        QString kept;
        bool others;
    } rows[] = {
        {QStringLiteral("12a3"), QStringLiteral("123"), true},
        {QStringLiteral("x12y"), QStringLiteral("12"), true},
        // Arabic-Indic three (U+0663) and fullwidth four (U+FF14): their low
        // bytes are 'c' and 0x14, neither of which may appear.
        {QString::fromUtf16(u"1\u06632\uFF14"), QStringLiteral("12"), true},
        {QStringLiteral("0042"), QStringLiteral("0042"), false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(StringByDeletingCharactersNotInSet(row.text, &digits), row.kept) << row.text.toStdString();
        EXPECT_EQ(HasCharactersNotInSet(row.text, &digits), row.others) << row.text.toStdString();
    }
    // Characters outside the basic plane stay whole.
    const CharacterSet emoji = [](char32_t c) { return c == U'\U0001F600'; };
    EXPECT_EQ(StringByDeletingCharactersNotInSet(QString::fromUtf16(u"a\U0001F600b"), &emoji),
              QString::fromUtf16(u"\U0001F600"));
}

TEST(CharacterSet, NullInNullOut)
{
    const CharacterSet& digits = DecimalDigitCharacterSet();
    EXPECT_TRUE(StringByDeletingCharactersNotInSet(QString(), &digits).isNull());
    EXPECT_TRUE(StringByDeletingCharactersNotInSet(QStringLiteral("1"), nullptr).isNull());
    const CharacterSet none;
    EXPECT_TRUE(StringByDeletingCharactersNotInSet(QStringLiteral("1"), &none).isNull());
    // A string with nothing kept, or an empty one, is empty but not null.
    for (const QString& text : {QStringLiteral("abc"), QStringLiteral("")}) {
        const QString kept = StringByDeletingCharactersNotInSet(text, &digits);
        EXPECT_TRUE(kept.isEmpty());
        EXPECT_FALSE(kept.isNull()) << text.toStdString();
    }
    EXPECT_FALSE(HasCharactersNotInSet(QString(), &digits));
    EXPECT_FALSE(HasCharactersNotInSet(QStringLiteral("x"), nullptr));
}
