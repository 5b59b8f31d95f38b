#include "Feedglance/RSSReader.h"

#include "TestHome.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

QByteArray fixture(const char* name)
{
    QFile file(testsupport::sourceFolder() + "/Applets/Feedglance/tests/fixtures/" + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(FeedReader, ReadsEachKindOfDocument)
{
    struct Row {
        const char* fixture;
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
        ASSERT_FALSE(document.isEmpty());
        RSSReader reader;
        const RSSReader::Result result = reader.parseXMLFeed(document);
        EXPECT_EQ(result.readable, row.readable);
        EXPECT_EQ(result.complete, row.complete);
        EXPECT_EQ(result.title, row.title);
        EXPECT_EQ(result.logoURL, row.logo);
        ASSERT_EQ(result.items.size(), row.items.size());
        for (qsizetype i = 0; i < row.items.size(); ++i) {
            const RSSItem& got = result.items[i];
            const RSSItem& want = row.items[i];
            EXPECT_EQ(got.title, want.title);
            EXPECT_EQ(got.link, want.link);
            EXPECT_EQ(got.description, want.description);
            EXPECT_EQ(got.author.trimmed(), want.author);
            EXPECT_EQ(got.pubDateString, want.pubDateString);
        }
    }
}

TEST(FeedReader, EmptyBodyIsNoFeedAndTheLogoOfAnEarlierReadStays)
{
    RSSReader reader;
    EXPECT_FALSE(reader.parseXMLFeed({}).readable);
    EXPECT_EQ(reader.parseXMLFeed(fixture("rss2.xml")).logoURL, "http://example.org/logo.png");
    EXPECT_EQ(reader.parseXMLFeed("<rss><channel><title>No logo</title></channel></rss>").logoURL,
              "http://example.org/logo.png");
}

TEST(FeedReader, StripsTagsAndDecodesEveryEntity)
{
    const std::pair<QString, QString> rows[] = {
        {"<b>Rain</b> &amp; wind &amp; snow", "Rain & wind & snow"},
        {"&amp;lt;", "&lt;"},
        {"5 &#8212; 6", QString("5 ") + QChar(0x2014) + " 6"},
        {"&#65;&#65;", "AA"},
        {"&#x41;&#X42;", "AB"},
        {"a > b <i>c</i>", "a > b c"},
        {"x <unclosed", "x <unclosed"},
        {"  padded  ", "padded"},
        {"&copy; &reg; &trade; &cent;", QString(QChar(0xA9)) + " " + QChar(0xAE) + " " + QChar(0x2122) + " " + QChar(0xA2)},
        {"&#150; &mdash; &nbsp;", QString(QChar(0x2013)) + " -  "},
        {"&unknown; &#0; &#xD800; &#99999999;", "&unknown; &#0; &#xD800; &#99999999;"},
        {"line\n;end", "line end"},
        {"&#128512;", QString::fromUtf8("\xF0\x9F\x98\x80")},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(RSSReader::stripHTMLTags(in), out) << in.toStdString();
    EXPECT_TRUE(RSSReader::stripHTMLTags(QString()).isNull());
}

} // namespace
