#include "Feedglance/RSSReader.h"

#include "platform/XmlLimits.h"

#include <QHash>
#include <QXmlStreamReader>

namespace {

const QString kDublinCore = QStringLiteral("http://purl.org/dc/elements/1.1/");

enum class Kind { Unknown, Atom, Rss };

// The element a piece of text belongs to.
enum class Field { None, FeedTitle, LogoURL, Title, Link, Author, Date, Description };

bool isCreator(const QXmlStreamReader& xml)
{
    return xml.name() == QLatin1String("creator") && xml.namespaceUri() == kDublinCore;
}

// Without a namespace, or in any namespace but Dublin Core (Atom's, RSS
// 1.0's, a default one): the feed's own elements.
bool isOwn(const QXmlStreamReader& xml, const char* name)
{
    return xml.name() == QLatin1String(name) && xml.namespaceUri() != kDublinCore;
}

} // namespace

RSSReader::Result RSSReader::parseXMLFeed(const QByteArray& document)
{
    Result result;
    QXmlStreamReader xml(document);
    platform::XmlLimits::TextBudget budget;

    Kind kind = Kind::Unknown;
    bool inItem = false;
    int imageDepth = 0;        // inside the channel's image
    bool atomLinkChosen = false;
    RSSItem item;
    Field field = Field::None;
    QString text;
    int fieldDepth = 0;        // element depth within the field (Atom author children)

    auto take = [&]() {
        QString value = text;
        text.clear();
        return value;
    };

    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD && platform::XmlLimits::declaresInternalSubset(xml)) {
            xml.raiseError(QStringLiteral("documents that declare entities are refused"));
            break;
        }
        if (token == QXmlStreamReader::Characters) {
            if (!budget.take(xml.text().size())) {
                xml.raiseError(QStringLiteral("too much text"));
                break;
            }
            if (field != Field::None)
                text.append(xml.text());
            continue;
        }
        if (token == QXmlStreamReader::StartElement) {
            if (kind == Kind::Unknown) {
                kind = xml.name() == QLatin1String("feed") ? Kind::Atom : Kind::Rss;
                continue;
            }
            if (field != Field::None) {
                ++fieldDepth; // a child of a collected element: its text counts
                continue;
            }
            const bool itemStart = kind == Kind::Atom ? isOwn(xml, "entry") : isOwn(xml, "item");
            if (itemStart) {
                inItem = true;
                item = RSSItem{};
                atomLinkChosen = false;
                continue;
            }
            if (!inItem) {
                if (isOwn(xml, "image") && kind == Kind::Rss)
                    ++imageDepth;
                else if (isOwn(xml, "title") && imageDepth == 0 && result.title.isEmpty())
                    field = Field::FeedTitle;
                else if (isOwn(xml, "url") && imageDepth > 0)
                    field = Field::LogoURL;
                continue;
            }
            if (isOwn(xml, "title"))
                field = Field::Title;
            else if (isCreator(xml) || (kind == Kind::Atom && isOwn(xml, "author")))
                field = Field::Author;
            else if (kind == Kind::Rss && isOwn(xml, "link"))
                field = Field::Link;
            else if (kind == Kind::Rss && isOwn(xml, "pubDate"))
                field = Field::Date;
            else if (kind == Kind::Rss && isOwn(xml, "description"))
                field = Field::Description;
            else if (kind == Kind::Atom && isOwn(xml, "updated"))
                field = Field::Date;
            else if (kind == Kind::Atom && isOwn(xml, "summary"))
                field = Field::Description;
            else if (kind == Kind::Atom && isOwn(xml, "link")) {
                // The entry's page: the first link without a relation or
                // with "alternate"; any other link only while none is known.
                const QString rel = xml.attributes().value(QLatin1String("rel")).toString();
                const QString href = xml.attributes().value(QLatin1String("href")).toString();
                const bool page = rel.isEmpty() || rel == QLatin1String("alternate");
                if (!href.isEmpty() && !atomLinkChosen && (page || item.link.isNull())) {
                    item.link = href;
                    atomLinkChosen = page;
                }
            }
            if (field != Field::None)
                fieldDepth = 0;
            continue;
        }
        if (token == QXmlStreamReader::EndElement) {
            if (field != Field::None) {
                if (fieldDepth > 0) {
                    --fieldDepth;
                    continue;
                }
                const QString value = take();
                switch (field) {
                case Field::FeedTitle: result.title = value.trimmed(); break;
                case Field::LogoURL: result.logoURL = value.trimmed(); break;
                case Field::Title: item.title = value.trimmed(); break;
                case Field::Link: item.link = value.trimmed(); break;
                case Field::Author: item.author = value; break;
                case Field::Date: item.pubDateString = value; break;
                case Field::Description: item.description = stripHTMLTags(value).trimmed(); break;
                case Field::None: break;
                }
                field = Field::None;
                continue;
            }
            const bool itemEnd = kind == Kind::Atom ? isOwn(xml, "entry") : isOwn(xml, "item");
            if (itemEnd && inItem) {
                inItem = false;
                result.items.append(item);
            } else if (!inItem && imageDepth > 0 && isOwn(xml, "image")) {
                --imageDepth;
            }
        }
    }

    if (kind == Kind::Unknown) {
        result.error = xml.hasError() ? xml.errorString() : QStringLiteral("empty document");
        return result; // not a feed
    }
    result.readable = true;
    result.complete = !xml.hasError();
    if (xml.hasError())
        result.error = xml.errorString();
    if (result.logoURL.isEmpty())
        result.logoURL = mRssLogoURLString;
    else
        mRssLogoURLString = result.logoURL;
    return result;
}

namespace {

// Named entities of item texts and what they stand for.
const QHash<QString, QString>& namedEntities()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("lt"), QStringLiteral("<")},        {QStringLiteral("gt"), QStringLiteral(">")},
        {QStringLiteral("amp"), QStringLiteral("&")},       {QStringLiteral("mdash"), QStringLiteral("-")},
        {QStringLiteral("nbsp"), QStringLiteral(" ")},      {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("excl"), QStringLiteral("!")},      {QStringLiteral("num"), QStringLiteral("#")},
        {QStringLiteral("dollar"), QStringLiteral("$")},    {QStringLiteral("percnt"), QStringLiteral("%")},
        {QStringLiteral("apos"), QStringLiteral("'")},      {QStringLiteral("lpar"), QStringLiteral("(")},
        {QStringLiteral("rpar"), QStringLiteral(")")},      {QStringLiteral("ast"), QStringLiteral("*")},
        {QStringLiteral("plus"), QStringLiteral("+")},      {QStringLiteral("comma"), QStringLiteral(",")},
        {QStringLiteral("reg"), QString(QChar(0x00AE))},    {QStringLiteral("copy"), QString(QChar(0x00A9))},
        {QStringLiteral("trade"), QString(QChar(0x2122))},  {QStringLiteral("cent"), QString(QChar(0x00A2))},
    };
    return table;
}

// The text of a numeric entity's body ("#65", "#x41"), or null when it
// names no character. 150 is the en dash of the Windows code page, which
// feeds written there use.
QString numericEntity(QStringView body)
{
    bool ok = false;
    const uint code = body.size() > 2 && (body[1] == QLatin1Char('x') || body[1] == QLatin1Char('X'))
                          ? body.mid(2).toUInt(&ok, 16)
                          : body.mid(1).toUInt(&ok, 10);
    if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {};
    if (code == 150)
        return QString(QChar(0x2013));
    const char32_t character = code;
    return QString::fromUcs4(&character, 1);
}

} // namespace

QString RSSReader::stripHTMLTags(const QString& input)
{
    if (input.isNull())
        return {};
    QString text = input;
    for (;;) {
        const qsizetype open = text.indexOf(QLatin1Char('<'));
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QLatin1Char('>'), open);
        if (close < 0)
            break;
        text.remove(open, close - open + 1);
    }
    qsizetype first = 0, last = text.size();
    while (first < last && text.at(first) == QLatin1Char(' '))
        ++first;
    while (last > first && text.at(last - 1) == QLatin1Char(' '))
        --last;
    text = text.mid(first, last - first);

    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char(';')) {
            out.append(QLatin1Char(' '));
            ++i;
            continue;
        }
        if (c == QLatin1Char('&')) {
            const qsizetype semicolon = text.indexOf(QLatin1Char(';'), i + 1);
            if (semicolon > i + 1 && semicolon - i <= 12) {
                const QStringView body = QStringView(text).mid(i + 1, semicolon - i - 1);
                QString replacement = body.startsWith(QLatin1Char('#'))
                                          ? numericEntity(body)
                                          : namedEntities().value(body.toString());
                if (!replacement.isNull()) {
                    out.append(replacement);
                    i = semicolon;
                    continue;
                }
            }
        }
        out.append(c);
    }
    return out;
}
