/*
 * Compares printf-like formatting with expected texts, and checks that a format which does not fit
 * its arguments yields no value instead of a partial text.
 */
#include "platform/Format.h"

#include <gtest/gtest.h>

using platform::format;

TEST(Format, ConversionsTable)
{
    const char16_t utf16[] = u"w\u00f6rld";
    struct Row { std::optional<QString> actual; QString expected; };
    // Worked values: %hu keeps 16 bits, so 65537 becomes 65537 - 65536 = 1; %08x pads abc with
    // zeros to eight digits; and 1.005 is stored slightly below that value, so %.2f gives 1.00.
    const Row rows[] = {
        {format("%d-%i", -5, 12), "-5-12"},
        {format("%u", 4000000000u), "4000000000"},
        {format("%hu", 65), "65"},
        {format("%hu", 65537), "1"},
        {format("%x %X %08x", 255, 255, 0xABCu), "ff FF 00000abc"},
        {format("%@ and %@", QString("a"), 7), "a and 7"},
        {format("%S!", utf16), QString::fromUtf16(utf16) + "!"},
        {format("%s", "caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9")},
        {format("%5s|%-4s|", "ab", "c"), "   ab|c   |"},
        {format("%.2f %g", 1.005, 0.5), "1.00 0.5"},
        {format("100%%"), "100%"},
        {format("%c%C", 'A', char16_t(0xE9)), QString("A") + QChar(0xE9)},
        {format("%ld %llu %zu", -3L, 9ULL, std::size_t(4)), "-3 9 4"},
    };
    for (const Row& row : rows) {
        // Ends the case on a refused format, since reading an empty optional below would be
        // undefined.
        ASSERT_TRUE(row.actual.has_value()) << row.expected.toStdString();
        EXPECT_EQ(*row.actual, row.expected);
    }
}

TEST(Format, RefusesWhatItCannotBuild)
{
    EXPECT_FALSE(format("%d %d", 1).has_value()) << "too few arguments";
    EXPECT_FALSE(format("%d", QString("text")).has_value()) << "text for a number";
    EXPECT_FALSE(format("%s", 3).has_value()) << "number for a text";
    EXPECT_FALSE(format("%", 3).has_value()) << "format ends inside a conversion";
    EXPECT_FALSE(format("%y", 3).has_value()) << "unknown conversion";
}

// Null pointers of both character widths are printed as a marker text and do not count as a
// refusal.
TEST(Format, NullTextsFormatAsNull)
{
    EXPECT_EQ(format("%s", static_cast<const char*>(nullptr)), QString("(null)"));
    EXPECT_EQ(format("%S", static_cast<const char16_t*>(nullptr)), QString("(null)"));
}
