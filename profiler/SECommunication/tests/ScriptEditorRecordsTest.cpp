// The records of the script editor link, byte by byte.
#include "SECommunication/ScriptEditorRecords.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

using namespace scripteditor;

namespace {

// The type travels in native byte order; the literals below are this
// machine's.
static_assert(std::endian::native == std::endian::little);

// Takes unsigned char so that a row can write 0xac or 0xff in braces without a narrowing error
// where char is signed; each value is cast to char only on its way into the QByteArray.
QByteArray bytes(std::initializer_list<unsigned char> list)
{
    QByteArray result;
    for (unsigned char byte : list)
        result.append(static_cast<char>(byte));
    return result;
}

// One table row. The whole table shares a single EXPECT line, so `what` is what tells a reader
// which row failed.
struct BuiltRecord
{
    const char* what;
    QByteArray built;
    QByteArray expected;
};

TEST(ScriptEditorRecords, BuildersLayOutEachTypeWithItsSize)
{
    // Traced for "Ab": 4 type bytes, two 2-byte units and a 2-byte zero make 2 x 2 + 6 = 10. The
    // three euro signs as log text make 4 + 9 + 1 = 14.
    const BuiltRecord rows[] = {
        // 2: name x 2 + 6
        {"name", makeProfileNameRecord(QStringLiteral("Ab")), bytes({2, 0, 0, 0, 'A', 0, 'b', 0, 0, 0})},
        {"empty name", makeProfileNameRecord(QString()), bytes({2, 0, 0, 0, 0, 0})},
        {"name beyond Latin-1", makeProfileNameRecord(QStringLiteral("\u20ac")), bytes({2, 0, 0, 0, 0xac, 0x20, 0, 0})},
        // 3: script + 5
        {"script", makeScriptRecord("x=1"), bytes({3, 0, 0, 0, 'x', '=', '1', 0})},
        {"empty script", makeScriptRecord(""), bytes({3, 0, 0, 0, 0})},
        // 4: UTF-8 length + 5; three euro signs take 9 bytes, more than twice
        // their 3 UTF-16 units plus 2.
        {"log text", makeLogTextRecord(QStringLiteral("hi\n")), bytes({4, 0, 0, 0, 'h', 'i', '\n', 0})},
        {"log text in three-byte characters", makeLogTextRecord(QStringLiteral("\u20ac\u20ac\u20ac")),
         bytes({4, 0, 0, 0, 0xe2, 0x82, 0xac, 0xe2, 0x82, 0xac, 0xe2, 0x82, 0xac, 0})},
        {"log text beyond the BMP", makeLogTextRecord(QString::fromUtf8("\xf0\x9f\x98\x80")),
         bytes({4, 0, 0, 0, 0xf0, 0x9f, 0x98, 0x80, 0})},
        // 5 to 9: 8
        {"clear log", makeValueRecord(kClearLog), bytes({5, 0, 0, 0, 0, 0, 0, 0})},
        {"script before quit", makeValueRecord(kScriptBeforeQuit), bytes({6, 0, 0, 0, 0, 0, 0, 0})},
        {"quit", makeValueRecord(kQuit), bytes({7, 0, 0, 0, 0, 0, 0, 0})},
        {"load failed at byte 300", makeValueRecord(kLoadFailed, 300), bytes({8, 0, 0, 0, 0x2c, 1, 0, 0})},
        {"error on line 7", makeValueRecord(kScriptError, 7), bytes({9, 0, 0, 0, 7, 0, 0, 0})},
    };
    // Compared as spaced hex, so that a failure prints every byte, zeros included, and a wrong
    // length is visible at once.
    for (const BuiltRecord& row : rows)
        EXPECT_EQ(row.built.toHex(' '), row.expected.toHex(' ')) << row.what;
}

// `script` is nullopt where the record must be refused. That differs from an empty QByteArray,
// which is the valid result for a type followed by a lone zero.
struct ReadScript
{
    const char* what;
    QByteArray record;
    std::optional<QByteArray> script;
};

TEST(ScriptEditorRecords, ScriptIsReadOnlyFromAWholeTypeThreeRecord)
{
    // The text ends at the first zero or, without one, at the end of the record. The bytes 0, 0,
    // 0, 3 read in little-endian order as 0x03000000, which is not type 3.
    const ReadScript rows[] = {
        {"script", bytes({3, 0, 0, 0, 'a', 'b', 0}), QByteArray("ab")},
        {"empty script", bytes({3, 0, 0, 0, 0}), QByteArray("")},
        {"no terminating zero", bytes({3, 0, 0, 0, 'a', 'b'}), QByteArray("ab")},
        {"up to the first zero", bytes({3, 0, 0, 0, 'a', 0, 'b', 0}), QByteArray("a")},
        {"UTF-8", bytes({3, 0, 0, 0, 0xc3, 0xa9, 0}), QByteArray("\xc3\xa9")},
        {"type alone", bytes({3, 0, 0, 0}), std::nullopt},
        {"shorter than a type", bytes({3, 0}), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
        {"type 2", bytes({2, 0, 0, 0, 'a', 0, 0, 0}), std::nullopt},
        {"type 3 in the other byte order", bytes({0, 0, 0, 3, 'a', 0}), std::nullopt},
        {"not UTF-8", bytes({3, 0, 0, 0, 0xff, 0xfe, 0}), std::nullopt},
        {"cut UTF-8", bytes({3, 0, 0, 0, 'a', 0xc3, 0}), std::nullopt},
    };
    for (const ReadScript& row : rows)
        EXPECT_EQ(scriptOfRecord(row.record), row.script) << row.what;
}

TEST(ScriptEditorRecords, ReadersGiveBackWhatBuildersMade)
{
    // QString treats null and empty as equal, so the last name passes whichever of the two the
    // reader returns.
    for (const QString& name : {QStringLiteral("Game"), QStringLiteral("\u00e9t\u00e9 \u20ac"), QString()})
        EXPECT_EQ(profileNameOfRecord(makeProfileNameRecord(name)), name);
    EXPECT_EQ(profileNameOfRecord(bytes({2, 0, 0, 0, 'A', 0, 'B'})), QStringLiteral("A")) << "half a unit is no character";
    // A bare type is not an empty name: the builder's empty name still carries its 2-byte zero, 6
    // bytes in all.
    EXPECT_EQ(profileNameOfRecord(bytes({2, 0, 0, 0})), std::nullopt);
    EXPECT_EQ(profileNameOfRecord(makeScriptRecord("x")), std::nullopt);

    EXPECT_EQ(recordType(makeValueRecord(kScriptError, 12)), kScriptError);
    EXPECT_EQ(valueOfRecord(makeValueRecord(kScriptError, 12)), 12u);
    // Three bytes cannot hold the 4-byte type.
    EXPECT_EQ(recordType(bytes({1, 0, 0})), std::nullopt);
    // The type is whole here, but only one of the value's four bytes follows it.
    EXPECT_EQ(valueOfRecord(bytes({9, 0, 0, 0, 1})), std::nullopt);
}

} // namespace
