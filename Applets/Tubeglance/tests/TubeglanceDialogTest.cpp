// The LCD dialog on the fake link: the frame step, start-up, what each
// button does on each page, the time filter, the stack of custom feeds,
// play-all and the pasteboard video, and the pages as pictures.
#include "TubeglanceTesting.h"

#include "LCDButtonDialog.h"
#include "qvLcdLoader.h"
#include "MainLoop.h"

#include "FeedFetching/FeedFetcher.h"

#include <QCoreApplication>

using namespace tubeglancetest;
using B = LCDButtonDialog;

namespace {

// The query that goes with filter key 2, the key started() uses, so the dialog finds the feeds
// SetUp() serves.
const QString kThisWeek = QStringLiteral("time=this_week");

class TubeglanceDialog : public TubeglanceTest {
protected:
    void SetUp() override
    {
        TubeglanceTest::SetUp();
        // Served before any dialog exists, so a test can replace single answers, such as feed 0's,
        // and then call started().
        serveStandardFeeds(kThisWeek);
    }
    // The dialog started with this week's standard feeds.
    std::unique_ptr<TubeglanceLcd> started()
    {
        auto app = std::make_unique<TubeglanceLcd>(service());
        // EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value; a
        // failed start is reported and the test goes on.
        EXPECT_TRUE(app->start(2));
        return app;
    }
};

} // namespace

TEST_F(TubeglanceDialog, FrameStepHandlesEveryQueuedPressInOrder)
{
    auto app = started();
    // Start-up has already sent pages, so the later checks count from here and not from zero.
    const size_t sent = app->lcd.SentCount(app->device());
    // Down, down, up ends on the second feed; in another order (up first,
    // at the top, does nothing) it would end elsewhere.
    for (uint32_t button : {B::kDown, B::kDown, B::kUp})
        app->queue(button);
    // Queuing alone changes nothing; the presses take effect in the next frame step.
    EXPECT_EQ(app->dialog.feedManager()->getSelectedFeedIndex(), 0);
    app->tick();
    // One step runs the whole queue: the selection goes 0, 1, 2, 1. With the up first it would end
    // on 2.
    EXPECT_EQ(app->dialog.feedManager()->getSelectedFeedIndex(), 1);
    EXPECT_EQ(app->dialog.standardFeedsPage()->selectedRow(), 1);
    // Each of the three presses sends its own page, even though they are handled in the same step.
    EXPECT_EQ(app->lcd.SentCount(app->device()), sent + 3);
    app->tick(); // the standard-feeds page is not redrawn by the frame step alone
    EXPECT_EQ(app->lcd.SentCount(app->device()), sent + 3);
}

TEST_F(TubeglanceDialog, PressesWithoutAnOpenColourLcdAreDroppedUntilOneArrives)
{
    TubeglanceLcd app(service(), FakeLcd::kMono);
    ASSERT_TRUE(app.initialised);
    EXPECT_FALSE(app.dialog.deviceOpened());
    // Makes the standard feeds, so the selection staying at 0 below comes from the dropped press
    // and not from a lack of feeds to move through.
    app.dialog.setFeedFilter(2);
    app.dialog.OnButtons(B::kDown);
    app.dialog.OnButtons(0);
    app.tick();
    uint32_t left = 0;
    // The queue is empty: the press was not put aside to act once an LCD arrives.
    EXPECT_FALSE(app.dialog.TakeButton(left));
    EXPECT_EQ(app.dialog.feedManager()->getSelectedFeedIndex(), 0);

    // The colour LCD arrives: the page is sent at once, and buttons count.
    app.lcd.Arrive(kFakeLcdColor);
    app.tick();
    EXPECT_TRUE(app.dialog.deviceOpened());
    // The handle is used to ask for the sent count next, so a negative one has to stop the test
    // here.
    ASSERT_GE(app.device(), 0);
    EXPECT_EQ(app.lcd.SentCount(app.device()), 1u);
    app.press(B::kDown);
    EXPECT_EQ(app.dialog.feedManager()->getSelectedFeedIndex(), 1);
}

TEST_F(TubeglanceDialog, VistrelsEndAndQuitRequestsQuitOnTheMainThread)
{
    for (const auto& [code, quits] : {std::pair{3u, true}, {6u, true}, {4u, false}, {5u, false}}) {
        SCOPED_TRACE(code);
        // A new dialog for each code, so a quit request caused by one code cannot be counted for
        // the next.
        auto app = started();
        app->lcd.Notify(app->lcd.connection(0).handle, code);
        app->tick();
        // Lets a request posted to the main thread's event queue be delivered before the
        // controller is asked what it received.
        QCoreApplication::processEvents();
        // take() hands over the recorded messages and empties the record, so each later check sees
        // just what came after the previous one.
        EXPECT_EQ(app->controller.take(), quits ? QStringList{"quitApp"} : QStringList{});
        if (quits) {
            EXPECT_EQ(app->controller.quitThread, QCoreApplication::instance()->thread());
        }
        EXPECT_EQ(app->dialog.selectedPage(), AppletDialog::kStandardFeedsPage);
    }
}

TEST_F(TubeglanceDialog, StartsOnlyWithAControllerAndVistrel)
{
    {
        // Each refused start has its own block, so its fake link is gone before the next one is
        // made.
        FakeLcd lcd(FakeLcd::kColor);
        AppletDialog dialog(service());
        EXPECT_FALSE(dialog.OnInitDialog(nullptr));
        // Without a controller the dialog gives up before it connects at all.
        EXPECT_EQ(lcd.link().connections.size(), 0u);
    }
    {
        FakeLcd lcd(FakeLcd::kColor);
        lcd.link().vistrelGone = true;
        RecordingController controller;
        AppletDialog dialog(service());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(dialog.OnInitDialog(&controller));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not connect to Vistrel\n");
    }

    // The first feed held: not ready; then primaryInit gives the feed view
    // feed 0 and shows the standard feeds.
    server.answer(standardFeedPath(0, kThisWeek),
                  {200, atomFeed("Feed 0", {{"First", "f1"}}), "application/xml", LoopbackHttpServer::Mode::Held});
    // Constructed but not started, so the steps that start() would run together can be checked one
    // by one.
    TubeglanceLcd app(service());
    ASSERT_TRUE(app.initialised);
    const FakeLcdConnection& connection = app.lcd.connection(0);
    EXPECT_EQ(connection.friendlyName, "Tubeglance");
    EXPECT_EQ(connection.iconName, "LCDYoutube.png");
    EXPECT_EQ(connection.capabilities, static_cast<uint32_t>(QVLCD_CAPABILITY_COLOR));
    EXPECT_EQ(connection.persistent, 1);
    EXPECT_EQ(connection.autoStart, 1);
    // Not ready yet, because no feeds have been made before the filter is set.
    EXPECT_FALSE(app.dialog.firstFeedReady());
    app.dialog.setFeedFilter(2);
    // The request has reached the server and its answer is held back, so the next check sees a
    // feed that is truly still loading.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return server.heldCount() == 1; }));
    EXPECT_FALSE(app.dialog.firstFeedReady());
    server.release(standardFeedPath(0, kThisWeek));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return app.dialog.firstFeedReady(); }));
    // Loading alone does not fill the feed view; that is left to primaryInit().
    EXPECT_EQ(app.dialog.feedViewPage()->feed(), nullptr);
    EXPECT_TRUE(app.dialog.primaryInit());
    EXPECT_EQ(app.dialog.feedViewPage()->feed(), app.dialog.feedManager()->getFeedAt(0));
    EXPECT_EQ(app.shownPage(), app.dialog.standardFeedsPage());
    EXPECT_EQ(app.dialog.standardFeedsPage()->feedTitle(3).GetText(), "Most popular");
    EXPECT_EQ(app.dialog.standardFeedsPage()->titleText().GetText(), "Videos - This week");
}

TEST_F(TubeglanceDialog, PrimaryInitKeepsThePageButtonsOpenedBeforeIt)
{
    TubeglanceLcd app(service());
    ASSERT_TRUE(app.initialised);
    app.dialog.setFeedFilter(2);
    ASSERT_TRUE(app.waitForFeeds());
    // Opens feed 1 before primaryInit() has run. Were primaryInit() to set feed 0 and the standard
    // feeds regardless, as it does for an untouched dialog, the page the user opened would be
    // lost.
    app.press(B::kDown);
    app.press(B::kRight);
    ASSERT_EQ(app.shownPage(), app.dialog.feedViewPage());
    EXPECT_TRUE(app.dialog.primaryInit());
    EXPECT_EQ(app.dialog.selectedPage(), AppletDialog::kFeedViewPage);
    EXPECT_EQ(app.shownPage(), app.dialog.feedViewPage());
    EXPECT_EQ(app.dialog.feedViewPage()->feed(), app.dialog.feedManager()->getFeedAt(1));
}

// What each button does on each page, with the menu hidden or shown.
TEST_F(TubeglanceDialog, ButtonsActByPageAndMenu)
{
    // Negative because 0 is a real case: the menu is open with its first item still selected.
    constexpr int kHidden = -1;
    // The served videos are named by feed and entry, so v0x0 is the first video of feed 0, which
    // the rows on pages 1 and 2 act on.
    const QString watch = service().watchPage("v0x0").toString();
    // The defaults describe a press that leaves feed 0 and entry 0 selected, the menu hidden, the
    // nine standard feeds alone and the browser unused. A row spells out only what differs, up to
    // its last differing field.
    struct Row {
        int page;
        int menuDowns; // kHidden, or downs after showing the menu
        uint32_t button;
        QStringList messages;
        int pageAfter;
        int feedAfter = 0;  // selected feed
        int entryAfter = 0; // selected entry of the feed
        bool menuAfter = false;
        int feedsAfter = 9;
        bool opened = false; // the watch page went to the browser
    };
    // Example: {1, 0, kOK, {}, 1, 9, 0, false, 10} opens feed 0, shows the menu and presses OK on
    // its first item. No message is sent, the page stays 1, and an added feed at index 9 is
    // selected, making ten. While a menu is up it takes the arrow buttons, so the selected feed,
    // entry and volume stay as they are.
    const QList<Row> rows{
        // Standard feeds.
        {0, kHidden, B::kUp, {}, 0},
        {0, kHidden, B::kDown, {}, 0, 1},
        {0, kHidden, B::kLeft, {}, 0},
        {0, kHidden, B::kRight, {}, 1},
        {0, kHidden, B::kOK, {}, 1},
        {0, kHidden, B::kCancel, {}, 0},
        {0, kHidden, B::kMenu, {}, 0, 0, 0, true},
        {0, 0, B::kDown, {}, 0, 0, 0, true},
        {0, 0, B::kUp, {}, 0, 0, 0, true},
        {0, 0, B::kRight, {}, 0, 0, 0, true},
        {0, 0, B::kLeft, {}, 0, 0, 0, true},
        {0, 0, B::kCancel, {}, 0},
        {0, 0, B::kMenu, {}, 0},
        {0, 0, B::kOK, {"setFeedTimeFilter:1"}, 0},
        {0, 2, B::kOK, {"setFeedTimeFilter:4"}, 0},
        {0, 3, B::kOK, {"setFeedTimeFilter:8"}, 0},
        {0, 1, B::kOK, {}, 0}, // this week already
        {0, 4, B::kOK, {"openConfigWindow"}, 0},
        // A feed's videos.
        {1, kHidden, B::kDown, {}, 1, 0, 1},
        {1, kHidden, B::kUp, {}, 1},
        {1, kHidden, B::kLeft, {}, 1},
        {1, kHidden, B::kRight, {}, 1},
        {1, kHidden, B::kOK, {"loadVideo:v0x0"}, 2},
        {1, kHidden, B::kCancel, {}, 0},
        {1, kHidden, B::kMenu, {}, 1, 0, 0, true},
        {1, 0, B::kDown, {}, 1, 0, 0, true},
        {1, 0, B::kUp, {}, 1, 0, 0, true},
        {1, 0, B::kCancel, {}, 1},
        {1, 0, B::kOK, {}, 1, 9, 0, false, 10},
        {1, 1, B::kOK, {}, 1, 9, 0, false, 10},
        {1, 2, B::kOK, {"writeToPasteboardVideoID:v0x0"}, 1},
        {1, 3, B::kOK, {}, 1, 0, 0, false, 9, true},
        {1, 4, B::kOK, {"videoStopPlay", "loadVideo:v0x0"}, 2},
        {1, 5, B::kOK, {"openConfigWindow"}, 1},
        // The playing video.
        {2, kHidden, B::kUp, {"videoVolumeUp"}, 2},
        {2, kHidden, B::kDown, {"videoVolumeDown"}, 2},
        {2, kHidden, B::kLeft, {"videoPositionRwd"}, 2},
        {2, kHidden, B::kRight, {"videoPositionFwd"}, 2},
        {2, kHidden, B::kOK, {"videoTogglePlay"}, 2},
        {2, kHidden, B::kCancel, {"videoStopPlay"}, 1},
        {2, kHidden, B::kMenu, {}, 2, 0, 0, true},
        {2, 0, B::kUp, {}, 2, 0, 0, true},
        {2, 0, B::kDown, {}, 2, 0, 0, true},
        {2, 0, B::kLeft, {}, 2, 0, 0, true},
        {2, 0, B::kRight, {}, 2, 0, 0, true},
        {2, 0, B::kCancel, {}, 2},
        {2, 0, B::kOK, {"videoStopPlay"}, 1, 9, 0, false, 10},
        {2, 1, B::kOK, {"videoStopPlay"}, 1, 9, 0, false, 10},
        {2, 2, B::kOK, {"writeToPasteboardVideoID:v0x0"}, 2},
        {2, 3, B::kOK, {}, 2, 0, 0, false, 9, true},
        {2, 4, B::kOK, {"openConfigWindow"}, 2},
    };
    const auto menuOf = [](const AppletDialog& dialog, int page) -> CLCDOverlayMenu* {
        return page == 0 ? dialog.standardFeedsPage()->menu()
               : page == 1 ? dialog.feedViewPage()->menu()
                           : dialog.videoPage()->menu();
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("page %1, menu %2, button %3")
                         .arg(row.page)
                         .arg(row.menuDowns)
                         .arg(row.button, 0, 16)
                         .toStdString());
        // Every row starts from a new dialog, so the rows do not depend on their order.
        auto app = started();
        // Pages are reached by presses as a user would: right opens feed 0, and OK then plays its
        // first video.
        if (row.page >= 1)
            app->press(B::kRight);
        if (row.page == 2)
            app->press(B::kOK);
        if (row.menuDowns != kHidden) {
            app->press(B::kMenu);
            for (int i = 0; i < row.menuDowns; ++i)
                app->press(B::kDown);
        }
        // Getting to the page leaves messages of its own, such as loadVideo:v0x0 for page 2; they
        // are dropped so that just the tested button counts.
        app->controller.take();
        opener->opened.clear();
        app->press(row.button);
        AppletDialog& dialog = app->dialog;
        EXPECT_EQ(app->controller.take(), row.messages);
        EXPECT_EQ(dialog.selectedPage(), row.pageAfter);
        EXPECT_EQ(dialog.feedManager()->getSelectedFeedIndex(), row.feedAfter);
        // This asks feed 0, not the selected feed. In rows that add a feed the two differ, and
        // feed 0 must keep its entry.
        EXPECT_EQ(dialog.feedManager()->getFeedAt(0)->getSelectedItemIndex(), row.entryAfter);
        // The menu is that of the page the row began on, so a press that leaves the page must also
        // have hidden the menu there.
        EXPECT_EQ(menuOf(dialog, row.page)->isVisible(), row.menuAfter);
        EXPECT_EQ(dialog.feedManager()->feedCount(), row.feedsAfter);
        EXPECT_EQ(opener->opened, row.opened ? QList<QUrl>{QUrl(watch)} : QList<QUrl>{});
        const CLCDPage* pages[] = {dialog.standardFeedsPage(), dialog.feedViewPage(), dialog.videoPage()};
        // In the other rows the added feed may still be loading, so which page the LCD shows at
        // this moment is not settled.
        if (row.feedsAfter == 9) {
            EXPECT_EQ(app->shownPage(), pages[row.pageAfter]);
        }
    }
}

TEST_F(TubeglanceDialog, EntryActionsOfAnEmptyFeedDoNothing)
{
    // Replaces the answer set up by the fixture; it must come before started(), which requests the
    // feed.
    server.answer(standardFeedPath(0, kThisWeek), atomFeed("Empty", {}));
    auto app = started();
    app->press(B::kRight);
    ASSERT_EQ(app->dialog.selectedPage(), AppletDialog::kFeedViewPage);
    // The four menu items that need a selected video: uploads, related videos, pasteboard and
    // browser. OK closes the menu and the next opening begins at the first item again, so each
    // count starts from the top.
    for (int downs : {0, 1, 2, 3}) {
        app->press(B::kMenu);
        for (int i = 0; i < downs; ++i)
            app->press(B::kDown);
        app->press(B::kOK);
    }
    app->press(B::kOK); // play
    // Nothing was taken since the start, so this covers the four menu actions and the play press
    // together.
    EXPECT_EQ(app->controller.take(), QStringList{});
    EXPECT_TRUE(opener->opened.isEmpty());
    EXPECT_EQ(app->dialog.feedManager()->feedCount(), 9);
    EXPECT_EQ(app->dialog.selectedPage(), AppletDialog::kFeedViewPage);
    EXPECT_EQ(app->dialog.feedViewPage()->titleText().GetText(), "No video available");
}

TEST_F(TubeglanceDialog, TimeFilterMakesTheStandardFeedsAnew)
{
    auto app = started();
    QStringList expected;
    for (int position = 0; position < 9; ++position)
        expected << standardFeedPath(position, kThisWeek);
    // The order in which the nine requests reach the server is not fixed, so both lists are sorted
    // before they are compared.
    QStringList requested = server.requests();
    requested.sort();
    expected.sort();
    EXPECT_EQ(requested, expected);
    // Six of the nine feeds depend on the time span; the other three are asked for without a time,
    // as checked next.
    EXPECT_EQ(server.requests().filter("?time=this_week&v=2").size(), 6);
    // contains() compares whole strings, so a request for one of these with a time query attached
    // would not match.
    for (const char* plain : {"most_recent", "most_linked", "recently_featured"})
        EXPECT_TRUE(server.requests().contains(QStringLiteral("/feeds/api/standardfeeds/") + QLatin1String(plain)));

    // The same key again: nothing more.
    app->dialog.setFeedFilter(2);
    // Still the nine requests from the start: setting the filter already in use neither fetches
    // again nor tells the controller.
    EXPECT_EQ(server.requests().size(), 9);
    EXPECT_EQ(app->controller.take(), QStringList{});

    // Two custom feeds stay behind the new standard ones; a playing video
    // stops; the standard feeds show.
    app->press(B::kRight);
    // Added behind the nine standard feeds, at indexes 9 and 10, where they must still be after
    // the change of filter.
    app->dialog.feedManager()->addFeed(server.url("/custom/a"), "custom a", false);
    app->dialog.feedManager()->addFeed(server.url("/custom/b"), "custom b", false);
    app->controller.playing = true;
    // The keys behind the menu's items are 1, 2, 4 and 8. 3 is none of them, and the dialog is
    // expected to settle on all time and report it as 8.
    app->dialog.setFeedFilter(3);
    EXPECT_EQ(app->controller.take(), (QStringList{"setFeedTimeFilter:8", "videoStopPlay"}));
    YTFeedManager& feeds = *app->dialog.feedManager();
    ASSERT_EQ(feeds.feedCount(), 11);
    EXPECT_EQ(feeds.getFeedAt(9)->title(), "custom a");
    EXPECT_EQ(feeds.getFeedAt(10)->title(), "custom b");
    // With the custom feeds at 9 and 10, a standard feed at index 8 shows that the new ones filled
    // exactly the old places.
    EXPECT_TRUE(feeds.getFeedAt(8)->isStandardFeed());
    EXPECT_EQ(app->dialog.selectedPage(), AppletDialog::kStandardFeedsPage);
    EXPECT_EQ(app->shownPage(), app->dialog.standardFeedsPage());
    EXPECT_EQ(app->dialog.standardFeedsPage()->titleText().GetText(), "Videos - All time");
    // The new feeds are fetched in the background, so their requests are waited for.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return server.requests().filter("?time=all_time&v=2").size() == 6; }));
}

TEST_F(TubeglanceDialog, CustomFeedsStackAndUnwind)
{
    auto app = started();
    // Held back so the time between choosing the related videos and their arrival can be looked
    // at; the answer for r1x0 below comes at once.
    server.answer("/feeds/api/videos/v3x0/related?v=2",
                  {200, atomFeed("r1", {{"Related one", "r1x0"}}), "application/xml", LoopbackHttpServer::Mode::Held});
    server.answer("/feeds/api/videos/r1x0/related?v=2", atomFeed("r2", {{"Related two", "r2x0"}}));
    server.answer("/feeds/api/users/carol/uploads", atomFeed("u", {{"Upload", "u0"}}));
    for (int i = 0; i < 3; ++i)
        app->press(B::kDown);
    app->press(B::kRight);
    YTFeedManager& feeds = *app->dialog.feedManager();
    // Kept as a pointer, so later checks can tell that the page shows this very feed and not one
    // that looks the same.
    YTFeed* standard = feeds.getFeedAt(3);
    ASSERT_EQ(app->dialog.feedViewPage()->feed(), standard);

    // Related: appended and selected; the page keeps the feed shown until
    // the new one has loaded.
    for (uint32_t button : {B::kMenu, B::kDown, B::kOK})
        app->press(button);
    // The selection moves to the new feed at once, while the page still shows the old one; the two
    // disagree until the feed is ready.
    EXPECT_EQ(feeds.feedCount(), 10);
    EXPECT_EQ(feeds.getSelectedFeedIndex(), 9);
    EXPECT_EQ(feeds.getFeedAt(9)->title(), "Videos related to 'Video 3.0'");
    // Several frames pass without a switch, because the feed is not ready.
    app->tick(3);
    EXPECT_EQ(app->dialog.feedViewPage()->feed(), standard);
    EXPECT_TRUE(app->dialog.feedPending());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return server.heldCount() == 1; }));
    server.release("/feeds/api/videos/v3x0/related?v=2");
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return feeds.getFeedAt(9)->isReady(); }));
    // The frame step is what moves the page to the feed once it has loaded.
    app->tick();
    EXPECT_EQ(app->dialog.feedViewPage()->feed(), feeds.getFeedAt(9));
    EXPECT_FALSE(app->dialog.feedPending());

    // The same presses now act on the related feed's own first video, r1x0, and put a second
    // custom feed on top at index 10.
    for (uint32_t button : {B::kMenu, B::kDown, B::kOK})
        app->press(button);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return feeds.getFeedAt(10)->isReady(); }));
    app->tick();
    EXPECT_EQ(app->dialog.feedViewPage()->titleText().GetText(), "Videos related to 'Related one'");

    // Cancel unwinds: 10 → 9 → the standard feed 3 → the standard feeds.
    app->press(B::kCancel);
    // Cancel drops the top feed and returns to the one it was opened from. That feed has already
    // loaded, so the page shows it without another frame step.
    EXPECT_EQ(feeds.getSelectedFeedIndex(), 9);
    EXPECT_EQ(app->dialog.feedViewPage()->feed(), feeds.getFeedAt(9));
    app->press(B::kCancel);
    // The bottom custom feed returns to standard feed 3, where the stack began, and not to its
    // neighbour at index 8.
    EXPECT_EQ(feeds.getSelectedFeedIndex(), 3);
    EXPECT_EQ(feeds.feedCount(), 9);
    EXPECT_EQ(app->dialog.selectedPage(), AppletDialog::kFeedViewPage);
    app->press(B::kCancel);
    EXPECT_EQ(app->dialog.selectedPage(), AppletDialog::kStandardFeedsPage);

    // The author's uploads; a related feed that fails shows its message and
    // cancel takes it away again.
    app->press(B::kRight);
    // The menu's first item adds the uploads of the selected video's author, here carol.
    app->press(B::kMenu);
    app->press(B::kOK);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return feeds.getSelectedFeed()->isReady(); }));
    app->tick();
    EXPECT_EQ(app->dialog.feedViewPage()->titleText().GetText(), "Uploads by carol");
    for (uint32_t button : {B::kMenu, B::kDown, B::kOK})
        app->press(button); // the upload's related videos are not served
    // A feed whose request failed becomes ready too, just without videos; otherwise the page would
    // go on waiting for it.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return feeds.getSelectedFeed()->isReady(); }));
    app->tick();
    // Nine standard feeds, the uploads and the failed related feed.
    EXPECT_EQ(feeds.feedCount(), 11);
    EXPECT_EQ(app->dialog.feedViewPage()->titleText().GetText(), "No video available");
    app->press(B::kCancel);
    EXPECT_EQ(feeds.feedCount(), 10);
    EXPECT_EQ(app->dialog.feedViewPage()->titleText().GetText(), "Uploads by carol");
}

TEST_F(TubeglanceDialog, PlayAllStartsEachVideoAfterTheLast)
{
    server.answer(standardFeedPath(0, kThisWeek), atomFeed("Empty", {}));
    auto app = started();
    // Four downs reach the fifth item of the feed view's menu, play all.
    const auto playAll = [&] {
        app->press(B::kMenu);
        for (int i = 0; i < 4; ++i)
            app->press(B::kDown);
        app->press(B::kOK);
    };

    // An empty feed ends at once; the frame step that took the press shows
    // the feed again.
    app->press(B::kRight);
    playAll();
    EXPECT_EQ(app->controller.take(), QStringList{});
    // With no video to start, play-all is over within the same step, and no stop or load reaches
    // the controller.
    EXPECT_FALSE(app->dialog.playAll());
    EXPECT_EQ(app->dialog.selectedPage(), AppletDialog::kFeedViewPage);
    EXPECT_EQ(app->shownPage(), app->dialog.feedViewPage());

    // Three videos: each next one on the first frame after the last ended.
    app->press(B::kCancel);
    app->press(B::kDown);
    app->press(B::kRight);
    playAll();
    // Play-all sends a stop before each load, even for the first video, when nothing was playing.
    EXPECT_EQ(app->controller.take(), (QStringList{"videoStopPlay", "loadVideo:v1x0"}));
    EXPECT_EQ(app->shownPage(), app->dialog.videoPage());
    // The fake controller counts a loaded video as playing, so frames alone do not move play-all
    // on.
    app->tick(5); // still playing
    EXPECT_EQ(app->controller.take(), QStringList{});
    // Clearing the flag stands for the clip reaching its end; the next frame step notices it and
    // loads the following video.
    app->controller.playing = false;
    app->tick();
    EXPECT_EQ(app->controller.take(), (QStringList{"videoStopPlay", "loadVideo:v1x1"}));
    EXPECT_TRUE(app->dialog.playAll());
    app->controller.playing = false;
    app->tick();
    EXPECT_EQ(app->controller.take(), (QStringList{"videoStopPlay", "loadVideo:v1x2"}));
    EXPECT_FALSE(app->dialog.playAll()); // the last one plays with play-all over
    app->tick();
    EXPECT_EQ(app->dialog.selectedPage(), AppletDialog::kVideoPage);
    app->controller.playing = false;
    app->tick();
    EXPECT_EQ(app->dialog.selectedPage(), AppletDialog::kFeedViewPage);
    // A video that ends by itself needs no stop message, unlike one left with cancel.
    EXPECT_EQ(app->controller.take(), QStringList{});
}

TEST_F(TubeglanceDialog, PasteboardVideosPlayAndCancelReturnsToTheStandardFeeds)
{
    auto app = started();
    app->press(B::kRight);
    // An empty ID is refused, and the exact message list checked further down shows that it sent
    // nothing.
    EXPECT_FALSE(app->dialog.playVideoFromPasteboardURL(QString()));
    ASSERT_TRUE(app->dialog.playVideoFromPasteboardURL("first1"));
    EXPECT_EQ(app->controller.take(), (QStringList{"videoStopPlay", "loadVideo:first1"}));
    EXPECT_EQ(app->dialog.selectedPage(), AppletDialog::kVideoPage);
    EXPECT_EQ(app->dialog.pasteboardFeed()->title(), "Clipboard-URL video");
    // A second pasteboard video replaces the first while that is still playing: stop, then load,
    // without going back to a list.
    ASSERT_TRUE(app->dialog.playVideoFromPasteboardURL("second2"));
    EXPECT_EQ(app->controller.take(), (QStringList{"videoStopPlay", "loadVideo:second2"}));
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return server.requests().contains("/feeds/api/videos/second2?&v=2"); }));
    app->press(B::kCancel);
    EXPECT_EQ(app->controller.take(), QStringList{"videoStopPlay"});
    // The videos were started from a feed's page, yet cancel leads to the standard feeds. For a
    // video chosen from a feed, cancel leads back to that feed.
    EXPECT_EQ(app->dialog.selectedPage(), AppletDialog::kStandardFeedsPage);
    EXPECT_EQ(app->shownPage(), app->dialog.standardFeedsPage());
    EXPECT_EQ(app->dialog.pasteboardFeed(), nullptr);
    // The pasteboard video leaves no feed behind among the nine.
    EXPECT_EQ(app->dialog.feedManager()->feedCount(), 9);
}

TEST_F(TubeglanceDialog, ScreenshotsMatchTheGoldens)
{
    // With SUITE_UPDATE_GOLDENS=1 the pictures are written instead, for a
    // person to look at.
    const QString folder = testsupport::sourceFolder() + QStringLiteral("/Applets/Tubeglance/tests/golden/");
    const bool update = qEnvironmentVariableIntValue("SUITE_UPDATE_GOLDENS") == 1;
    // Taken in turn by i % 3, so the fourth thumbnail has the first one's colour again.
    const QColor colours[] = {QColor(200, 60, 50), QColor(40, 120, 200), QColor(60, 170, 90)};
    QList<Entry> entries;
    for (int i = 0; i < 4; ++i) {
        const QString thumb = QStringLiteral("/thumbs/%1.png").arg(i);
        server.answer(thumb, {200, png(colours[i % 3]), "image/png"});
        // Titles and numbers differ from entry to entry, so a row drawn in the wrong place changes
        // the picture.
        entries.append({QStringLiteral("Harbour ferries run again after the winter storms, part %1").arg(i + 1),
                        QStringLiteral("h%1").arg(i), "harbourmaster", 95ul + 60 * i, 1200ul * (i + 1),
                        server.url(thumb).toString()});
    }
    server.answer(standardFeedPath(0, kThisWeek), atomFeed("Harbour news", entries));
    auto app = started();
    // An ASSERT that fails in here leaves just this lambda; the test goes on with the remaining
    // pictures.
    const auto check = [&](const char* name) {
        SCOPED_TRACE(name);
        const QImage frame = app->frame().convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(frame.isNull());
        if (update) {
            EXPECT_TRUE(frame.save(folder + QLatin1String(name)));
            return;
        }
        // Both sides are brought to one pixel format, since a loaded file may come in another. A
        // missing golden loads as a null image and so fails the comparison.
        EXPECT_EQ(frame, QImage(folder + QLatin1String(name)).convertToFormat(QImage::Format_RGB32));
    };
    app->press(B::kDown);
    check("standard-feeds.png");
    app->press(B::kMenu);
    app->press(B::kDown);
    check("standard-feeds-menu.png");
    // Closes the menu without choosing; the up that follows goes back to feed 0, the one with the
    // harbour entries.
    app->press(B::kMenu);
    app->press(B::kUp);
    app->press(B::kRight);
    // Thumbnails arrive in the background. Without this wait the picture would depend on how many
    // had come in time; the fourth is not waited for.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
        for (int i = 0; i < 3; ++i)
            if (feeds::PictureCache::shared().picture(server.url(QStringLiteral("/thumbs/%1.png").arg(i)).toString()).isNull())
                return false;
        return true;
    }));
    // Selects the second entry and redraws the page, now that the thumbnails are there.
    app->press(B::kDown);
    check("feed-view.png");

    // The video page over a known frame with both panels up.
    QImage picture(320, 240, QImage::Format_RGB32);
    // Red rises from left to right and green from top to bottom: the last column has red 319 * 255
    // / 320 = 254, the last row green 239 * 255 / 240 = 253. A shifted, scaled or mirrored frame
    // would therefore show.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            picture.setPixelColor(x, y, QColor(x * 255 / 320, y * 255 / 240, 128));
    app->press(B::kOK);
    // Fixed values in place of a real player's, so what the panels show is the same in every run.
    app->dialog.updateVideoInfos(200.5f, 75.9f, 1000, 600, 70);
    // On the video page up changes the volume, which brings up the second panel.
    app->press(B::kUp);
    // The panels move in over several frames; forty steps on the same frame let them come to rest
    // before the picture is compared.
    for (int i = 0; i < 40; ++i)
        app->dialog.OnTimer(picture);
    check("video.png");
}
