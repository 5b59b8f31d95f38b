/*
 * Checks the reading, writing and saving of property lists. Python's plistlib serves as the
 * outside judge of the format, in both directions, while tables of cases fix which texts parse,
 * what kind a value comes back as and what an error says. The save tests share a fixture that
 * starts a helper process, lets it fail or kills it while it saves, and then reads the file back
 * to see that it is whole.
 */
#include "platform/PropertyList.h"
#include "platform/XmlLimits.h"

#include "Python.h"
#include "TestHome.h"
#include "VariantTesting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

#include <signal.h>
#include <sys/resource.h>

using platform::PropertyList;
using platform::PropertyListError;
using testsupport::PythonRun;
using testsupport::runPython;
using testsupport::sameValue;

namespace {

// Mixes two-byte and three-byte characters in UTF-8, one that takes a surrogate pair in a QString,
// and markup that has to be escaped, among it the end mark of a CDATA section.
const QString worldlyText = QStringLiteral(u"Grüße aus 東京 🎮 — \"quoted\" <tag> & ]]> done");
// The same text for python, kept ASCII so no locale can garble it.
const char* const worldlyTextInPython =
    R"("Gr\u00fc\u00dfe aus \u6771\u4eac \U0001F3AE \u2014 \"quoted\" <tag> & ]]> done")";

QString scratchFile(const QString& name)
{
    const QString folder = testsupport::homeFolder() + "/plists";
    QDir().mkpath(folder);
    return folder + "/" + name;
}

// Holds each byte value, zero included, so binary data cannot pass by being treated as text. Three
// repeats give 768 bytes, the same as bytes(range(256)) * 3 in the python scripts.
QByteArray bytesFrom0To255(int repeats)
{
    QByteArray bytes;
    for (int round = 0; round < repeats; ++round)
        for (int byte = 0; byte < 256; ++byte)
            bytes.append(char(byte));
    return bytes;
}

} // namespace

// One entity of 4,000 characters used 75,000 times: 300 KB of file that
// would expand to 300 million characters.
QByteArray manyReferencesToOneEntity()
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY a \"" + QByteArray(4000, 'a') + "\">]>\n<plist><string>"
        + QByteArray("&a;").repeated(75'000) + "</string></plist>";
}

// First, so that no case before it has raised the peak it measures.
TEST(PropertyList, EntityBombIsRefusedWithoutGrowingTheProcess)
{
    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    PropertyListError error;
    EXPECT_FALSE(PropertyList::parse(manyReferencesToOneEntity(), &error));
    EXPECT_TRUE(error.message.contains("declares entities")) << error.message.toStdString();
    // ru_maxrss is a high-water mark in kilobytes on Linux and does not fall when memory is freed,
    // so even a short-lived expansion would show. The limit of 64 * 1024 is 64 MB.
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    // Expanded, the text alone would take 600 MB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes";
}

TEST(PropertyList, FileWeWriteIsReadByPlistlibWithTheSameValues)
{
    // The values sit at the edges of each kind: both ends of qint64, the top of quint64, the
    // smallest double and the infinities. Carriage returns need care, because an XML parser turns
    // a literal one into a line feed. The date is 06:48:10.999 at one hour ahead of UTC, so
    // 05:48:10 is expected: the zone is converted and the milliseconds are cut, not rounded.
    const QVariantMap value{
        {QStringLiteral("text"), worldlyText},
        {QStringLiteral("spaces"), QStringLiteral("  leading, trailing and\n\tinner whitespace  ")},
        {QStringLiteral("line ends"), QStringLiteral("one\r\ntwo\rthree\n")},
        {QStringLiteral("empty"), QString()},
        {QStringLiteral("integers"),
         QVariantList{0, -1, qint64(1) << 40, std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(),
                      std::numeric_limits<quint64>::max(), 7u, short(-3), uchar(200)}},
        {QStringLiteral("reals"),
         QVariantList{0.1, -2.5e-300, 1e300, 5e-324, 3.0, 0.25f, std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity()}},
        {QStringLiteral("flags"), QVariantMap{{"on", true}, {"off", false}}},
        {QStringLiteral("bytes"), bytesFrom0To255(3)},
        {QStringLiteral("no bytes"), QByteArray()},
        // Stored in UTC, whole seconds.
        {QStringLiteral("when"), QDateTime(QDate(2026, 12, 14), QTime(6, 48, 10, 999), QTimeZone(3600))},
        {QStringLiteral("nested"),
         QVariantMap{{"deeper", QVariantMap{{"list", QVariantList{QVariantList{}, QVariantMap{},
                                                                  QVariantList{1, QStringList{"two"}}}}}}}},
        {QStringLiteral(u"Schlüssel ключ"), QStringLiteral("non-ASCII key")},
    };
    const QString path = scratchFile("ours.plist");
    PropertyListError error;
    ASSERT_TRUE(PropertyList::writeFile(path, value, &error)) << error.toString().toStdString();

    const QString script = QStringLiteral(R"(
import datetime, plistlib, sys
with open(sys.argv[1], "rb") as f:
    got = plistlib.load(f)
expected = {
    "text": %1,
    "spaces": "  leading, trailing and\n\tinner whitespace  ",
    "line ends": "one\r\ntwo\rthree\n",
    "empty": "",
    "integers": [0, -1, 1 << 40, 2**63 - 1, -2**63, 2**64 - 1, 7, -3, 200],
    "reals": [0.1, -2.5e-300, 1e300, 5e-324, 3.0, 0.25, float("inf"), float("-inf")],
    "flags": {"on": True, "off": False},
    "bytes": bytes(range(256)) * 3,
    "no bytes": b"",
    "when": datetime.datetime(2026, 12, 14, 5, 48, 10),
    "nested": {"deeper": {"list": [[], {}, [1, ["two"]]]}},
    "Schl\u00fcssel \u043a\u043b\u044e\u0447": "non-ASCII key",
}
for key in sorted(set(expected) | set(got)):
    if type(got.get(key)) != type(expected.get(key)) or got.get(key) != expected.get(key):
        print("%r: got %r, expected %r" % (key, got.get(key), expected.get(key)))
        sys.exit(1)
)").arg(QString::fromLatin1(worldlyTextInPython));
    const PythonRun run = runPython(script, {path});
    EXPECT_TRUE(run.ok) << run.output.toStdString();
}

// In both of its formats.
TEST(PropertyList, FilePlistlibWritesIsReadWithTheSameValues)
{
    // The second argument picks the format plistlib writes. The dates carry no zone, and are
    // expected to be read as UTC.
    const QString script = QStringLiteral(R"(
import datetime, plistlib, sys
value = {
    "nested": {"list": [1, "two", [3.5, {"deep": False}]], "empty dict": {}, "empty list": []},
    "text": %1,
    "integer": -123456789012,
    "largest": 2**63 - 1,
    "real": 0.1,
    "tiny": 5e-324,
    "yes": True,
    "no": False,
    "data": bytes(range(256)) * 3,
    "date": datetime.datetime(2001, 1, 1, 0, 0, 0),
    "\u00e9t\u00e9": "",
}
with open(sys.argv[1], "wb") as f:
    plistlib.dump(value, f, fmt=plistlib.FMT_BINARY if sys.argv[2] == "binary" else plistlib.FMT_XML)
)").arg(QString::fromLatin1(worldlyTextInPython));
    // Spelled in the kinds that reading yields: whole numbers as qint64, lists as QVariantList,
    // dates in UTC.
    const QVariantMap expected{
        {"nested",
         QVariantMap{{"list", QVariantList{qint64(1), "two", QVariantList{3.5, QVariantMap{{"deep", false}}}}},
                     {"empty dict", QVariantMap{}},
                     {"empty list", QVariantList{}}}},
        {"text", worldlyText},
        {"integer", qint64(-123456789012)},
        {"largest", std::numeric_limits<qint64>::max()},
        {"real", 0.1},
        {"tiny", 5e-324},
        {"yes", true},
        {"no", false},
        {"data", bytesFrom0To255(3)},
        {"date", QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)},
        {QStringLiteral(u"été"), QString()},
    };
    for (const QString& format : {QStringLiteral("xml"), QStringLiteral("binary")}) {
        SCOPED_TRACE(format.toStdString());
        const QString path = scratchFile("theirs-" + format + ".plist");
        const PythonRun run = runPython(script, {path, format});
        ASSERT_TRUE(run.ok) << run.output.toStdString();

        PropertyListError error;
        // readFile() is given nothing but the path, so it has to tell XML from binary by the
        // content.
        const auto read = PropertyList::readFile(path, &error);
        ASSERT_TRUE(read) << error.toString().toStdString();
        EXPECT_TRUE(sameValue(*read, expected)) << testing::PrintToString(*read);
    }
}

TEST(PropertyList, ValuesReadBackAsTheirStoredKind)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QVariantHash hash{{"b", 2}, {"a", 1}};
    // Not each type survives a round trip: a float comes back as a double, a string list as a
    // plain list and a hash as a map. The local date shows the conversion to UTC: 23:59:59.5 on 29
    // February, seven hours behind, is 06:59:59 on 1 March, with the half second dropped.
    const struct {
        const char* name;
        QVariant written;
        // Integers come back as qint64 even when written unsigned, as 42u does. Just a value too
        // large for it, such as the top of quint64, stays quint64.
        QVariant read;
    } cases[] = {
        {"int", 42, qint64(42)},
        {"unsigned", 42u, qint64(42)},
        {"above qint64", std::numeric_limits<quint64>::max(), std::numeric_limits<quint64>::max()},
        {"float", 0.5f, 0.5},
        {"negative zero", -0.0, -0.0},
        {"not a number", nan, nan},
        {"carriage return", QStringLiteral("a\rb\r\n"), QStringLiteral("a\rb\r\n")},
        {"string list", QStringList{"x", "y"}, QVariantList{"x", "y"}},
        {"hash", hash, QVariantMap{{"a", qint64(1)}, {"b", qint64(2)}}},
        {"local date", QDateTime(QDate(2020, 2, 29), QTime(23, 59, 59, 500), QTimeZone(-7 * 3600)),
         QDateTime(QDate(2020, 3, 1), QTime(6, 59, 59), Qt::UTC)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        PropertyListError error;
        const auto xml = PropertyList::serialize(row.written, &error);
        ASSERT_TRUE(xml) << error.toString().toStdString();
        const auto read = PropertyList::parse(*xml, &error);
        ASSERT_TRUE(read) << error.toString().toStdString() << "\n" << xml->toStdString();
        // A plain == would not do here: a NaN is unequal to itself, and -0.0 equals 0.0, so a lost
        // sign would go unnoticed.
        EXPECT_TRUE(sameValue(*read, row.read)) << testing::PrintToString(*read);
    }
}

TEST(PropertyList, AcceptedVariantsOfTheFormat)
{
    // Reading is more lenient than writing. Space around a number is allowed, a hexadecimal prefix
    // may have either case, and a real may lack digits on one side of its point. Line breaks
    // inside base64 are skipped: AAEC gives the bytes 0, 1, 2 and Aw== gives 3. The expected array
    // states its length because it starts with a zero byte. Of two equal keys the later one wins,
    // so k is 2.
    const struct {
        const char* xml;
        QVariant value;
    } cases[] = {
        {"<dict/>", QVariantMap{}},  // no <plist> wrapper
        {"<plist version=\"1.0\"><integer> 0x7fFF </integer></plist>", qint64(0x7fff)},
        {"<plist><integer>+12</integer></plist>", qint64(12)},
        {"<plist><integer>-0</integer></plist>", qint64(0)},
        {"<plist><integer>0XaB</integer></plist>", qint64(0xab)},
        {"<plist><real>-1.5E3</real></plist>", -1500.0},
        {"<plist><real>5.</real></plist>", 5.0},
        {"<plist><real>+.25e-1</real></plist>", 0.025},
        {"<plist><real>7</real></plist>", 7.0},
        {"<plist><date>2026-12-17T18:05:09Z</date></plist>",
         QDateTime(QDate(2026, 12, 17), QTime(18, 5, 9), Qt::UTC)},
        {"<plist><real>-infinity</real></plist>", -std::numeric_limits<double>::infinity()},
        {"<plist><string><![CDATA[<x>]]> &amp; &#x1F3AE;</string></plist>", QStringLiteral(u"<x> & 🎮")},
        {"<plist><!-- note --><data>\n\tAAEC\n\tAw==\n</data></plist>", QByteArray("\0\1\2\3", 4)},
        {"<plist><dict><key>k</key><integer>1</integer><key>k</key><integer>2</integer></dict></plist>",
         QVariantMap{{"k", qint64(2)}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.xml);
        PropertyListError error;
        const auto read = PropertyList::parse(row.xml, &error);
        ASSERT_TRUE(read) << error.toString().toStdString();
        EXPECT_TRUE(sameValue(*read, row.value)) << testing::PrintToString(*read);
    }
}

TEST(PropertyList, MalformedInputGivesAnErrorWithItsPlace)
{
    // 100,000 arrays, none closed. The depth limit has to stop the parser at level 257, before
    // recursion could exhaust the stack and before the missing end tags are noticed.
    const QByteArray deepArrays = QByteArray("<array>").repeated(100'000);
    // Each entity from b to e repeats the one before it 16 times, so one &e; stands for 16 * 16 *
    // 16 * 16 = 65,536 copies of a. The declaration itself must be refused, before anything is
    // expanded.
    const QByteArray entityBomb = R"(<?xml version="1.0"?>
<!DOCTYPE plist [
<!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
<!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
<!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
]>
<plist><string>&e;&e;&e;&e;&e;&e;&e;&e;</string></plist>)";
    const QByteArray manyReferences = manyReferencesToOneEntity();
    const struct {
        const char* name;
        QByteArray xml;
        const char* message;  // part of the expected message; empty: any
        int line;             // 0: any
    } cases[] = {
        {"empty", "", "", 0},
        {"not XML", "hello", "", 1},
        {"mismatched tags", "<plist><dict></array></plist>", "", 1},
        {"unknown element", "<plist><set/></plist>", "unsupported element <set>", 1},
        {"key outside a dict", "<plist><array><key>a</key></array></plist>", "unsupported element <key>", 1},
        {"dict value without key", "<plist><dict><string>a</string></dict></plist>",
         "expected <key> in <dict>, found <string>", 1},
        {"key without value", "<plist>\n<dict>\n<key>name</key>\n</dict></plist>", "key \"name\" has no value", 4},
        {"two values", "<plist><true/><false/></plist>", "exactly one value", 1},
        {"no value", "<plist></plist>", "holds no value", 1},
        {"letters in integer", "<plist>\n<dict>\n<key>a</key>\n<integer>12a</integer>", "\"12a\" is not an integer", 4},
        {"integer above 2^64-1", "<plist><integer>18446744073709551616</integer></plist>", "out of range", 1},
        {"integer below -2^63", "<plist><integer>-9223372036854775809</integer></plist>", "out of range", 1},
        {"empty integer", "<plist><integer/></plist>", "is not an integer", 1},
        {"two points in real", "<plist><real>1.2.3</real></plist>", "is not a real number", 1},
        {"sign of a hexadecimal integer", "<plist><integer>-0x1</integer></plist>", "is not an integer", 1},
        {"two signs", "<plist><integer>+-1</integer></plist>", "is not an integer", 1},
        {"hexadecimal without digits", "<plist><integer>0x</integer></plist>", "is not an integer", 1},
        {"digits of another script", "<plist><integer>\u0661\u0662</integer></plist>", "is not an integer", 1},
        {"a point alone", "<plist><real>.</real></plist>", "is not a real number", 1},
        {"exponent without digits", "<plist><real>1e+</real></plist>", "is not a real number", 1},
        {"space inside a real", "<plist><real>1 5</real></plist>", "is not a real number", 1},
        {"one-digit day", "<plist><date>2026-12-7T18:05:09Z</date></plist>", "is not a date", 1},
        {"broken base64", "<plist><data>AA*=</data></plist>", "valid base64", 1},
        {"month 13", "<plist><date>2026-13-01T00:00:00Z</date></plist>", "is not a date", 1},
        {"date without zone", "<plist><date>2026-01-01T00:00:00</date></plist>", "is not a date", 1},
        {"text in true", "<plist><true>yes</true></plist>", "holds text", 1},
        {"element in string", "<plist><string>a<b/></string></plist>", "", 1},
        {"text between values", "<plist><array>junk<true/></array></plist>", "unexpected text \"junk\"", 1},
        {"undeclared entity", "<plist><string>&nbsp;</string></plist>", "", 1},
        {"entity expansion bomb", entityBomb, "declares entities", 0},
        {"many references to one entity", manyReferences, "declares entities", 0},
        {"a DTD with an internal subset", "<!DOCTYPE plist [<!ELEMENT plist ANY>]><plist><true/></plist>",
         "declares entities", 1},
        {"attribute defaults in the DTD",
         "<!DOCTYPE plist [<!ATTLIST plist version CDATA \"1.0\">]><plist><true/></plist>", "declares entities", 1},
        {"content after the plist", "<plist><true/></plist><plist/>", "", 1},
        {"deep nesting", deepArrays, "nested deeper than 256 levels", 1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        PropertyListError error;
        EXPECT_FALSE(PropertyList::parse(row.xml, &error));
        // Rows that expect no particular message rest on this check, because any text contains an
        // empty one.
        EXPECT_FALSE(error.message.isEmpty());
        EXPECT_TRUE(error.message.contains(QLatin1String(row.message))) << error.message.toStdString();
        if (row.line) {
            EXPECT_EQ(error.line, row.line) << error.toString().toStdString();
        }
        if (error.line) {
            EXPECT_TRUE(error.toString().startsWith(QStringLiteral("line %1, column ").arg(error.line)));
        }
    }
}

TEST(PropertyList, TextBeyondTheCapIsRefusedAndStandardDoctypeIsRead)
{
    // This document type names an outside DTD but declares nothing between brackets, which is what
    // separates it from the refused ones. It must be accepted, as property lists commonly start
    // with it.
    const QByteArray doctype = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
                               "\"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    const qsizetype cap = qsizetype(platform::XmlLimits::kMaximumTextUnits);
    const auto fits = PropertyList::parse(doctype + "<plist><string>" + QByteArray(cap - 10, 'x') + "</string></plist>");
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->toString().size(), cap - 10);
    PropertyListError error;
    // Neither string reaches the cap alone; their sum does. The count therefore has to run across
    // the whole document and not start again with each element.
    EXPECT_FALSE(PropertyList::parse(doctype + "<plist><array><string>" + QByteArray(cap / 2, 'x') + "</string><string>"
                                         + QByteArray(cap / 2 + 1, 'x') + "</string></array></plist>",
                                     &error));
    EXPECT_TRUE(error.message.contains("characters of text")) << error.message.toStdString();
}

TEST(PropertyList, EveryTruncationOfAFileIsAnError)
{
    const QVariantMap value{
        {"list", QVariantList{1, 2.5, true, QByteArray("bytes"), QDateTime::fromSecsSinceEpoch(0, Qt::UTC)}},
        {"map", QVariantMap{{"text", worldlyText}}},
    };
    const auto xml = PropertyList::serialize(value);
    ASSERT_TRUE(xml);
    // The text is complete at the end of </plist>. Whatever follows it is not needed, so a cut
    // behind this point would be no error and the loop stops one byte short of it.
    const qsizetype complete = xml->indexOf("</plist>") + qsizetype(strlen("</plist>"));
    for (qsizetype length = 0; length < complete; ++length) {
        PropertyListError error;
        // The cuts fall between any two bytes, also inside a tag or a value. parse() must report
        // each one and not return the part it has read so far.
        ASSERT_FALSE(PropertyList::parse(xml->left(length), &error)) << "cut at " << length;
        ASSERT_FALSE(error.message.isEmpty());
    }
    // Shows that the bound is exact: with the last byte of </plist> back in place the same text
    // parses.
    EXPECT_TRUE(PropertyList::parse(xml->left(complete)));
}

TEST(PropertyList, ValuesTheFormatCannotHoldAreRefusedWithTheirPlace)
{
    // Starts with one empty list and wraps it maximumDepth + 1 times, which makes maximumDepth + 2
    // nested lists, past the limit.
    QVariant deep = QVariantList{};
    for (int level = 0; level < PropertyList::maximumDepth + 1; ++level)
        deep = QVariantList{deep};
    // The place is a path of keys and list positions counted from 0: settings/1 is the second
    // element of the list under settings. A value at the top has no such path, so the rows for the
    // surrogate and the date expect just the reason. A default QDateTime is invalid and gets the
    // same message as a year out of range.
    const struct {
        const char* name;
        QVariant value;
        const char* message;
    } cases[] = {
        {"empty value", QVariantMap{{"settings", QVariantList{1, QVariant()}}}, "at settings/1: an empty value"},
        {"unknown type", QVariantMap{{"where", QPoint(1, 2)}}, "at where: a value of type QPoint"},
        {"control character", QVariantList{QStringLiteral("bell\a")}, "at 0: a text with a control character"},
        {"lone surrogate", QString(QChar(0xD800)), "broken surrogate pair"},
        {"control character in key", QVariantMap{{QStringLiteral("a\x01"), 1}}, "cannot be stored as <key>"},
        {"invalid date", QDateTime(), "a date outside the years 1 to 9999"},
        {"too deep", deep, "nested deeper than 256 levels"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        PropertyListError error;
        // Refusing here keeps a value that cannot be read back from reaching a file; the caller
        // gets no text at all, not a list with gaps.
        EXPECT_FALSE(PropertyList::serialize(row.value, &error));
        EXPECT_TRUE(error.message.contains(QLatin1String(row.message))) << error.message.toStdString();
    }
}

TEST(PropertyList, ReadingAFileThatCannotBeOpenedSaysSo)
{
    PropertyListError error;
    const QString path = scratchFile("missing.plist");
    EXPECT_FALSE(PropertyList::readFile(path, &error));
    EXPECT_TRUE(error.message.startsWith("cannot open " + path)) << error.message.toStdString();
    // The failure lies with the file and not with a spot in its text, so no line is given.
    EXPECT_EQ(error.line, 0);
}

// A save that fails or is cut off leaves the old file whole.
class PropertyListSave : public testing::Test {
protected:
    // Each test starts from a known old file. Its generation of -1 is a value the helper does not
    // write: its loop counts up from 0 and its failing save uses 1. Since the folder has just been
    // removed, writeFile() also has to create it.
    void SetUp() override
    {
        QDir(folder).removeRecursively();
        ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"generation", -1}}));
    }

    // The file must be whole: either the old one or one complete new one.
    void expectWholeFile()
    {
        // The ASSERT below returns from this function alone, so a caller that loops has to look at
        // HasFailure() itself.
        PropertyListError error;
        const auto read = PropertyList::readFile(path, &error);
        ASSERT_TRUE(read) << error.toString().toStdString();
        const QVariantMap map = read->toMap();
        const qint64 generation = map.value("generation").toLongLong();
        if (generation == -1)
            return;
        // The helper fills the payload with the generation's low byte.
        EXPECT_EQ(map.value("payload").toByteArray(),
                  QByteArray(map.value("payload").toByteArray().size(), char(generation & 0xff)));
        // The comparison above takes its length from the file, so an empty payload would match it.
        // This check rules that out.
        EXPECT_GT(map.value("payload").toByteArray().size(), 0);
    }

    // Starts the helper program that lies beside the test program. The result points to the
    // fixture's own member, so the caller must not delete it, and is null if the start fails
    // within 30 seconds. An earlier run must have finished first, as one QProcess runs one process
    // at a time. Errors go straight to the test's output, while standard output stays readable for
    // the "saved" lines.
    QProcess* startHelper(const QString& mode)
    {
        helper.setProgram(QCoreApplication::applicationDirPath() + "/plist_save_helper");
        helper.setArguments({mode, path});
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start();
        return helper.waitForStarted(30'000) ? &helper : nullptr;
    }

    // Declared before path, which is built from it: members are initialised in the order of their
    // declaration.
    const QString folder = testsupport::homeFolder() + "/saves";
    const QString path = folder + "/state.plist";
    // Its destructor kills a helper that is still running, for instance when a failed ASSERT ends
    // the test early.
    QProcess helper;
};

TEST_F(PropertyListSave, FailedWriteLeavesTheOldFileAndNoDebris)
{
    // The helper caps its file size below what it writes, so the save fails
    // halfway through, whoever runs the test.
    ASSERT_TRUE(startHelper("fail"));
    ASSERT_TRUE(helper.waitForFinished(60'000));
    // The helper turns the result round: 0 means that the save failed as planned, 1 that it
    // succeeded and 3 that the limit could not be set. The payload alone is 256 KB against a limit
    // of 64 KB.
    EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardOutput().toStdString();
    EXPECT_TRUE(helper.readAllStandardOutput().startsWith("cannot save " + path.toUtf8()));
    const auto read = PropertyList::readFile(path);
    ASSERT_TRUE(read);
    EXPECT_TRUE(sameValue(*read, QVariantMap{{"generation", qint64(-1)}}));
    // Hidden files are listed too, so a temporary file with a leading dot would also count as
    // debris.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"state.plist"});
}

TEST_F(PropertyListSave, ReadersAndKilledWritersNeverSeeAHalfWrittenFile)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(startHelper("loop"));
        // Read the file over and over while the helper replaces it; every
        // read must find a whole file.
        for (int saves = 0; saves < 10;) {
            expectWholeFile();
            // Leaves the reading loop at the first bad read, since later ones would repeat the
            // failure. The helper is still killed below.
            if (HasFailure())
                break;
            // Waits at most one millisecond, so reading goes on almost without pause. Each "saved"
            // line counts one replacement, and the loop ends once ten of them have happened
            // between the reads.
            if (helper.waitForReadyRead(1)) {
                while (helper.canReadLine())
                    saves += helper.readLine().startsWith("saved") ? 1 : 0;
            }
            // A helper whose save failed exits with 1 and prints no more "saved" lines; without
            // this check the loop would wait for them forever.
            ASSERT_EQ(helper.state(), QProcess::Running);
        }
        // Then cut a save off, at a slightly different moment each round.
        QThread::usleep(1000 * round);
        ::kill(pid_t(helper.processId()), SIGKILL);
        // The process has to be gone before the file is judged, and before the next round starts
        // the same QProcess again.
        ASSERT_TRUE(helper.waitForFinished(30'000));
        // A killed writer has no chance to tidy up, so this looks at the saved file alone and not
        // at what else lies in the folder.
        expectWholeFile();
    }
}
