#include "Feedglance/RSSReader.h"

#include "platform/XmlLimits.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <string_view>

namespace {

const QString kDublinCore = QStringLiteral("http://purl.org/dc/elements/1.1/");

enum class Kind { Unknown, Atom, Rss };

// The element a piece of text belongs to.
enum class Field { None, FeedTitle, LogoURL, Title, Link, Author, Date, Description, Content };

// How an element's text is written: as plain text, as escaped HTML, or as
// XHTML elements inside it (Atom's "type", which says text when absent).
enum class Markup { Text, Html, Xhtml };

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

Markup atomMarkup(const QXmlStreamReader& xml)
{
    const QStringView type = xml.attributes().value(QLatin1String("type"));
    if (type == QLatin1String("html") || type == QLatin1String("text/html"))
        return Markup::Html;
    if (type == QLatin1String("xhtml") || type == QLatin1String("application/xhtml+xml"))
        return Markup::Xhtml;
    return Markup::Text;
}

// A text as shown: HTML loses its tags and entities; plain text and the text
// of XHTML elements are already what they say.
QString shownText(const QString& value, Markup markup)
{
    return (markup == Markup::Html ? RSSReader::stripHTMLTags(value) : value).trimmed();
}

} // namespace

namespace {

// Where the reading of one document stands.
struct ParseState {
    int depth = 0;             // of the element being read, the document's first at 1
    int itemDepth = 0;         // of the item or entry being read, 0 outside one
    QString itemNamespace;     // the item's own: its fields share it
    int imageDepth = 0;        // inside the channel's image
    bool atomLinkChosen = false;
    RSSItem item;
    QString content;           // an Atom entry's content, its description without a summary
    Field field = Field::None;
    Markup markup = Markup::Text;
    int fieldDepth = 0;        // element depth within the field (Atom author children)
    bool haveTitle = false;    // the feed's first title was taken
};

// The rules of RSS 2.0 and RSS 1.0 for an item's own child element.
void parseRSSFeed(const QXmlStreamReader& xml, ParseState& state)
{
    if (isOwn(xml, "title"))
        state.field = Field::Title;
    else if (isOwn(xml, "link"))
        state.field = Field::Link;
    else if (isOwn(xml, "pubDate"))
        state.field = Field::Date;
    else if (isOwn(xml, "description")) {
        state.field = Field::Description;
        state.markup = Markup::Html; // RSS descriptions are HTML
    }
}

// The rules of Atom for an entry's own child element.
void parseAtomFeed(const QXmlStreamReader& xml, ParseState& state)
{
    if (isOwn(xml, "title"))
        state.field = Field::Title;
    else if (isOwn(xml, "author"))
        state.field = Field::Author;
    else if (isOwn(xml, "updated"))
        state.field = Field::Date;
    else if (isOwn(xml, "summary"))
        state.field = Field::Description;
    else if (isOwn(xml, "content"))
        state.field = Field::Content;
    else if (isOwn(xml, "link")) {
        // The entry's page: the first link without a relation or with
        // "alternate"; any other link only while none is known.
        const QString rel = xml.attributes().value(QLatin1String("rel")).toString();
        const QString href = xml.attributes().value(QLatin1String("href")).toString();
        const bool page = rel.isEmpty() || rel == QLatin1String("alternate");
        if (!href.isEmpty() && !state.atomLinkChosen && (page || state.item.link.isNull())) {
            state.item.link = href;
            state.atomLinkChosen = page;
        }
    }
}

} // namespace

RSSReader::Result RSSReader::parseXMLFeed(const QByteArray& document)
{
    Result result;
    QXmlStreamReader xml(document);
    platform::XmlLimits::TextBudget budget;

    Kind rssType = Kind::Unknown;
    ParseState state;
    QList<RSSItem> rssItemsArray;
    QString rssTitleString;
    QString tempString;

    auto take = [&]() {
        QString value = tempString;
        tempString.clear();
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
            if (state.field != Field::None)
                tempString.append(xml.text());
            continue;
        }
        if (token == QXmlStreamReader::StartElement) {
            ++state.depth;
            if (rssType == Kind::Unknown) {
                rssType = xml.name() == QLatin1String("feed") ? Kind::Atom : Kind::Rss;
                continue;
            }
            if (state.field != Field::None) {
                ++state.fieldDepth; // a child of a collected element: its text counts
                continue;
            }
            const bool itemStart = rssType == Kind::Atom ? isOwn(xml, "entry") : isOwn(xml, "item");
            if (itemStart && state.itemDepth == 0) {
                state.itemDepth = state.depth;
                state.itemNamespace = xml.namespaceUri().toString();
                state.item = RSSItem{};
                state.content = QString();
                state.atomLinkChosen = false;
                continue;
            }
            state.markup = rssType == Kind::Atom ? atomMarkup(xml) : Markup::Text;
            if (state.itemDepth == 0) {
                if (isOwn(xml, "image") && rssType == Kind::Rss)
                    ++state.imageDepth;
                else if (isOwn(xml, "title") && state.imageDepth == 0 && !state.haveTitle)
                    state.field = Field::FeedTitle;
                else if (isOwn(xml, "url") && state.imageDepth > 0)
                    state.field = Field::LogoURL;
                continue;
            }
            // Only the item's own children are its fields: an element nested
            // deeper (an RSS image, an Atom source) or from another namespace
            // describes something else.
            if (state.depth != state.itemDepth + 1)
                continue;
            if (isCreator(xml))
                state.field = Field::Author;
            else if (xml.namespaceUri() != state.itemNamespace)
                continue;
            else if (rssType == Kind::Atom)
                parseAtomFeed(xml, state);
            else
                parseRSSFeed(xml, state);
            if (state.field != Field::None)
                state.fieldDepth = 0;
            continue;
        }
        if (token == QXmlStreamReader::EndElement) {
            --state.depth;
            if (state.field != Field::None) {
                if (state.fieldDepth > 0) {
                    --state.fieldDepth;
                    continue;
                }
                const QString value = take();
                RSSItem& item = state.item;
                switch (state.field) {
                case Field::FeedTitle:
                    rssTitleString = shownText(value, state.markup);
                    state.haveTitle = !rssTitleString.isEmpty();
                    break;
                case Field::LogoURL: result.logoURL = value.trimmed(); break;
                case Field::Title: item.title = shownText(value, state.markup); break;
                case Field::Link: item.link = value.trimmed(); break;
                case Field::Author: item.author = value; break;
                case Field::Date: item.pubDateString = value; break;
                case Field::Description: item.description = shownText(value, state.markup); break;
                case Field::Content: state.content = shownText(value, state.markup); break;
                case Field::None: break;
                }
                state.field = Field::None;
                continue;
            }
            if (state.itemDepth > 0 && state.depth + 1 == state.itemDepth) {
                state.itemDepth = 0;
                if (state.item.description.isNull())
                    state.item.description = state.content;
                rssItemsArray.append(state.item);
            } else if (state.itemDepth == 0 && state.imageDepth > 0 && isOwn(xml, "image")) {
                --state.imageDepth;
            }
        }
    }

    QString myParseError = xml.hasError() ? xml.errorString() : QString();
    result.items = std::move(rssItemsArray);
    result.title = rssTitleString;
    if (rssType == Kind::Unknown) {
        result.error = myParseError.isEmpty() ? QStringLiteral("empty document") : myParseError;
        return result; // not a feed
    }
    result.readable = true;
    result.complete = myParseError.isEmpty();
    result.error = myParseError;
    if (result.logoURL.isEmpty())
        result.logoURL = mRssLogoURLString;
    else
        mRssLogoURLString = result.logoURL;
    return result;
}

namespace {

struct HTMLEntity {
    std::string_view name;
    std::u16string_view text;
};

#include "HTMLEntities.inc"

// Two names keep the meaning item texts have always given them: plain
// characters a small LCD font surely has.
constexpr HTMLEntity kOwnEntities[] = {
    {"mdash", u"-"},
    {"nbsp", u" "},
};

// The text a named entity stands for, or null when HTML names no such entity.
QString namedEntity(QStringView name)
{
    if (name.size() > kLongestEntityName)
        return {};
    std::array<char, kLongestEntityName> bytes{};
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c > 0x7F)
            return {};
        bytes[static_cast<size_t>(i)] = static_cast<char>(c);
    }
    const std::string_view key(bytes.data(), static_cast<size_t>(name.size()));
    for (const HTMLEntity& own : kOwnEntities) {
        if (own.name == key)
            return QString::fromUtf16(own.text.data(), static_cast<qsizetype>(own.text.size()));
    }
    const auto* const end = std::end(kHTMLEntities);
    const auto* const found = std::lower_bound(std::begin(kHTMLEntities), end, key,
                                               [](const HTMLEntity& row, std::string_view wanted) { return row.name < wanted; });
    if (found == end || found->name != key)
        return {};
    return QString::fromUtf16(found->text.data(), static_cast<qsizetype>(found->text.size()));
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

namespace {

// Where the tag opened at `open` ends: its first '>' outside a quoted
// attribute value, where '>' is text; -1 when a quote is left open to the
// end of the text.
qsizetype quotedTagEnd(const QString& text, qsizetype open)
{
    QChar quote;
    for (qsizetype i = open + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return i;
        }
    }
    return -1;
}

} // namespace

QString RSSReader::stripHTMLTags(const QString& input)
{
    if (input.isNull())
        return {};
    QString text;
    text.reserve(input.size());
    // Once quotes do not pair up to the end, tags end at their first '>':
    // each later look would run to the end again.
    bool quotesPair = true;
    for (qsizetype from = 0; from < input.size();) {
        const qsizetype open = input.indexOf(QLatin1Char('<'), from);
        qsizetype close = -1;
        if (open >= 0 && quotesPair) {
            close = quotedTagEnd(input, open);
            quotesPair = close >= 0;
        }
        if (open >= 0 && !quotesPair)
            close = input.indexOf(QLatin1Char('>'), open);
        if (close < 0) {
            text.append(QStringView(input).mid(from));
            break;
        }
        text.append(QStringView(input).mid(from, open - from));
        from = close + 1;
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
            if (semicolon > i + 1 && semicolon - i <= kLongestEntityName + 1) {
                const QStringView body = QStringView(text).mid(i + 1, semicolon - i - 1);
                QString replacement = body.startsWith(QLatin1Char('#')) ? numericEntity(body) : namedEntity(body);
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
