#include "FeedglanceTesting.h"
#include "LoggedMessages.h"
#include "MainLoop.h"
#include "RSSLCDPaginateText.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

using namespace feedglancetest;

namespace {

// Each button is one bit of the mask. The colour buttons use bits from 0x100 upwards, so both
// kinds can stand in one mask.
constexpr uint32_t kMono1 = 0x1, kMono2 = 0x2, kMono3 = 0x4, kMono4 = 0x8;

// Titles count from 0, as in a0, a1, a2, and each link ends in the same name. The prefix keeps the
// links of two feeds apart, which matters because items marked read are remembered by link.
QList<Item> numbered(const QString& prefix, int count)
{
    QList<Item> items;
    for (int i = 0; i < count; ++i)
        items.append({prefix + QString::number(i), QStringLiteral("http://example.org/%1%2").arg(prefix).arg(i)});
    return items;
}

// A plain red picture encoded in memory; the logo test looks at its measurements, not at its
// content.
QByteArray png(int width, int height)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// A feed index that is out of range or a key that is absent yields an empty list instead of an
// error, so an expected empty list would not prove that the feed was stored.
QStringList readItemsOf(const QVariantMap& stored, int feed)
{
    return stored.value("Feeds").toList().value(feed).toMap().value("readItems").toStringList();
}

} // namespace

// Paging.

TEST(PaginatedText, WholeLinesPerPage)
{
    struct Case {
        const char* name;
        int height;
        // CharactersHigh makes a text as many pixels high as it has characters, so the length of
        // the string sets the height exactly.
        int textPixels; // -1: empty text
        int lines, pages;
    };
    // A line is 11 pixels high, so a height of 33 holds 3 lines. A text of 66 pixels fills two
    // such pages, and the 67th pixel opens a third. An empty text still has one page, but a height
    // of 10 holds no whole line and leaves no page at all.
    for (const Case& c : {Case{"two full pages", 33, 66, 3, 2}, Case{"one pixel more", 33, 67, 3, 3},
                          Case{"a short text", 33, 5, 3, 1}, Case{"an empty text", 33, -1, 3, 1},
                          Case{"no whole line fits", 10, 40, 0, 0}}) {
        SCOPED_TRACE(c.name);
        RSSLCDPaginateText text;
        text.SetMeasure(CharactersHigh);
        text.SetSize(160, c.height);
        text.SetText(c.textPixels < 0 ? QStringLiteral("") : QString(c.textPixels, QLatin1Char('x')));
        EXPECT_EQ(text.GetTotalPages(), c.pages);
        EXPECT_EQ(text.LinesPerPage(), c.lines);
        // The height comes back rounded down to whole lines, so a box of 10 pixels reports 0.
        EXPECT_EQ(text.GetHeight(), c.lines * 11);
        // With no pages there is no last page to clamp to, so the current page has to stay 0 and
        // not become -1.
        if (c.pages == 0) {
            text.SetCurPage(2);
            EXPECT_EQ(text.GetCurPage(), 0);
            EXPECT_FALSE(text.GotoNextPage());
        }
    }
}

TEST(PaginatedText, PagesClampAndANewTextStartsOver)
{
    RSSLCDPaginateText text;
    text.SetMeasure(CharactersHigh);
    text.SetSize(160, 33);
    // 99 pixels over pages of 33 give exactly three pages, numbered 0 to 2.
    text.SetText(QString(99, QLatin1Char('x')));
    ASSERT_EQ(text.GetTotalPages(), 3);
    CLCDGfxMono gfx;
    gfx.Initialize();
    gfx.BeginDraw();
    text.OnDraw(gfx); // the pages hold from the drawing on
    gfx.EndDraw();
    // Pages beyond either end are clamped: 9 becomes 2 and -4 becomes 0. The text itself is moved
    // up by whole pages, so page 2 puts its origin at -66.
    for (const auto& [asked, shown] : {std::pair{9, 2}, {-4, 0}, {1, 1}}) {
        text.SetCurPage(asked);
        EXPECT_EQ(text.GetCurPage(), shown) << asked;
        EXPECT_EQ(text.GetLogicalOrigin(), QPointF(0, -33 * shown));
    }
    text.SetCurPage(2);
    // On the last page the call reports false and stays there; it does not wrap to the first page.
    EXPECT_FALSE(text.GotoNextPage());
    EXPECT_EQ(text.GetCurPage(), 2);
    text.SetText(QStringLiteral("same length but new text, long enough for three pages of it, yes indeed x"));
    // Nothing has been drawn since the new text was set, so its pages do not hold yet and asking
    // for page 1 still leaves page 0.
    text.SetCurPage(1);
    EXPECT_EQ(text.GetCurPage(), 0);
}

// The monochrome page, through the dialog.

TEST_F(FeedglanceTest, MonochromeSecondButtonWalksTitleAndDescription)
{
    // Presses of button 2 and what each leaves: the text's page, the second
    // picture ("" hidden) and whether the description shows.
    struct Step {
        int page;
        const char* picture;
        bool description;
    };
    struct Case {
        const char* name;
        int titleLength, descriptionLength;
        std::vector<Step> steps; // before the first press, then after each
    };
    // The picture announces what the next press does. With a title of 99 characters, pages 0 and 1
    // show the page-down picture, page 2 shows the description picture, and the third press opens
    // the description. A description of two pages shows page-up on its last page, and one more
    // press returns to the first page of the title. A description of one page shows no picture,
    // and further presses leave it in place. Without a description the walk ends on the last title
    // page.
    const Case cases[] = {
        {"one-page title, description", 30, 10, {{0, "icon_desc.png", false}, {0, "", true}, {0, "", true}}},
        {"three-page title",
         99,
         10,
         {{0, "icon_page_down.png", false}, {1, "icon_page_down.png", false}, {2, "icon_desc.png", false},
          {0, "", true}}},
        {"two-page description",
         20,
         66,
         {{0, "icon_desc.png", false}, {0, "icon_page_down.png", true}, {1, "icon_page_up.png", true},
          {0, "icon_desc.png", false}}},
        {"no description, two-page title", 66, 0, {{0, "", false}, {1, "", false}, {1, "", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer("/f", rss("F", {{QString(c.titleLength, QLatin1Char('t')), "http://example.org/1",
                                       QString(c.descriptionLength, QLatin1Char('d'))}}));
        store({{"Feeds", QVariantList{feed("/f")}}});
        FeedglanceApp app;
        // Set before the feed is waited for, so that the item's text is paged by its number of
        // characters and not by the metrics of a real font.
        app.dialog().screenBW().PaginateText().SetMeasure(CharactersHigh);
        ASSERT_TRUE(app.waitForFeeds());
        app.dialog().updateDisplay();
        CLCDRssScreenBW& screen = app.dialog().screenBW();
        for (size_t press = 0; press < c.steps.size(); ++press) {
            SCOPED_TRACE(press);
            // Index 0 is the state before any press, so a case of four steps makes three presses.
            if (press > 0)
                app.press(kMono2);
            const Step& step = c.steps[press];
            EXPECT_EQ(screen.PaginateText().GetCurPage(), step.page);
            // Icon counts from 0, so 1 is the second button. The name is compared only while the
            // picture is visible, because "" in the table stands for a hidden one.
            EXPECT_EQ(screen.Icon(1).IsVisible() ? screen.SecondIconName() : QString(), step.picture);
            EXPECT_EQ(app.dialog().showDescription(), step.description);
            // Titles consist of t and descriptions of d, so the first letter tells which of the
            // two texts is on the page.
            EXPECT_EQ(screen.PaginateText().GetText().startsWith('d'), step.description);
        }
    }
}

TEST_F(FeedglanceTest, MonochromeEmptyFeedShowsOnlyItsPictureAndText)
{
    server.answer("/empty", rss("E", {}));
    store({{"Feeds", QVariantList{feed("/empty")}}});
    FeedglanceApp app;
    ASSERT_TRUE(app.waitForFeeds());
    CLCDRssScreenBW& screen = app.dialog().screenBW();
    EXPECT_TRUE(screen.RSSIcon().IsVisible());
    EXPECT_TRUE(screen.EmptyText().IsVisible());
    EXPECT_EQ(screen.EmptyText().GetText(), "No unread news");
    EXPECT_FALSE(screen.PaginateText().IsVisible());
    for (int button = 0; button < 4; ++button)
        EXPECT_FALSE(screen.Icon(button).IsVisible()) << button;
}

// The colour page.

TEST_F(FeedglanceTest, ColourPageStacksTitleSeparatorAndDescription)
{
    // Both items share one title, so the title height measured for the first also holds for the
    // second; only the first has a description.
    server.answer("/f", rss("Channel", {{"A title long enough to wrap onto a second line of the colour page",
                                         "http://example.org/1", "The description"},
                                        {"A title long enough to wrap onto a second line of the colour page",
                                         "http://example.org/2"}}));
    store({{"Feeds", QVariantList{feed("/f")}}});
    FeedglanceApp app;
    ASSERT_TRUE(app.waitForFeeds());
    CLCDRssScreenCL& screen = app.dialog().screenCL();
    // The title starts at 35 and is followed by a gap of 7. If it were 40 high, the separator
    // would stand at 82 and the description at 89 with a height of 141, which always ends it at
    // 230.
    const int below = static_cast<int>(35 + screen.NewsTitle().GetVExtent().height() + 7);
    EXPECT_GT(screen.NewsTitle().GetVExtent().height(), 20); // wrapped
    EXPECT_TRUE(screen.Separator().IsVisible());
    EXPECT_EQ(screen.Separator().GetOrigin(), QPointF(10, below));
    EXPECT_EQ(screen.News().GetOrigin(), QPointF(20, below + 7));
    EXPECT_EQ(screen.News().GetSize(), QSizeF(290, 230 - below - 7));
    EXPECT_EQ(screen.Channel().GetText(), "Channel");
    EXPECT_EQ(screen.Channel().GetOrigin(), QPointF(32, 5));
    // The shadow is the same text set one pixel to the right and one down.
    EXPECT_EQ(screen.ChannelShadow().GetOrigin(), QPointF(33, 6));
    EXPECT_EQ(screen.Channel().GetSize(), QSizeF(283, 26));

    app.press(LCDButtonDialog::kRight);
    EXPECT_FALSE(screen.Separator().IsVisible());
    // Without a description there is no separator, and the news text moves up by the 7 pixels that
    // it would have taken.
    EXPECT_EQ(screen.News().GetOrigin(), QPointF(20, below));
    EXPECT_EQ(screen.News().GetText(), "");
}

TEST_F(FeedglanceTest, ColourPageFeedLogoScaledToTheHeader)
{
    struct Case {
        const char* name;
        QSize logo;
        bool setting;
        QSizeF shown;
        float zoom;
        int titleLeft;
    };
    // Logos are scaled to a height of 24, keeping their proportions: 100 by 50 becomes 48 by 24,
    // and 1000 by 20 grows by 1.2 to 1200 by 24. The channel name starts 8 pixels after the
    // picture, at 56 and 1208. With the setting off, a picture of 24 by 24 stands there and the
    // name starts at 32.
    for (const Case& c : {Case{"100 by 50", {100, 50}, true, {48, 24}, 1.0f, 56},
                          Case{"1000 by 20", {1000, 20}, true, {1200, 24}, 0.25f, 1208},
                          Case{"setting off", {100, 50}, false, {24, 24}, 1.0f, 32}}) {
        SCOPED_TRACE(c.name);
        server.answer("/logo.png", LoopbackHttpServer::Answer{200, png(c.logo.width(), c.logo.height()), "image/png"});
        server.answer("/f", rss("F", {{"Title", "http://example.org/1"}}, server.url("/logo.png").toString()));
        store({{"Feeds", QVariantList{feed("/f")}}, {"ShowFeedIcon", c.setting}});
        FeedglanceApp app;
        ASSERT_TRUE(app.waitForFeeds());
        // The logo is a separate download that can end after the feed is read. It is awaited with
        // the setting off too, which shows that the setting, and not a late logo, keeps it off the
        // page.
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !app.feed()->feedLogo().isNull(); }));
        app.dialog().updateDisplay();
        const CLCDRssScreenCL& screen = app.dialog().screenCL();
        EXPECT_EQ(screen.Logo().GetSize(), c.shown);
        EXPECT_FLOAT_EQ(screen.LogoZoom(), c.zoom);
        EXPECT_EQ(screen.Channel().GetOrigin().x(), c.titleLeft);
        // The width is checked only if the name starts on the page, which is 320 wide. A start at
        // 56 leaves 259, and a start at 32 leaves 283.
        if (c.titleLeft < 320) {
            EXPECT_EQ(screen.Channel().GetSize().width(), 310 - (c.titleLeft - 5));
        }
    }
}

TEST_F(FeedglanceTest, ColourEmptyStates)
{
    server.answer("/empty", rss("E", {}));
    store({{"Feeds", QVariantList{feed("/empty")}}});
    FeedglanceApp app;
    ASSERT_TRUE(app.waitForFeeds());
    const CLCDRssScreenCL& screen = app.dialog().screenCL();
    EXPECT_TRUE(screen.RSSBitmap().IsVisible());
    EXPECT_EQ(screen.Msg().GetText(), "No unread news");
    EXPECT_TRUE(screen.Msg().IsVisible());
    // With no item to show, the header carries the applet's name and not the channel title "E".
    EXPECT_EQ(screen.Channel().GetText(), "Feedglance");
    EXPECT_FALSE(screen.NewsTitle().IsVisible());
    EXPECT_FALSE(screen.News().IsVisible());

    // No feeds at all: the item and feed buttons do nothing, the menu still
    // toggles the popup.
    app.dialog().updateFeeds({}, false);
    app.dialog().updateDisplay();
    EXPECT_EQ(screen.Msg().GetText(), "No feeds subscribed");
    EXPECT_EQ(screen.Channel().GetText(), "Feedglance");
    for (const uint32_t button : {LCDButtonDialog::kRight, LCDButtonDialog::kLeft, LCDButtonDialog::kOK,
                                  LCDButtonDialog::kCancel, LCDButtonDialog::kDown, kMono1, kMono3, kMono4})
        app.press(button);
    // OK and the third monochrome button open the current item's link, so with no feed there must
    // be nothing to hand on.
    EXPECT_TRUE(opener->opened.isEmpty());
    app.press(LCDButtonDialog::kMenu);
    EXPECT_TRUE(app.dialog().menuShown());
    EXPECT_TRUE(screen.Menu().IsVisible());
    app.press(LCDButtonDialog::kMenu);
    EXPECT_FALSE(screen.Menu().IsVisible());
}

// A feed that fails says so on both pages, by the name the user knows it
// by, instead of "No unread news".
TEST_F(FeedglanceTest, FailedFeedsAreToldOnBothPages)
{
    server.answer("/missing", LoopbackHttpServer::Answer{404, "gone", "text/plain"});
    server.answer("/broken", LoopbackHttpServer::Answer{503, "busy", "text/plain"});
    server.answer("/page", LoopbackHttpServer::Answer{200, "Just text, no document", "text/plain"});
    server.answer("/stalled", LoopbackHttpServer::Answer{200, "never", "text/plain",
                                                        LoopbackHttpServer::Mode::Stalled, true});
    server.answer("/empty", rss("E", {}));
    const QVariantMap unreachable{{"url", LoopbackHttpServer::unreachableUrl("/feed").toString()}, {"nick", ""},
                                  {"readItems", QStringList{}}};
    struct Row {
        const char* name;
        QVariantList feeds;
        QString shown;
        // Cuts the wait to 300 milliseconds, so the row whose server never answers ends soon.
        bool shortTimeLimit = false; // for the fetch that never answers
    };
    // A failing feed is named by its nickname, or by its host if it has none. Feeds that were read
    // without trouble are not mentioned, and several failures take one line each in the order of
    // the subscriptions.
    const Row rows[] = {
        {"404 with a nickname", {feed("/missing", "News")}, "News: not found (404)"},
        {"404 without one: the host", {feed("/missing")}, "127.0.0.1: not found (404)"},
        {"a server error", {feed("/broken", "News")}, "News: server error (503)"},
        {"no feed in the answer", {feed("/page", "News")}, "News: not a feed"},
        {"no answer in time", {feed("/stalled", "Slow")}, "Slow: no answer", true},
        {"nobody listening", {unreachable}, "127.0.0.1: cannot be reached"},
        {"one of two, the other read", {feed("/empty", "Fine"), feed("/missing", "News")}, "News: not found (404)"},
        {"two failing", {feed("/missing", "One"), feed("/broken", "Two")},
         "One: not found (404)\nTwo: server error (503)"},
        {"none failing", {feed("/empty", "Fine")}, "No unread news"},
    };
    store({{"Feeds", QVariantList{feed("/empty")}}});
    // One app serves all rows, so each row also checks that the messages of the row before are
    // gone; the last one must return to the plain text for no news.
    FeedglanceApp app;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set in each row and before updateFeeds, so the fetches of the row use it and the short
        // limit does not reach the rows that follow.
        app.dialog().setFeedLimits(row.shortTimeLimit ? feeds::FetchLimits{feeds::kFeedLimits.maxBytes, std::chrono::milliseconds(300)}
                                                      : feeds::kFeedLimits);
        app.dialog().updateFeeds(row.feeds, false);
        ASSERT_TRUE(app.waitForFeeds());
        const CLCDRssScreenCL& colour = app.dialog().screenCL();
        const CLCDRssScreenBW& mono = app.dialog().screenBW();
        EXPECT_TRUE(colour.Msg().IsVisible());
        EXPECT_EQ(colour.Msg().GetText(), row.shown);
        EXPECT_TRUE(mono.EmptyText().IsVisible());
        EXPECT_EQ(mono.EmptyText().GetText(), row.shown);
    }
}

TEST_F(FeedglanceTest, AnLcdArrivingLaterIsShownAtTheNextTick)
{
    server.answer("/a", rss("A", numbered("a", 2)));
    // An interval of 0 keeps the item timer off; otherwise a change of item could add frames to
    // the counts below.
    store({{"Feeds", QVariantList{feed("/a")}}, {"ItemChangeInterval", 0}});
    FeedglanceApp app(FakeLcd::kMono);
    ASSERT_TRUE(app.waitForFeeds());
    const size_t monoFrames = app.lcd.SentCount(app.device(kFakeLcdMono));
    app.lcd.Arrive(kFakeLcdColor);
    app.clock.advance(20);
    ASSERT_NE(app.device(kFakeLcdColor), -1);
    EXPECT_EQ(app.lcd.SentCount(app.device(kFakeLcdColor)), 1u);
    // Ticks without buttons send nothing more.
    app.clock.advance(1000);
    EXPECT_EQ(app.lcd.SentCount(app.device(kFakeLcdColor)), 1u);
    // The arrival of the colour LCD costs the monochrome one a single extra frame, and the second
    // of idle ticks adds none.
    EXPECT_EQ(app.lcd.SentCount(app.device(kFakeLcdMono)), monoFrames + 1);
    app.press(LCDButtonDialog::kRight);
    EXPECT_EQ(app.itemTitle(), "a1");
    EXPECT_EQ(app.lcd.SentCount(app.device(kFakeLcdColor)), 3u);
}

// Soft buttons.

TEST(SoftButtons, OneNewlyPressedButtonPerMask)
{
    // masks are the button states reported one after another, and queued is what the dialog offers
    // afterwards. Only a bit that was clear in the previous mask can queue a button, and one mask
    // queues at most one.
    struct Case {
        const char* name;
        std::vector<uint32_t> masks;
        std::vector<uint32_t> queued;
    };
    // In the first row 0x600 presses OK and right together, and only OK is queued. Right is still
    // down in the next mask, so it does not count as new. After the release in 0x0, pressing it
    // again queues 0x200.
    const Case cases[] = {
        {"OK wins over right; right lost until released", {0x600, 0x200, 0x0, 0x200}, {0x400, 0x200}},
        {"a monochrome button wins over a colour one", {0x104}, {0x4}},
        {"held left steps once", {0x100, 0x100, 0x100, 0x0}, {0x100}},
        {"cancel before menu before OK", {0x4c00}, {0x800}},
        {"down before up", {0x3000}, {0x2000}},
        {"releases queue nothing", {0x8, 0x0}, {0x8}},
    };
    struct Dialog final : LCDButtonDialog {
        void OnConfigure() override {}
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dialog dialog;
        for (const uint32_t mask : c.masks)
            LCDButtonDialog::OnButtonCB(0, mask, &dialog);
        std::vector<uint32_t> queued;
        // TakeButton returns false once the queue is empty, which ends the loop.
        for (uint32_t button = 0; dialog.TakeButton(button);)
            queued.push_back(button);
        EXPECT_EQ(queued, c.queued);
    }
}

TEST_F(FeedglanceTest, ButtonsStepThroughItemsAndFeeds)
{
    server.answer("/a", rss("A", numbered("a", 3)));
    server.answer("/b", rss("B", numbered("b", 2)));
    store({{"Feeds", QVariantList{feed("/a"), feed("/b")}}});
    FeedglanceApp app;
    ASSERT_TRUE(app.waitForFeedsFrom(0));
    ASSERT_EQ(app.itemTitle(), "a0");
    // Each press and the item it leaves selected.
    const std::pair<uint32_t, const char*> steps[] = {
        {LCDButtonDialog::kDown, "b0"}, {LCDButtonDialog::kRight, "b1"}, {LCDButtonDialog::kUp, "a0"},
        {LCDButtonDialog::kRight, "a1"}, {LCDButtonDialog::kRight, "a2"},
        {LCDButtonDialog::kRight, "b1"}, // the next feed at its own selection
        {LCDButtonDialog::kRight, "a2"}, // past the last feed: the first, still on its last item
        {LCDButtonDialog::kLeft, "a1"},  {LCDButtonDialog::kLeft, "a0"},
        {LCDButtonDialog::kLeft, "b1"},  {kMono1, "a0"},
    };
    // The presses build on each other, so their order matters. Each feed remembers its own
    // selected item: right from a2 enters the second feed at b1, where it was left, and right from
    // b1 goes round to a2, not to a0. Left from a0 goes round the other way.
    for (const auto& [button, title] : steps) {
        app.press(button);
        EXPECT_EQ(app.itemTitle(), title) << std::hex << button;
    }
}

TEST_F(FeedglanceTest, CancelMarksReadUnlessThePopupShows)
{
    server.answer("/a", rss("A", numbered("a", 3)));
    store({{"Feeds", QVariantList{feed("/a")}}});
    FeedglanceApp app;
    ASSERT_TRUE(app.waitForFeeds());
    app.press(LCDButtonDialog::kMenu);
    ASSERT_TRUE(app.dialog().menuShown());
    app.press(LCDButtonDialog::kCancel);
    EXPECT_FALSE(app.dialog().menuShown());
    // The first cancel only closed the popup; the item count shows that it was not also taken as a
    // mark on the item below.
    EXPECT_EQ(app.feed()->itemCount(), 3);

    app.press(LCDButtonDialog::kCancel);
    EXPECT_EQ(app.feed()->itemCount(), 2);
    // The item marked read leaves the list, and the one after it takes its place without another
    // press.
    EXPECT_EQ(app.itemTitle(), "a1");
    EXPECT_EQ(app.feed()->readItems(), QStringList{"http://example.org/a0"});
    app.press(kMono4);
    EXPECT_EQ(app.itemTitle(), "a2");
}

TEST_F(FeedglanceTest, PastTheLastItemToTheNextFeedWithItems)
{
    server.answer("/a", rss("A", numbered("a", 1)));
    server.answer("/b", rss("B", {}));
    server.answer("/c", rss("C", numbered("c", 1)));
    store({{"Feeds", QVariantList{feed("/a"), feed("/b"), feed("/c")}}});
    FeedglanceApp app;
    ASSERT_TRUE(app.waitForFeedsFrom(0));
    // Right from a0 skips the empty feed and lands on c0, and right again goes round to the first
    // feed.
    for (const char* title : {"c0", "a0"}) {
        app.press(LCDButtonDialog::kRight);
        EXPECT_EQ(app.itemTitle(), title);
    }
    app.press(LCDButtonDialog::kCancel); // a has nothing left
    // After its last item is marked read, the emptied feed stays selected with nothing to show;
    // the applet moves on only at the next press.
    EXPECT_EQ(app.itemTitle(), "");
    app.press(LCDButtonDialog::kRight);
    EXPECT_EQ(app.itemTitle(), "c0");
    app.press(LCDButtonDialog::kRight);
    // The other two feeds are empty by now, so the search comes back to the same item.
    EXPECT_EQ(app.itemTitle(), "c0");
}

TEST_F(FeedglanceTest, OpeningTakesOnlyWebLinksAndMarksThemRead)
{
    struct Case {
        const char* name;
        const char* link;
        uint32_t button;
        bool browserAnswers;
        // handedOn and read differ when no browser answers: the link was passed on, but the item
        // stays unread so that the user can try again. Links of other schemes or without a host
        // are not passed on at all.
        bool handedOn; // to the browser
        bool read;
    };
    for (const Case& c : {Case{"OK, http", "http://example.org/x", LCDButtonDialog::kOK, true, true, true},
                          Case{"button 3, https", "https://example.org/y", kMono3, true, true, true},
                          Case{"OK, no browser", "http://example.org/x", LCDButtonDialog::kOK, false, true, false},
                          Case{"button 3, no browser", "https://example.org/y", kMono3, false, true, false},
                          Case{"file", "file:///etc/passwd", LCDButtonDialog::kOK, true, false, false},
                          Case{"javascript", "javascript:alert(1)", kMono3, true, false, false},
                          Case{"no host", "http:///x", kMono3, true, false, false}}) {
        SCOPED_TRACE(c.name);
        // The opener outlives the app of a single row, so the links of the row before have to be
        // cleared.
        opener->opened.clear();
        opener->browserAnswers = c.browserAnswers;
        // The second item is there to be seen once the first is marked read; with one item alone
        // the title would just become empty.
        server.answer("/f", rss("F", {{"Item", c.link}, {"Other", "http://example.org/other"}}));
        store({{"Feeds", QVariantList{feed("/f")}}});
        FeedglanceApp app;
        ASSERT_TRUE(app.waitForFeeds());
        app.press(c.button);
        EXPECT_EQ(opener->opened, c.handedOn ? QList<QUrl>{QUrl(c.link)} : QList<QUrl>{});
        EXPECT_EQ(app.itemTitle(), c.read ? "Other" : "Item");
        EXPECT_EQ(app.feed()->readItems(), c.read ? QStringList{c.link} : QStringList{});
    }
}

TEST_F(FeedglanceTest, OkWithThePopupOpensTheSettingsWindow)
{
    server.answer("/a", rss("A", numbered("a", 2)));
    store({{"Feeds", QVariantList{feed("/a")}}});
    FeedglanceApp app;
    ASSERT_TRUE(app.waitForFeeds());
    app.press(LCDButtonDialog::kMenu);
    app.press(LCDButtonDialog::kOK);
    EXPECT_FALSE(app.dialog().menuShown());
    EXPECT_TRUE(app.controller->window()->isVisible());
    // The device timer rests while the settings window is open and runs again once it is closed.
    EXPECT_FALSE(app.controller->deviceTimerRunning());
    // While the popup shows, OK belongs to the menu, so the link of the item must not be opened
    // and the item must not be marked read.
    EXPECT_TRUE(opener->opened.isEmpty());
    EXPECT_EQ(app.feed()->itemCount(), 2);

    // Vistrel's configure request reaches the main thread.
    app.controller->window()->close();
    EXPECT_TRUE(app.controller->deviceTimerRunning());
    app.lcd.Configure(app.lcd.connection(0).handle);
    // The request does not have to take effect within the call, so the main loop runs until the
    // window shows.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return app.controller->window()->isVisible(); }));
}

// The controller.

TEST_F(FeedglanceTest, PreferencesTakeADefaultPerKey)
{
    struct Case {
        const char* name;
        QVariantMap file;
        int interval;
        bool icon;
        QStringList urls;
        bool warned; // a settings file that exists yet lacks a value
    };
    const QVariantMap one{{"url", "http://example.org/one"}, {"nick", "One"}, {"readItems", QStringList{"x"}}};
    // A default replaces only the value that is absent or of the wrong type: without the icon key,
    // the interval of 12 and the feed are kept. An empty list of feeds also leads to the default
    // feed, but without a warning, as the key itself is there and well formed.
    const Case cases[] = {
        {"no icon key", {{"ItemChangeInterval", 12}, {"Feeds", QVariantList{one}}}, 12, false, {"http://example.org/one"},
         true},
        {"empty feeds", {{"ItemChangeInterval", 7}, {"ShowFeedIcon", true}, {"Feeds", QVariantList{}}},
         7, true, {RSSGuiController::kDefaultFeedURL}, false},
        {"no file", {}, 5, false, {RSSGuiController::kDefaultFeedURL}, false},
        {"wrong types", {{"ItemChangeInterval", "soon"}, {"ShowFeedIcon", QVariantList{}}, {"Feeds", "x"}},
         5, false, {RSSGuiController::kDefaultFeedURL}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::UserDefaults(kBundle).synchronize();
        // Removes what the row before stored, so that "no file" really starts without one and no
        // row inherits keys.
        QFile::remove(platform::UserDefaults(kBundle).filePath());
        if (!c.file.isEmpty())
            store(c.file);
        platform::UserDefaults defaults(kBundle);
        applet::ManualAppletClock clock(QDateTime(QDate(2026, 12, 15), QTime(9, 0)));
        RSSGuiController controller(defaults, clock, {false});
        // Listens from just before readPrefs, so messages from setting up the row are not counted.
        testsupport::LoggedMessages log;
        ASSERT_TRUE(controller.readPrefs());
        bool warned = false;
        for (const auto& message : log.containing(QStringLiteral("Using defaults")))
            warned = warned || message.type == QtWarningMsg;
        EXPECT_EQ(warned, c.warned) << "a first start, with no file yet, warns of nothing";
        EXPECT_EQ(controller.itemChangeInterval(), c.interval);
        EXPECT_EQ(controller.showFeedIcon(), c.icon);
        QStringList urls;
        for (const QVariant& feed : controller.arrayFeeds())
            urls.append(feed.toMap().value("url").toString());
        EXPECT_EQ(urls, c.urls);
    }
}

TEST_F(FeedglanceTest, ItemTimerStepsPastEmptyFeedsAndStopsAtZero)
{
    server.answer("/a", rss("A", numbered("a", 2)));
    server.answer("/b", rss("B", {}));
    server.answer("/c", rss("C", {{"c0", "http://example.org/c0", "words"}}));
    store({{"ItemChangeInterval", 3}, {"Feeds", QVariantList{feed("/a"), feed("/b"), feed("/c")}}});
    {
        FeedglanceApp app;
        ASSERT_TRUE(app.waitForFeedsFrom(0)); // the interval starts again
        // With an interval of 3 seconds nothing may change at 2999 milliseconds, and the next one
        // brings the step: first to a1, then past the empty feed to c0.
        for (const char* title : {"a1", "c0"}) {
            app.clock.advance(2999);
            EXPECT_NE(app.itemTitle(), title);
            app.clock.advance(1);
            EXPECT_EQ(app.itemTitle(), title);
        }
        app.press(kMono2);
        EXPECT_TRUE(app.dialog().showDescription());
        app.clock.advance(3000);
        // The timer enters a feed at its first item, although a1 was selected there last. The
        // right button differs, as it returns to the remembered item.
        EXPECT_EQ(app.itemTitle(), "a0"); // round to the first feed, from its first item
        EXPECT_FALSE(app.dialog().showDescription());
    }
    store({{"ItemChangeInterval", 0}});
    FeedglanceApp app;
    ASSERT_TRUE(app.waitForFeeds());
    const QString first = app.itemTitle();
    EXPECT_FALSE(app.controller->itemTimerRunning());
    app.press(kMono2);
    // A press must not start the timer while the interval is 0.
    EXPECT_FALSE(app.controller->itemTimerRunning());
    app.clock.advance(60000);
    EXPECT_EQ(app.itemTitle(), first);
}

TEST_F(FeedglanceTest, SubscriptionsAndReadMarksReachTheFile)
{
    server.answer("/a", rss("A", numbered("a", 3)));
    // This feed yields no items, yet its subscription must survive each save; a file written only
    // from the feeds that loaded would lose it.
    server.answer("/gone", LoopbackHttpServer::Answer{404, "no"});
    store({{"Feeds", QVariantList{feed("/a"), feed("/gone")}}, {"ItemChangeInterval", 0}});
    FeedglanceApp app;
    ASSERT_TRUE(app.waitForFeeds());
    app.press(LCDButtonDialog::kCancel);
    // The hourly save keeps the feed that failed.
    app.clock.advance(60 * 60 * 1000);
    QVariantList feeds = stored().value("Feeds").toList();
    ASSERT_EQ(feeds.size(), 2);
    EXPECT_EQ(feeds[1].toMap().value("url").toString(), server.url("/gone").toString());
    // Marks are stored as links, and those written by the hourly save must be the ones made since
    // the start.
    EXPECT_EQ(readItemsOf(stored(), 0), QStringList{"http://example.org/a0"});
    ASSERT_TRUE(app.waitForFeeds());

    app.press(kMono4);
    // Ending the applet saves at once, so the second mark reaches the file without another hour on
    // the clock.
    app.controller->applicationWillTerminate();
    EXPECT_EQ(readItemsOf(stored(), 0), QStringList({"http://example.org/a0", "http://example.org/a1"}));
    // Written whole, by replacing the file: no temporary file is left.
    const QDir folder = QFileInfo(platform::UserDefaults(kBundle).filePath()).dir();
    // Lists the whole folder, so anything left beside the settings file would fail the comparison.
    EXPECT_EQ(folder.entryList(QDir::Files), QStringList{kBundle + ".plist"});
}

// The settings window (offscreen).

TEST(SettingsWindow, AddressesBecomeWebAddresses)
{
    // Schemes other than http and https are replaced by http, an address without one gets http, an
    // upper-case scheme is lowered, and blanks at the ends are cut.
    for (const auto& [typed, stored] :
         {std::pair{"feed://example.org/rss", "http://example.org/rss"}, {"example.org/rss", "http://example.org/rss"},
          {"https://example.org/rss", "https://example.org/rss"}, {"HTTPS://example.org/a", "https://example.org/a"},
          {"ftp://example.org/rss", "http://example.org/rss"}, {"  http://example.org/  ", "http://example.org/"}})
        EXPECT_EQ(RSSSettingsWindow::normalisedAddress(QString::fromLatin1(typed)), stored) << typed;
}

TEST_F(FeedglanceTest, SettingsWindowEditsTheSubscriptions)
{
    server.answer("/a", rss("A", numbered("a", 2)));
    server.answer("/b", rss("B", numbered("b", 2)));
    // The first feed has an item already read but no nickname, and the second has a nickname but
    // nothing read, so one setup serves the checks on both fields.
    store({{"Feeds", QVariantList{feed("/a", "", {"http://example.org/a0"}), feed("/b", "Bee")}}});
    FeedglanceApp app;
    ASSERT_TRUE(app.waitForFeeds());
    app.controller->openConfigWindow();
    RSSSettingsWindow& window = *app.controller->window();
    ASSERT_EQ(window.tableViewFeeds->rowCount(), 2);

    // A feed without a nickname: box enabled and off, field disabled.
    window.tableViewFeeds->selectRow(0);
    EXPECT_TRUE(window.checkboxAssignNickname->isEnabled());
    EXPECT_FALSE(window.checkboxAssignNickname->isChecked());
    EXPECT_FALSE(window.textFieldFeedNickname->isEnabled());
    window.tableViewFeeds->selectRow(1);
    EXPECT_TRUE(window.checkboxAssignNickname->isChecked());
    EXPECT_EQ(window.textFieldFeedNickname->text(), "Bee");

    // Edit keeps the read list.
    window.tableViewFeeds->selectRow(0);
    window.editFeed();
    window.textFieldFeedURL->setText(server.url("/b").toString().replace("http://", "feed://"));
    window.buttonOK->click();
    QVariantMap edited = app.controller->arrayFeeds().at(0).toMap();
    EXPECT_EQ(edited.value("url").toString(), server.url("/b").toString());
    // The read list belongs to the subscription and is kept even though its address has changed.
    EXPECT_EQ(edited.value("readItems").toStringList(), QStringList{"http://example.org/a0"});

    // Subscribe with the nickname box off: no nickname, whatever the field.
    window.subscribeFeed();
    EXPECT_FALSE(window.checkboxAssignNickname->isEnabled());
    window.textFieldFeedURL->setText("example.org/new");
    // The nickname box becomes available only when an address has been entered.
    EXPECT_TRUE(window.checkboxAssignNickname->isEnabled());
    window.checkboxAssignNickname->setChecked(true);
    window.textFieldFeedNickname->setText("Nick");
    window.checkboxAssignNickname->setChecked(false);
    // The field is enabled by hand and filled while the box is off, so text stands in it when OK
    // is pressed; the box alone must decide, and the nickname is stored empty.
    window.textFieldFeedNickname->setEnabled(true);
    window.textFieldFeedNickname->setText("Typed anyway");
    window.buttonOK->click();
    ASSERT_EQ(app.controller->arrayFeeds().size(), 3);
    EXPECT_EQ(app.controller->arrayFeeds().at(2).toMap().value("url"), "http://example.org/new");
    EXPECT_EQ(app.controller->arrayFeeds().at(2).toMap().value("nick"), "");

    // Typing then clearing the address turns the box off again.
    window.subscribeFeed();
    window.textFieldFeedURL->setText("x");
    window.checkboxAssignNickname->setChecked(true);
    window.textFieldFeedURL->clear();
    EXPECT_FALSE(window.checkboxAssignNickname->isEnabled());
    EXPECT_FALSE(window.checkboxAssignNickname->isChecked());
    EXPECT_FALSE(window.textFieldFeedNickname->isEnabled());
    window.buttonCancel->click();
    // Cancel drops what was typed, so the count is still the three reached by the subscription
    // before.
    EXPECT_EQ(app.controller->arrayFeeds().size(), 3);

    // Closing by the title bar writes nothing.
    window.close();
    // The controller already holds three feeds, but the file still has the two from the start:
    // changes reach it through the window's own close button, not through close().
    EXPECT_EQ(stored().value("Feeds").toList().size(), 2);
    EXPECT_TRUE(app.controller->deviceTimerRunning());
}

// OK keeps the sheet open, with a message beside the field, while the
// address is still no web address once normalised; typing hides it.
TEST_F(FeedglanceTest, SettingsWindowRefusesWhatIsNoWebAddress)
{
    server.answer("/a", rss("A", numbered("a", 1)));
    store({{"Feeds", QVariantList{feed("/a")}}});
    FeedglanceApp app;
    app.controller->openConfigWindow();
    RSSSettingsWindow& window = *app.controller->window();
    const struct {
        const char* typed;
        const char* stored; // nullptr: refused
    } rows[] = {
        {"news example org/rss", nullptr},
        {"http://", nullptr},
        {"feed://", nullptr},
        {"http:///rss", nullptr},
        {"http://exa mple.org/rss", nullptr},
        {"https://example.org/a b", nullptr},
        {"feed://example.org/rss", "http://example.org/rss"},
        {"example.org:8080/rss?x=1", "http://example.org:8080/rss?x=1"},
    };
    // Counts the feed stored at the start and goes up with each accepted row, so a refused address
    // that was added all the same would show at once.
    qsizetype subscribed = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        window.subscribeFeed();
        ASSERT_TRUE(window.panelRSSFeed->isVisible());
        // Checked at each opening, so a message from the row before must not be carried into a
        // fresh sheet.
        EXPECT_FALSE(window.labelAddressError->isVisible());
        window.textFieldFeedURL->setText(QString::fromUtf8(row.typed));
        window.buttonOK->click();
        if (!row.stored) {
            EXPECT_TRUE(window.panelRSSFeed->isVisible()) << "the sheet stays";
            EXPECT_TRUE(window.labelAddressError->isVisible());
            EXPECT_FALSE(window.labelAddressError->text().isEmpty());
            // The extra letter makes this a real change of text, since setting the same text again
            // would send no change signal.
            window.textFieldFeedURL->setText(QString::fromUtf8(row.typed) + "x");
            EXPECT_FALSE(window.labelAddressError->isVisible()) << "typing hides the message";
            // A refused sheet is still open here and has to be closed before the next row opens
            // its own.
            window.buttonCancel->click();
        } else {
            ++subscribed;
            EXPECT_FALSE(window.panelRSSFeed->isVisible());
        }
        ASSERT_EQ(app.controller->arrayFeeds().size(), subscribed);
        if (row.stored) {
            EXPECT_EQ(app.controller->arrayFeeds().last().toMap().value("url").toString(), row.stored);
        }
    }
}

TEST_F(FeedglanceTest, RemovingAFeedReachesTheFileAndTheLcd)
{
    server.answer("/a", rss("A", numbered("a", 2)));
    server.answer("/b", rss("B", numbered("b", 2)));
    store({{"Feeds", QVariantList{feed("/a"), feed("/b")}}, {"ItemChangeInterval", 9}});
    FeedglanceApp app;
    ASSERT_TRUE(app.waitForFeeds());
    app.controller->openConfigWindow();
    RSSSettingsWindow& window = *app.controller->window();
    EXPECT_EQ(window.stepperInterval->value(), 9);
    window.tableViewFeeds->selectRow(0);
    window.removeFeed();
    // Answering no must leave both feeds in place and the row selected, since the second attempt
    // relies on that selection.
    window.buttonWarningNO->click();
    EXPECT_EQ(app.controller->arrayFeeds().size(), 2);
    window.removeFeed();
    window.buttonWarningYES->click();
    EXPECT_EQ(app.controller->arrayFeeds().size(), 1);
    // The form must not go on showing the address of the feed that was removed.
    EXPECT_TRUE(window.textFieldFeedURL->text().isEmpty());
    window.stepperInterval->setValue(4);
    // This button is the path that saves: the file, the running feeds and the interval are all
    // checked after it.
    window.buttonClose->click();
    EXPECT_FALSE(window.isVisible());
    const QVariantList feeds = stored().value("Feeds").toList();
    ASSERT_EQ(feeds.size(), 1);
    EXPECT_EQ(feeds[0].toMap().value("url").toString(), server.url("/b").toString());
    EXPECT_EQ(stored().value("ItemChangeInterval").toInt(), 4);
    // The dialog must take over the new list while running, without a restart of the app.
    EXPECT_EQ(app.dialog().feedManager()->feedCount(), 1);
    ASSERT_TRUE(app.waitForFeeds());
    EXPECT_EQ(app.itemTitle(), "b0");
    EXPECT_EQ(app.controller->itemChangeInterval(), 4);
}

// Screenshots.

TEST_F(FeedglanceTest, ScreenshotsMatchTheGoldens)
{
    // With SUITE_UPDATE_GOLDENS=1 the pictures are written instead, for a
    // person to look at.
    const QString folder = testsupport::sourceFolder() + QStringLiteral("/Applets/Feedglance/tests/golden/");
    // Only the value 1 turns the writing on; unset, or set to something that is not a number, it
    // reads as 0 and the pictures are compared.
    const bool update = qEnvironmentVariableIntValue("SUITE_UPDATE_GOLDENS") == 1;
    server.answer("/f", rss("World headlines",
                            {{"Harbour reopens after the winter storms", "http://example.org/1",
                              QString::fromUtf8("Ferries run again from Monday, the port authority said, after "
                                                "repairs to the breakwater took longer than planned. \xc3\x85lesund "
                                                "and \xc3\x8ele d'Yeu follow in \xc3\x89t\xc3\xa9.")}}));
    server.answer("/e", rss("Quiet feed", {}));
    server.answer("/missing", LoopbackHttpServer::Answer{404, "gone", "text/plain"});
    struct Shot {
        const char* path;
        int32_t type;
        const char* name;
        // The first press opens the description and the second turns to its next page, so the
        // story above has to be longer than one monochrome page. It also holds accented letters,
        // which puts their drawing under test.
        int secondButtonPresses = 0; // on the monochrome page
    };
    for (const Shot& shot : {Shot{"/f", kFakeLcdMono, "item-mono.png"}, Shot{"/f", kFakeLcdColor, "item-colour.png"},
                             Shot{"/f", kFakeLcdMono, "description-mono.png", 1},
                             Shot{"/f", kFakeLcdMono, "description-next-page-mono.png", 2},
                             Shot{"/e", kFakeLcdColor, "empty-colour.png"},
                             Shot{"/missing", kFakeLcdMono, "failed-mono.png"},
                             Shot{"/missing", kFakeLcdColor, "failed-colour.png"}}) {
        SCOPED_TRACE(shot.name);
        store({{"Feeds", QVariantList{feed(QString::fromLatin1(shot.path), "News")}}});
        // Each picture gets a new app, so no page, popup or selection is left over from the one
        // before.
        FeedglanceApp app;
        ASSERT_TRUE(app.waitForFeeds());
        for (int press = 0; press < shot.secondButtonPresses; ++press)
            app.press(kMono2);
        // Both sides are brought to the same format, so the comparison is about the visible
        // colours and not about how a picture happens to be stored.
        const QImage frame = app.frame(shot.type).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(frame.isNull());
        if (update) {
            EXPECT_TRUE(frame.save(folder + QLatin1String(shot.name)));
            // In this mode nothing is compared, so a passing run only says that the pictures could
            // be written.
            continue;
        }
        // A golden that cannot be loaded is a null image and differs from the frame, which was
        // checked above not to be null, so a lost picture fails the test.
        EXPECT_EQ(frame, QImage(folder + QLatin1String(shot.name)).convertToFormat(QImage::Format_RGB32));
    }
}
