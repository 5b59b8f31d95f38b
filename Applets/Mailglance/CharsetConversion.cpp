/*
 * Turns the bytes of a mail text into a QString, given the charset name the mail states. The name
 * is looked up in the charset table, then among the aliases, and is otherwise offered to iconv as
 * it stands if it is plain. Code page 1252 is decoded here without iconv. When no converter can be
 * had, the bytes are read as UTF-8 if they are valid and as Windows-1252 if not, so an unknown
 * name still yields text, while bytes that break a known charset make the conversion fail.
 */
#include "Mailglance/CharsetConversion.h"

#include <QStringDecoder>

#include <array>
#include <cerrno>
#include <iconv.h>

namespace {

// Rows with this code page bypass iconv. "iso-8859-1" is one of them, so its bytes 0x80 to 0x9F
// come out as Windows characters rather than control codes.
constexpr int kWindows1252 = 1252;

// The first row whose name matches wins. A null converter name means there is nothing to ask iconv
// for, and the text goes to the UTF-8 or Windows-1252 fallback.
constexpr CCharSetCodePage kCharSets[] = {
    {"iso-8859-1", 1252, "WINDOWS-1252"},
    {"iso-8859-2", 28592, "ISO-8859-2"},
    {"iso-8859-3", 28593, "ISO-8859-3"},
    {"iso-8859-4", 28594, "ISO-8859-4"},
    {"iso-8859-5", 28595, "ISO-8859-5"},
    {"iso-8859-6", 28596, "ISO-8859-6"},
    {"iso-8859-7", 28597, "ISO-8859-7"},
    {"iso-8859-8", 28598, "ISO-8859-8"},
    {"iso-8859-15", 28605, "ISO-8859-15"},
    {"iso-2022-jp", 50220, "ISO-2022-JP"},
    {"iso-2022-kr", 50225, "ISO-2022-KR"},
    {"big5", 950, "CP950"},
    {"shift-jis", 932, "CP932"},
    {"utf-7", 65000, "UTF-7"},
    {"utf-8", 65001, "UTF-8"},
    {"unicode", 1200, "UTF-16LE"},
    {"unicodeFEFF", 1201, "UTF-16BE"},
    {"DIN_66003", 20106, "DIN_66003"},
    {"NS_4551-1", 20108, "NS_4551-1"},
    {"SEN_850200_B", 20107, "SEN_850200_B"},
    {"_autodetect", 50932, "ISO-2022-JP"},
    {"_autodetect_kr", 50949, "ISO-2022-KR"},
    {"csISO2022JP", 50221, "CSISO2022JP"},
    {"euc-kr", 51949, "EUC-KR"},
    {"gb2312", 936, "GBK"},
    {"hz-gb-2312", 52936, nullptr},
    {"ibm852", 852, "IBM852"},
    {"ibm866", 866, "IBM866"},
    {"irv", 20105, "ISO_646.IRV:1991"},
    {"koi8-r", 20866, "KOI8-R"},
    {"ks_c_5601", 949, "CP949"},
    {"windows-1250", 1250, "CP1250"},
    {"windows-1251", 1251, "CP1251"},
    {"windows-1252", 1252, "WINDOWS-1252"},
    {"windows-1253", 1253, "CP1253"},
    {"windows-1254", 1254, "CP1254"},
    {"windows-1255", 1255, "CP1255"},
    {"windows-1256", 1256, "CP1256"},
    {"windows-1257", 1257, "CP1257"},
    {"windows-1258", 1258, "CP1258"},
    {"windows-874", 874, "WINDOWS-874"},
    {"x-euc", 51932, "EUC-JP"},
    {"x-user-defined", 50000, nullptr},
};

// Consulted only when the charset table has no row of that name, so a label present in both would
// never get here. The second column goes to iconv_open as written.
constexpr CCharSetAlias kAliases[] = {
    // Korean: the label of one mail program family for its code page.
    {"ks_c_5601-1987", "CP949"},
    {"ks_c_5601-1989", "CP949"},
    {"ksc5601", "CP949"},
    {"csksc56011987", "CP949"},
    {"x-windows-949", "CP949"},
    // Hebrew and Arabic with their direction (implicit or explicit): the
    // same bytes.
    {"iso-8859-8-i", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    // Japanese and Chinese under "x-" names.
    {"x-sjis", "CP932"},
    {"x-euc-jp", "EUC-JP"},
    {"x-gbk", "GBK"},
    {"x-x-big5", "CP950"},
    {"x-euc-tw", "EUC-TW"},
    // Windows and Macintosh code pages under "x-" names.
    {"x-cp1250", "CP1250"},
    {"x-cp1251", "CP1251"},
    {"x-mac-roman", "MACINTOSH"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"},
    {"x-mac-ce", "MAC-CENTRALEUROPE"},
    // Unicode under old names.
    {"unicode-1-1-utf-7", "UTF-7"},
    {"unicode-1-1-utf-8", "UTF-8"},
    {"x-unicode20utf8", "UTF-8"},
};

// 0x80 to 0x9F; the rest of the page is Latin-1.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The row whose name is `wanted`, without regard to case; null when none.
template <typename Row, size_t size>
const Row* findByName(const Row (&rows)[size], const char* Row::*name, const QString& wanted)
{
    for (const Row& row : rows) {
        if (wanted.compare(QLatin1StringView(row.*name), Qt::CaseInsensitive) == 0)
            return &row;
    }
    return nullptr;
}

// Names handed to iconv_open are plain charset names only, so that mail text
// never reaches its option suffixes ("//IGNORE") or anything else.
bool isPlainCharsetName(const QByteArray& name)
{
    // The slash is not among the allowed characters, so "UTF-8//IGNORE" is refused as a whole. An
    // empty name is refused too, since iconv implementations may take it for the locale's own
    // charset.
    if (name.isEmpty() || name.size() > 40)
        return false;
    for (const char character : name) {
        const bool allowed = (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z')
                             || (character >= '0' && character <= '9') || character == '-' || character == '_'
                             || character == '.' || character == ':' || character == '+';
        if (!allowed)
            return false;
    }
    return true;
}

// Kept apart because the caller treats the failures differently: UnknownCharset leads to the
// fallback, InvalidBytes to a false result.
enum class IconvResult { Converted, InvalidBytes, UnknownCharset };

// Converts to UTF-8 piece by piece and writes to text only on full success; after a failure text
// is as it was.
IconvResult convertWithIconv(const QByteArray& bytes, const char* converterName, QString* text)
{
    const iconv_t converter = iconv_open("UTF-8", converterName);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return IconvResult::UnknownCharset;
    QByteArray utf8;
    std::array<char, 4096> chunk{};
    char* input = const_cast<char*>(bytes.constData());
    size_t inputLeft = static_cast<size_t>(bytes.size());
    IconvResult result = IconvResult::Converted;
    // The last round (null input) ends a stateful encoding's escape state.
    for (bool flushing = false;;) {
        char* output = chunk.data();
        size_t outputLeft = chunk.size();
        const size_t done = flushing ? iconv(converter, nullptr, nullptr, &output, &outputLeft)
                                     : iconv(converter, &input, &inputLeft, &output, &outputLeft);
        // Appended before the result is looked at, because a call that stops for lack of room has
        // still filled the chunk with good output. The appended size is what was used: with 96 of
        // 4096 bytes left, 4000 are added.
        utf8.append(chunk.data(), static_cast<qsizetype>(chunk.size() - outputLeft));
        if (done != static_cast<size_t>(-1)) {
            if (flushing)
                break;
            flushing = true;
            continue;
        }
        // E2BIG only means the chunk is full. iconv has moved input and inputLeft past what it
        // consumed, so the next round goes on from there with an empty chunk. Other errors,
        // including a character cut off at the end of the bytes, end the conversion.
        if (errno != E2BIG) {
            result = IconvResult::InvalidBytes;
            break;
        }
    }
    iconv_close(converter);
    if (result == IconvResult::Converted)
        *text = QString::fromUtf8(utf8);
    return result;
}

bool decodeValidUtf8(const QByteArray& bytes, QString* text)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    // One bad sequence rejects the whole text, leaving the caller's string alone so that it can be
    // decoded another way.
    if (decoder.hasError())
        return false;
    *text = std::move(decoded);
    return true;
}

} // namespace

// The rows have static storage, so the span stays valid for the whole run.
std::span<const CCharSetCodePage> mailCharSets()
{
    return kCharSets;
}

std::span<const CCharSetAlias> mailCharSetAliases()
{
    return kAliases;
}

QString decodeWindows1252(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char character : bytes) {
        // Through unsigned char, since a plain char may be signed and a byte from 0x80 up would
        // then be negative and miss the table range.
        const auto byte = static_cast<unsigned char>(character);
        // Each byte gives exactly one character, so this cannot fail: 0x93 takes entry 19, U+201C,
        // and 0xE9 lies outside the table and becomes U+00E9.
        text.append(byte >= 0x80 && byte < 0xA0 ? QChar(kWindows1252High[byte - 0x80]) : QChar(byte));
    }
    return text;
}

bool convertCharset(const QByteArray& bytes, const QString& charSetName, QString* text)
{
    if (!text)
        return false;
    const CCharSetCodePage* row = findByName(kCharSets, &CCharSetCodePage::charSetName, charSetName);
    if (row && row->codePageValue == kWindows1252) {
        *text = decodeWindows1252(bytes);
        return true;
    }
    QByteArray converterName;
    // A row found decides alone, even with a null converter name, which leaves converterName
    // empty; neither the aliases nor the raw name are tried then.
    if (row) {
        converterName = row->converterName;
    } else if (const CCharSetAlias* alias = findByName(kAliases, &CCharSetAlias::label, charSetName)) {
        converterName = alias->converterName;
    } else if (isPlainCharsetName(charSetName.toLatin1())) {
        converterName = charSetName.toLatin1();
    }
    if (!converterName.isEmpty()) {
        const IconvResult result = convertWithIconv(bytes, converterName.constData(), text);
        // Only a charset iconv does not know goes on to the fallback. Bytes invalid in a known
        // charset return false here, rather than being passed off as Windows-1252.
        if (result != IconvResult::UnknownCharset)
            return result == IconvResult::Converted;
    }
    if (!decodeValidUtf8(bytes, text))
        *text = decodeWindows1252(bytes);
    return true;
}
