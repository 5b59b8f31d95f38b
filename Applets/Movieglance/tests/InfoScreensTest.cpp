// The pages with a centred message (search, waiting, cannot play, no
// movies): their fonts by language, their buttons, how often each is sent,
// and the LCD pages against small goldens.
#include "LCDFonts.h"
#include "LCDMVForwardRewindWrapper.h"
#include "LCDMVMuteUnmuteWrapper.h"
#include "LCDPopup.h"
#include "LCDText.h"
#include "MainLoop.h"
#include "MovieglanceTesting.h"

using namespace movieglancetest;

namespace {

// Checks the centred-message pages through a whole app on a test clock: a test picks a page with
// setCurrentState or by changing the list, presses buttons or advances the clock, then looks at
// the current state, the count of frames sent or the frame itself. The base SetUp runs first, and
// the movie folder setting is stored before a test constructs its app.
class InfoScreens : public FreshSettings {
protected:
    void SetUp() override
    {
        FreshSettings::SetUp();
        storeSettings(QStringLiteral("/nowhere/Movies"));
    }
    // The casts are unchecked, so each of these four pages must really be an LCDMVInfoScreen.
    static std::vector<LCDMVInfoScreen*> screens(LCDMVStateMachine& m)
    {
        return {static_cast<LCDMVInfoScreen*>(m.searchScreen()), static_cast<LCDMVInfoScreen*>(m.renderingInfoScreen()),
                static_cast<LCDMVInfoScreen*>(m.unsupportedInfoScreen()),
                static_cast<LCDMVInfoScreen*>(m.noMoviesInfoScreen())};
    }
};

} // namespace

TEST_F(InfoScreens, MessageFontFollowsTheLanguage)
{
    struct Case {
        const char* language;
        const char* face;
        const char* unsupportedFace;
        int points;
    };
    // Korean is the row where the faces differ: the unsupported page expects Verdana, the other
    // three AppleMyungjo, all at 17 points.
    for (const Case& c : {Case{"ja", "Osaka", "Osaka", 22}, Case{"ko", "AppleMyungjo", "Verdana", 17},
                          Case{"de", "Verdana", "Verdana", 18}, Case{"zh_TW", "Apple LiSung", "Apple LiSung", 22}}) {
        SCOPED_TRACE(c.language);
        // Set before the app is constructed, with a new app for each language.
        qputenv("LANGUAGE", c.language);
        MovieglanceApp app;
        for (LCDMVInfoScreen* screen : screens(app.machine())) {
            const CLCDText* message = screen->message();
            const bool unsupported = screen->page() == kUnsupportedPage;
            EXPECT_EQ(message->GetFontFaceName(), QLatin1String(unsupported ? c.unsupportedFace : c.face))
                << screen->page();
            EXPECT_EQ(lcdfonts::pointSize(message->GetFont()), c.points) << screen->page();
        }
    }
}

TEST_F(InfoScreens, ButtonsLeadBackToTheListOrStay)
{
    ASSERT_TRUE(TestMovies::get().ok);
    MovieglanceApp app;
    LCDMVStateMachine& m = app.machine();
    app.list({TestMovies::get().noMovie});
    // Per page, the buttons up, down, left, right, OK, cancel, menu: 'l' the
    // list, '.' the page stays.
    const std::pair<LCDMVBaseScreen*, const char*> rows[] = {
        {m.searchScreen(), "......."},
        {m.renderingInfoScreen(), "llll.l."},
        {m.unsupportedInfoScreen(), "llllll."},
        {m.noMoviesInfoScreen(), "......."},
    };
    // In the same order as the letters in rows, since b indexes both: for the waiting page b = 4
    // is OK (0x400) and its letter '.', so the page stays.
    const uint32_t buttons[] = {0x1000, 0x2000, 0x100, 0x200, 0x400, 0x800, 0x4000};
    for (const auto& [screen, expected] : rows) {
        for (size_t b = 0; b < std::size(buttons); ++b) {
            SCOPED_TRACE(testing::Message() << static_cast<LCDMVInfoScreen*>(screen)->page() << " " << buttons[b]);
            // The waiting page opens nothing with the selection outside the list.
            app.controller->setSelectedMovieIndex(screen == m.renderingInfoScreen() ? 3 : 0);
            // Set again before every press, because the press before may have led to the list.
            m.setCurrentState(screen);
            app.press(buttons[b]);
            EXPECT_EQ(m.currentState(), expected[b] == 'l' ? m.playlistScreen() : screen);
            // Menu can leave the popup open over the page; cancel closes it before the next page's
            // presses begin.
            if (buttons[b] == 0x4000 && m.popupMenu()->IsVisible())
                app.press(0x800);
        }
    }
}

TEST_F(InfoScreens, AnimatedPagesEveryFifthOfASecondStillOnesEveryThreeSeconds)
{
    MovieglanceApp app;
    app.machine().setCurrentState(app.machine().searchScreen());
    size_t sent = app.sent();
    app.clock.advance(200);
    // Counts the frame due in the first 200 ms without checking it here; the first pass of the
    // loop then expects two more than at the start.
    ++sent;
    QImage previous = app.frame();
    for (int tick = 0; tick < 5; ++tick) {
        app.clock.advance(200);
        EXPECT_EQ(app.sent(), ++sent);
        EXPECT_NE(app.frame(), previous) << tick; // the animation moved on
        previous = app.frame();
    }
    app.list({});
    ASSERT_EQ(app.current(), app.machine().noMoviesInfoScreen());
    // Counted afresh after the page change, so that frames sent on the way here don't matter. The
    // next one is due at 2999 + 1 = 3000 ms, not a millisecond sooner.
    sent = app.sent();
    app.clock.advance(2999);
    EXPECT_EQ(app.sent(), sent);
    app.clock.advance(1);
    EXPECT_EQ(app.sent(), sent + 1);
}

TEST_F(InfoScreens, PagesMatchTheGoldens)
{
    ASSERT_TRUE(TestMovies::get().ok);
    const QString folder = testsupport::sourceFolder() + QStringLiteral("/Applets/Movieglance/tests/golden/");
    // With the variable at 1 the frames overwrite the goldens in the source folder and nothing is
    // compared.
    const bool update = qEnvironmentVariableIntValue("SUITE_UPDATE_GOLDENS") == 1;
    const auto check = [&](const QImage& frame, const char* name) {
        if (update) {
            EXPECT_TRUE(frame.save(folder + QLatin1String(name)));
            return;
        }
        // QImage equality also compares the format, and a loaded PNG may come in another one than
        // the frame. A missing golden loads as a null image and fails the comparison.
        EXPECT_EQ(frame, QImage(folder + QLatin1String(name)).convertToFormat(QImage::Format_RGB32)) << name;
    };
    MovieglanceApp app;
    app.machine().setCurrentState(app.machine().searchScreen());
    // A fixed time on the test clock, two animation steps of 200 ms, so that each run draws the
    // same frame.
    app.clock.advance(400);
    check(app.frame(), "lcd-search.png");

    QStringList twenty;
    for (int i = 0; i < 20; ++i)
        twenty << QStringLiteral("/m/Holiday movie %1.mkv").arg(i + 1);
    app.list(twenty);
    for (int i = 0; i < 10; ++i)
        app.press(0x2000);
    check(app.frame(), "lcd-playlist.png");
    app.press(0x4000);
    check(app.frame(), "lcd-playlist-popup.png");
    app.press(0x800);

    app.list({TestMovies::get().longClip});
    ASSERT_TRUE(app.playSelected());
    app.press(0x1000);
    app.press(0x200);
    // A plain picture handed straight to the movie page, so that the golden doesn't depend on what
    // the decoder delivers.
    QImage still(320, 240, QImage::Format_RGB32);
    still.fill(QColor(40, 90, 140));
    app.movie().updateScreen(still);
    check(app.frame(), "lcd-movie-overlays.png");

    app.list({TestMovies::get().noMovie});
    // Leaves the movie page first, so that OK acts on the list and tries to open its only entry.
    app.machine().setCurrentState(app.machine().playlistScreen());
    app.press(0x400);
    ASSERT_EQ(app.current(), app.machine().unsupportedInfoScreen());
    check(app.frame(), "lcd-cannot-play.png");

    app.list({});
    check(app.frame(), "lcd-no-movies.png");
}
