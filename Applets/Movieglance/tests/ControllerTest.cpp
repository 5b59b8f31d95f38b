// The applet's model and its screens' state machine against the fake colour
// LCD: the settings written at first launch, the list's order, lists that
// arrive in each screen, the button map, Vistrel's notifications and the
// transitions between the screens.
#include "LCDMVConfigurationController.h"
#include "MainLoop.h"
#include "MediaSearch/LCDMVSearchThread.h"
#include "MovieglanceTesting.h"

#include <QDir>
#include <QWidget>

using namespace movieglancetest;
using testsupport::runMainLoopUntil;

namespace {

// The fixture is built anew for each test. Apart from the first-launch test, each stores its
// search folder before it creates the app, because the app reads the settings when it starts.
// Where lists are handed in with app.list, that folder is one that does not exist, so the search
// itself brings no movies.
class Controller : public FreshSettings {};

// Counts what reaches one screen, standing in for the current screen.
class CountingScreen final : public LCDMVBaseScreen {
public:
    using LCDMVBaseScreen::LCDMVBaseScreen;
    // The overrides append a word and do nothing else, so `log` shows the order of the calls as
    // well as their number, and a button changes no other state.
    void becomeActiveState() override { log += "enter "; }
    void resignCurrentState() override { log += "leave "; }
    void nextButtonClicked() override { log += "next "; }
    void previousButtonClicked() override { log += "previous "; }
    void playButtonClicked() override { log += "play "; }
    void stopButtonClicked() override { log += "stop "; }
    void lefttButtonClicked() override { log += "left "; }
    void rightButtonClicked() override { log += "right "; }
    void configureButtonClicked() override { log += "configure "; }
    void nextButtonReleased() override { log += "next-up "; }
    void previousButtonReleased() override { log += "previous-up "; }
    std::string log;
};

} // namespace

TEST_F(Controller, FirstLaunchStoresBothSettingsBeforeTheSearch)
{
    MovieglanceApp app(false);
    // Still unset here, which proves that the value read back below was stored by run().
    EXPECT_FALSE(app.defaults->value(LCDMVAppController::kMovieSearchPath).isValid());
    app.controller->run();
    // A second settings object, so that the check reads what was stored and not what the app's own
    // object holds.
    platform::UserDefaults stored(kBundle);
    EXPECT_EQ(stored.value(LCDMVAppController::kMovieSearchPath).toString(), QDir::homePath() + "/Videos");
    EXPECT_TRUE(stored.value(LCDMVAppController::kRecursiveSearch).toBool());
    ASSERT_NE(app.controller->search(), nullptr);
    EXPECT_EQ(app.current(), app.machine().searchScreen());
    EXPECT_EQ(app.shownPage(), kSearchPage);
}

TEST_F(Controller, ListIsSortedByFileNameWithCaseFirst)
{
    touch(movies() + "/b.mov");
    touch(movies() + "/A.mov");
    touch(movies() + "/a.MOV");
    touch(movies() + "/one/same.mkv");
    touch(movies() + "/two/same.mkv");
    touch(movies() + "/notes.txt");
    storeSettings(movies());
    MovieglanceApp app;
    // Five of the six files are movies; notes.txt must not be counted.
    ASSERT_TRUE(runMainLoopUntil([&] { return app.controller->movieFilesToBePlayed().size() == 5; }));
    const QStringList& list = app.controller->movieFilesToBePlayed();
    EXPECT_EQ(list.mid(0, 3), (QStringList{movies() + "/A.mov", movies() + "/a.MOV", movies() + "/b.mov"}));
    // The two files named same.mkv tie on their names. Which folder comes first is left open; the
    // test asks only that both are listed, after the other three.
    EXPECT_TRUE(list[3].endsWith("/same.mkv") && list[4].endsWith("/same.mkv") && list[3] != list[4]);
    EXPECT_EQ(app.current(), app.machine().playlistScreen());
    EXPECT_EQ(app.shownPage(), kPlaylistPage);
}

// The search of an empty or missing folder can end before Vistrel has
// opened the colour LCD: the no-movies page, whose refresh only redraws,
// must still reach the LCD once it is there, at the normal priority, or
// the LCD never shows the applet and Vistrel's menu never lists it.
TEST_F(Controller, NoMoviesFoundBeforeTheColourLcdArrivesReachesIt)
{
    storeSettings("/nowhere/Movies");
    MovieglanceApp app(true, FakeLcd::kNone);
    app.list({});
    ASSERT_EQ(app.current(), app.machine().noMoviesInfoScreen());
    app.lcd.Arrive(kFakeLcdColor);
    app.clock.advance(3000);
    app.clock.advance(3000);
    ASSERT_NE(app.device(), -1);
    const std::vector<const FakeLcdBitmap*> sent = app.lcd.Sent(app.device());
    // Has to be an ASSERT: back() on an empty vector is undefined, so the test must stop here if
    // nothing was sent.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()->priority, 128u);
    EXPECT_EQ(app.shownPage(), kNoMoviesPage);
}

TEST_F(Controller, ListsSwitchScreensExceptDuringAMovie)
{
    storeSettings("/nowhere/Movies");
    MovieglanceApp app;
    app.list({});
    EXPECT_EQ(app.current(), app.machine().noMoviesInfoScreen());
    EXPECT_EQ(app.shownPage(), kNoMoviesPage);
    // Handed over in the wrong order on purpose: the controller sorts lists that arrive this way
    // too.
    app.list({"/m/b.mkv", "/m/a.mkv"});
    EXPECT_EQ(app.current(), app.machine().playlistScreen());
    EXPECT_EQ(app.controller->movieFilesToBePlayed(), (QStringList{"/m/a.mkv", "/m/b.mkv"}));

    // The movie screen stays and its movie plays on; only the list changes.
    app.machine().setCurrentState(app.machine().movieScreen());
    // /m/a.mkv is only a made-up path, so the flag is cleared by hand; the lists below then meet a
    // movie screen that is not marked as corrupted.
    app.machine().movieScreen()->setIsMovieCorrupted(false);
    app.list({"/m/c.mkv"});
    EXPECT_EQ(app.current(), app.machine().movieScreen());
    EXPECT_EQ(app.controller->movieFilesToBePlayed(), QStringList{"/m/c.mkv"});
    // Even an empty list, which led to the no-movies page above, must not take the movie screen
    // away.
    app.list({});
    EXPECT_EQ(app.current(), app.machine().movieScreen());
}

TEST_F(Controller, ButtonMasksReachTheCurrentScreen)
{
    storeSettings("/nowhere/Movies");
    MovieglanceApp app;
    CountingScreen screen(app.machine());
    app.machine().setCurrentState(&screen);
    // Drops the "enter" that becoming the current screen has just logged.
    screen.log.clear();
    // Each press is followed by 0, all buttons up. Only 0x1000 and 0x2000, previous and next,
    // report their release as well; the others act on the press alone.
    app.send({0x100, 0, 0x200, 0, 0x400, 0, 0x800, 0, 0x1000, 0, 0x2000, 0, 0x4000, 0});
    EXPECT_EQ(screen.log, "left right play stop previous previous-up next next-up configure ");
    screen.log.clear();
    // Two at once, or a monochrome bit, do nothing; left alone then acts once.
    app.send({0x300, 0, 0x100, 0, 0x1, 0});
    EXPECT_EQ(screen.log, "left ");
    // `screen` is destroyed before `app`, as it was declared later, so the state machine must let
    // go of it first.
    app.machine().setCurrentState(nullptr);
}

TEST_F(Controller, SettingTheCurrentScreenAgainReentersIt)
{
    storeSettings("/nowhere/Movies");
    MovieglanceApp app;
    app.list({"/m/a.mkv", "/m/b.mkv"});
    LCDMVPlaylistScreen& playlist = app.playlist();
    ASSERT_TRUE(playlist.hasRefreshTimer());
    // Stops 100 ms short of the playlist's 600 ms refresh, so that a timer left running would soon
    // show itself.
    app.clock.advance(500);
    const size_t before = app.sent();
    app.machine().setCurrentState(&playlist);
    EXPECT_EQ(app.sent(), before + 1); // redrawn at once
    // The refresh timer started over: 0.6 s from now, not 0.1 s.
    app.clock.advance(500);
    EXPECT_EQ(app.sent(), before + 1);
    // With the list's arrival as 0, the screen was entered again at 500 ms. The old timer would
    // have fired at 600, inside the step that ended at 1000; the new one is due at 1100, which
    // this step reaches.
    app.clock.advance(100);
    EXPECT_EQ(app.sent(), before + 2);
}

TEST_F(Controller, TransitionsBetweenTheScreens)
{
    ASSERT_TRUE(TestMovies::get().ok);
    storeSettings("/nowhere/Movies");
    MovieglanceApp app;
    LCDMVStateMachine& m = app.machine();
    const QString clip = TestMovies::get().pictureAndSound;
    const QString bad = TestMovies::get().noMovie;
    // One row of the table: the screen to start from, what happens, and the screen that must be
    // current afterwards. All rows run in order on one app, so a list handed over in one row is
    // still there in the next.
    struct Step {
        const char* what;
        LCDMVBaseScreen* from;
        std::function<void()> event;
        LCDMVBaseScreen* to;
    };
    // Compares screens by name, so that a failure prints "playlist" and not a pointer. A screen
    // that is not in the table, or none at all, gives "none".
    const auto name = [&](LCDMVBaseScreen* screen) -> std::string {
        const std::pair<LCDMVBaseScreen*, const char*> names[] = {
            {m.searchScreen(), "search"}, {m.playlistScreen(), "playlist"}, {m.movieScreen(), "movie"},
            {m.renderingInfoScreen(), "waiting"}, {m.unsupportedInfoScreen(), "unsupported"},
            {m.noMoviesInfoScreen(), "no movies"}};
        for (const auto& [known, text] : names)
            if (known == screen)
                return text;
        return "none";
    };
    // The first row starts and ends on the no-movies page, so the check inside its event is what
    // shows that the search page came in between. An ASSERT in an event leaves only that event,
    // and the row's final check still runs. In the row for OK before the first picture, the movie
    // screen is entered directly and OK pressed at once: that leads back to the playlist instead
    // of pausing.
    const Step steps[] = {
        {"run from anywhere", m.noMoviesInfoScreen(),
         [&] {
             app.controller->run();
             EXPECT_EQ(m.currentState(), m.searchScreen());
             // The new search ends in an empty list.
             ASSERT_TRUE(runMainLoopUntil([&] { return !app.controller->search()->isSearchInProgress(); }));
             testsupport::runMainLoopOnce();
         },
         m.noMoviesInfoScreen()},
        {"a list", m.searchScreen(), [&] { app.list({clip}); }, m.playlistScreen()},
        {"an empty list", m.playlistScreen(), [&] { app.list({}); }, m.noMoviesInfoScreen()},
        {"OK on the playlist", m.playlistScreen(), [&] { app.list({clip}); app.press(0x400); }, m.movieScreen()},
        {"OK before the first picture", m.playlistScreen(),
         [&] { app.list({clip}); app.machine().setCurrentState(m.movieScreen()); app.press(0x400); },
         m.playlistScreen()},
        {"an unplayable file", m.playlistScreen(), [&] { app.list({bad}); app.press(0x400); },
         m.unsupportedInfoScreen()},
        {"up on the unsupported page", m.unsupportedInfoScreen(), [&] { app.press(0x1000); }, m.playlistScreen()},
        {"left on the unsupported page", m.unsupportedInfoScreen(), [&] { app.press(0x100); }, m.playlistScreen()},
        {"cancel on the unsupported page", m.unsupportedInfoScreen(), [&] { app.press(0x800); },
         m.playlistScreen()},
        {"right on the waiting page", m.renderingInfoScreen(), [&] { app.press(0x200); }, m.playlistScreen()},
        {"cancel on the waiting page", m.renderingInfoScreen(), [&] { app.press(0x800); }, m.playlistScreen()},
        {"up on the search page", m.searchScreen(), [&] { app.press(0x1000); }, m.searchScreen()},
        {"down on the no-movies page", m.noMoviesInfoScreen(), [&] { app.press(0x2000); }, m.noMoviesInfoScreen()},
        {"OK on the no-movies page", m.noMoviesInfoScreen(), [&] { app.press(0x400); }, m.noMoviesInfoScreen()},
    };
    for (const Step& step : steps) {
        // Adds the row's description to the failures of this pass only.
        SCOPED_TRACE(step.what);
        // The waiting page with a selection outside the list stays put.
        if (step.from == m.renderingInfoScreen())
            app.controller->setSelectedMovieIndex(5);
        else
            app.controller->setSelectedMovieIndex(0);
        // The selection is set before the screen is entered, because entering the waiting page
        // already acts on it. The lists here hold at most one movie, so index 5 is outside them
        // and 0 is the first.
        m.setCurrentState(step.from);
        step.event();
        EXPECT_EQ(name(m.currentState()), name(step.to));
    }
}

TEST_F(Controller, NotificationsPauseAndResumeAPlayingMovie)
{
    ASSERT_TRUE(TestMovies::get().ok);
    storeSettings("/nowhere/Movies");
    MovieglanceApp app;
    app.list({TestMovies::get().longClip});
    ASSERT_TRUE(app.playSelected());
    LCDMVMovieScreen& movie = app.movie();
    const int32_t connection = app.lcd.connection(0).handle;
    // Sends a code through the fake LCD, then runs an update and one pass of the main loop, so
    // that it has been handled before the movie is checked.
    const auto notify = [&](uint32_t code) {
        app.lcd.Notify(connection, code);
        app.machine().lcdWrapper()->Update(0);
        testsupport::runMainLoopOnce();
    };
    // Code 4 pauses the movie and code 5 resumes it.
    notify(4);
    EXPECT_TRUE(movie.isMoviePaused());
    notify(5);
    EXPECT_FALSE(movie.isMoviePaused());
    app.press(0x400); // the user pauses
    ASSERT_TRUE(movie.isMoviePaused());
    // Code 5 does not ask who paused: it also resumes a movie that the user stopped with the
    // button.
    notify(5);
    EXPECT_FALSE(movie.isMoviePaused());
    // Removal while Vistrel has disabled the applet changes nothing.
    notify(4);
    ASSERT_TRUE(movie.isMoviePaused());
    // The button resumes the movie although no code 5 has followed the last 4, so the LCD is
    // removed from a playing movie in the disabled state.
    app.press(0x400);
    ASSERT_FALSE(movie.isMoviePaused());
    app.lcd.Remove(kFakeLcdColor);
    app.machine().lcdWrapper()->Update(0);
    testsupport::runMainLoopOnce();
    EXPECT_FALSE(movie.isMoviePaused());
    EXPECT_EQ(app.current(), app.machine().movieScreen());
}

TEST_F(Controller, ConfigureRequestDuringAMovieOpensTheWindowAndPlaysOn)
{
    ASSERT_TRUE(TestMovies::get().ok);
    storeSettings("/nowhere/Movies");
    MovieglanceApp app;
    app.list({TestMovies::get().longClip});
    ASSERT_TRUE(app.playSelected());
    // The request comes in over the applet's connection, not as a button mask, and needs the same
    // update and main loop pass before its effect can be seen.
    app.lcd.Configure(app.lcd.connection(0).handle);
    app.machine().lcdWrapper()->Update(0);
    testsupport::runMainLoopOnce();
    EXPECT_TRUE(app.controller->configurationController().window()->isVisible());
    EXPECT_EQ(app.current(), app.machine().movieScreen());
    EXPECT_FALSE(app.movie().isMoviePaused());
    // Asks the decoder as well as the screen: a movie that is not marked as paused could still
    // have stopped.
    EXPECT_TRUE(app.movie().movieDecoder()->isPlaying());
    // Ends the configuration through its own cancel, so that the test does not finish in the
    // middle of it.
    app.controller->configurationController().cancelButtonClicked();
}

TEST_F(Controller, AColourLcdArrivingLaterGetsTheCurrentPage)
{
    storeSettings("/nowhere/Movies");
    // Starts without an LCD, so the playlist becomes current with nothing to draw on.
    MovieglanceApp app(true, FakeLcd::kNone);
    app.list({"/m/a.mkv"});
    EXPECT_EQ(app.current(), app.machine().playlistScreen());
    app.lcd.Arrive(kFakeLcdColor);
    // Each step is one refresh period of the playlist, which gives the LCD time to be opened and
    // then drawn on.
    app.clock.advance(600);
    app.clock.advance(600);
    ASSERT_NE(app.device(), -1);
    // Only a lower bound, as the test is about the page arriving and not about how many redraws
    // fit into the two steps.
    EXPECT_GE(app.sent(), 1u);
    EXPECT_EQ(app.shownPage(), kPlaylistPage);
}
