/*
 * Pins down how the string class behaves where it differs from what a reader used to QString might
 * expect: numbers, ranges past the end, empty search texts, null pointers and values that wrap no
 * string. The tests build small values, change them and compare the result as a QString through
 * text(). They share no state, so they can run in any order.
 */
#include "Model/Interface/IQVD_String.h"

#include <gtest/gtest.h>

namespace {
QString text(const IQVD_String& value) { return value.c_str(); }
} // namespace

TEST(IQVD_String, NumbersAreAssignedAsDigitsButFoundAsCharacters)
{
    IQVD_String value;
    value.assign(std::uint16_t(7));
    EXPECT_EQ(text(value), "7");
    EXPECT_EQ(value.find(std::uint16_t(55)), 0) << "55 is the character 7";
    value.assign(std::uint16_t(65));
    // Read as a character, 65 would be "A"; assign writes the digits instead.
    EXPECT_EQ(text(value), "65");
    value.append(std::uint16_t(0));
    EXPECT_EQ(text(value), "650");
}

TEST(IQVD_String, Comparisons)
{
    const IQVD_String p1(QString("P1")), lowerP1(QString("p1")), p10(QString("P10")), p2(QString("P2"));
    EXPECT_TRUE(p1.comparenocase(lowerP1));
    EXPECT_FALSE(p1.comparecase(lowerP1));
    EXPECT_TRUE(p1 != lowerP1);
    EXPECT_TRUE(p1 == QString("P1"));
    // The texts first differ at their second character, where "1" sorts before "2".
    EXPECT_TRUE(p10 < p2) << "character order, not numeric";
    EXPECT_FALSE(p2 < p10);
}

TEST(IQVD_String, SubstringsTable)
{
    const IQVD_String abcdef(QString("abcdef")), abc(QString("abc"));
    struct Row { IQVD_String actual; const char* expected; };
    // A mid() that reaches past the end gives nothing rather than a shorter piece: mid(4, 3) of
    // "abcdef" is "", not "ef". left() and right() do shorten, so left(10) of "abc" is the whole
    // text.
    const Row rows[] = {
        {abcdef.mid(2, 3), "cde"}, {abcdef.mid(4, 3), ""}, {abc.mid(9, 1), ""}, {abc.mid(0, 0), ""},
        {abcdef.mid(-1, 2), ""},   {abc.left(10), "abc"},  {abc.left(2), "ab"}, {abc.right(2), "bc"},
        {abc.right(5), "abc"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(text(row.actual), QString(row.expected));
}

TEST(IQVD_String, FindAndContains)
{
    const IQVD_String value(QString("hello world"));
    EXPECT_EQ(value.find(QString("world")), 6);
    EXPECT_EQ(value.find(QString("World")), -1);
    EXPECT_TRUE(value.contains(QString("lo w")));
    // QString::indexOf would answer 0 for an empty text; here it is never found, and contains()
    // agrees.
    EXPECT_EQ(value.find(QString("")), -1);
    EXPECT_FALSE(value.contains(QString("")));
    EXPECT_FALSE(value.contains(QString()));
}

TEST(IQVD_String, CaseAndWhiteSpace)
{
    IQVD_String empty;
    empty.to_upper();
    EXPECT_TRUE(empty.is_empty());
    IQVD_String spaced(QString("  a b  "));
    spaced.trim();
    EXPECT_EQ(text(spaced), "a b");
    IQVD_String mixed(QString("Stra\u00dfe p1"));
    mixed.to_lower();
    EXPECT_EQ(text(mixed), QString("stra\u00dfe p1"));
    mixed.assign(QString("key"));
    mixed.to_upper();
    EXPECT_EQ(text(mixed), "KEY");
}

TEST(IQVD_String, AssignAndAppendTexts)
{
    const char16_t units[] = u"gr\u00fc\u00df";
    IQVD_String value;
    value.assign(units);
    EXPECT_EQ(value.length(), 4u);
    // Appending a null pointer or a null QString leaves the text alone, whereas assigning a null
    // pointer, further down, empties it.
    value.append(static_cast<const char16_t*>(nullptr));
    value.append(QString());
    value.append(QString("!"));
    EXPECT_EQ(text(value), QString::fromUtf16(units) + "!");
    value.assign(static_cast<const char16_t*>(nullptr));
    EXPECT_TRUE(value.is_empty());
    value.assign(QString("x"));
    value.erase();
    EXPECT_EQ(value.size(), 0u);
}

TEST(IQVD_String, FormatUsesTypedConversions)
{
    IQVD_String value(QString("old"));
    const IQVD_String name(QString("P3"));
    EXPECT_TRUE(value.Format("%@ pressed %hu times (%S)", name, 2, u"ok"));
    EXPECT_EQ(text(value), "P3 pressed 2 times (ok)");
    // An argument whose type does not suit its conversion makes Format answer false.
    EXPECT_FALSE(value.Format("%d", QString("not a number")));
    EXPECT_EQ(text(value), "P3 pressed 2 times (ok)") << "a failed format leaves the text";
}

TEST(IQVD_String, ValueThatWrapsNothingReadsEmptyAndIgnoresChanges)
{
    const IQVD_String nothing{IQVD_String::WrapsNothing{}};
    IQVD_String copy(nothing);
    EXPECT_FALSE(copy.wrapsString());
    EXPECT_EQ(copy.length(), 0u);
    EXPECT_TRUE(copy.is_empty());
    copy.append(QString("x"));
    copy.assign(QString("y"));
    EXPECT_TRUE(copy.is_empty());

    IQVD_String target(QString("kept"));
    // Assigning from a value that wraps nothing is ignored too, so the target keeps its own text.
    target = nothing;
    EXPECT_EQ(text(target), "kept");
}
