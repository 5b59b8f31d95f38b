/*
 * Checks how mail header values become readable text, from whole encoded words down to the Base64
 * and quoted-printable decoders. The tests are mostly tables: each row pairs an input with the
 * expected result, or with nullopt where decoding must fail, and a trace names the row that broke.
 * Header rows go through expectDecodes(), while the two byte decoders have loops of their own. One
 * further test opens a converter for the charset tables' entries, so it depends on the iconv of
 * the machine it runs on.
 */
#include "Mailglance/Base64Coder.h"
#include "Mailglance/CharsetConversion.h"
#include "Mailglance/LCDPOP3Utils.h"
#include "Mailglance/MessageHeaderDecoder.h"

#include <gtest/gtest.h>

#include <QString>

#include <iconv.h>
#include <optional>
#include <string>

namespace {

struct HeaderCase {
    const char* what;
    QString value;
    std::optional<QString> decoded; // nullopt: decoding fails, the raw value stays
};

// Reads up to the first zero byte, so expected texts that contain one are put together from QChar
// instead.
QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

void expectDecodes(const HeaderCase& row)
{
    SCOPED_TRACE(row.what);
    QString out = QStringLiteral("untouched");
    const bool decoded = CMessageHeaderDecoder().Decode(row.value, &out);
    // A failed ASSERT leaves this helper only; the caller's loop goes on with the next row. When
    // failure is expected, the text left in `out` isn't checked, just printed on a mismatch.
    ASSERT_EQ(decoded, row.decoded.has_value()) << qPrintable(out);
    if (row.decoded) {
        EXPECT_EQ(out, *row.decoded);
    }
}

TEST(MessageHeaderDecoder, DecodesEncodedWordsBetweenPlainText)
{
    // In the row beginning with =, "?=" already appears right after the Q, so a search for the end
    // of the word has to start behind the encoding letter's question mark. In the last row 0x80
    // becomes the euro sign U+20AC, while 0x81, which Windows-1252 leaves unassigned, comes
    // through as U+0081.
    const HeaderCase cases[] = {
        {"plain text is only trimmed", utf8("  Hello there \t"), utf8("Hello there")},
        {"Q word after plain text, iso-8859-1 read as Windows-1252", utf8("Re: =?iso-8859-1?Q?caf=E9?="),
         utf8("Re: caf\xc3\xa9")},
        {"charset in upper case and a lower-case b", utf8("=?UTF-8?b?Y2Fmw6k=?="), utf8("caf\xc3\xa9")},
        {"Q text that begins with =", utf8("=?iso-8859-1?Q?=E9t=E9?= x"), utf8("\xc3\xa9t\xc3\xa9 x")},
        {"a quoted display name", utf8("\"=?utf-8?Q?Jos=C3=A9?=\" <j@example.org>"),
         utf8("\"Jos\xc3\xa9\" <j@example.org>")},
        {"charset with a language", utf8("=?utf-8*en?Q?hi?="), utf8("hi")},
        {"Windows-1251 by a name in upper case", utf8("=?WINDOWS-1251?Q?=CF=F0=E8?="), utf8("\xd0\x9f\xd1\x80\xd0\xb8")},
        {"koi8-r in Base64", utf8("=?koi8-r?B?8NLJ18XU?= Mail"),
         utf8("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 Mail")},
        {"iso-2022-jp ends its escape state", utf8("=?iso-2022-jp?B?GyRCJEgbKEI=?="), utf8("\xe3\x81\xa8")},
        {"utf-7", utf8("=?utf-7?Q?+AOk-?="), utf8("\xc3\xa9")},
        {"the Windows-1252 euro sign and an unassigned byte", utf8("=?iso-8859-1?Q?=80=81?="),
         QString(QChar(0x20AC)) + QChar(0x81)},
    };
    for (const HeaderCase& row : cases)
        expectDecodes(row);
}

// Blanks between two encoded words, on one line or across a fold, go;
// blanks beside plain text stay.
TEST(MessageHeaderDecoder, JoinsAdjacentEncodedWords)
{
    // The blank in "Café ouvert" comes from inside the first word, whose Base64 ends in byte 0x20;
    // the two blanks between the words are dropped. Beside plain text a fold loses its line break
    // but keeps the blank or tab after it. The expected "c" is a separate literal because \xa9c
    // would be read as one hexadecimal escape.
    const HeaderCase cases[] = {
        {"one blank", utf8("=?utf-8?Q?a?= =?utf-8?Q?b?="), utf8("ab")},
        {"two blanks", utf8("=?utf-8?Q?a?=  =?utf-8?Q?b?="), utf8("ab")},
        {"blanks and tabs", utf8("=?utf-8?Q?a?= \t \t=?utf-8?Q?b?="), utf8("ab")},
        {"two Base64 words of one subject", utf8("=?utf-8?B?Q2Fmw6kg?=  =?utf-8?B?b3V2ZXJ0?="),
         utf8("Caf\xc3\xa9 ouvert")},
        {"a folded line", utf8("=?utf-8?Q?a?=\r\n =?utf-8?Q?b?="), utf8("ab")},
        {"a folded line with a tab and a bare line feed", utf8("=?utf-8?Q?a?=\n\t=?utf-8?Q?b?= c"), utf8("ab c")},
        {"three words over two folds", utf8("=?utf-8?Q?a?=\r\n =?iso-8859-1?Q?=E9?=\r\n  =?utf-8?Q?c?="),
         utf8("a\xc3\xa9" "c")},
        {"blanks before plain text stay", utf8("=?utf-8?Q?a?=  plain"), utf8("a  plain")},
        {"blanks after plain text stay", utf8("plain  =?utf-8?Q?a?="), utf8("plain  a")},
        {"a folded plain text keeps its blank", utf8("Re:\r\n =?utf-8?Q?a?=\r\n\tend"), utf8("Re: a\tend")},
        {"plain text between two words", utf8("=?utf-8?Q?a?= and =?utf-8?Q?b?="), utf8("a and b")},
    };
    for (const HeaderCase& row : cases)
        expectDecodes(row);
}

// Q underscores, long words and zero bytes decode whole.
TEST(MessageHeaderDecoder, KeepsEveryDecodedByte)
{
    const QString longText(300, u'x');
    // The UTF-16 rows carry the bytes 68 00 69 00 and 00 68 00 69, so treating decoded bytes as a
    // C string would stop after "h" or before anything.
    const HeaderCase cases[] = {
        {"_ is a blank, =5F an underscore", utf8("=?utf-8?Q?a=5Fb_c?="), utf8("a_b c")},
        {"a Q word over 255 bytes", QStringLiteral("=?utf-8?Q?%1?=").arg(longText), longText},
        {"UTF-16 little-endian, zero bytes inside", utf8("=?unicode?B?aABpAA==?="), utf8("hi")},
        {"UTF-16 big-endian", utf8("=?unicodeFEFF?B?AGgAaQ==?="), utf8("hi")},
        {"a zero byte in UTF-8", utf8("=?utf-8?Q?a=00b?="), QStringLiteral("a") + QChar(0) + u'b'},
    };
    for (const HeaderCase& row : cases)
        expectDecodes(row);
}

TEST(MessageHeaderDecoder, UnknownCharsetsFallBack)
{
    // With an unknown charset, C3 A9 is valid UTF-8 and gives é, while a lone E9 is not and is
    // read as a single-byte é. The //IGNORE row must take the same path: handed to iconv with its
    // option, the E9 would be dropped and leave "caf".
    const HeaderCase cases[] = {
        {"a name iconv knows", utf8("=?latin2?Q?=B1?="), utf8("\xc4\x85")},
        {"an unknown name, valid UTF-8", utf8("=?x-nonsense?Q?caf=C3=A9?="), utf8("caf\xc3\xa9")},
        {"an unknown name, not UTF-8", utf8("=?x-nonsense?Q?caf=E9?="), utf8("caf\xc3\xa9")},
        {"a table name without converter", utf8("=?x-user-defined?Q?caf=E9?="), utf8("caf\xc3\xa9")},
        {"converter options are no charset", utf8("=?utf-8//IGNORE?Q?caf=E9?="), utf8("caf\xc3\xa9")},
    };
    for (const HeaderCase& row : cases)
        expectDecodes(row);
}

// Labels mail programs send beside the names iconv knows.
TEST(MessageHeaderDecoder, DecodesTheCharsetLabelsMailProgramsSend)
{
    // Both Shift_JIS rows hold the bytes 93 FA 96 7B, once in Base64 and once in Q. The last row
    // is a lone lead byte, C7: an alias counts as a known charset, so bad bytes fail instead of
    // falling back as they do under an unknown name.
    const HeaderCase cases[] = {
        {"Korean as its code page", utf8("=?ks_c_5601-1987?B?x9GxuQ==?="), utf8("\xed\x95\x9c\xea\xb5\xad")},
        {"Hebrew, implicit direction", utf8("=?iso-8859-8-i?Q?=F9=EC=E5=ED?="), utf8("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d")},
        {"Shift_JIS under an x- name", utf8("=?x-sjis?B?k/qWew==?="), utf8("\xe6\x97\xa5\xe6\x9c\xac")},
        {"an alias in upper case", utf8("=?X-SJIS?Q?=93=FA=96=7B?="), utf8("\xe6\x97\xa5\xe6\x9c\xac")},
        {"gb2312 read as GBK", utf8("=?gb2312?B?1tDOxA==?="), utf8("\xe4\xb8\xad\xe6\x96\x87")},
        {"windows-874", utf8("=?windows-874?Q?=E4=B7=C2?="), utf8("\xe0\xb9\x84\xe0\xb8\x97\xe0\xb8\xa2")},
        {"utf8 without its hyphen", utf8("=?utf8?Q?caf=C3=A9?="), utf8("caf\xc3\xa9")},
        {"bytes invalid under an alias fail", utf8("=?ks_c_5601-1987?Q?=C7?="), std::nullopt},
    };
    for (const HeaderCase& row : cases)
        expectDecodes(row);
}

TEST(MessageHeaderDecoder, BrokenValuesFailSoTheRawValueStays)
{
    // The overlong value is plain text that would otherwise decode unchanged, so its length alone
    // makes it fail. The UTF-16 row decodes to the single byte 68, half a code unit.
    const HeaderCase cases[] = {
        {"a word without end", utf8("Re: =?utf-8?Q?caf"), std::nullopt},
        {"no ? after the charset", utf8("=?utf-8Qabc?="), std::nullopt},
        {"an encoding letter other than B or Q", utf8("=?utf-8?X?abc?="), std::nullopt},
        {"= at the end of Q text", utf8("=?utf-8?Q?a=?="), std::nullopt},
        {"= before a non-hexadecimal character", utf8("=?utf-8?Q?a=G1?="), std::nullopt},
        {"= before one hexadecimal digit", utf8("=?utf-8?Q?a=4?="), std::nullopt},
        {"a character outside the Base64 alphabet", utf8("=?utf-8?B?Y2F*?="), std::nullopt},
        {"bytes invalid in a known charset", utf8("=?utf-8?Q?caf=E9?="), std::nullopt},
        {"half a UTF-16 character", utf8("=?unicode?B?aA==?="), std::nullopt},
        {"an overlong value", QString(CMessageHeaderDecoder::kMaxValueLength + 1, u'a'), std::nullopt},
    };
    for (const HeaderCase& row : cases)
        expectDecodes(row);
    EXPECT_FALSE(CMessageHeaderDecoder().Decode(utf8("x"), nullptr));
}

TEST(MessageHeaderDecoder, DisplayValueIsDecodedThenCut)
{
    // The word is 212 characters long. Cutting it to 128 before decoding would remove its closing
    // "?=" and make it undecodable.
    const QString word = QStringLiteral("=?utf-8?Q?%1?=").arg(QString(200, u'a'));
    EXPECT_EQ(CMessageHeaderDecoder::DecodeForDisplay(word, 128), QString(128, u'a'));
    // Without a closing "?=" decoding fails, and the raw value is cut instead.
    const QString broken = QStringLiteral("=?utf-8?Q?%1").arg(QString(200, u'b'));
    EXPECT_EQ(CMessageHeaderDecoder::DecodeForDisplay(broken, 128), broken.first(128));
    // The emoji takes two UTF-16 units, the 128th and 129th. A cut at 128 would keep half of the
    // pair, so the whole character goes and 127 units remain.
    const QString emoji = QString(127, u'c') + utf8("\xf0\x9f\x98\x80") + u'd';
    EXPECT_EQ(CMessageHeaderDecoder::DecodeForDisplay(emoji, 128), QString(127, u'c'));
    EXPECT_EQ(CMessageHeaderDecoder::DecodeForDisplay(utf8("=?utf-8?B?w6k=?="), 128), utf8("\xc3\xa9"));
}

TEST(MessageHeaderDecoder, EveryCharsetRowOpensItsConverter)
{
    const auto opens = [](const char* converterName) {
        const iconv_t converter = iconv_open("UTF-8", converterName);
        // iconv_open() reports failure as -1 cast to its handle type, not as null.
        if (converter == reinterpret_cast<iconv_t>(-1))
            return false;
        iconv_close(converter);
        return true;
    };
    // Adding or removing a charset row means changing this number too.
    EXPECT_EQ(mailCharSets().size(), 43u);
    // A row may have no converter and is then skipped; an alias must always name one that opens.
    for (const CCharSetCodePage& row : mailCharSets())
        EXPECT_TRUE(!row.converterName || opens(row.converterName)) << row.charSetName;
    for (const CCharSetAlias& alias : mailCharSetAliases())
        EXPECT_TRUE(opens(alias.converterName)) << alias.label;
}

TEST(Base64Coder, DecodesAndEncodes)
{
    struct Case {
        const char* text;
        std::optional<QByteArray> bytes;
    };
    // Padding ends a group, not the input: "QQ==QUJD" gives A and then ABC. A lone "Q" holds six
    // bits, too few for a byte, and still succeeds with an empty result. "AAEA" needs an explicit
    // length because its bytes include zeros.
    const Case cases[] = {
        {"QUJD", QByteArray("ABC")},
        {"QQ==", QByteArray("A")},
        {"QUI=", QByteArray("AB")},
        {"QU JD\r\n\tRA==", QByteArray("ABCD")},
        {"QQ==QUJD", QByteArray("AABC")},
        {"AAEA", QByteArray("\x00\x01\x00", 3)},
        {"Q", QByteArray()},
        {"", QByteArray()},
        {"QU*D", std::nullopt},
        {"QU\xc3\x81JD", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        Base64Coder coder;
        ASSERT_EQ(coder.Decode(QByteArrayView(row.text)), row.bytes.has_value());
        if (row.bytes) {
            EXPECT_EQ(coder.DecodedMessage(), *row.bytes);
        }
    }
    Base64Coder coder;
    coder.Encode(QByteArrayView("\x00\xff", 2));
    EXPECT_EQ(coder.EncodedMessage(), QByteArray("AP8="));
    // Encoding again with the same coder replaces the earlier result: "QUJD" is expected, not
    // "AP8=QUJD".
    coder.Encode(QByteArrayView("ABC"));
    EXPECT_EQ(coder.EncodedMessage(), QByteArray("QUJD"));
}

TEST(LCDPOP3Utils, QPDecode)
{
    struct Case {
        const char* source;
        unsigned flags;
        std::optional<QByteArray> bytes;
    };
    // Hard line breaks vanish like soft ones, so "two\r\nlines\n" gives "twolines". With
    // kQPDropLeadingDot one dot goes from the start of each line: ".dot" becomes "dot" and "..x"
    // becomes ".x". A = followed by a carriage return without a line feed is an error.
    const Case cases[] = {
        {"a=3Db=e9", 0, QByteArray("a=b\xe9")},
        {"soft=\r\nbreak", 0, QByteArray("softbreak")},
        {"two\r\nlines\n", 0, QByteArray("twolines")},
        {".dot\r\n..x", CLCDPOP3Utils::kQPDropLeadingDot, QByteArray("dot.x")},
        {".dot\r\n..x", 0, QByteArray(".dot..x")},
        {"=5F_", CLCDPOP3Utils::kQPUnderscoreIsBlank, QByteArray("_ ")},
        {"=5F_", 0, QByteArray("__")},
        {"a=\rb", 0, std::nullopt},
        {"a=", 0, std::nullopt},
        {"a=4", 0, std::nullopt},
        {"a= b", 0, std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.source);
        QByteArray decoded("untouched");
        ASSERT_EQ(CLCDPOP3Utils::QPDecode(QByteArrayView(row.source), &decoded, row.flags), row.bytes.has_value());
        // A failed decode must also empty the output, so "untouched" may not survive and no
        // partial text is left.
        EXPECT_EQ(decoded, row.bytes.value_or(QByteArray()));
    }
    EXPECT_FALSE(CLCDPOP3Utils::QPDecode("x", nullptr, 0));
}

} // namespace
