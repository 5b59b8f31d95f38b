/*
 * Feeds RSSReader whole documents and compares the Result field by field, then calls its static
 * stripHTMLTags on bare strings. The documents are fixture files from the source folder or strings
 * put together in the test, so no network is involved. The larger checks are tables, and a
 * SCOPED_TRACE or the printed input tells which row failed. A reader carries its logo address from
 * one parse to the next, so the table tests make a new reader for each row.
 */
#include "Feedglance/RSSReader.h"

#include "TestHome.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// A file that cannot be opened comes back as an empty array, the same as an empty file, so the
// caller has to tell the two apart.
QByteArray fixture(const char* name)
{
    QFile file(testsupport::sourceFolder() + "/Applets/Feedglance/tests/fixtures/" + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(FeedReader, ReadsEachKindOfDocument)
{
    struct Row {
        const char* fixture;
        // The two flags are separate answers: broken.xml is readable but not complete and still
        // yields its title and its one whole item, while notxml.txt and bomb.xml are neither and
        // yield nothing.
        bool readable;
        bool complete;
        QString title;
        QString logo;
        QList<RSSItem> items;
    };
    const Row rows[] = {
        {"rss2.xml", true, true, "Weather Desk", "http://example.org/logo.png",
         {{"Storm ahead", "http://example.org/a", "Rain & wind", "Ann Forecaster", "Mon, 14 Dec 2026 10:00:00 GMT"},
          {"Calm after", "http://example.org/b", "Sun & blue skies", {}, {}}}},
        {"rss1.rdf", true, true, "Old Style", {}, {{"First", "http://example.org/1", {}, "Bo", {}}}},
        {"atom.xml", true, true, "Atom Desk", {},
         {{"Entry one", "http://example.org/one", "Short note", "Cy", "2026-12-14T10:00:00Z"},
          {"Entry two", "http://example.org/two.mp3", {}, {}, {}}}},
        {"broken.xml", true, false, "Half", {}, {{"Whole", "http://example.org/whole", {}, {}, {}}}},
        {"notxml.txt", false, false, {}, {}, {}},
        {"bomb.xml", false, false, {}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        const QByteArray document = fixture(row.fixture);
        // An empty body is unreadable as well, so without this check a lost fixture would pass in
        // the rows that expect an unreadable document.
        ASSERT_FALSE(document.isEmpty());
        // With one reader for the whole table, the logo of rss2.xml would turn up in the later
        // rows, which expect none.
        RSSReader reader;
        const RSSReader::Result result = reader.parseXMLFeed(document);
        EXPECT_EQ(result.readable, row.readable);
        EXPECT_EQ(result.complete, row.complete);
        EXPECT_EQ(result.title, row.title);
        EXPECT_EQ(result.logoURL, row.logo);
        // This has to stop the test, because the loop below indexes result.items by the length of
        // the expected list.
        ASSERT_EQ(result.items.size(), row.items.size());
        for (qsizetype i = 0; i < row.items.size(); ++i) {
            const RSSItem& got = result.items[i];
            const RSSItem& want = row.items[i];
            EXPECT_EQ(got.title, want.title);
            EXPECT_EQ(got.link, want.link);
            EXPECT_EQ(got.description, want.description);
            // Only the author is compared trimmed, so blanks around the name are left open here;
            // the other fields must match to the character.
            EXPECT_EQ(got.author.trimmed(), want.author);
            EXPECT_EQ(got.pubDateString, want.pubDateString);
        }
    }
}

// One item each: its fields as other readers show them.
TEST(FeedReader, ReadsItemFieldsAsWritten)
{
    const QString atom = QStringLiteral("<feed xmlns='http://www.w3.org/2005/Atom'><entry>%1</entry></feed>");
    // The atom prefix is declared for the row that puts an atom:link into the item; without the
    // declaration that document would not be namespace-well-formed.
    const QString rss = QStringLiteral("<rss xmlns:atom='http://www.w3.org/2005/Atom'><channel><item>%1</item></channel></rss>");
    // Uses the same element names as an entry's own fields but other values, so a value taken from
    // the wrong level shows at once. Rows place it both before and after the own fields, because a
    // reader that keeps the first value and one that keeps the last would each pass one of the two
    // orders.
    const QString source = QStringLiteral("<source><title>Elsewhere</title><link href='http://example.org/elsewhere'/>"
                                          "<updated>2000-01-01T00:00:00Z</updated><author><name>Other</name></author>"
                                          "<subtitle>Not this</subtitle></source>");
    const QString own = QStringLiteral("<title>Own</title><link href='http://example.org/own'/>"
                                       "<updated>2026-12-14T10:00:00Z</updated><author><name>Me</name></author>");
    // Plays the part of source for RSS: its title, link and description must not replace those of
    // the item around it.
    const QString image = QStringLiteral("<image><title>Logo</title><link>http://example.org/logo-page</link>"
                                         "<url>http://example.org/logo.png</url><description>A logo</description></image>");
    const QString rssOwn = QStringLiteral("<title>Own</title><link>http://example.org/own</link><description>Said</description>");
    struct Row {
        const char* what;
        QString document;
        RSSItem item; // title, link, description, author, date
    };
    // Markup passes through two layers. For a title typed as HTML, XML unescaping turns
    // "&lt;b&gt;Caf&amp;eacute;&lt;/b&gt;" into "<b>Caf&eacute;</b>", and only then do the tags go
    // and the entity become a letter. For a title typed as text the first layer is the last, so
    // "&eacute;" stays as written. An RSS description counts as HTML: "if a < b> c" loses "< b>"
    // as a tag and keeps the blanks on both sides of it, hence the two spaces in "if a  c".
    const Row rows[] = {
        {"an Atom title typed as HTML", atom.arg("<title type='html'>&lt;b&gt;Caf&amp;eacute;&lt;/b&gt;</title>"),
         {QString::fromUtf8("Caf\xc3\xa9"), {}, {}, {}, {}}},
        {"an escaped text/html title of an older Atom",
         QStringLiteral("<feed version='0.3' xmlns='http://purl.org/atom/ns#'><entry>"
                        "<title type='text/html' mode='escaped'>&lt;b&gt;Caf&amp;eacute;&lt;/b&gt;</title></entry></feed>"),
         {QString::fromUtf8("Caf\xc3\xa9"), {}, {}, {}, {}}},
        {"an Atom title typed as text", atom.arg("<title type='text'>a &lt; b &amp;eacute;</title>"),
         {"a < b &eacute;", {}, {}, {}, {}}},
        {"an Atom title without a type", atom.arg("<title>a &lt; b</title>"), {"a < b", {}, {}, {}, {}}},
        {"an XHTML title", atom.arg("<title type='xhtml'><div xmlns='http://www.w3.org/1999/xhtml'>a <b>&lt;b&gt;</b></div></title>"),
         {"a <b>", {}, {}, {}, {}}},
        {"an image inside an RSS item, after its fields", rss.arg(rssOwn + image),
         {"Own", "http://example.org/own", "Said", {}, {}}},
        {"an image inside an RSS item, before its fields", rss.arg(image + rssOwn),
         {"Own", "http://example.org/own", "Said", {}, {}}},
        {"an Atom link inside an RSS item", rss.arg(rssOwn + "<atom:link rel='self' href='http://example.org/self'/>"),
         {"Own", "http://example.org/own", "Said", {}, {}}},
        {"a source inside an Atom entry, after its fields", atom.arg(own + source),
         {"Own", "http://example.org/own", {}, "Me", "2026-12-14T10:00:00Z"}},
        {"a source inside an Atom entry, before its fields", atom.arg(source + own),
         {"Own", "http://example.org/own", {}, "Me", "2026-12-14T10:00:00Z"}},
        {"content typed as text without a summary", atom.arg("<content>if a &lt; b then c</content>"),
         {{}, {}, "if a < b then c", {}, {}}},
        {"content typed as HTML without a summary",
         atom.arg("<content type='html'>&lt;p&gt;Caf&amp;eacute; &amp;amp; more&lt;/p&gt;</content>"),
         {{}, {}, QString::fromUtf8("Caf\xc3\xa9 & more"), {}, {}}},
        {"content typed as XHTML without a summary",
         atom.arg("<content type='xhtml'><div xmlns='http://www.w3.org/1999/xhtml'><p>One <em>two</em></p></div></content>"),
         {{}, {}, "One two", {}, {}}},
        {"a summary before the content wins", atom.arg("<summary>Short</summary><content>Long</content>"),
         {{}, {}, "Short", {}, {}}},
        {"a summary after the content wins", atom.arg("<content>Long</content><summary>Short</summary>"),
         {{}, {}, "Short", {}, {}}},
        {"a plain-text summary keeps every word", atom.arg("<summary>if a &lt; b and c &gt; d then done</summary>"),
         {{}, {}, "if a < b and c > d then done", {}, {}}},
        {"an XHTML summary keeps the characters of a tag",
         atom.arg("<summary type='xhtml'><div xmlns='http://www.w3.org/1999/xhtml'>Shows &lt;blink&gt; <b>bold</b></div></summary>"),
         {{}, {}, "Shows <blink> bold", {}, {}}},
        {"an RSS description is HTML", rss.arg("<description>if a &lt; b&gt; c</description>"), {{}, {}, "if a  c", {}, {}}},
        {"an HTML title whose attribute holds escaped markup",
         atom.arg("<title type='html'>&lt;img alt=\"cat&amp;lt;br /&amp;gt;dog\" src=\"c.png\"&gt;Cats</title>"),
         {"Cats", {}, {}, {}, {}}},
        {"an HTML title whose attribute holds a tag",
         atom.arg("<title type='html'>&lt;img alt=\"cat&lt;br /&gt;dog\" src='c.png'&gt;Cats</title>"),
         {"Cats", {}, {}, {}, {}}},
        {"HTML content that is only a link to a non-ASCII address",
         atom.arg(QString::fromUtf8("<content type='html'>&lt;a href=\"http://example.org/caf\xc3\xa9\"&gt;"
                                    "http://example.org/caf\xc3\xa9&lt;/a&gt;</content>")),
         {{}, {}, QString::fromUtf8("http://example.org/caf\xc3\xa9"), {}, {}}},
        {"an RSS category holding an image",
         rss.arg("<category>Pets<image><url>http://example.org/cat.png</url><title>Cat</title></image></category>" + rssOwn),
         {"Own", "http://example.org/own", "Said", {}, {}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RSSReader reader;
        const RSSReader::Result result = reader.parseXMLFeed(row.document.toUtf8());
        // Each row is a well-formed document, so an incomplete read means the row itself was not
        // understood; the reader's own error text is printed then.
        ASSERT_TRUE(result.complete) << result.error.toStdString();
        // first() below must not be called on an empty list.
        ASSERT_EQ(result.items.size(), 1);
        const RSSItem& got = result.items.first();
        EXPECT_EQ(got.title, row.item.title);
        EXPECT_EQ(got.link, row.item.link);
        EXPECT_EQ(got.description, row.item.description);
        EXPECT_EQ(got.author.trimmed(), row.item.author);
        EXPECT_EQ(got.pubDateString, row.item.pubDateString);
    }
}

TEST(FeedReader, FeedTitleTypedAsHtmlShowsItsText)
{
    RSSReader reader;
    // XML unescaping leaves "News &amp; <i>views</i>", and the HTML step turns that into the
    // expected text.
    const RSSReader::Result result = reader.parseXMLFeed(
        "<feed xmlns='http://www.w3.org/2005/Atom'><title type='html'>News &amp;amp; &lt;i&gt;views&lt;/i&gt;</title></feed>");
    EXPECT_EQ(result.title, "News & views");
}

TEST(FeedReader, EmptyBodyIsNoFeedAndTheLogoOfAnEarlierReadStays)
{
    RSSReader reader;
    EXPECT_FALSE(reader.parseXMLFeed({}).readable);
    // The same reader is used on purpose for this and the next document: this one sets the logo,
    // and the next, which names none, must still report it.
    EXPECT_EQ(reader.parseXMLFeed(fixture("rss2.xml")).logoURL, "http://example.org/logo.png");
    EXPECT_EQ(reader.parseXMLFeed("<rss><channel><title>No logo</title></channel></rss>").logoURL,
              "http://example.org/logo.png");
}

TEST(FeedReader, StripsTagsAndDecodesEveryEntity)
{
    // Some rows fix choices that are easy to upset. Decoding runs once, so "&amp;lt;" ends as
    // "&lt;" and not as "<". A ">" inside a quoted attribute does not end the tag, but when the
    // quote is never closed the first ">" does. "&#8212;" gives U+2014 while "&mdash;" gives a
    // hyphen, and "&#150;" gives U+2013. Zero, a surrogate and a number above U+10FFFF stay as
    // written, as do unknown names, names in the wrong case and names without a semicolon.
    const std::pair<QString, QString> rows[] = {
        {"<b>Rain</b> &amp; wind &amp; snow", "Rain & wind & snow"},
        {"&amp;lt;", "&lt;"},
        {"5 &#8212; 6", QString("5 ") + QChar(0x2014) + " 6"},
        {"&#65;&#65;", "AA"},
        {"&#x41;&#X42;", "AB"},
        {"a > b <i>c</i>", "a > b c"},
        {"x <unclosed", "x <unclosed"},
        {"<a title='1 > 0' href=\"b>c\">link</a> isn't", "link isn't"},
        {"<a title=\"open>ended</a> z", "ended z"},
        {"  padded  ", "padded"},
        {"&copy; &reg; &trade; &cent;", QString(QChar(0xA9)) + " " + QChar(0xAE) + " " + QChar(0x2122) + " " + QChar(0xA2)},
        {"&#150; &mdash; &nbsp;", QString(QChar(0x2013)) + " -  "},
        {"&unknown; &#0; &#xD800; &#99999999;", "&unknown; &#0; &#xD800; &#99999999;"},
        {"line\n;end", "line end"},
        {"&#128512;", QString::fromUtf8("\xF0\x9F\x98\x80")},
        {"&lt;&gt;&quot;&excl;&num;&dollar;&percnt;&apos;&lpar;&rpar;&ast;&plus;&comma;", "<>\"!#$%'()*+,"},
        {"&eacute; &ldquo;x&rdquo; it&rsquo;s &hellip; 10&euro; x&ndash;y &auml;",
         QString::fromUtf8("\xc3\xa9 \xe2\x80\x9cx\xe2\x80\x9d it\xe2\x80\x99s \xe2\x80\xa6 10\xe2\x82\xac x\xe2\x80\x93y \xc3\xa4")},
        {"&Eacute;&AMP;&fjlig;", QString::fromUtf8("\xc3\x89&fj")},
        {"&CounterClockwiseContourIntegral;", QString(QChar(0x2233))},
        {"&Afr; &NotEqualTilde;", QString::fromUtf8("\xf0\x9d\x94\x84 \xe2\x89\x82\xcc\xb8")},
        {"&EACUTE; &eacute &caf\u00e9; &CounterClockwiseContourIntegrals;", "&EACUTE; &eacute &caf\u00e9; &CounterClockwiseContourIntegrals;"},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(RSSReader::stripHTMLTags(in), out) << in.toStdString();
    // A null string must come back null and not merely empty; an EXPECT_EQ with QString() would
    // not tell the two apart.
    EXPECT_TRUE(RSSReader::stripHTMLTags(QString()).isNull());
}

} // namespace
