// The movie page on real clips: one LCD bitmap per picture filling the
// screen, the start watchdog, pause and the foreground, seeking, volume and
// mute with their overlays' fades, stopping, and the time texts.
#include "EzSharedWidget.h"
#include "LCDBitmap.h"
#include "LCDMVForwardRewindWrapper.h"
#include "LCDMVMuteUnmuteWrapper.h"
#include "LCDProgressBar.h"
#include "LCDText.h"
#include "MainLoop.h"
#include "MovieglanceTesting.h"

using namespace movieglancetest;
using namespace std::chrono_literals;
using testsupport::runMainLoopUntil;

namespace {

// Drives the movie page through a MovieglanceApp: buttons go in as bit codes through press() or as
// clicks on the controller, and results are read from the frames sent, the requests on the LCD
// link and the state machine's current screen. Two times are moved by hand: app.clock runs the
// timers (watchdog, resends, fades) and app.playback moves the movie's position. What a click sets
// off is often finished only by a later turn of the main loop, so tests that change screens wait
// for it or run a turn themselves.
class MovieScreen : public FreshSettings {
protected:
    void SetUp() override
    {
        FreshSettings::SetUp();
        // A fatal failure here ends SetUp and keeps the test body from running, so missing clips
        // show up as this one message and not as a string of odd failures.
        ASSERT_TRUE(TestMovies::get().ok) << "the test movies are missing (make-test-movies.sh and ffmpeg)";
        storeSettings(movies());
    }
    // The newest request on the link, or an empty string when there was none, because back() must
    // not be called on an empty container.
    static std::string lastRequest(const MovieglanceApp& app)
    {
        const auto& requests = app.lcd.link().requests;
        return requests.empty() ? std::string() : requests.back();
    }
    // Builds the text the link records, so for device 3 and flag 1 it gives "foreground 3 1". The
    // tests expect flag 1 while a movie plays and 0 once it is paused or left.
    static std::string foreground(const MovieglanceApp& app, int flag)
    {
        return "foreground " + std::to_string(app.device()) + " " + std::to_string(flag);
    }
};

} // namespace

TEST_F(MovieScreen, EachPictureIsOneBitmapFillingTheScreen)
{
    MovieglanceApp app;
    app.list({TestMovies::get().indexed});
    ASSERT_TRUE(app.playSelected());
    EXPECT_EQ(app.shownPage(), kMoviePage);
    // Taken after playSelected(), so what was sent to reach the movie page does not count below.
    const size_t first = app.sent();
    ASSERT_TRUE(app.playFor(1000ms));
    // Ten sends in 1000 ms is one for each 100 ms picture; an extra send per picture, or a skipped
    // picture, breaks the sum.
    EXPECT_EQ(app.sent(), first + 10);
    // Picture 10 is a flat grey of 100, corner to corner.
    const QImage frame = app.frame();
    EXPECT_NEAR(qGray(frame.pixel(0, 0)), 100, 3);
    EXPECT_NEAR(qGray(frame.pixel(319, 239)), 100, 3);

    // A wide movie is stretched over the whole screen, not letterboxed.
    app.press(0x800);
    // The press does not change the screen at once. The list must be back before new movies are
    // put in it and played.
    ASSERT_TRUE(runMainLoopUntil([&] { return app.current() == app.machine().playlistScreen(); }));
    app.list({TestMovies::get().wide});
    ASSERT_TRUE(app.playSelected());
    // Two points near the top and bottom edges, where letterbox bars would be black, and one at
    // the left edge.
    for (const QPoint at : {QPoint(160, 2), QPoint(160, 237), QPoint(2, 120)})
        EXPECT_GT(qRed(app.frame().pixel(at)), 200) << at.x() << "," << at.y();
}

TEST_F(MovieScreen, StartWatchdogGivesUpWithoutAPicture)
{
    // One movie and how long the clock runs before its outcome is checked.
    struct Case {
        const char* what;
        QString path;
        int wait;
        // The getter of the screen the app must end on; null means the movie must go on playing.
        LCDMVBaseScreen* (LCDMVStateMachine::*expected)() const;
    };
    // With a wait of 600 the clock goes to 599 ms, where the movie screen must still be current,
    // and then one more to 600, where the unsupported screen must have replaced it. A wait of 0
    // means the click alone must already have led there.
    const Case cases[] = {
        {"a picture after 0.3 s", TestMovies::get().indexed, 300, nullptr},
        {"sound only", TestMovies::get().soundOnly, 600, &LCDMVStateMachine::unsupportedInfoScreen},
        {"random bytes", TestMovies::get().noMovie, 0, &LCDMVStateMachine::unsupportedInfoScreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MovieglanceApp app;
        app.list({c.path});
        // No event is handled meanwhile: the first picture cannot arrive.
        app.controller->playButtonClicked();
        if (c.wait > 0) {
            ASSERT_EQ(app.current(), app.machine().movieScreen());
            app.clock.advance(c.wait - 1);
            EXPECT_EQ(app.current(), app.machine().movieScreen());
            EXPECT_EQ(app.shownPage(), kRenderingInfoPage);
            app.clock.advance(1);
        }
        if (!c.expected) {
            // Only now does the main loop run and deliver the first picture; until then the movie
            // counts as corrupted.
            ASSERT_TRUE(runMainLoopUntil([&] { return !app.movie().isMovieCorrupted(); }));
            EXPECT_EQ(app.shownPage(), kMoviePage);
            // Together with the 300 ms before, this goes well past the 600 ms limit, so a watchdog
            // left armed by the first picture would leave the movie screen here.
            app.clock.advance(1000);
            EXPECT_EQ(app.current(), app.machine().movieScreen());
            EXPECT_FALSE(app.movie().hasWatchdog());
        } else {
            EXPECT_EQ(app.current(), (app.machine().*c.expected)());
            EXPECT_EQ(app.shownPage(), kUnsupportedPage);
        }
    }
}

TEST_F(MovieScreen, PauseResendsThePageAndReleasesTheForeground)
{
    MovieglanceApp app;
    app.list({TestMovies::get().longClip});
    ASSERT_TRUE(app.playSelected());
    EXPECT_EQ(lastRequest(app), foreground(app, 1));
    app.press(0x400);
    EXPECT_TRUE(app.movie().isMoviePaused());
    EXPECT_TRUE(app.movie().isPauseImageShown());
    EXPECT_EQ(lastRequest(app), foreground(app, 0));
    const size_t paused = app.sent();
    // A picture decoded before the pause and handed over after it is dropped.
    const QImage held = app.frame();
    QImage late(320, 240, QImage::Format_RGB32);
    late.fill(Qt::green);
    // Handed straight to the screen, as a picture still on its way would be. Green makes it differ
    // from the held frame compared below.
    app.movie().updateScreen(late);
    EXPECT_EQ(app.sent(), paused);
    app.clock.advance(2000);
    // While paused the page is sent again without new pictures: two sends in 2000 ms, with the
    // frame unchanged.
    EXPECT_EQ(app.sent(), paused + 2);
    EXPECT_EQ(app.frame(), held);

    // Menu, up and down do nothing while paused.
    LCDMVMovieDecoder* decoder = app.movie().movieDecoder();
    app.press(0x4000);
    app.press(0x1000);
    app.press(0x2000);
    EXPECT_FALSE(decoder->isMovieMuted());
    EXPECT_FLOAT_EQ(decoder->movieVolume(), 1.0f);
    EXPECT_FALSE(app.movie().muteControl()->IsVisible());
    EXPECT_EQ(app.current(), app.machine().movieScreen());

    app.press(0x400);
    EXPECT_FALSE(app.movie().isMoviePaused());
    EXPECT_FALSE(app.movie().isPauseImageShown());
    EXPECT_EQ(lastRequest(app), foreground(app, 1));
    const size_t resumed = app.sent();
    app.clock.advance(2000);
    EXPECT_EQ(app.sent(), resumed); // only pictures redraw while playing

    // Left and right while paused jump and play on.
    for (const uint32_t button : {0x200u, 0x100u}) {
        app.press(0x400);
        ASSERT_TRUE(app.movie().isMoviePaused());
        const double before = decoder->currentTime();
        app.press(button);
        EXPECT_FALSE(app.movie().isMoviePaused());
        EXPECT_TRUE(decoder->isPlaying());
        EXPECT_NE(decoder->currentTime(), before);
        EXPECT_TRUE(app.movie().navigateControl()->IsVisible());
    }
}

TEST_F(MovieScreen, VolumeAndMute)
{
    MovieglanceApp app;
    app.list({TestMovies::get().longClip, TestMovies::get().indexed});
    ASSERT_TRUE(app.playSelected());
    LCDMVMovieDecoder* decoder = app.movie().movieDecoder();
    LCDMVMuteUnmuteWrapper* overlay = app.movie().muteControl();
    const QImage mute = LCDMVStateMachine::picture("mute.png");
    const QImage volume = LCDMVStateMachine::picture("volume.png");

    app.press(0x4000);
    EXPECT_TRUE(decoder->isMovieMuted());
    // The overlay shows the state just reached: the mute picture after muting, the volume picture
    // after unmuting.
    EXPECT_EQ(overlay->BackgroundImage(), mute);
    app.press(0x4000);
    EXPECT_FALSE(decoder->isMovieMuted());
    EXPECT_EQ(overlay->BackgroundImage(), volume);
    app.press(0x4000);
    app.press(0x1000); // up unmutes too
    EXPECT_FALSE(decoder->isMovieMuted());

    // More presses than the way from full volume to silence takes, so the last ones push against
    // the lower end. The volume must stop at exactly 0 and not go below it.
    for (int i = 0; i < 12; ++i)
        app.press(0x2000);
    EXPECT_EQ(decoder->movieVolume(), 0.0f);
    // The screen keeps a volume of its own, which stays at the last step above zero while the
    // decoder's goes to 0.
    EXPECT_NEAR(app.movie().movieVolume(), 0.1f, 1e-4);
    // Turning the volume down to zero is not muting, so the picture stays the volume one.
    EXPECT_EQ(overlay->BackgroundImage(), volume);

    // The next movie starts at the last audible volume.
    app.press(0x800);
    ASSERT_TRUE(runMainLoopUntil([&] { return app.current() == app.machine().playlistScreen(); }));
    app.press(0x2000);
    ASSERT_TRUE(app.playSelected());
    EXPECT_NEAR(app.movie().movieDecoder()->movieVolume(), 0.1f, 1e-4);
}

TEST_F(MovieScreen, OverlaysStayThenFade)
{
    MovieglanceApp app;
    app.list({TestMovies::get().longClip});
    ASSERT_TRUE(app.playSelected());
    LCDMVMuteUnmuteWrapper* volume = app.movie().muteControl();
    app.press(0x1000);
    // Full for 1000 ms, then 0.1 less every 100 ms: 0.9 at 1100 and about 0 at 2000, where the
    // overlay still counts as visible. The step at 2100 hides it and puts alpha back to 1 for the
    // next showing.
    app.clock.advance(1000);
    EXPECT_FLOAT_EQ(volume->GetAlphaValue(), 1.0f);
    app.clock.advance(100);
    EXPECT_NEAR(volume->GetAlphaValue(), 0.9f, 1e-5);
    app.clock.advance(900);
    EXPECT_TRUE(volume->IsVisible());
    app.clock.advance(100);
    EXPECT_FALSE(volume->IsVisible());
    EXPECT_FLOAT_EQ(volume->GetAlphaValue(), 1.0f);

    LCDMVForwardRewindWrapper* seek = app.movie().navigateControl();
    app.press(0x200);
    // The jump is a tenth of the clip: 6 of 60 seconds, which puts the bar at 10.
    EXPECT_EQ(seek->TimeText()->GetText(), "00:06 / 01:00");
    EXPECT_NEAR(seek->ProgressBar()->GetPos(), 10.0f, 0.5f);
    // Moves only the movie's position, from 6 to 8 seconds; the overlay's timers wait for
    // app.clock.
    app.playback.advance(2s);
    app.clock.advance(1000);
    EXPECT_FLOAT_EQ(seek->GetAlphaValue(), 1.0f);
    EXPECT_EQ(seek->TimeText()->GetText(), "00:06 / 01:00"); // the text of the press
    // This overlay fades in steps of 200 ms, half as fast as the volume one. The first step, at
    // 1200 ms, also refreshes the text; alpha nears 0 at 3000 and the overlay is hidden at 3200,
    // which the 1999 and 1 below pin to the millisecond.
    app.clock.advance(200);
    EXPECT_NEAR(seek->GetAlphaValue(), 0.9f, 1e-5);
    EXPECT_EQ(seek->TimeText()->GetText(), "00:08 / 01:00"); // now the movie's
    app.clock.advance(1999);
    EXPECT_TRUE(seek->IsVisible());
    app.clock.advance(1);
    EXPECT_FALSE(seek->IsVisible());
}

TEST_F(MovieScreen, CancelStopsAndLeavesOnTheEndReport)
{
    MovieglanceApp app;
    app.list({TestMovies::get().longClip});
    ASSERT_TRUE(app.playSelected());
    // Paused first, so that cancel must also take the pause picture away.
    app.press(0x400);
    ASSERT_TRUE(app.movie().isMoviePaused());
    LCDMVMovieDecoder* decoder = app.movie().movieDecoder();
    app.controller->stopButtonClicked();
    EXPECT_FALSE(app.movie().isPauseImageShown());
    EXPECT_FALSE(decoder->isPlaying());
    // Stopping puts the position at the end of the movie, but the screen changes only when the
    // decoder's end report arrives, in the single turn run below.
    EXPECT_DOUBLE_EQ(decoder->currentTime(), decoder->movieDuration());
    EXPECT_EQ(app.current(), app.machine().movieScreen());
    testsupport::runMainLoopOnce();
    EXPECT_EQ(app.current(), app.machine().playlistScreen());
    EXPECT_EQ(lastRequest(app), foreground(app, 0));
}

TEST_F(MovieScreen, AnEndedMovieWaitsForItsReport)
{
    MovieglanceApp app;
    app.list({TestMovies::get().longClip});
    ASSERT_TRUE(app.playSelected());
    LCDMVMovieDecoder* decoder = app.movie().movieDecoder();
    app.playback.advance(20s);
    // Ended, not yet reported: left, right and cancel do nothing.
    app.movie().setIsMovieInProgress(false);
    const double at = decoder->currentTime();
    app.controller->lefttButtonClicked();
    app.controller->rightButtonClicked();
    app.controller->stopButtonClicked();
    EXPECT_DOUBLE_EQ(decoder->currentTime(), at);
    EXPECT_EQ(app.current(), app.machine().movieScreen());
    // Delivers the report by hand; this, and not the clicks above, takes the app back to the list.
    app.movie().movieEnded();
    EXPECT_EQ(app.current(), app.machine().playlistScreen());

    // A jump past the end ends the movie: back to the list.
    ASSERT_TRUE(app.playSelected());
    // At 6 seconds a jump, ten presses cover the 60 second clip and two are spare. The loop stops
    // once the movie screen is left, so that no press lands on the list.
    for (int i = 0; i < 12 && app.current() == app.machine().movieScreen(); ++i)
        app.press(0x200);
    EXPECT_EQ(app.current(), app.machine().playlistScreen());
}

// A movie left for good gives its decoder back (its pictures, codec and
// sound stream) on the next turn, not only when another movie starts.
TEST_F(MovieScreen, AMovieLeftLetsItsDecoderGoOnTheNextTurn)
{
    bool gone = false; // outlives the app, whose end may be the decoder's
    MovieglanceApp app;
    app.list({TestMovies::get().longClip});
    ASSERT_TRUE(app.playSelected());
    QObject::connect(app.movie().movieDecoder(), &QObject::destroyed, [&gone] { gone = true; });
    app.controller->stopButtonClicked();
    testsupport::runMainLoopOnce();
    ASSERT_EQ(app.current(), app.machine().playlistScreen());
    EXPECT_FALSE(gone) << "the decoder whose report left the movie went from under it";
    // The release is put off until after the report's own call has returned, and a single
    // millisecond on the clock is enough to run it.
    app.clock.advance(1);
    EXPECT_TRUE(gone);

    // The next movie plays with a decoder of its own, and leaving it again
    // lets that one go too.
    ASSERT_TRUE(app.playSelected());
    // Still true from the first decoder, so without this reset the last check would pass whatever
    // happened to the second.
    gone = false;
    QObject::connect(app.movie().movieDecoder(), &QObject::destroyed, [&gone] { gone = true; });
    app.controller->stopButtonClicked();
    testsupport::runMainLoopOnce();
    app.clock.advance(1);
    EXPECT_TRUE(gone);
}

TEST_F(MovieScreen, UpOrDownBeforeTheFirstPictureReturnsWithTheVolumeUnchanged)
{
    for (const bool up : {true, false}) {
        MovieglanceApp app;
        app.list({TestMovies::get().longClip});
        app.controller->playButtonClicked();
        ASSERT_EQ(app.current(), app.machine().movieScreen());
        // Fetched before the click that leaves the movie. Reading it afterwards works because a
        // decoder is released only on a later turn, and none runs here.
        LCDMVMovieDecoder* decoder = app.movie().movieDecoder();
        if (up)
            app.controller->previousButtonClicked();
        else
            app.controller->nextButtonClicked();
        EXPECT_EQ(app.current(), app.machine().playlistScreen());
        EXPECT_FLOAT_EQ(decoder->movieVolume(), 1.0f);
        EXPECT_FLOAT_EQ(app.movie().movieVolume(), 1.0f);
    }
}

TEST_F(MovieScreen, TimeTexts)
{
    struct Case {
        double duration, elapsed;
        const char* text;
    };
    // 3725 s is 1 h 2 min 5 s, and the hours of the duration give the elapsed part its hours too:
    // 75 s becomes 00:01:15. 3540 s stays at minutes and seconds while exactly 3600 s switches
    // over. Fractions are cut, not rounded, so 61.9 gives 01:01, and a duration of 0 gives no
    // text.
    for (const Case& c : {Case{3725, 75, "00:01:15 / 01:02:05"}, Case{200, 75, "01:15 / 03:20"},
                          Case{59 * 60, 61.9, "01:01 / 59:00"}, Case{3600, 0, "00:00:00 / 01:00:00"},
                          Case{0, 5, ""}})
        EXPECT_EQ(LCDMVMovieScreen::formattedStringfromDuration(c.duration, c.elapsed), QLatin1String(c.text))
            << c.duration;
}

TEST_F(MovieScreen, SeekOverlayLayout)
{
    MovieglanceApp app;
    CEZLcdExt* ez = app.machine().lcdWrapper();
    // Selects the page that the overlays' widgets are added to, so it comes before they are built.
    ez->ModifyControlsOnPage(kMoviePage);
    QImage state(30, 30, QImage::Format_ARGB32);
    state.fill(Qt::white);
    const QImage piece = LCDMVStateMachine::picture("scan_bar_mid.png");
    LCDMVForwardRewindWrapper plain(ez, QImage(), state, piece, piece, QImage());
    // Without a background picture the plate has a size of its own, 288 by 58. The icon keeps its
    // picture's size and sits 10 to the right of and 13 below the plate's corner.
    EXPECT_EQ(plain.Background()->GetSize(), QSizeF(288, 58));
    EXPECT_EQ(plain.Background()->GetOrigin(), QPointF(15, 180));
    EXPECT_EQ(plain.StateIcon()->GetSize(), QSizeF(30, 30));
    EXPECT_EQ(plain.StateIcon()->GetOrigin(), QPointF(25, 193));
    EXPECT_EQ(plain.ProgressBar()->GetSize(), QSizeF(208, 13));
    plain.SetAlphaValue(0.5f);
    EXPECT_FLOAT_EQ(plain.GetAlphaValue(), 0.5f);
    for (CLCDBitmap* plate : {plain.Background(), plain.Highlight(), plain.StateIcon()})
        EXPECT_FLOAT_EQ(plate->GetAlphaValue(), 0.5f);
    EXPECT_FLOAT_EQ(plain.ProgressBar()->GetAlphaValue(), 0.5f);
    // The text takes its fade through the alpha of its colour, here white at one half.
    EXPECT_EQ(plain.TimeText()->GetForegroundColor(), QColor::fromRgbF(1, 1, 1, 0.5f));
    // Kept as given and not clamped to 0.
    plain.SetAlphaValue(-0.1f);
    EXPECT_FLOAT_EQ(plain.GetAlphaValue(), -0.1f);

    const QImage base = LCDMVStateMachine::picture("scan_base.png");
    // The other way round: the plate takes its size from the scaled picture, and the icon, given
    // none, falls back to 43 by 36.
    LCDMVForwardRewindWrapper withArt(ez, base.scaled(100, 40), QImage(), piece, piece, piece);
    EXPECT_EQ(withArt.Background()->GetSize(), QSizeF(100, 40));
    EXPECT_EQ(withArt.StateIcon()->GetSize(), QSizeF(43, 36));
}

TEST_F(MovieScreen, SeekOverlayWidgetsAreFreedOnceWhicheverGoesFirst)
{
    MovieglanceApp app;
    CEZLcdExt* ez = app.machine().lcdWrapper();
    ez->ModifyControlsOnPage(kMoviePage);
    auto overlay = std::make_unique<LCDMVForwardRewindWrapper>(ez, QImage(), QImage(), QImage(), QImage(), QImage());
    CLCDText* text = overlay->TimeText();
    ASSERT_NE(text, nullptr);
    // The table is asked by handle, so the checks below compare addresses and never touch a widget
    // that may be gone.
    const EzWidgetHandle handle = EzWidgetTable::Instance().HandleOf(text);
    // Destroying the wrapper must leave its widgets alive, since they belong to the page as well.
    overlay.reset();
    // The page still holds and draws them.
    EXPECT_EQ(EzWidgetTable::Instance().Find(handle), text);
    app.controller.reset(); // the pages go: freed once, under the sanitizers' eyes
    EXPECT_EQ(EzWidgetTable::Instance().Find(handle), nullptr);
}
