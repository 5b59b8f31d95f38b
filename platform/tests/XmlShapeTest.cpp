// The scan that counts a document's elements and the attributes of its
// largest start tag before any parser sees it.

#include "platform/XmlLimits.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

namespace {

// Writes two bytes for each UTF-16 code unit and adds no byte order mark, so a row can put one in
// front or leave it out. '<' (0x3C) becomes 3C 00 in little-endian order and 00 3C in big-endian
// order.
QByteArray utf16(const QString& text, bool littleEndian)
{
    QByteArray bytes;
    for (const QChar c : text) {
        const char low = char(c.unicode() & 0xFF), high = char(c.unicode() >> 8);
        // The explicit length of 1 matters: for ASCII text the high byte is zero, and without a
        // length QByteArray would take it as the end of the string.
        bytes += littleEndian ? QByteArray{&low, 1} + QByteArray{&high, 1} : QByteArray{&high, 1} + QByteArray{&low, 1};
    }
    return bytes;
}

} // namespace

TEST(XmlShape, CountsStartTagsAndTheirAttributesOutsideQuotesCommentsAndSections)
{
    // Caps of three elements and two attributes.
    const struct {
        const char* what;
        QByteArray document;
        // The expected answer. Both caps are inclusive: three elements pass and four fail. An
        // attribute counts even when its tag never closes, so "<a x='1' y='2' z=" is over the cap
        // of two.
        bool within;
    } rows[] = {
        {"three elements", "<a><b/><c></c></a>", true},
        {"four elements", "<a><b/><c/><d/></a>", false},
        {"two attributes", "<a x='1' y=\"2\"/>", true},
        {"three attributes", "<a><b x='1' y='2' z='3'/></a>", false},
        {"values hold '=' and '>'", "<a x='=>=' y=\"a=b>c\"/>", true},
        {"comments, sections and instructions hold no tags",
         "<?xml version=\"1.0\"?><a><!-- <b/><c/><d/> --><![CDATA[<e f=1 g=2 h=3>]]><?pi <x/><y/><z/>?></a>", true},
        {"a document type's subset holds no tags", "<!DOCTYPE a [<!ENTITY e \"<b/><c/><d/>\">]><a/>", true},
        {"text may hold '>' and '='", "<a>x > y = z</a>", true},
        {"an unfinished tag", "<a x='1' y='2' z=", false},
        {"a '<' as the last byte starts a fourth element", "<a/><b/><c/><", false},
        {"a value left open holds the rest", "<a x='1/><b/><c/><d y=1 z=2 w=3/>", true},
        {"end tags, declarations and instructions are no elements", "<a></a></a></a><!b <c/>><?d <e/><f/>?>", true},
        {"UTF-16 with its mark, four elements", "\xFF\xFE" + utf16("<a><b/><c/><d/></a>", true), false},
        {"UTF-16 without a mark, three attributes", utf16("<a x='1' y='2' z='3'/>", false), false},
        {"UTF-16, within both caps", utf16("<a x='1'><b/></a>", true), true},
        {"empty", "", true},
    };
    // EXPECT_EQ lets the loop go on after a failed row, and the row's text tells which one it was.
    for (const auto& row : rows)
        EXPECT_EQ(platform::XmlLimits::shapeWithin(row.document, 3, 2), row.within) << row.what;
}
