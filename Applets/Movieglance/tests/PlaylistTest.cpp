// The playlist page: its rows and scroll bar, moving the selection with
// auto-repeat, the streaming name, a list that shrinks under the selection,
// and the configuration popup the list, search, unsupported-movie and
// no-movies pages share.
#include "LCDMVConfigurationController.h"
#include "LCDPopup.h"
#include "LCDStreamingText.h"
#include "MovieglanceTesting.h"

#include <QWidget>

using namespace movieglancetest;

namespace {

class Playlist : public FreshSettings {
protected:
    void SetUp() override
    {
        FreshSettings::SetUp();
        // Stored before the test body makes its app. The folder is empty, so the first crawl
        // brings no movies and the rows come from list() alone.
        storeSettings(movies());
    }
    // Makes paths such as /m/movie000.mkv and /m/movie001.mkv. The number is padded to three
    // digits, so the order by name is also the order by number. The files need not exist for the
    // page to list them.
    static QStringList names(int count, const QString& stem = QStringLiteral("movie"))
    {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << QStringLiteral("/m/%1%2.mkv").arg(stem).arg(i, 3, 10, QLatin1Char('0'));
        return paths;
    }
    static QString rowText(MovieglanceApp& app, int row) { return app.playlist().row(row)->GetText(); }
};

} // namespace

TEST_F(Playlist, FewMoviesLeaveRowsEmptyAndDrawNoScrollBar)
{
    MovieglanceApp app;
    app.list(names(5));
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(rowText(app, row), QStringLiteral("movie%1.mkv").arg(row, 3, 10, QLatin1Char('0')));
    // The page has nine rows, 0 to 8; with five movies the last four must hold no text.
    for (int row = 5; row < 9; ++row)
        EXPECT_TRUE(rowText(app, row).isEmpty()) << row;
    EXPECT_FALSE(app.playlist().scrollBarDrawn());
    // The groove's place shows the plain background.
    EXPECT_EQ(app.frame().pixelColor(315, 120), app.frame().pixelColor(300, 120));
}

TEST_F(Playlist, ScrollThumbFollowsTheWindow)
{
    MovieglanceApp app;
    app.list(names(20));
    ASSERT_TRUE(app.playlist().scrollBarDrawn());
    // Eight presses go from entry 0 to entry 8, the last of the nine rows, so the window has not
    // had to move yet.
    for (int i = 0; i < 8; ++i)
        app.press(0x2000);
    ASSERT_EQ(app.controller->selectedMovieIndex(), 8);
    EXPECT_EQ(app.playlist().firstVisibleItemIndex(), 0);
    EXPECT_EQ(app.playlist().scrollerStarty(), 40);
    // Entry 9 lies just below the window of 0 to 8, so the window moves by one and row 8 now shows
    // entry 9.
    app.press(0x2000);
    EXPECT_EQ(app.playlist().firstVisibleItemIndex(), 1);
    // Twenty entries less nine rows leave 11 places to scroll to, which is the 11 in the sum.
    EXPECT_EQ(app.playlist().scrollerHeight(), 90); // g = 10: 200 - 11 * 10
    EXPECT_EQ(app.playlist().scrollerStarty(), 40);
    EXPECT_EQ(rowText(app, 8), "movie009.mkv");
    app.press(0x2000);
    EXPECT_EQ(app.playlist().firstVisibleItemIndex(), 2);
    // The thumb stands at 40 for first entries 0 and 1 and moves by 10 only from there on, hence
    // 50 for first entry 2.
    EXPECT_EQ(app.playlist().scrollerStarty(), 50);
    // The thumb's middle piece is drawn from y 54 for 90 pixels.
    const QImage frame = app.frame();
    const QColor middle = LCDMVStateMachine::picture("vscroll_thumb_mid.png").pixelColor(3, 3);
    EXPECT_EQ(frame.pixelColor(315, 60), middle);
    EXPECT_EQ(frame.pixelColor(315, 140), middle);
    // Here y 48 is above the thumb's start at 50, while 60 and 140 are inside its middle piece, so
    // the three points fix where it is drawn.
    EXPECT_NE(frame.pixelColor(315, 48), middle);
    // Back up: the selection leaves the window at its top.
    for (int i = 0; i < 10; ++i)
        app.press(0x1000);
    EXPECT_EQ(app.controller->selectedMovieIndex(), 0);
    EXPECT_EQ(app.playlist().firstVisibleItemIndex(), 0);
    EXPECT_EQ(app.playlist().scrollerStarty(), 40);
    EXPECT_EQ(rowText(app, 0), "movie000.mkv");
}

TEST_F(Playlist, HoldingDownRepeatsFasterUntilReleased)
{
    MovieglanceApp app;
    app.list(names(100));
    // Only the press is sent, without the 0 that press() adds, so the button stays down while the
    // clock moves.
    app.send({0x2000});
    struct Due {
        int at;
        int selected;
    };
    int now = 0;
    // Each pair is a time in ms since the press and the entry selected by then. The selection
    // moves at once, then at 600 and 900. Nothing moves at 1200 or at 1800, where the pace
    // changes: the next moves come 150 ms later, at 1350, and 70 ms later, at 1870. Two moves then
    // fit between 1870 and 2010. The pair 1349 and 1350 catches a timer that is off by a single
    // millisecond.
    for (const Due& due : {Due{0, 1}, Due{599, 1}, Due{600, 2}, Due{900, 3}, Due{1200, 3}, Due{1349, 3},
                           Due{1350, 4}, Due{1650, 6}, Due{1800, 6}, Due{1870, 7}, Due{2010, 9}}) {
        // The table holds absolute times but the clock takes a distance, so the last time is taken
        // off.
        app.clock.advance(due.at - now);
        now = due.at;
        EXPECT_EQ(app.controller->selectedMovieIndex(), due.selected) << due.at;
    }
    app.send({0});
    EXPECT_FALSE(app.playlist().isAutoRepeating());
    app.clock.advance(2000);
    EXPECT_EQ(app.controller->selectedMovieIndex(), 9);
}

TEST_F(Playlist, DownOnTheLastEntryMovesNothing)
{
    MovieglanceApp app;
    app.list(names(3));
    app.press(0x2000);
    app.press(0x2000);
    ASSERT_EQ(app.controller->selectedMovieIndex(), 2);
    // Held for 2500 ms, longer than it takes to reach the fastest repeat, so no pace may push the
    // selection past the end. The single press up afterwards must move by exactly one, which shows
    // that no surplus steps were counted.
    app.send({0x2000});
    app.clock.advance(2500);
    EXPECT_EQ(app.controller->selectedMovieIndex(), 2);
    app.send({0});
    app.press(0x1000);
    EXPECT_EQ(app.controller->selectedMovieIndex(), 1);
}

TEST_F(Playlist, SelectedNameStreamsAfterASecondAndTheLeftRowStandsStill)
{
    MovieglanceApp app;
    // Sixty wide letters do not fit the row, so the name has to stream; the short third name gives
    // the weight of an unselected row.
    const QString longName = QStringLiteral("/m/") + QString(60, QLatin1Char('w')) + QStringLiteral(".mkv");
    app.list({longName, longName + "2.mkv", "/m/z.mkv"});
    CLCDStreamingText* first = app.playlist().row(0);
    EXPECT_EQ(first->GetSpeed(), 30u);
    const int plain = app.playlist().row(2)->GetFont().weight();
    EXPECT_GE(first->GetFont().weight(), plain);
    app.clock.advance(900); // refreshed at 0.6 s
    // The row changes state only when the page is refreshed. At 900 ms the last refresh was at
    // 600, within the one second delay; the refresh at 1200 is the first one past it.
    EXPECT_EQ(first->GetState(), CLCDStreamingText::kStartDelay);
    app.clock.advance(300); // refreshed at 1.2 s
    ASSERT_EQ(first->GetState(), CLCDStreamingText::kStreaming);
    const qreal start = first->GetBox(0)->GetLogicalOrigin().x();
    app.clock.advance(1200); // two more refreshes, 1.2 s later
    // 30 pixels a second for 1.2 s make 36 pixels to the left, with 2 allowed for rounding.
    EXPECT_NEAR(start - first->GetBox(0)->GetLogicalOrigin().x(), 36, 2);

    app.press(0x2000);
    EXPECT_EQ(first->GetSpeed(), 0u);
    EXPECT_EQ(first->GetFont().weight(), plain);
    EXPECT_EQ(first->GetText(), QString(60, QLatin1Char('w')) + ".mkv");
    EXPECT_EQ(app.playlist().row(1)->GetSpeed(), 30u);
}

TEST_F(Playlist, AShorterListPutsTheSelectionOnItsLastEntry)
{
    MovieglanceApp app;
    app.list(names(20));
    for (int i = 0; i < 15; ++i)
        app.press(0x2000);
    // With entry 15 in the bottom row the window starts at 7, so both the selection and the window
    // lie wrong for a list of ten.
    ASSERT_EQ(app.controller->selectedMovieIndex(), 15);
    app.list(names(10)); // the files from 10 on were deleted
    app.clock.advance(600);
    EXPECT_EQ(app.controller->selectedMovieIndex(), 9);
    // The selection falls back to entry 9, and nine rows ending there start at entry 1, so row 0
    // shows movie001.
    EXPECT_EQ(app.playlist().firstVisibleItemIndex(), 1);
    for (int row = 0; row < 9; ++row)
        EXPECT_EQ(rowText(app, row), QStringLiteral("movie%1.mkv").arg(row + 1, 3, 10, QLatin1Char('0')));
    EXPECT_EQ(app.playlist().row(8)->GetSpeed(), 30u);
}

TEST_F(Playlist, LeavingStopsAutoRepeat)
{
    MovieglanceApp app;
    app.list(names(50));
    app.send({0x2000});
    app.clock.advance(700);
    // At 700 ms the repeat due at 600 has run and the button is still down, so the page is left in
    // the middle of a repeat.
    const int selected = app.controller->selectedMovieIndex();
    app.list({});
    ASSERT_EQ(app.current(), app.machine().noMoviesInfoScreen());
    const size_t sent = app.sent();
    app.clock.advance(2000);
    EXPECT_EQ(app.controller->selectedMovieIndex(), selected);
    EXPECT_FALSE(app.playlist().isAutoRepeating());
    EXPECT_EQ(app.shownPage(), kNoMoviesPage);
    EXPECT_LE(app.sent(), sent + 1); // the no-movies page's own refresh only
    app.send({0});
}

TEST_F(Playlist, PopupOfTheListSearchAndInformationPages)
{
    ASSERT_TRUE(TestMovies::get().ok);
    MovieglanceApp app;
    LCDMVStateMachine& m = app.machine();
    CLCDPopup* popup = m.popupMenu();
    QWidget* window = app.controller->configurationController().window();
    // A braced list in a range-for needs one element type, which is why the playlist screen is
    // cast to the base class.
    for (LCDMVBaseScreen* screen :
         {m.searchScreen(), static_cast<LCDMVBaseScreen*>(m.playlistScreen()), m.unsupportedInfoScreen(),
          m.noMoviesInfoScreen()}) {
        // Listing shows the playlist, so the screen under test is set after it. The entry also
        // gives the playlist something to play, so a 0x400 that got past the popup could show.
        app.list({TestMovies::get().noMovie});
        m.setCurrentState(screen);
        const int page = app.shownPage();
        SCOPED_TRACE(page);
        // The popup is closed in three ways: by 0x4000 again, by 0x800, and by 0x400, which alone
        // opens the settings window. None of them may change the screen beneath.
        app.press(0x4000);
        EXPECT_TRUE(popup->IsVisible());
        app.press(0x4000);
        EXPECT_FALSE(popup->IsVisible());
        app.press(0x4000);
        app.press(0x800);
        EXPECT_FALSE(popup->IsVisible());
        EXPECT_EQ(m.currentState(), screen);
        app.press(0x4000);
        app.press(0x400);
        EXPECT_FALSE(popup->IsVisible());
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(m.currentState(), screen);
        EXPECT_EQ(app.shownPage(), page);
        // Closes the window again, so that the next page has to open it by its own press.
        app.controller->configurationController().cancelButtonClicked();
    }
}
