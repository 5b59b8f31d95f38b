/*
 * Feeds hand-built binary property lists to the reader and checks either the value that comes out
 * or the fault it names. Two tables drive the work: one pairs hex with an expected value, the
 * other pairs broken contents with a fragment of the error message. Two generators build the files
 * that are too long to spell out, and the nested one is used on both sides of the depth limit.
 * Whole files go through PropertyList::parse, while truncated pieces go straight to
 * BinaryPropertyList::parse.
 */
#include "platform/BinaryPropertyList.h"
#include "platform/PropertyList.h"

#include "VariantTesting.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

using platform::PropertyList;
using platform::PropertyListError;
using testsupport::sameValue;
namespace BinaryPropertyList = platform::BinaryPropertyList;

namespace {

// The files below are written out in hex, spaces for the reader: the header,
// the objects, the offset table and the trailer (six unused bytes, the
// offset and reference sizes, the object count, the top object and the
// offset table's start, the last three 8 bytes each).
#define HEADER "62706c6973743030 "
// Adjacent literals are joined by the compiler, so the macros can stand in the middle of a row's
// hex.
#define UNUSED "000000000000 "

// fromHex skips whatever is not a hex digit, which is what lets spaces group the bytes. It reports
// nothing, so a mistyped digit shows up only as a test reading the wrong file.
QByteArray bytes(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// Fixed to UTC so that the expected moments do not depend on the time zone of the machine.
QDateTime utc(QDate day, QTime time)
{
    return QDateTime(day, time, Qt::UTC);
}

// Integers are listed as qint64, and as quint64 only where the value lies above the signed range.
struct GoodFile {
    const char* name;
    const char* hex;
    QVariant value;
};

// Offsets count from the start of the file, so the first object is at 8, right after the header.
// In the "array" row the array takes 3 bytes at 8, the integer 2 bytes at 0b and the text 2 bytes
// at 0d, which puts the offset table at 0f. Changing the length of an object means correcting the
// later offsets and the table's start in the trailer. The integer rows also fix the signs: 4 bytes
// of ff read as 4294967295, while 8 bytes can be negative.
const GoodFile goodFiles[] = {
    {"false", HEADER "08  08  " UNUSED "01 01 0000000000000001 0000000000000000 0000000000000009", false},
    {"true", HEADER "09  08  " UNUSED "01 01 0000000000000001 0000000000000000 0000000000000009", true},
    {"integer of 1 byte", HEADER "10 7f  08  " UNUSED "01 01 0000000000000001 0000000000000000 000000000000000a",
     qint64(127)},
    {"integer of 2 bytes", HEADER "11 0100  08  " UNUSED "01 01 0000000000000001 0000000000000000 000000000000000b",
     qint64(256)},
    {"integer of 4 bytes, unsigned",
     HEADER "12 ffffffff  08  " UNUSED "01 01 0000000000000001 0000000000000000 000000000000000d",
     qint64(4294967295)},
    {"integer of 8 bytes, negative",
     HEADER "13 fffffffffffffffe  08  " UNUSED "01 01 0000000000000001 0000000000000000 0000000000000011",
     qint64(-2)},
    {"integer of 16 bytes above the signed range",
     HEADER "14 0000000000000000 ffffffffffffffff  08  " UNUSED
            "01 01 0000000000000001 0000000000000000 0000000000000019",
     std::numeric_limits<quint64>::max()},
    {"integer of 16 bytes, negative",
     HEADER "14 ffffffffffffffff 8000000000000000  08  " UNUSED
            "01 01 0000000000000001 0000000000000000 0000000000000019",
     std::numeric_limits<qint64>::min()},
    {"real of 4 bytes", HEADER "22 3fc00000  08  " UNUSED "01 01 0000000000000001 0000000000000000 000000000000000d",
     1.5},
    {"real of 8 bytes",
     HEADER "23 bfd0000000000000  08  " UNUSED "01 01 0000000000000001 0000000000000000 0000000000000011", -0.25},
    {"date, its fraction of a second dropped",
     HEADER "33 41c1de0c40600000  08  " UNUSED "01 01 0000000000000001 0000000000000000 0000000000000011",
     utc(QDate(2020, 1, 1), QTime(0, 0))},
    {"date before 2001 rounds down",
     HEADER "33 bff8000000000000  08  " UNUSED "01 01 0000000000000001 0000000000000000 0000000000000011",
     utc(QDate(2000, 12, 31), QTime(23, 59, 58))},
    {"data", HEADER "43 010203  08  " UNUSED "01 01 0000000000000001 0000000000000000 000000000000000c",
     QByteArray("\x01\x02\x03")},
    {"data with its length after the marker",
     HEADER "4f 10 10 000102030405060708090a0b0c0d0e0f  08  " UNUSED
            "01 01 0000000000000001 0000000000000000 000000000000001b",
     QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")},
    {"ASCII text", HEADER "55 68656c6c6f  08  " UNUSED "01 01 0000000000000001 0000000000000000 000000000000000e",
     QStringLiteral("hello")},
    {"UTF-16 text with a surrogate pair",
     HEADER "63 00e9 d83d de00  08  " UNUSED "01 01 0000000000000001 0000000000000000 000000000000000f",
     QString::fromUtf16(u"\u00e9\U0001F600")},
    {"empty array", HEADER "a0  08  " UNUSED "01 01 0000000000000001 0000000000000000 0000000000000009",
     QVariantList{}},
    {"array", HEADER "a2 01 02  10 01  51 61  08 0b 0d  " UNUSED "01 01 0000000000000003 0000000000000000 000000000000000f",
     QVariantList{qint64(1), QStringLiteral("a")}},
    {"dictionary", HEADER "d1 01 02  51 6b  09  08 0b 0d  " UNUSED "01 01 0000000000000003 0000000000000000 000000000000000e",
     QVariantMap{{"k", true}}},
    // Offsets and references of 2 bytes; the text "n" is a key and a value.
    {"nested, with a shared object",
     HEADER "d2 0001 0002 0003 0004  54 6c697374  51 6e  a2 0005 0006  23 4004000000000000  10 01  "
            "d1 0007 0002  51 78  "
            "0008 0011 0016 0018 001d 0026 0028 002d  " UNUSED
            "02 02 0000000000000008 0000000000000000 000000000000002f",
     QVariantMap{{"list", QVariantList{qint64(1), QVariantMap{{"x", QStringLiteral("n")}}}}, {"n", 2.5}}},
};

TEST(BinaryPropertyList, EachKindAndNestingReadsAsItsValue)
{
    for (const GoodFile& file : goodFiles) {
        SCOPED_TRACE(file.name);
        PropertyListError error;
        const auto read = PropertyList::parse(bytes(file.hex), &error);
        // Fatal, since the next check dereferences the result; the rows after an unreadable file
        // are not tried.
        ASSERT_TRUE(read) << error.toString().toStdString();
        EXPECT_TRUE(sameValue(*read, file.value)) << testing::PrintToString(*read);
    }
}

// Holds finished bytes instead of hex, because some rows come from the generators below.
struct BadFile {
    const char* name;
    QByteArray contents;
    const char* says;
};

// Arrays nested `levels` deep around true: object i holds object i + 1.
QByteArray nestedArrays(int levels)
{
    QByteArray file = bytes(HEADER);
    // Gathers hex digits, not bytes; they are decoded in one go when the table is appended.
    QByteArray offsets;
    for (int level = 0; level < levels; ++level) {
        // Taken before the object is appended, so it is the object's own start. Four digits make a
        // 2-byte offset: level 0 gives 0008, level 1 gives 000b. Padding does not shorten longer
        // numbers, so the layout holds up to 21842 levels.
        offsets.append(QByteArray::number(qint64(file.size()), 16).rightJustified(4, '0'));
        // A one-element array whose 2-byte reference names the next object, 3 bytes in all.
        file.append(bytes("a1") + QByteArray::fromHex(QByteArray::number(level + 1, 16).rightJustified(4, '0')));
    }
    // The innermost array refers to object number `levels`, so true needs an offset of its own.
    offsets.append(QByteArray::number(qint64(file.size()), 16).rightJustified(4, '0'));
    file.append(bytes("09"));
    // Must be read before the table is appended. For one level it is 12: the header's 8 bytes, 3
    // for the array and 1 for true.
    const qint64 table = file.size();
    file.append(QByteArray::fromHex(offsets));
    // Both sizes are 2, to match the four-digit padding above.
    file.append(bytes(UNUSED "02 02"));
    // The count includes true besides the arrays; 16 digits fill the 8-byte field.
    file.append(QByteArray::fromHex(QByteArray::number(levels + 1, 16).rightJustified(16, '0')));
    file.append(bytes("0000000000000000"));
    file.append(QByteArray::fromHex(QByteArray::number(table, 16).rightJustified(16, '0')));
    return file;
}

// 40 arrays, each holding the next one twice: 121 bytes of objects that,
// spelled out, hold 2^41 - 1 values.
QByteArray sharedArrays()
{
    QByteArray file = bytes(HEADER);
    // Raw bytes this time, one for each offset.
    QByteArray offsets;
    for (int level = 0; level < 40; ++level) {
        // One byte is enough only while offsets stay below 256; here the last one is 128.
        offsets.append(char(file.size()));
        file.append(char(0xA2));
        // Both references name the same next object, which doubles the number of values at every
        // level while the file grows by 3 bytes.
        file.append(char(level + 1));
        file.append(char(level + 1));
    }
    offsets.append(char(file.size()));
    file.append(char(0x09));
    // 8 + 120 + 1 = 129, read before the offsets are appended.
    const char table = char(file.size());
    file.append(offsets);
    // 0x29 is 41: the 40 arrays and true. The last field has only seven of its eight bytes here;
    // the next append supplies the eighth.
    file.append(bytes(UNUSED "01 01 0000000000000029 0000000000000000 00000000000000"));
    file.append(table);
    return file;
}

TEST(BinaryPropertyList, MalformedFilesAreRefusedWithTheirFault)
{
    // Some rows depend on exact arithmetic. With the trailer one byte short, the last 32 bytes
    // begin one byte early, so a zero from the unused bytes lands in the offset size. In the
    // wrap-around row, 8 times 0x2000000000000001 is 2^64 + 8, which in 64 bits becomes 8, exactly
    // the size of the table present, so a plain multiplication would accept it. The shared arrays
    // are only 40 deep, well within the depth limit, so it is the limit on values that must stop
    // them.
    const BadFile files[] = {
        {"header only", bytes(HEADER "09 08 000000000000 0101"), "too few"},
        {"trailer cut short",
         bytes(HEADER "09  08  " UNUSED "01 01 0000000000000001 0000000000000000 00000000000000"), "offset size"},
        {"offset out of range",
         bytes(HEADER "09  30  " UNUSED "01 01 0000000000000001 0000000000000000 0000000000000009"),
         "outside bytes"},
        {"offset into the header",
         bytes(HEADER "09  02  " UNUSED "01 01 0000000000000001 0000000000000000 0000000000000009"),
         "outside bytes"},
        {"reference out of range",
         bytes(HEADER "a1 05  09  08 0a  " UNUSED "01 01 0000000000000002 0000000000000000 000000000000000b"),
         "object 5 is not among the 2 objects"},
        {"array that holds itself",
         bytes(HEADER "a1 00  08  " UNUSED "01 01 0000000000000001 0000000000000000 000000000000000a"),
         "object 0 contains itself"},
        {"dictionary that holds itself through an array",
         bytes(HEADER "d1 01 02  51 6b  a1 00  08 0b 0d  " UNUSED
                      "01 01 0000000000000003 0000000000000000 000000000000000f"),
         "object 0 contains itself"},
        {"object count overflow",
         bytes(HEADER "09  08  " UNUSED "01 01 ffffffffffffffff 0000000000000000 0000000000000009"), "do not fit"},
        {"object count whose table size wraps around",
         bytes(HEADER "09  0000000000000008  " UNUSED "08 01 2000000000000001 0000000000000000 0000000000000009"),
         "do not fit"},
        {"no objects", bytes(HEADER "09  08  " UNUSED "01 01 0000000000000000 0000000000000000 0000000000000009"),
         "no objects"},
        {"top object beyond the count",
         bytes(HEADER "09  08  " UNUSED "01 01 0000000000000001 0000000000000001 0000000000000009"), "top object"},
        {"offset table in the trailer",
         bytes(HEADER "09  08  " UNUSED "01 01 0000000000000001 0000000000000000 0000000000000020"),
         "offset table"},
        {"offset size of 3 bytes",
         bytes(HEADER "09  000008  " UNUSED "03 01 0000000000000001 0000000000000000 0000000000000009"),
         "offset size"},
        {"data longer than the file",
         bytes(HEADER "4f 13 ffffffffffffffff  08  " UNUSED "01 01 0000000000000001 0000000000000000 0000000000000012"),
         "runs past"},
        {"integer cut short",
         bytes(HEADER "13 0102  08  " UNUSED "01 01 0000000000000001 0000000000000000 000000000000000b"), "run past"},
        {"16-byte integer out of range",
         bytes(HEADER "14 0000000000000001 0000000000000000  08  " UNUSED
                      "01 01 0000000000000001 0000000000000000 0000000000000019"),
         "out of range"},
        {"key that is not text",
         bytes(HEADER "d1 01 01  10 01  08 0b  " UNUSED "01 01 0000000000000002 0000000000000000 000000000000000d"),
         "key is not text"},
        {"text with a control character",
         bytes(HEADER "51 01  08  " UNUSED "01 01 0000000000000001 0000000000000000 000000000000000a"),
         "control character"},
        {"text with a lone surrogate",
         bytes(HEADER "61 d83d  08  " UNUSED "01 01 0000000000000001 0000000000000000 000000000000000b"),
         "surrogate"},
        {"null", bytes(HEADER "00  08  " UNUSED "01 01 0000000000000001 0000000000000000 0000000000000009"),
         "holds no value"},
        {"date beyond the year 9999",
         bytes(HEADER "33 7fefffffffffffff  08  " UNUSED "01 01 0000000000000001 0000000000000000 0000000000000011"),
         "years 1 to 9999"},
        {"date that is not a number",
         bytes(HEADER "33 7ff8000000000000  08  " UNUSED "01 01 0000000000000001 0000000000000000 0000000000000011"),
         "years 1 to 9999"},
        {"archived object's UID",
         bytes(HEADER "80 01  08  " UNUSED "01 01 0000000000000001 0000000000000000 000000000000000a"), "UID"},
        {"unknown marker", bytes(HEADER "f0  08  " UNUSED "01 01 0000000000000001 0000000000000000 0000000000000009"),
         "unknown object marker 0xf0"},
        {"other version", bytes("62706c6973743135 09  08  " UNUSED "01 01 0000000000000001 0000000000000000 0000000000000009"),
         "version \"15\""},
        {"nested too deep", nestedArrays(PropertyList::maximumDepth + 1), "deeper than 256"},
        {"shared objects standing for an immense value", sharedArrays(), "more than 1048576 values"},
    };
    for (const BadFile& file : files) {
        SCOPED_TRACE(file.name);
        // Fresh for each file, so a message cannot be left over from the row before.
        PropertyListError error;
        EXPECT_FALSE(PropertyList::parse(file.contents, &error));
        // Matching a fragment shows that the file was refused for the intended reason and not for
        // some other fault.
        EXPECT_TRUE(error.message.contains(QLatin1String(file.says))) << error.toString().toStdString();
        // Binary contents have no lines, so the line stays 0.
        EXPECT_EQ(error.line, 0);
        // Every shorter piece of a bad file is bad too, and none crashes.
        for (qsizetype cut = 0; cut < file.contents.size(); ++cut)
            EXPECT_FALSE(BinaryPropertyList::parse(file.contents.left(cut))) << "cut at " << cut;
    }
}

// The counterpart of the "nested too deep" row: exactly maximumDepth arrays are accepted, one more
// is refused.
TEST(BinaryPropertyList, NestingUpToTheDepthLimitIsReadAndWritesAsXml)
{
    PropertyListError error;
    const auto read = PropertyList::parse(nestedArrays(PropertyList::maximumDepth), &error);
    ASSERT_TRUE(read) << error.toString().toStdString();
    // A copy to unwrap, since the whole value is still needed for writing.
    QVariant value = *read;
    int levels = 0;
    // Ends at the first value that is not a list. An empty list would yield an invalid QVariant
    // and so end the loop too, which is why the innermost value is checked afterwards.
    for (; value.typeId() == QMetaType::QVariantList; ++levels)
        value = value.toList().value(0);
    EXPECT_EQ(levels, PropertyList::maximumDepth);
    EXPECT_TRUE(sameValue(value, true));
    // Writing has to accept the same depth as reading, and the written form must pass the reader's
    // limit again.
    const auto written = PropertyList::serialize(*read);
    ASSERT_TRUE(written);
    const auto again = PropertyList::parse(*written);
    ASSERT_TRUE(again);
    EXPECT_TRUE(sameValue(*again, *read));
}

} // namespace
