/*
 * Converts between QVariant trees and property lists, in memory or in files. Parsing hands binary
 * data to BinaryPropertyList and walks XML with Reader, which descends recursively and keeps its
 * first error in the shared QXmlStreamReader. Serializing runs Writer over the tree; it stops at
 * the first value it cannot store and names the path to it. Both sides apply the same nesting
 * limit. Files are written only after the whole value has been serialized.
 */
#include "platform/PropertyList.h"

#include "platform/AsciiText.h"
#include "platform/BinaryPropertyList.h"
#include "platform/FileContents.h"
#include "platform/XmlLimits.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <charconv>
#include <cmath>
#include <limits>

namespace platform {

namespace {

// Settings files are small; a bound keeps a hostile or mistaken path (a
// device node, a huge download) from filling memory.
constexpr qint64 maximumFileSize = 64 * 1024 * 1024;

// The document type carries no declarations of its own, which is the kind nextTag refuses when a
// file is read.
constexpr auto doctype = "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";

// Reading --------------------------------------------------------------------

// [+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?, the whole of `text`.
bool isDecimalNumber(QStringView text)
{
    qsizetype at = 0;
    const auto sign = [&] {
        if (at < text.size() && (text[at] == u'+' || text[at] == u'-'))
            ++at;
    };
    // Returns how many digits it passed, so that callers can tell an empty run from a real one.
    const auto digits = [&] {
        const qsizetype start = at;
        while (at < text.size() && IsAsciiDigit(text[at].unicode()))
            ++at;
        return at - start;
    };
    sign();
    const qsizetype whole = digits();
    qsizetype fraction = 0;
    if (at < text.size() && text[at] == u'.') {
        ++at;
        fraction = digits();
    }
    // Digits on one side of the point are enough: "1." and ".5" pass, while "." and "+" stop here.
    if (whole == 0 && fraction == 0)
        return false;
    if (at < text.size() && (text[at] == u'e' || text[at] == u'E')) {
        ++at;
        sign();
        if (digits() == 0)
            return false;
    }
    // Anything left over spoils the match. "-1.5e3" is used up to its end at 6; "1.5x" stops at 3
    // of 4.
    return at == text.size();
}

// Whether `text` has the shape of `form`, in which 'd' stands for an ASCII
// digit and every other character for itself.
bool hasForm(QStringView text, QStringView form)
{
    if (text.size() != form.size())
        return false;
    for (qsizetype at = 0; at < form.size(); ++at) {
        if (form[at] == u'd' ? !IsAsciiDigit(text[at].unicode()) : text[at] != form[at])
            return false;
    }
    return true;
}

// Each method that reads a value starts with the value's start tag current and, on success, leaves
// its end tag current. A returned QVariant does not tell success from failure, so callers must
// look at m_xml.hasError() after each nested read.
class Reader {
public:
    explicit Reader(QXmlStreamReader& xml) : m_xml(xml) {}

    std::optional<QVariant> document()
    {
        if (nextTag() != QXmlStreamReader::StartElement)
            return fail("the document holds no property list");
        QVariant root;
        if (m_xml.name() == u"plist") {
            const auto token = nextTag();
            if (token == QXmlStreamReader::EndElement)
                return fail("the property list holds no value");
            if (token != QXmlStreamReader::StartElement)
                return std::nullopt;
            // The root starts at depth 0 and each container adds one, so a root dictionary is
            // level 1.
            root = value(0);
            if (m_xml.hasError())
                return std::nullopt;
            // A second value shows up here as a start tag instead of the closing plist tag. If the
            // reader already holds an error, fail keeps that one.
            if (nextTag() != QXmlStreamReader::EndElement)
                return fail("a property list holds exactly one value");
        } else {
            // Other writers may leave out the <plist> wrapper.
            root = value(0);
        }
        // Reading on to the end of the document catches malformed or stray content after the
        // value, which would otherwise go unnoticed.
        if (m_xml.hasError() || nextTag() != QXmlStreamReader::EndDocument)
            return std::nullopt;
        return root;
    }

private:
    std::nullopt_t fail(const QString& message)
    {
        // The first error wins: it has the position where things went wrong, and later failures
        // are only its consequences.
        if (!m_xml.hasError())
            m_xml.raiseError(message);
        return std::nullopt;
    }

    // Moves to the next start or end tag, the end of the document, or an
    // error. Only blank text may stand between the tags of a property list.
    QXmlStreamReader::TokenType nextTag()
    {
        while (true) {
            const auto token = m_xml.readNext();
            switch (token) {
            case QXmlStreamReader::StartElement:
            case QXmlStreamReader::EndElement:
            case QXmlStreamReader::EndDocument:
            case QXmlStreamReader::Invalid:
                return token;
            case QXmlStreamReader::DTD:
                if (XmlLimits::declaresInternalSubset(m_xml)) {
                    fail(QStringLiteral("the document type declares entities or other items of its own"));
                    return QXmlStreamReader::Invalid;
                }
                break;
            case QXmlStreamReader::Characters:
                // Blank text between tags is charged to the budget too, so a document cannot grow
                // without limit on white space alone.
                if (!takeText(m_xml.text().size()))
                    return QXmlStreamReader::Invalid;
                if (!m_xml.isWhitespace()) {
                    fail(QStringLiteral("unexpected text \"%1\"").arg(excerpt(m_xml.text().toString())));
                    return QXmlStreamReader::Invalid;
                }
                break;
            default:
                break;
            }
        }
    }

    static QString excerpt(QString text)
    {
        // simplified() folds line breaks and runs of blanks, which keeps the message on one line.
        // A text of 41 characters is cut to 40 and the dots.
        text = text.simplified();
        return text.size() > 40 ? text.left(40) + QStringLiteral("...") : text;
    }

    // Text of the current element, which may hold no child elements.
    QString text()
    {
        // This leaves the reader on the element's end tag. A child element raises an error in
        // m_xml, and the text returned then must not be used.
        QString text = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (!takeText(text.size()))
            return {};
        return text;
    }

    bool takeText(qsizetype units)
    {
        // The budget belongs to the Reader, so it is shared by the texts of the whole document
        // rather than renewed for each element.
        if (m_textBudget.take(units))
            return true;
        fail(QStringLiteral("more than %1 characters of text").arg(XmlLimits::kMaximumTextUnits));
        return false;
    }

    // Reads the value whose start tag is current, up to its end tag.
    QVariant value(int depth)
    {
        // The name is copied because m_xml.name() is a view that the next read invalidates, and
        // the true and false branch still needs it after text().
        const QString name = m_xml.name().toString();
        if (name == u"dict")
            return dictionary(depth + 1);
        if (name == u"array")
            return array(depth + 1);
        // A string keeps its surrounding blanks, unlike numbers and dates, which are trimmed
        // before they are checked.
        if (name == u"string")
            return text();
        if (name == u"integer")
            return integer(text().trimmed());
        if (name == u"real")
            return real(text().trimmed());
        if (name == u"true" || name == u"false") {
            // Even an empty <true/> has to be read through text(), since that moves the reader to
            // the end tag the caller expects.
            if (!text().trimmed().isEmpty() && !m_xml.hasError())
                fail(QStringLiteral("<%1/> holds text").arg(name));
            return name == u"true";
        }
        if (name == u"data")
            return data(text());
        if (name == u"date")
            return date(text().trimmed());
        fail(QStringLiteral("unsupported element <%1>").arg(name));
        return {};
    }

    bool deeper(int depth)
    {
        // The limit itself is still allowed; only a container one level below it fails. The check
        // runs before the container's content is read, which bounds the recursion.
        if (depth <= PropertyList::maximumDepth)
            return true;
        fail(QStringLiteral("dictionaries and arrays nested deeper than %1 levels").arg(PropertyList::maximumDepth));
        return false;
    }

    // Alternates between a key and its value until the closing tag. The result is a QVariantMap,
    // so entries come out sorted by key and the order in the file is lost.
    QVariant dictionary(int depth)
    {
        if (!deeper(depth))
            return {};
        QVariantMap map;
        while (true) {
            auto token = nextTag();
            if (token == QXmlStreamReader::EndElement)
                return map;
            // Only an error can lead here, and it is already recorded in m_xml, so the empty
            // result needs no message of its own.
            if (token != QXmlStreamReader::StartElement)
                return {};
            if (m_xml.name() != u"key") {
                fail(QStringLiteral("expected <key> in <dict>, found <%1>").arg(m_xml.name()));
                return {};
            }
            const QString key = text();
            if (m_xml.hasError())
                return {};
            token = nextTag();
            if (token == QXmlStreamReader::EndElement) {
                fail(QStringLiteral("key \"%1\" has no value").arg(excerpt(key)));
                return {};
            }
            if (token != QXmlStreamReader::StartElement)
                return {};
            QVariant item = value(depth);
            if (m_xml.hasError())
                return {};
            // A repeated key replaces the earlier value: a=1 followed by a=2 leaves a=2.
            map.insert(key, std::move(item));
        }
    }

    QVariant array(int depth)
    {
        if (!deeper(depth))
            return {};
        QVariantList list;
        while (true) {
            const auto token = nextTag();
            if (token == QXmlStreamReader::EndElement)
                return list;
            if (token != QXmlStreamReader::StartElement)
                return {};
            QVariant item = value(depth);
            if (m_xml.hasError())
                return {};
            list.append(std::move(item));
        }
    }

    // Yields a qint64 where the number fits and a quint64 for larger positive ones, so the type
    // inside the QVariant depends on the value. "0x1F" gives 31; "-0x1F" is refused, because
    // hexadecimal takes no sign.
    QVariant integer(const QString& text)
    {
        if (m_xml.hasError())
            return {};
        // [+-]?[0-9]+, or 0[xX][0-9a-fA-F]+.
        const QStringView number(text);
        const bool signedNumber = number.startsWith(u'+') || number.startsWith(u'-');
        // The sign is split off because std::from_chars accepts no plus sign, and no minus sign
        // for an unsigned result.
        const QStringView magnitudeText = signedNumber ? number.mid(1) : number;
        QByteArray digits;
        int base = 10;
        bool negative = false;
        if (IsRunOf(magnitudeText, IsAsciiDigit)) {
            negative = number.startsWith(u'-');
            digits = magnitudeText.toLatin1();
        } else if ((number.startsWith(u"0x") || number.startsWith(u"0X")) && IsRunOf(number.mid(2), IsAsciiHexDigit)) {
            digits = number.mid(2).toLatin1();
            base = 16;
        } else {
            fail(QStringLiteral("\"%1\" is not an integer").arg(excerpt(text)));
            return {};
        }
        quint64 magnitude = 0;
        const auto [end, status] = std::from_chars(digits.cbegin(), digits.cend(), magnitude, base);
        // An overflow sets the status and falls through to the range error below, as
        // 18446744073709551616 (2^64) does.
        if (status == std::errc() && end == digits.cend()) {
            // This is 2^63, one more than the largest qint64. 9223372036854775808 is therefore
            // returned as a quint64, and the same digits with a minus sign as the smallest qint64.
            constexpr quint64 largestNegative = quint64(std::numeric_limits<qint64>::max()) + 1;
            if (!negative && magnitude <= quint64(std::numeric_limits<qint64>::max()))
                return qint64(magnitude);
            if (!negative)
                return magnitude;
            // Strictly smaller, because 2^63 does not fit a qint64 before it is negated; that one
            // value has its own case below.
            if (magnitude < largestNegative)
                return -qint64(magnitude);
            if (magnitude == largestNegative)
                return std::numeric_limits<qint64>::min();
        }
        fail(QStringLiteral("integer %1 is out of range").arg(excerpt(text)));
        return {};
    }

    QVariant real(const QString& text)
    {
        if (m_xml.hasError())
            return {};
        // The names of the special values match in any case; "nan", "inf" and "-inf" are the
        // spellings Writer::real produces.
        const QString lower = text.toLower();
        if (lower == u"nan")
            return std::numeric_limits<double>::quiet_NaN();
        if (lower == u"inf" || lower == u"+inf" || lower == u"infinity" || lower == u"+infinity")
            return std::numeric_limits<double>::infinity();
        if (lower == u"-inf" || lower == u"-infinity")
            return -std::numeric_limits<double>::infinity();
        bool ok = false;
        const double result = isDecimalNumber(text) ? text.toLatin1().toDouble(&ok) : 0;
        if (!ok) {
            fail(QStringLiteral("\"%1\" is not a real number").arg(excerpt(text)));
            return {};
        }
        return result;
    }

    QVariant data(const QString& text)
    {
        if (m_xml.hasError())
            return {};
        QByteArray encoded = text.toLatin1();
        // Base64 is often wrapped over indented lines, and the strict decoding below would stop at
        // the blanks. "TW", a line break and "Fu" join to "TWFu", which decodes to "Man".
        encoded.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
        auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            fail(QStringLiteral("<data> does not hold valid base64"));
            return {};
        }
        return *decoded;
    }

    QVariant date(const QString& text)
    {
        if (m_xml.hasError())
            return {};
        const QStringView stamp(text);
        if (hasForm(stamp, u"dddd-dd-ddTdd:dd:ddZ")) {
            // The offsets count from the start of the stamp: in 2024-05-06T07:08:09Z the month is
            // at 5 and the hour at 11. hasForm has made sure that digits stand there, so toInt
            // cannot fail.
            const auto field = [&](qsizetype at, qsizetype size) { return stamp.mid(at, size).toInt(); };
            const QDate day(field(0, 4), field(5, 2), field(8, 2));
            const QTime time(field(11, 2), field(14, 2), field(17, 2));
            // The form alone lets 2024-02-30 or an hour of 24 through; the validity checks refuse
            // them.
            if (day.isValid() && time.isValid())
                return QDateTime(day, time, Qt::UTC);
        }
        fail(QStringLiteral("\"%1\" is not a date of the form YYYY-MM-DDTHH:MM:SSZ").arg(excerpt(text)));
        return {};
    }

    QXmlStreamReader& m_xml;
    XmlLimits::TextBudget m_textBudget;
};

// Returns nullopt so that a caller can record the failure and leave in one statement. A line of 0
// means there is no position, which toString then leaves out.
std::nullopt_t report(PropertyListError* error, const QString& message, qint64 line = 0, qint64 column = 0)
{
    if (error)
        *error = {message, line, column};
    return std::nullopt;
}

// Writing --------------------------------------------------------------------

class Writer {
public:
    explicit Writer(QByteArray* output) : m_xml(output)
    {
        m_xml.setAutoFormatting(true);
        // A negative indent means tabs, here one for each level.
        m_xml.setAutoFormattingIndent(-1);
    }

    // On failure the output already holds the beginning of a document, so the caller must discard
    // it.
    bool document(const QVariant& root)
    {
        m_xml.writeStartDocument();
        m_xml.writeDTD(QString::fromLatin1(doctype));
        m_xml.writeStartElement(QStringLiteral("plist"));
        m_xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
        if (!value(root, 0))
            return false;
        // This also closes the plist element, which is still open here.
        m_xml.writeEndDocument();
        return true;
    }

    const QString& error() const { return m_error; }

private:
    bool fail(const QString& message)
    {
        // m_path holds the keys and indexes down to the current value. An empty value second in a
        // list under "a" is reported as "at a/1: an empty value cannot be stored".
        m_error = m_path.isEmpty() ? message : QStringLiteral("at %1: %2").arg(m_path.join(u'/'), message);
        return false;
    }

    bool value(const QVariant& item, int depth)
    {
        // The switch goes by the exact stored type and converts nothing else: a type without a
        // case is an error, so no value is dropped silently.
        switch (item.typeId()) {
        case QMetaType::QVariantMap:
            return dictionary(item.toMap(), depth + 1);
        case QMetaType::QVariantHash: {
            // Sorted like a map, so a file's contents do not depend on hashing.
            const QVariantHash hash = item.toHash();
            QVariantMap sorted;
            for (auto it = hash.cbegin(); it != hash.cend(); ++it)
                sorted.insert(it.key(), it.value());
            return dictionary(sorted, depth + 1);
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList:
            return array(item.toList(), depth + 1);
        case QMetaType::QString:
            return text(QStringLiteral("string"), item.toString());
        case QMetaType::Bool:
            m_xml.writeEmptyElement(item.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
            return true;
        // Signed and unsigned types are kept apart because a quint64 above 9223372036854775807
        // would not survive toLongLong.
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::SChar:
        case QMetaType::Char:
            m_xml.writeTextElement(QStringLiteral("integer"), QString::number(item.toLongLong()));
            return true;
        case QMetaType::UInt:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
        case QMetaType::UChar:
            m_xml.writeTextElement(QStringLiteral("integer"), QString::number(item.toULongLong()));
            return true;
        // A float is widened first and written with the digits of the double: 0.1f becomes
        // 0.10000000149011612.
        case QMetaType::Double:
        case QMetaType::Float:
            m_xml.writeTextElement(QStringLiteral("real"), real(item.toDouble()));
            return true;
        case QMetaType::QByteArray:
            data(item.toByteArray());
            return true;
        case QMetaType::QDateTime:
            return date(item.toDateTime());
        case QMetaType::UnknownType:
            return fail(QStringLiteral("an empty value cannot be stored"));
        default:
            return fail(QStringLiteral("a value of type %1 cannot be stored").arg(QString::fromLatin1(item.typeName())));
        }
    }

    bool deeper(int depth)
    {
        return depth <= PropertyList::maximumDepth
            || fail(QStringLiteral("dictionaries and arrays nested deeper than %1 levels").arg(PropertyList::maximumDepth));
    }

    bool dictionary(const QVariantMap& map, int depth)
    {
        if (!deeper(depth))
            return false;
        m_xml.writeStartElement(QStringLiteral("dict"));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // The key joins the path before it is written, so a key that cannot be stored is named
            // in its own error. On failure the path is left as it is, since the message has
            // already been built from it.
            m_path.append(it.key());
            if (!text(QStringLiteral("key"), it.key()) || !value(it.value(), depth))
                return false;
            m_path.removeLast();
        }
        m_xml.writeEndElement();
        return true;
    }

    bool array(const QVariantList& list, int depth)
    {
        if (!deeper(depth))
            return false;
        m_xml.writeStartElement(QStringLiteral("array"));
        for (qsizetype index = 0; index < list.size(); ++index) {
            m_path.append(QString::number(index));
            if (!value(list[index], depth))
                return false;
            m_path.removeLast();
        }
        m_xml.writeEndElement();
        return true;
    }

    bool text(const QString& element, const QString& content)
    {
        // Writing what XML cannot carry would make a file no reader accepts.
        if (!PropertyList::isStorableText(content))
            return fail(QStringLiteral("a text with a control character or a broken surrogate pair cannot be "
                                       "stored as <%1>; store it as data")
                            .arg(element));
        m_xml.writeStartElement(element);
        // A carriage return written as is would come back as a line feed
        // (XML normalises line ends), so it goes as a character reference.
        const auto pieces = QStringView(content).split(u'\r');
        // Each gap between two pieces stands for one carriage return. "a\r\nb" splits into "a" and
        // "\nb", and goes out as a, the reference, the line feed and b.
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                m_xml.writeEntityReference(QStringLiteral("#xD"));
            if (!pieces[i].isEmpty())
                m_xml.writeCharacters(pieces[i].toString());
        }
        m_xml.writeEndElement();
        return true;
    }

    // The shortest text that reads back as the same double.
    static QString real(double number)
    {
        if (std::isnan(number))
            return QStringLiteral("nan");
        if (std::isinf(number))
            return number > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
        char buffer[64];
        // Without a precision to_chars gives the shortest form that reads back exactly, such as
        // 0.1, and far fewer than 64 characters. It adds no terminating zero, so the length comes
        // from result.ptr.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        return QString::fromLatin1(buffer, result.ptr - buffer);
    }

    void data(const QByteArray& bytes)
    {
        m_xml.writeTextElement(QStringLiteral("data"), QString::fromLatin1(bytes.toBase64()));
    }

    bool date(const QDateTime& moment)
    {
        const QDateTime utc = moment.toUTC();
        // The year is checked after the change to UTC, which can cross a year's end: 9999-12-31
        // 23:30 at one hour behind UTC falls in the year 10000, which the four-digit form cannot
        // hold.
        if (!moment.isValid() || utc.date().year() < 1 || utc.date().year() > 9999)
            return fail(QStringLiteral("a date outside the years 1 to 9999 cannot be stored"));
        // The form has whole seconds only, so a fraction is dropped: 12:00:00.750 is stored as
        // 12:00:00 and reads back that way.
        m_xml.writeTextElement(QStringLiteral("date"), utc.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")));
        return true;
    }

    QXmlStreamWriter m_xml;
    QStringList m_path;
    QString m_error;
};

} // namespace

QString PropertyListError::toString() const
{
    if (line <= 0)
        return message;
    return QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(message);
}

// Accepts the characters XML 1.0 can carry: surrogates only in proper pairs, and no control
// characters below 0x20 but tab, line feed and carriage return.
bool PropertyList::isStorableText(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit)) {
            if (i + 1 == text.size() || !QChar::isLowSurrogate(text[i + 1].unicode()))
                return false;
            // Skips the low half just checked; otherwise the next turn would take it for a stray
            // one. D83D DE00 passes as a pair, while either unit alone fails.
            ++i;
        } else if (QChar::isLowSurrogate(unit) || unit == 0xFFFE || unit == 0xFFFF
                   || (unit < 0x20 && unit != u'\t' && unit != u'\n' && unit != u'\r')) {
            return false;
        }
    }
    return true;
}

std::optional<QVariant> PropertyList::parse(const QByteArray& bytes, PropertyListError* error)
{
    // The binary form has to be recognised before the XML reader sees the bytes.
    if (BinaryPropertyList::isBinary(bytes))
        return BinaryPropertyList::parse(bytes, error);
    QXmlStreamReader reader(bytes);
    auto result = Reader(reader).document();
    if (result && !reader.hasError())
        return result;
    QString message = reader.errorString();
    // Covers a refusal that left no error text in the reader, so the caller still gets a message.
    if (message.isEmpty())
        message = QStringLiteral("not a property list");
    return report(error, message, reader.lineNumber(), reader.columnNumber());
}

std::optional<QVariant> PropertyList::readFile(const QString& path, PropertyListError* error)
{
    QString failure;
    const auto contents = readFileContents(path, maximumFileSize, &failure);
    if (!contents)
        return report(error, failure);
    return parse(*contents, error);
}

std::optional<QByteArray> PropertyList::serialize(const QVariant& value, PropertyListError* error)
{
    QByteArray output;
    Writer writer(&output);
    if (!writer.document(value))
        return report(error, writer.error());
    return output;
}

bool PropertyList::writeFile(const QString& path, const QVariant& value, PropertyListError* error)
{
    // Serializing comes first, so a value that cannot be stored leaves both the folder and an
    // existing file as they were.
    const auto contents = serialize(value, error);
    if (!contents)
        return false;
    // The result is not checked, because a folder that could not be made shows up when the file is
    // opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // commit() alone would replace the old file even when writing out the
    // buffered tail failed (a full disk, a size limit): flush first.
    if (file.open(QIODevice::WriteOnly) && file.write(*contents) == contents->size() && file.flush()
        && file.commit())
        return true;
    // The message is taken before cancelWriting, which sets an error of its own and would hide the
    // real cause. Cancelling discards the temporary file and leaves the old one in place.
    report(error, QStringLiteral("cannot save %1: %2").arg(path, file.errorString()));
    file.cancelWriting();
    return false;
}

} // namespace platform
