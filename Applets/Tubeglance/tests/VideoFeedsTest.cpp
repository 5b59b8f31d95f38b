/*
 * Checks feed lists, feeds, thumbnails and service addresses directly, without the dialog. The
 * feeds are pointed at a loopback server whose answers are set beforehand, and the main loop runs
 * until they report ready before their entries are read. A failed fetch, an answer of another kind
 * and an empty configuration must all end ready and empty, so one wait serves for success and
 * failure alike.
 */
#include "Tubeglance/VideoService.h"
#include "Tubeglance/YTFeed.h"

#include "LoggedMessages.h"
#include "LoopbackHttpServer.h"
#include "MainLoop.h"
#include "fixtures_videofeed.h"

#include <QBuffer>

#include <gtest/gtest.h>

using testsupport::runMainLoopUntil;

namespace {

// Ready means that the fetch is over, not that it brought anything: a failed one gets here too, so
// the tests check itemCount() apart from this.
bool waitReady(const YTFeed& feed)
{
    return runMainLoopUntil([&] { return feed.isReady(); });
}

TEST(VideoFeedList, CustomFeedsStackOnTheStandardOnes)
{
    YTFeedManager manager;
    for (int i = 0; i < 9; ++i)
        manager.insertFeed(QUrl(), QStringLiteral("standard %1").arg(i), i, true);
    ASSERT_EQ(manager.feedCount(), 9);

    // From index 0, three steps reach index 3, the place to which the selection must return later.
    for (int i = 0; i < 3; ++i)
        manager.selectNextFeed();
    ASSERT_EQ(manager.getSelectedFeedIndex(), 3);
    manager.removeLastFeed(); // a standard feed is selected: nothing happens
    EXPECT_EQ(manager.feedCount(), 9);

    // The custom feeds take index 9 and 10, above the standard ones at 0 to 8. Each is selected
    // once added, since removeLastFeed() does nothing while a standard feed is selected.
    manager.addFeed(QUrl(), "related 1", false);
    manager.selectLastFeed();
    manager.addFeed(QUrl(), "related 2", false);
    manager.selectLastFeed();
    EXPECT_EQ(manager.getSelectedFeedIndex(), 10);
    // The first removal falls back to the custom feed below, the second to the standard feed that
    // was selected before any were stacked.
    manager.removeLastFeed();
    EXPECT_EQ(manager.getSelectedFeedIndex(), 9);
    manager.removeLastFeed();
    EXPECT_EQ(manager.getSelectedFeedIndex(), 3);
    EXPECT_EQ(manager.feedCount(), 9);

    // Index 0 is a standard feed and index 9 lies past the end, so neither call may change the
    // list.
    manager.removeFeedAt(0);
    manager.removeFeedAt(9);
    EXPECT_EQ(manager.feedCount(), 9);
    EXPECT_EQ(manager.getFeedAt(9), nullptr);
    EXPECT_EQ(manager.getFeedAt(-1), nullptr);

    YTFeedManager small;
    for (int i = 0; i < 3; ++i)
        small.insertFeed(QUrl(), {}, i, true);
    // Position 5 in a list of three is drawn in to the end, so the feed lands at index 3.
    small.insertFeed(QUrl(), "late", 5, true);
    EXPECT_EQ(small.getFeedAt(3)->title(), "late");
    // Already at the first feed, the selection stays there and does not wrap to the last.
    small.selectPrevFeed();
    EXPECT_EQ(small.getSelectedFeedIndex(), 0);
}

// googletest makes a new fixture object for each test, so each starts with its own server, with no
// answers and no requests counted.
class VideoFeeds : public ::testing::Test {
protected:
    VideoServiceAddresses service() const
    {
        const QString host = server.url("/").toString(QUrl::RemovePath);
        return VideoServiceAddresses({host, host, host, "key-of-the-user", "suite-client-0"});
    }
    LoopbackHttpServer server;
};

TEST_F(VideoFeeds, AFetchFillsTheEntries)
{
    const VideoServiceAddresses addresses = service();
    // Set before the feeds are made, because making a feed is enough to start its fetch.
    server.answer("/feeds/api/standardfeeds/most_viewed?time=today&v=2", kVideoFeed);
    server.answer("/feeds/api/standardfeeds/top_rated", kVideoFeed);
    server.answer("/feeds/api/videos/one1?&v=2", kSingleVideo);

    YTFeed untitled(addresses.standardFeed("most_viewed", "time=today"), {}, true, addresses.identityHeaders());
    YTFeed titled(addresses.standardFeed("top_rated", {}), "Given", true);
    YTFeed single(addresses.singleVideo("one1"), {}, false);
    // No answer is set for this address, which makes it the failing case.
    YTFeed failing(addresses.relatedFeed("nothing"), "Related", false);
    for (const YTFeed* feed : {&untitled, &titled, &single, &failing})
        ASSERT_TRUE(waitReady(*feed));

    // A feed made without a title takes the one in the answer, while a given title wins over it.
    EXPECT_EQ(untitled.title(), "Most watched");
    EXPECT_EQ(titled.title(), "Given");
    ASSERT_EQ(untitled.itemCount(), 2);
    // The fixture offers more than an item keeps: the title loses its outer spaces, alice is taken
    // from two authors, and the first two of three thumbnails are used.
    const YTItem& first = untitled.getItems().at(0);
    EXPECT_EQ(first.title(), "Cats at play");
    EXPECT_EQ(first.videoID(), "abc123");
    EXPECT_EQ(first.numVideoDuration(), 125u);
    EXPECT_EQ(first.numVideoViews(), 4711u);
    EXPECT_EQ(first.author(), "alice");
    EXPECT_EQ(first.link(), "http://video.example/users/alice");
    EXPECT_EQ(first.image1URL(), "http://img.example/a1.jpg");
    EXPECT_EQ(first.image2URL(), "http://img.example/a2.jpg");
    // Elements that are missing give null strings and a count of 0, and the entry itself still
    // counts.
    const YTItem& bare = untitled.getItems().at(1);
    EXPECT_TRUE(bare.videoID().isNull());
    EXPECT_TRUE(bare.image1URL().isNull());
    EXPECT_EQ(bare.numVideoViews(), 0u);

    // An answer whose root is an entry is read as a feed of one.
    ASSERT_EQ(single.itemCount(), 1);
    EXPECT_EQ(single.getItems().at(0).videoID(), "one1");
    EXPECT_TRUE(failing.isReady());
    EXPECT_EQ(failing.itemCount(), 0);
    EXPECT_EQ(failing.getSelectedItem(), nullptr);

    EXPECT_EQ(untitled.getItemAtIndex(2), nullptr);
    // Two steps from index 0 in a list of two end at 1, so the selection stops at the last item.
    // Stepping back from the first stays at 0 in the same way.
    untitled.selectNextItem();
    untitled.selectNextItem();
    EXPECT_EQ(untitled.getSelectedItemIndex(), 1);
    untitled.selectFirstItem();
    untitled.selectPrevItem();
    EXPECT_EQ(untitled.getSelectedItemIndex(), 0);

    // This is the feed that was given the identity headers, so its request is the one to look at.
    const QByteArray head = server.lastHead("/feeds/api/standardfeeds/most_viewed?time=today&v=2");
    EXPECT_TRUE(head.contains("X-Developer-Key: key-of-the-user")) << head.constData();
    EXPECT_TRUE(head.contains("User-Agent: suite-client-0")) << head.constData();
}

// Covers HTML, RSS, plain text and a feed cut off in the middle. Each must leave the given title
// alone, hold no entries and have no fetch under way (ticket 0).
TEST_F(VideoFeeds, AnswersOfAnotherKindAreLoggedAndLeaveTheFeedEmpty)
{
    struct Row {
        const char* body;
        const char* logged; // after "Unhandled class "
    };
    const QList<Row> rows{
        {"<html><body>Sign in first</body></html>", "html"},
        {"<rss version=\"2.0\"><channel><item/></channel></rss>", "rss"},
        {"no answer of the service", "no XML"},
        {"<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><title>cut", "feed (unreadable: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        server.answer("/other", QByteArray(row.body));
        // Made anew for each row and before the feed, so a count of one means that this very
        // answer was logged once.
        testsupport::LoggedMessages log;
        YTFeed feed(server.url("/other"), "Kept", false);
        ASSERT_TRUE(waitReady(feed));
        EXPECT_EQ(feed.itemCount(), 0);
        EXPECT_EQ(feed.title(), "Kept");
        EXPECT_EQ(feed.entriesFetchTicket(), 0u);
        const auto logged = log.containing(QStringLiteral("Unhandled class "));
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_TRUE(logged.front().text.startsWith(QStringLiteral("Unhandled class ") + QLatin1String(row.logged)))
            << logged.front().text.toStdString();
    }

    // A feed and an entry are not logged.
    server.answer("/feed", kVideoFeed);
    server.answer("/entry", kSingleVideo);
    testsupport::LoggedMessages log;
    YTFeed feed(server.url("/feed"), {}, false);
    YTFeed entry(server.url("/entry"), {}, false);
    // The main loop has not run since the feeds were made, so the answer cannot have been handled
    // yet and the ticket is still set. It goes back to 0 once the feed is ready.
    EXPECT_NE(feed.entriesFetchTicket(), 0u);
    ASSERT_TRUE(waitReady(feed));
    ASSERT_TRUE(waitReady(entry));
    EXPECT_EQ(feed.entriesFetchTicket(), 0u);
    EXPECT_TRUE(log.containing(QStringLiteral("Unhandled class")).empty());
}

TEST_F(VideoFeeds, AddressesKeepTheSchemeAndEncodeIdsAsOneSegment)
{
    // The first host brings its own scheme and keeps http; the second has none and gets https.
    const VideoServiceAddresses plain({"http://data.example", "web.example", {}, {}, {}});
    // "/", "?" and "%" in an id become %2F, %3F and %25. Left as they are, they would add path
    // segments or begin a query and so name another address.
    EXPECT_EQ(plain.relatedFeed("a/b?c%d").toString(QUrl::FullyEncoded),
              "http://data.example/feeds/api/videos/a%2Fb%3Fc%25d/related?v=2");
    EXPECT_EQ(plain.authorFeed("x y/z").toString(QUrl::FullyEncoded),
              "http://data.example/feeds/api/users/x%20y%2Fz/uploads");
    EXPECT_EQ(plain.watchPage("v/1").toString(QUrl::FullyEncoded), "https://web.example/watch?v=v%2F1");
    EXPECT_EQ(plain.standardFeed("top_rated", {}).toString(), "http://data.example/feeds/api/standardfeeds/top_rated");

    // Nothing configured: no address, and feeds are ready and empty.
    const VideoServiceAddresses none({});
    EXPECT_FALSE(none.player().isValid());
    YTFeed feed(none.standardFeed("most_viewed", {}), "Most viewed", true);
    ASSERT_TRUE(waitReady(feed));
    EXPECT_EQ(feed.itemCount(), 0);
    EXPECT_TRUE(none.identityHeaders().isEmpty());
}

TEST_F(VideoFeeds, ThumbnailsAnswerAtOnceAndAreFetchedOnce)
{
    QImage picture(6, 4, QImage::Format_RGB32);
    picture.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    server.answer("/thumb.png", LoopbackHttpServer::Answer{200, png, "image/png"});
    server.answer("/page.html", LoopbackHttpServer::Answer{200, "<html/>", "text/html"});

    YTItem item;
    item.setImage1URL(server.url("/thumb.png").toString());
    item.setImage2URL(server.url("/page.html").toString());
    // Read before the main loop has run, so no answer can have arrived: the item gives a null
    // picture at once and does not wait.
    EXPECT_TRUE(item.image1().isNull()); // not yet
    EXPECT_TRUE(item.image2().isNull());
    ASSERT_TRUE(runMainLoopUntil([&] { return !item.image1().isNull(); }));
    EXPECT_EQ(item.image1().size(), QSize(6, 4));
    // Waits for the request to the page as well, so the loop below also covers an address that was
    // asked and gave no picture.
    ASSERT_TRUE(runMainLoopUntil([&] { return server.requestsFor("/page.html") == 1; }));
    for (int redraw = 0; redraw < 5; ++redraw) {
        testsupport::runMainLoopOnce();
        EXPECT_FALSE(item.image1().isNull());
        EXPECT_TRUE(item.image2().isNull()); // not a picture
    }
    // Five further reads of each image have added no request, so neither a loaded picture nor an
    // unusable answer is fetched again.
    EXPECT_EQ(server.requestsFor("/thumb.png"), 1);
    EXPECT_EQ(server.requestsFor("/page.html"), 1);
}

} // namespace
