// The overlay menu's geometry and stepping, and the three pages on their
// own: highlights, scrolling, thumbnails and the video page's animations,
// frame by frame.
#include "TubeglanceTesting.h"

#include "Tubeglance/CLCDOverlayMenu.h"
#include "Tubeglance/YTScreens.h"

#include "LCDButtonDialog.h"
#include "LCDFonts.h"
#include "MainLoop.h"

#include "FeedFetching/FeedFetcher.h"

using namespace tubeglancetest;
using B = LCDButtonDialog;

namespace {

// Entry i carries command i + 1, except a separator, which carries 0. Items(6, 4) thus gives the
// commands 1, 2, 3, 4, 0, 6. Entry 1 gets the one title that Measured reports as wider.
QList<OverlayMenuItem> Items(int count, int separatorAt = -1)
{
    QList<OverlayMenuItem> items;
    for (int i = 0; i < count; ++i)
        items.append({i == 1 ? QStringLiteral("widest") : QStringLiteral("entry %1").arg(i), i == separatorAt ? 0 : i + 1});
    return items;
}

// Fixed sizes in place of font metrics, so the expected panel geometry doesn't depend on the fonts
// installed: 120 wide for "widest", 60 for other titles, 17 high for both.
QSizeF Measured(const QString& title)
{
    return {title == QLatin1String("widest") ? 120.0 : 60.0, 17.0};
}

// The cast drops a fraction, so positions are compared as whole pixels.
int Y(const CLCDBase& widget)
{
    return static_cast<int>(widget.GetOrigin().y());
}

} // namespace

TEST_F(TubeglanceTest, OverlayMenuLaysOutAndSteps)
{
    CLCDPage page;
    CLCDOverlayMenu six(&page, 0, Items(6, 4), Measured);
    // The panel is the widest text and six lines with 5 pixels on each side: 120 + 10 = 130 and 6
    // * 17 + 10 = 112. Centred on 320 by 240 that puts its corner at (95, 64) and the first text
    // at (100, 69).
    EXPECT_EQ(six.panelRect(), QRectF(95, 64, 130, 112));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(six.itemText(i).GetOrigin(), QPointF(100, 69 + 17 * i)) << i;
        EXPECT_EQ(six.itemText(i).GetSize(), QSizeF(120, 17)) << i;
    }
    EXPECT_FALSE(six.isVisible());
    EXPECT_FALSE(six.highlight().IsVisible());

    // Down over the separator (entry 4) and back; round at both ends.
    six.showMenu(true);
    // Each pair is the direction (true for down) and the index expected after it. From 0 the walk
    // crosses the separator both ways (3 to 5, 5 to 3) and wraps both ways (5 to 0, 0 to 5). It
    // ends on entry 3, whose command is 4.
    const QList<std::pair<bool, int>> steps{{true, 1}, {true, 2}, {true, 3}, {true, 5}, {false, 3},
                                            {true, 5}, {true, 0}, {false, 5}, {false, 3}};
    for (const auto& [down, expected] : steps) {
        down ? six.nextMenuItem() : six.prevMenuItem();
        EXPECT_EQ(six.selectedIndex(), expected);
        EXPECT_EQ(Y(six.highlight()), 69 + 17 * expected);
    }
    EXPECT_EQ(six.getSelectedItemCmd(), 4);
    // Hiding and showing again starts at the first entry: the selection of 3 isn't kept, and the
    // highlight moves back with it.
    six.showMenu(false);
    six.showMenu(true);
    EXPECT_EQ(six.selectedIndex(), 0);
    EXPECT_EQ(Y(six.highlight()), 69);
    EXPECT_TRUE(six.itemText(3).IsVisible());

    CLCDOverlayMenu twenty(&page, 0, Items(20), Measured);
    // Twenty lines of 17 pixels would need 340, more than the 240 of the page, so the lines must
    // get lower than the measured height.
    EXPECT_FLOAT_EQ(twenty.itemHeight(), 4);

    // The real font: a line is as high as the font's line.
    CLCDOverlayMenu real(&page, 0, {{QStringLiteral("Configure"), 496}});
    // No measuring function is passed here, so the menu measures by itself. One pixel of tolerance
    // allows for rounding of the font's height.
    EXPECT_NEAR(real.itemHeight(), lcdfonts::metrics(lcdfonts::makeFontOrDefault("Helvetica", 400, 14)).height(), 1);
}

TEST_F(TubeglanceTest, StandardFeedsPageHighlightsNineLines)
{
    CLCDScreenYTStandardFeeds page;
    page.Initialize();
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(page.OnButton(B::kDown), YTCommand::kFeedDown);
    // Rows count from 0, so eight presses from the first line reach the ninth and last. A further
    // Down returns kNone and leaves the row alone; this list doesn't wrap as the menu does.
    EXPECT_EQ(page.selectedRow(), 8);
    EXPECT_EQ(Y(page.rowHighlight()), 210);
    EXPECT_EQ(page.OnButton(B::kDown), YTCommand::kNone);
    EXPECT_EQ(page.selectedRow(), 8);
    EXPECT_EQ(page.OnButton(B::kUp), YTCommand::kFeedUp);
    EXPECT_EQ(page.OnButton(B::kRight), YTCommand::kOpenFeed);
    EXPECT_EQ(page.OnButton(B::kLeft), YTCommand::kNone);

    // With the menu shown the buttons are the menu's.
    EXPECT_EQ(page.OnButton(B::kMenu), YTCommand::kNone);
    EXPECT_TRUE(page.menu()->isVisible());
    EXPECT_EQ(page.OnButton(B::kRight), YTCommand::kNone);
    EXPECT_EQ(page.OnButton(B::kDown), YTCommand::kNone);
    // The Up above left row 7. The Down just pressed went to the menu, so the row must not have
    // moved.
    EXPECT_EQ(page.selectedRow(), 7);
    // That Down took the menu from its first entry to its second, whose command OK returns.
    // Choosing an entry also closes the menu.
    EXPECT_EQ(page.OnButton(B::kOK), YTCommand::kFilterThisWeek);
    EXPECT_FALSE(page.menu()->isVisible());

    // The header is cut at its end past 250 pixels.
    EXPECT_FALSE(page.SetChannel(nullptr, QStringLiteral("Today")));
    // The result tells whether the title had to be cut: false for the short name, true for this
    // one.
    EXPECT_TRUE(page.SetChannel(nullptr, QStringLiteral("a filter name far too long for the header of the page")));
    EXPECT_EQ(page.titleText().GetWidth(), 250);
}

TEST_F(TubeglanceTest, StandardFeedsPageUsesSmallerLinesForSomeLanguages)
{
    // The variable belongs to the whole process, so its value is kept here and put back after the
    // loop; otherwise later tests would run in the last language tried.
    const QByteArray previous = qgetenv("LANGUAGE");
    // The page is built anew for each language, after the variable is set, so that its fonts are
    // chosen under that language.
    for (const auto& [language, size] : {std::pair{"nl", 17}, {"pl", 17}, {"hu", 17}, {"de", 20}, {"en", 20}}) {
        qputenv("LANGUAGE", language);
        CLCDScreenYTStandardFeeds page;
        page.Initialize();
        EXPECT_EQ(lcdfonts::pointSize(page.feedTitle(0).GetFont()), size) << language;
    }
    qputenv("LANGUAGE", previous);
}

// Fixture for the feed page: feeds are loaded over HTTP from the test's own server, and the caller
// owns each one. The page is handed a plain pointer, so a feed has to stay alive while the page
// shows it.
class FeedViewPage : public TubeglanceTest {
protected:
    std::unique_ptr<YTFeed> feedOf(int entries)
    {
        QList<Entry> list;
        // Entry 1 lasts 59 seconds and the others 754, so the durations cover both less than a
        // minute (00:59) and minutes with seconds (12:34). The entries share the same two
        // thumbnail addresses.
        for (int i = 0; i < entries; ++i)
            list.append({QStringLiteral("Video %1").arg(i), QStringLiteral("id%1").arg(i), "carol",
                         i == 1 ? 59ul : 754ul, 7, server.url("/t/red.png").toString(),
                         server.url("/t/blue.png").toString()});
        // A fresh path for each call, /feed1, /feed2 and so on, keeps the answers of several feeds
        // in one test apart.
        const QString path = QStringLiteral("/feed%1").arg(++m_served);
        server.answer(path, atomFeed("A feed", list));
        auto feed = std::make_unique<YTFeed>(server.url(path), QString(), false);
        // Loading needs the main loop to run; without this wait the entry count below would be
        // read before the answer is in.
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return feed->isReady(); }));
        EXPECT_EQ(feed->itemCount(), entries);
        return feed;
    }
    CLCDScreenYTFeedView page;

private:
    int m_served = 0;
};

TEST_F(FeedViewPage, ScrollsAndPlacesTheThumb)
{
    page.Initialize();
    auto ten = feedOf(10);
    page.SetChannel(ten.get());
    // Three rows fit on the page. With ten entries the thumb is 3/10 of the full 202 pixels, 60.6,
    // expected as 60.
    EXPECT_EQ(page.scrollThumbMid().GetHeight(), 60);
    EXPECT_EQ(Y(page.scrollThumbTop()), 30);
    struct Step {
        int highlightRow;
        unsigned firstRow;
    };
    // The highlight first moves down to the last row, 2; after that it stays there and the list
    // scrolls under it. The selected entry is firstRow + highlightRow, so the four steps select
    // entries 1 to 4.
    for (const Step& step : {Step{1, 0}, Step{2, 0}, Step{2, 1}, Step{2, 2}}) {
        page.OnButton(B::kDown);
        EXPECT_EQ(page.highlightRow(), step.highlightRow);
        EXPECT_EQ(page.firstRow(), step.firstRow);
        EXPECT_EQ(Y(page.entryHighlight()), 31 + 70 * step.highlightRow);
    }
    // More presses than needed: five bring the selection from 4 to 9, and the rest must do
    // nothing.
    for (int i = 0; i < 10; ++i)
        page.OnButton(B::kDown);
    EXPECT_EQ(ten->getSelectedItemIndex(), 9);
    EXPECT_EQ(page.firstRow(), 7u);
    // Seven entries lie above the first row: 7/10 of 202 is 141.4, and 30 + 141.4 gives 171. The
    // middle part starts 4 pixels lower, and the bottom part follows its 60 pixels, at 235.
    EXPECT_EQ(Y(page.scrollThumbTop()), 171);
    EXPECT_EQ(Y(page.scrollThumbMid()), 175);
    EXPECT_EQ(Y(page.scrollThumbBottom()), 235);

    // Up at the first entry and down at the last change nothing.
    page.OnButton(B::kDown);
    EXPECT_EQ(ten->getSelectedItemIndex(), 9);

    // Few entries: the thumb fills the track and stays within it.
    auto three = feedOf(3);
    page.SetChannel(three.get());
    for (int i = 0; i < 3; ++i)
        page.OnButton(B::kDown);
    // The thumb is limited to the track. By the share of visible rows, one entry would otherwise
    // ask for 3 * 202 pixels. The bottom part lands at 30 + 4 + 202 = 236.
    EXPECT_EQ(page.scrollThumbMid().GetHeight(), 202);
    EXPECT_EQ(page.firstRow(), 0u);
    EXPECT_EQ(Y(page.scrollThumbBottom()), 236);
    auto one = feedOf(1);
    page.SetChannel(one.get());
    page.OnButton(B::kDown);
    EXPECT_EQ(page.scrollThumbMid().GetHeight(), 202);
    EXPECT_EQ(Y(page.scrollThumbTop()), 30);
    ASSERT_TRUE(page.UpdateScreen(true));
    EXPECT_TRUE(page.entryTitle(0).IsVisible());
    EXPECT_FALSE(page.entryTitle(1).IsVisible()); // rows without an entry are hidden
    EXPECT_FALSE(page.thumb1(2).IsVisible());
    EXPECT_TRUE(page.scrollThumbMid().IsVisible());

    // None: the header says so and the bar goes.
    server.answer("/none", atomFeed("Nothing", {}));
    YTFeed none(server.url("/none"), QString(), false);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return none.isReady(); }));
    page.SetChannel(&none);
    // An empty feed gives no frame to draw, yet the call has already set the header and hidden the
    // rows and the bar.
    EXPECT_FALSE(page.UpdateScreen(false));
    EXPECT_EQ(page.titleText().GetText(), "No video available");
    EXPECT_FALSE(page.scrollThumbMid().IsVisible());
    EXPECT_FALSE(page.entryTitle(0).IsVisible());
    EXPECT_EQ(page.OnButton(B::kDown), YTCommand::kNone);
}

TEST_F(FeedViewPage, ShowsEntriesAndTurnsTheirThumbnails)
{
    server.answer("/t/red.png", {200, png(Qt::red), "image/png"});
    server.answer("/t/blue.png", {200, png(Qt::blue), "image/png"});
    page.Initialize();
    auto feed = feedOf(3);
    page.SetChannel(feed.get());
    ASSERT_TRUE(page.UpdateScreen(false)); // the first frame draws
    EXPECT_EQ(page.titleText().GetText(), "A feed");
    EXPECT_EQ(page.entryDuration(0).GetText(), "12:34");
    EXPECT_EQ(page.entryDuration(1).GetText(), "00:59");
    EXPECT_EQ(page.entryViews(0).GetText(), "Views:7");
    EXPECT_EQ(page.entryAuthor(0).GetText(), "Author:carol");
    EXPECT_EQ(page.entryTitle(2).GetText(), "Video 2");

    // The thumbnails were asked for; their arrival redraws the rows.
    EXPECT_TRUE(page.thumb1(0).GetBitmap().isNull());
    // The cache is filled by the main loop, so the wait is on the cache itself. Both pictures are
    // needed, as the rows show red in one thumbnail and blue in the other.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
        feeds::PictureCache& cache = feeds::PictureCache::shared();
        return !cache.picture(server.url("/t/red.png").toString()).isNull() &&
               !cache.picture(server.url("/t/blue.png").toString()).isNull();
    }));
    EXPECT_TRUE(page.UpdateScreen(false));
    EXPECT_EQ(page.thumb1(0).GetBitmap().pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(page.thumb2(0).GetBitmap().pixelColor(5, 5), QColor(Qt::blue));

    // Switching: the two change places every 165 frames.
    page.SetChannel(feed.get());
    int draws = 0;
    for (int frame = 1; frame <= 165; ++frame)
        draws += page.UpdateScreen(false) ? 1 : 0;
    // Only one of the 165 frames draws; the rest report false because nothing changed. Frame 166
    // draws again for the swap.
    EXPECT_EQ(draws, 1);
    EXPECT_TRUE(page.useImg1());
    EXPECT_TRUE(page.UpdateScreen(false)); // frame 166
    EXPECT_FALSE(page.useImg1());
    EXPECT_EQ(page.thumb1(0).GetBitmap().pixelColor(5, 5), QColor(Qt::blue));
    EXPECT_FLOAT_EQ(page.thumb2(0).GetAlphaValue(), 1.0f);

    // Smooth: the upper one fades over the last 15 frames.
    page.setThumbnailOptions(true, true);
    page.SetChannel(feed.get());
    for (int frame = 1; frame <= 150; ++frame)
        page.UpdateScreen(false);
    EXPECT_FLOAT_EQ(page.blend(), 0);
    EXPECT_TRUE(page.UpdateScreen(false));
    // Each of the last 15 frames adds 1/16 to the blend, and the upper picture's alpha is 1 minus
    // it. Frame 151 is the first step, 0.0625, and frame 165 the fifteenth, 0.9375. Frame 166
    // swaps the pictures and sets the alpha back to 1.
    EXPECT_FLOAT_EQ(page.thumb2(0).GetAlphaValue(), 1.0f - 0.0625f);
    for (int frame = 152; frame <= 165; ++frame)
        EXPECT_TRUE(page.UpdateScreen(false));
    EXPECT_FLOAT_EQ(page.blend(), 0.9375f);
    const bool before = page.useImg1();
    page.UpdateScreen(false);
    EXPECT_NE(page.useImg1(), before);
    EXPECT_FLOAT_EQ(page.thumb2(0).GetAlphaValue(), 1.0f);

    // One thumbnail only: the second picture is hidden.
    page.setThumbnailOptions(false, false);
    ASSERT_TRUE(page.UpdateScreen(true));
    EXPECT_FALSE(page.thumb2(0).IsVisible());
    EXPECT_TRUE(page.useImg1());
}

// Fixture for the video page. Its animations count calls of UpdateScreen, not time, so a test
// reaches an exact moment by asking for that many frames; empty images will do as video.
class VideoPage : public TubeglanceTest {
protected:
    void SetUp() override
    {
        TubeglanceTest::SetUp();
        page.Initialize();
    }
    void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            page.UpdateScreen(QImage());
    }
    CLCDScreenYTVideoView page;
};

TEST_F(VideoPage, ControlPanelSlidesUpStaysAndSlidesDown)
{
    page.startPlayback();
    frames(23);
    // The panel rises one pixel a frame up to -24, and its top is 240 plus the offset, so 216.
    // Reaching the top and being marked as shown are separate frames, 24 and 25.
    EXPECT_EQ(page.controlOffset(), -23);
    frames(1);
    EXPECT_EQ(page.controlOffset(), -24);
    EXPECT_EQ(Y(page.panelMain()), 216);
    EXPECT_FALSE(page.controlShown());
    frames(1);
    EXPECT_TRUE(page.controlShown());
    // Frame 25 counts as the first of the 180, so 179 more end the stay. The last of them only
    // sets the panel moving; the offset changes from the next frame on.
    frames(179); // 180 frames up
    EXPECT_EQ(page.controlOffset(), -24);
    EXPECT_TRUE(page.controlMoving());
    frames(1);
    EXPECT_EQ(page.controlOffset(), -23);
    frames(23);
    EXPECT_EQ(page.controlOffset(), 0);
    frames(1);
    EXPECT_FALSE(page.controlMoving());
    EXPECT_FALSE(page.controlShown());
    EXPECT_EQ(Y(page.panelMain()), 240);
}

TEST_F(VideoPage, VolumePanelRisesStaysAndHides)
{
    EXPECT_FALSE(page.panelVolume().IsVisible());
    page.updateVideoInfos(200.5f, 75.9f, 1000, 250, 50);
    // Seconds are cut, not rounded: 75.9 shows as 01:15 and 200.5 as 03:20.
    EXPECT_EQ(page.timeText().GetText(), "01:15/03:20");
    EXPECT_EQ(page.OnButton(B::kUp), YTCommand::kVolumeUp);
    frames(1);
    EXPECT_EQ(page.volumeOffset(), -24); // 24 pixels at once
    EXPECT_TRUE(page.panelVolume().IsVisible());
    EXPECT_EQ(Y(page.panelVolume()), 216);
    frames(1);
    EXPECT_EQ(page.volumeOffset(), -26);
    frames(31);
    // After the first jump to -24 the panel rises two pixels a frame. Frame 33 would reach -24 - 2
    // * 32 = -88 and is held at -87, which puts the panel at 240 - 87 = 153.
    EXPECT_EQ(page.volumeOffset(), -87);
    EXPECT_EQ(Y(page.panelVolume()), 153);
    EXPECT_EQ(Y(page.barVolume()), -87 + 294);
    EXPECT_EQ(page.barVolume().GetHeight(), 58);
    EXPECT_EQ(page.blacktopVolume().GetHeight(), 54);
    frames(1);
    EXPECT_TRUE(page.volumeShown());
    frames(119); // 120 frames up
    EXPECT_TRUE(page.volumeMoving());
    EXPECT_EQ(page.volumeOffset(), -87);
    // Going down, 32 steps of two from -87 would give -23, which is held at -24. The panel is
    // still visible there; one more frame hides it.
    frames(32);
    EXPECT_EQ(page.volumeOffset(), -24);
    EXPECT_TRUE(page.panelVolume().IsVisible());
    frames(1);
    EXPECT_FALSE(page.panelVolume().IsVisible());
    EXPECT_FALSE(page.barVolume().IsVisible());
    EXPECT_FALSE(page.volumeShown());

    // Loading and play bars: the fractions of 200 pixels.
    EXPECT_EQ(static_cast<int>(page.barLoading().GetOrigin().x()), 50 - 120);
    EXPECT_EQ(static_cast<int>(page.barPlaying().GetOrigin().x()), 75 - 120);
    // Nothing loaded yet: empty bars, no division by zero.
    page.updateVideoInfos(0, 3, 0, 10, 0);
    frames(1);
    EXPECT_EQ(static_cast<int>(page.barLoading().GetOrigin().x()), -120);
    EXPECT_EQ(static_cast<int>(page.barPlaying().GetOrigin().x()), -120);
    EXPECT_EQ(page.timeText().GetText(), "00:03/00:00");
}

TEST_F(VideoPage, VolumeAndSeekPressesKeepThePanelUp)
{
    page.OnButton(B::kDown);
    // 33 frames of rising and one that marks the panel as shown.
    frames(34); // fully up
    ASSERT_TRUE(page.volumeShown());
    ASSERT_FALSE(page.volumeMoving());
    frames(100);
    EXPECT_EQ(page.OnButton(B::kDown), YTCommand::kVolumeDown);
    // The panel has stood for about 100 frames already, so without a restart by the press it would
    // be going down well before these 119 are over.
    frames(119);
    EXPECT_FALSE(page.volumeMoving());
    EXPECT_EQ(page.OnButton(B::kRight), YTCommand::kForward); // seeks restart it while up
    frames(119);
    EXPECT_FALSE(page.volumeMoving());
    frames(1);
    EXPECT_TRUE(page.volumeMoving());
    // 32 frames of sinking and one that hides the panel.
    frames(33);
    ASSERT_FALSE(page.panelVolume().IsVisible());
    EXPECT_EQ(page.OnButton(B::kLeft), YTCommand::kRewind); // but raise nothing when down
    frames(1);
    EXPECT_FALSE(page.volumeMoving());
    EXPECT_FALSE(page.panelVolume().IsVisible());

    // With the menu shown: up and down move its highlight only, left and
    // right do nothing.
    EXPECT_EQ(page.OnButton(B::kMenu), YTCommand::kNone);
    for (uint32_t button : {B::kUp, B::kDown, B::kLeft, B::kRight})
        EXPECT_EQ(page.OnButton(button), YTCommand::kNone);
    EXPECT_FALSE(page.volumeMoving());
    // Up from the first entry wrapped to the last and Down wrapped back, so the highlight is on
    // entry 0 again.
    EXPECT_EQ(page.menu()->selectedIndex(), 0);
    // The first Cancel only closes the menu; the second reaches the page and leaves the video.
    EXPECT_EQ(page.OnButton(B::kCancel), YTCommand::kNone);
    EXPECT_EQ(page.OnButton(B::kCancel), YTCommand::kVideoBack);
}

TEST_F(VideoPage, PlayAndPauseSymbolsFade)
{
    page.startPlayback();
    frames(1);
    EXPECT_FLOAT_EQ(page.statusPlaying().GetAlphaValue(), 1.0f);
    EXPECT_FLOAT_EQ(page.statusPaused().GetAlphaValue(), 0);
    frames(48);
    EXPECT_TRUE(page.statusFading());
    frames(1); // 50 frames
    EXPECT_FALSE(page.statusFading());

    // The first pause shows at once; the next fade in over 20 frames.
    EXPECT_EQ(page.OnButton(B::kOK), YTCommand::kTogglePlay);
    frames(1);
    EXPECT_FLOAT_EQ(page.statusPaused().GetAlphaValue(), 1.0f);
    EXPECT_FALSE(page.statusFading());
    page.OnButton(B::kOK);
    // Lets the play symbol's 50 frames run out, so that the next pause starts a fade of its own.
    frames(50);
    page.OnButton(B::kOK);
    frames(1);
    EXPECT_FLOAT_EQ(page.statusPaused().GetAlphaValue(), 0);
    frames(18);
    EXPECT_TRUE(page.statusFading());
    frames(1); // 20 frames
    // The first frame shows 0 and each later one adds 0.05, so frame 20 shows 19 * 0.05 = 0.95.
    // The tolerance covers the rounding of repeated float additions.
    EXPECT_NEAR(page.statusPaused().GetAlphaValue(), 0.95f, 1e-5);
    EXPECT_FALSE(page.statusFading());

    // OK twice during a fade: the pause symbol takes the running fade, and
    // the play symbol goes on from where it stood.
    page.OnButton(B::kOK);
    frames(10);
    // The play symbol starts at 1 and loses 0.02 a frame: the tenth frame shows 1 - 9 * 0.02 =
    // 0.82.
    EXPECT_NEAR(page.statusPlaying().GetAlphaValue(), 0.82f, 1e-5);
    page.OnButton(B::kOK);
    frames(1);
    // While paused the play symbol is drawn with alpha 0, but its fade value is kept. Resuming
    // therefore shows the next step, 0.80, instead of starting at 1 again.
    EXPECT_FLOAT_EQ(page.statusPlaying().GetAlphaValue(), 0);
    EXPECT_FLOAT_EQ(page.statusPaused().GetAlphaValue(), 0);
    EXPECT_TRUE(page.paused());
    page.OnButton(B::kOK);
    frames(1);
    EXPECT_NEAR(page.statusPlaying().GetAlphaValue(), 0.80f, 1e-5);
}
