/*
 * Tests single feeds and the feed manager against a local HTTP server. A test sets the server's
 * answers, builds a feed or manager from subscription dictionaries pointing at it, and runs the
 * main loop until the load handler has reported. Only then are items, selection and read links
 * checked, since loading is asynchronous.
 */
#include "Feedglance/RSSFeed.h"

#include "LoopbackHttpServer.h"
#include "MainLoop.h"

#include <QBuffer>

#include <gtest/gtest.h>

using testsupport::runMainLoopUntil;

namespace {

// Each link doubles as its item's title. Links go into the XML unescaped, so one with an ampersand
// or an angle bracket would break the document.
QByteArray rssWithLinks(const QStringList& links, const QString& logo = {})
{
    QByteArray xml = "<rss version=\"2.0\"><channel><title>Feed</title>";
    // The image has a title of its own, "Other", so a parser that took it for the channel's would
    // fail the check for "Feed".
    if (!logo.isEmpty())
        xml += "<image><title>Other</title><url>" + logo.toUtf8() + "</url></image>";
    for (const QString& link : links)
        xml += "<item><title>" + link.toUtf8() + "</title><link>" + link.toUtf8() + "</link></item>";
    return xml + "</channel></rss>";
}

QStringList linksOf(const RSSFeed& feed)
{
    QStringList links;
    for (const RSSItem& item : feed.getItems())
        links.append(item.link);
    return links;
}

class FeedModel : public ::testing::Test {
protected:
    QVariantMap subscription(const QString& path, const QStringList& read = {})
    {
        return {{"url", server.url(path).toString()}, {"nick", "N"}, {"readItems", read}};
    }

    // False when the wait ends without an answer as well as when the load reports failure; the
    // outcome is read only once it exists.
    bool load(RSSFeed& feed)
    {
        std::optional<bool> outcome;
        feed.loadFeed([&](bool loaded) { outcome = loaded; });
        return runMainLoopUntil([&] { return outcome.has_value(); }) && *outcome;
    }

    LoopbackHttpServer server;
};

TEST_F(FeedModel, ReadLinksHideItemsAndLinksNoLongerCarriedAreForgotten)
{
    server.answer("/f", rssWithLinks({"A", "B", "C", "D", "E"}));
    // "a" hides item "A", so links are compared without regard to case, and the list keeps its own
    // spelling. "X" is not in the document and is dropped.
    RSSFeed feed(subscription("/f", {"a", "X"}));
    ASSERT_TRUE(load(feed));
    EXPECT_EQ(linksOf(feed), QStringList({"B", "C", "D", "E"}));
    EXPECT_EQ(feed.readItems(), QStringList{"a"});

    // Marking two items read puts their links at the end of the read list.
    feed.removeCurrentItem();
    // C has moved into the place of the removed B, so the second call marks C.
    feed.removeCurrentItem();
    EXPECT_EQ(feed.getFeedDictionary().value("readItems").toStringList(), QStringList({"a", "B", "C"}));
    EXPECT_EQ(feed.getFeedDictionary().value("url").toString(), server.url("/f").toString());
}

TEST_F(FeedModel, ABrokenDocumentKeepsTheReadList)
{
    // The text breaks off inside the second item. A is complete but already read, and B never
    // becomes an item, so the feed is empty. Z must stay in the read list, since the lost
    // remainder might have carried it.
    server.answer("/f", "<rss><channel><item><link>A</link></item><item><link>B");
    RSSFeed feed(subscription("/f", {"A", "Z"}));
    ASSERT_TRUE(load(feed)); // readable up to the error
    EXPECT_TRUE(feed.isEmpty());
    EXPECT_EQ(feed.readItems(), QStringList({"A", "Z"}));
}

TEST_F(FeedModel, SelectionWrapsAndStaysInsideTheList)
{
    server.answer("/three", rssWithLinks({"A", "B", "C"}));
    server.answer("/four", rssWithLinks({"A", "B", "C", "D"}));
    server.answer("/one", rssWithLinks({"A"}));

    RSSFeed four(subscription("/four"));
    ASSERT_TRUE(load(four));
    // One step back from index 0 wraps to 3, the last of four.
    four.selectPrevItem();
    EXPECT_EQ(four.getSelectedItemIndex(), 3);
    EXPECT_TRUE(four.selectedItemIsLast());
    four.selectNextItem();
    EXPECT_EQ(four.getSelectedItemIndex(), 0);
    EXPECT_TRUE(four.selectedItemIsFirst());

    RSSFeed three(subscription("/three"));
    ASSERT_TRUE(load(three));
    three.selectPrevItem(); // the last of three
    // Removing index 2 of three leaves two items, so the selection moves back to 1.
    three.removeCurrentItem();
    EXPECT_EQ(three.getSelectedItemIndex(), 1);
    EXPECT_EQ(three.getSelectedItem()->link, "B");

    RSSFeed one(subscription("/one"));
    ASSERT_TRUE(load(one));
    one.removeCurrentItem();
    EXPECT_TRUE(one.isEmpty());
    EXPECT_EQ(one.getSelectedItemIndex(), 0);
    EXPECT_EQ(one.getSelectedItem(), nullptr);
    // On an empty list a step must leave the index at 0.
    one.selectPrevItem();
    EXPECT_EQ(one.getSelectedItemIndex(), 0);

    // A reload that shortens the list keeps the selection inside it.
    four.selectPrevItem(); // index 3
    server.answer("/four", rssWithLinks({"A", "B"}));
    ASSERT_TRUE(load(four));
    // The old index 3 lies outside the two reloaded items and is pulled back to the last one, 1.
    EXPECT_EQ(four.getSelectedItemIndex(), 1);
}

TEST_F(FeedModel, FeedsThatFailStaySubscribedAndLoadLater)
{
    server.answer("/good", rssWithLinks({"A"}));
    // "/missing" gets its answer only further down, so its first load fails, while "/empty" loads
    // without items.
    RSSFeedManager manager(QVariantList{subscription("/empty"), subscription("/missing"), subscription("/good")});
    server.answer("/empty", rssWithLinks({}));
    int answers = 0;
    manager.setFeedLoadedHandler([&](RSSFeed&, bool) { ++answers; });
    // Failed loads are reported too, so three feeds give three answers.
    ASSERT_TRUE(runMainLoopUntil([&] { return answers == 3; }));

    ASSERT_EQ(manager.feedCount(), 3);
    ASSERT_EQ(manager.getAllFeedInfos().size(), 3);
    EXPECT_EQ(manager.getAllFeedInfos().at(1).toMap().value("url").toString(), server.url("/missing").toString());
    EXPECT_TRUE(manager.getFeedAt(1)->isEmpty());
    EXPECT_EQ(manager.getFeedAt(3), nullptr);
    EXPECT_EQ(manager.getFeedAt(-1), nullptr);

    // Starting at feed 0, this passes the empty feeds 0 and 1 and stops at 2. The plain next and
    // previous steps below don't skip: from 2 they wrap to the empty 0 and back.
    manager.selectNextNonEmptyFeed();
    EXPECT_EQ(manager.getSelectedFeedIndex(), 2);
    manager.selectNextFeed();
    EXPECT_EQ(manager.getSelectedFeedIndex(), 0);
    manager.selectPrevFeed();
    EXPECT_EQ(manager.getSelectedFeedIndex(), 2);

    server.answer("/missing", rssWithLinks({"M1", "M2"}));
    // Reset before the reload, or the wait would be over at once with the old count.
    answers = 0;
    manager.reloadFeeds();
    ASSERT_TRUE(runMainLoopUntil([&] { return answers == 3; }));
    EXPECT_EQ(manager.getFeedAt(1)->itemCount(), 2);

    // All empty: the selection ends where it started.
    RSSFeedManager allEmpty(QVariantList{subscription("/empty"), subscription("/empty")});
    int emptyAnswers = 0;
    allEmpty.setFeedLoadedHandler([&](RSSFeed&, bool) { ++emptyAnswers; });
    ASSERT_TRUE(runMainLoopUntil([&] { return emptyAnswers == 2; }));
    allEmpty.selectNextNonEmptyFeed();
    EXPECT_EQ(allEmpty.getSelectedFeedIndex(), 0);
}

TEST_F(FeedModel, LoadingReturnsAtOnceAndLogosThatFailKeepThePreviousOne)
{
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    server.answer("/logo.png", LoopbackHttpServer::Answer{200, png, "image/png"});
    server.answer("/f", LoopbackHttpServer::Answer{200, rssWithLinks({"A"}, server.url("/logo.png").toString()),
                                                   "application/xml", LoopbackHttpServer::Mode::Held});

    RSSFeed feed(subscription("/f"));
    std::optional<bool> outcome;
    feed.loadFeed([&](bool loaded) { outcome = loaded; });
    // The request has reached the server but its answer is held back, so an unset outcome shows
    // that loadFeed() returned without waiting.
    ASSERT_TRUE(runMainLoopUntil([&] { return server.heldCount() == 1; }));
    EXPECT_FALSE(outcome);
    server.release("/f");
    ASSERT_TRUE(runMainLoopUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome);
    EXPECT_EQ(feed.title(), "Feed");
    // The logo is a request of its own and may arrive after the feed was reported loaded, hence
    // the second wait.
    ASSERT_TRUE(runMainLoopUntil([&] { return !feed.feedLogo().isNull(); }));
    EXPECT_EQ(feed.feedLogo().size(), QSize(8, 8));

    feed.feedLogoURL(server.url("/no-logo.png").toString());
    ASSERT_TRUE(runMainLoopUntil([&] { return server.requestsFor("/no-logo.png") == 1; }));
    // The server has counted the request by now; one more turn of the loop lets the feed handle
    // the reply before the old 8 by 8 logo is checked.
    testsupport::runMainLoopOnce();
    EXPECT_EQ(feed.feedLogo().size(), QSize(8, 8));
}

} // namespace
