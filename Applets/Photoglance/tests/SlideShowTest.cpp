// The slide show against the fake colour LCD and a hand-moved clock: the
// timeline, the buttons in each state, the indicator, search hand-overs,
// random order and the LCD pages against small goldens.
#include "LCDFonts.h"
#include "MainLoop.h"
#include "PhotoglanceSettingsWindow.h"
#include "PhotoglanceTesting.h"

#include <QDir>
#include <QFile>

#include <set>

using namespace photoglancetest;

namespace {

// The fixture ties each picture's number to one solid colour, so a test can read a single pixel of
// an LCD frame and tell which picture is on screen. makePictures() writes the files and returns
// their paths in order, and shown() turns a frame back into a number.
class SlideShow : public FreshSettings {
protected:
    // Pictures of distinct colours, named so that their sorted order is
    // their number.
    QStringList makePictures(int count)
    {
        QStringList paths;
        // The number to colour mapping is unique for counts up to six, and the name order matches
        // the number order up to ten, since p10 would sort before p2. The tests here ask for at
        // most six.
        for (int i = 0; i < count; ++i)
            paths << makePicture(pictures() + QStringLiteral("/p%1.png").arg(i), QSize(64, 48), colour(i));
        return paths;
    }
    static QColor colour(int i)
    {
        static const QColor colours[] = {QColor(200, 30, 30), QColor(30, 200, 30), QColor(30, 30, 200),
                                         QColor(200, 200, 30), QColor(30, 200, 200), QColor(200, 30, 200)};
        // Number 6 would get the colour of number 0 again, and shown() would then report it as 0.
        return colours[i % 6];
    }
    // Which picture the frame shows near its top-left corner (clear of
    // the indicator and the popup); -1 for none of them.
    static int shown(const QImage& frame)
    {
        const QColor c = frame.pixelColor(20, 20);
        for (int i = 0; i < 6; ++i) {
            const QColor e = colour(i);
            // Each channel may be off by up to 5. Two of the colours differ by 170 in at least one
            // channel, so the tolerance cannot confuse them, while a half-done blend matches none.
            if (std::abs(c.red() - e.red()) < 6 && std::abs(c.green() - e.green()) < 6
                && std::abs(c.blue() - e.blue()) < 6)
                return i;
        }
        return -1;
    }
};

} // namespace

TEST_F(SlideShow, StillPhaseThenFortyOneFrames)
{
    struct Case {
        int interval;
        int transition;
        // Expected still time in milliseconds: the interval less one second, but not below one
        // second. Interval 60 gives 59000, and intervals 1 and 2 both give 1000, whichever
        // transition is selected.
        int still;
    };
    for (const Case& c : {Case{1, 1, 1000}, Case{2, 1, 1000}, Case{60, 1, 59000}, Case{2, 3, 1000},
                          Case{2, 0, 1000}}) {
        SCOPED_TRACE(testing::Message() << c.interval << " " << c.transition);
        storeSettings({{"Display Interval", c.interval}, {"Transition To Select", c.transition}});
        PhotoglanceApp app;
        app.controller->updatePictureDataSource(makePictures(3));
        ASSERT_EQ(app.current(), app.machine().stillState());
        EXPECT_EQ(shown(app.frame()), 0);
        // Stopping one millisecond short and then adding it pins the change to the exact moment,
        // not just to somewhere near it.
        app.clock.advance(c.still - 1);
        EXPECT_EQ(app.current(), app.machine().stillState());
        app.clock.advance(1);
        ASSERT_EQ(app.current(), app.machine().transitionState());
        // The index already names the incoming picture when the transition begins, not when it
        // ends.
        EXPECT_EQ(app.controller->currentItemIndex(), 1);
        LCDPVTransition* transition = app.controller->currentTransition();
        // Transition 0 has no run of frames to follow: its transition state simply lasts 1000 ms
        // before the next still picture.
        if (c.transition == 0) {
            app.clock.advance(999);
            EXPECT_EQ(app.current(), app.machine().transitionState());
            app.clock.advance(1);
            EXPECT_EQ(app.current(), app.machine().stillState());
            EXPECT_EQ(shown(app.frame()), 1);
            continue;
        }
        const bool ripple = c.transition == 3;
        // Forty ticks of 50 ms move the filter time from 0.1 (n = 0) to 39 * 0.0225 + 0.1 =
        // 0.9775. Transition 3 runs the other way, from 0.9 down to 0.0225.
        for (int n = 0; n < 40; ++n) {
            app.clock.advance(50);
            const auto t = static_cast<float>(n * 0.0225 + 0.1);
            EXPECT_FLOAT_EQ(transition->inputTime(), ripple ? 1.0f - t : t) << n;
            ASSERT_EQ(app.current(), app.machine().transitionState());
        }
        // The 41st tick ends the transition, so it takes 41 * 50 = 2050 ms in all, and the plain
        // new picture is back on the LCD.
        app.clock.advance(50);
        EXPECT_EQ(app.current(), app.machine().stillState());
        EXPECT_EQ(shown(app.frame()), 1);
    }
}

// Each automatic step reads its new picture once: the old one is still in
// hand for the transition, the new one for the still picture after it.
TEST_F(SlideShow, EachAutomaticStepDecodesItsPictureOnce)
{
    for (const int transition : {1, 3, 0}) {
        SCOPED_TRACE(transition);
        storeSettings({{"Display Interval", 2}, {"Transition To Select", transition}});
        PhotoglanceApp app;
        app.controller->updatePictureDataSource(makePictures(3));
        ASSERT_EQ(app.current(), app.machine().stillState());
        // Starting the show costs one decode, which is the base for the count after each step.
        EXPECT_EQ(app.controller->picturesDecoded(), 1);
        // Three steps, the last back to the first picture.
        for (int step = 1; step <= 3; ++step) {
            SCOPED_TRACE(step);
            app.clock.advance(1000);
            ASSERT_EQ(app.current(), app.machine().transitionState());
            // The advance covers the transition exactly: 1000 ms for transition 0, 2050 ms for the
            // animated ones. The next step then begins with a full still phase of 1000 ms.
            app.clock.advance(transition == 0 ? 1000 : 50 * 41);
            ASSERT_EQ(app.current(), app.machine().stillState());
            EXPECT_EQ(shown(app.frame()), step % 3);
            // The total after three steps is 4, so the wrap to the first picture decodes that file
            // again although it was shown before.
            EXPECT_EQ(app.controller->picturesDecoded(), 1 + step);
        }
    }
}

TEST_F(SlideShow, FadeFramesLieBetweenTheTwoPictures)
{
    storeSettings({{"Display Interval", 2}, {"Transition To Select", 1}});
    PhotoglanceApp app;
    app.controller->updatePictureDataSource(makePictures(2));
    // After the still second, twenty ticks bring the filter time to 19 * 0.0225 + 0.1 = 0.5275. A
    // linear mix of red 200 to 30 and green 30 to 200 is then near 110 and 120, well above the
    // limit of 60 in both channels.
    app.clock.advance(1000 + 50 * 20);
    const QColor middle = app.frame().pixelColor(20, 20);
    EXPECT_GT(middle.red(), 60);
    EXPECT_GT(middle.green(), 60);
    // The blend must match none of the six colours, which rules out a frame that has simply
    // switched to one of the pictures.
    EXPECT_EQ(shown(app.frame()), -1);
}

TEST_F(SlideShow, WrapReturnsToTheFirstAndReshufflesInRandomOrder)
{
    storeSettings({{"Display Interval", 2}, {"Transition To Select", 0}});
    {
        PhotoglanceApp app;
        app.controller->updatePictureDataSource(makePictures(3));
        std::vector<int> seen;
        for (int i = 0; i < 4; ++i) {
            // The frame is read before the clock moves, so the first entry is the opening picture.
            // Each turn then takes 2000 ms, 1000 still and 1000 in transition 0.
            seen.push_back(shown(app.frame()));
            app.clock.advance(2000);
        }
        EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 0}));
        // The advance after the fourth reading has moved the show on once more, from picture 0 to
        // 1.
        EXPECT_EQ(app.controller->currentItemIndex(), 1);
    }
    storeSettings({{"Display Interval", 2}, {"Transition To Select", 0}, {"Choose Random", true}});
    const QStringList paths = makePictures(5);
    QStringList first;
    {
    PhotoglanceApp app;
    app.controller->updatePictureDataSource(paths);
    first = app.controller->model().imageFilesForSlideShow();
    // Sets ignore order, so this checks that shuffling keeps the same files, whatever order they
    // come in.
    EXPECT_EQ(std::set<QString>(first.begin(), first.end()), std::set<QString>(paths.begin(), paths.end()));
    std::vector<int> pass;
    for (int i = 0; i < 5; ++i) {
        pass.push_back(shown(app.frame()));
        app.clock.advance(2000);
    }
    // Five different pictures in five readings: one pass shows each of them once, without repeats.
    EXPECT_EQ(std::set<int>(pass.begin(), pass.end()).size(), 5u);
    // The fifth advance has wrapped the show, so the model now holds the order for the second
    // pass. It must differ from the first and still contain the same files.
    const QStringList second = app.controller->model().imageFilesForSlideShow();
    EXPECT_NE(first, second);
    EXPECT_EQ(std::set<QString>(second.begin(), second.end()), std::set<QString>(paths.begin(), paths.end()));

    }
    // The same files with another seed must come out in another order, which shows that the seed
    // drives the shuffle.
    PhotoglanceApp other(FakeLcd::kColor, kSeed + 1);
    other.controller->updatePictureDataSource(paths);
    EXPECT_NE(other.controller->model().imageFilesForSlideShow(), first);
}

TEST_F(SlideShow, ButtonsInEachState)
{
    storeSettings({{"Display Interval", 10}, {"Transition To Select", 1}});
    PhotoglanceApp app;
    app.controller->updatePictureDataSource(makePictures(3));
    // Left at the first picture: the last.
    app.press(0x100);
    // Stepping left from index 0 wraps to the last of three pictures, and the press to the right
    // below wraps back from 2 to 0.
    EXPECT_EQ(app.controller->currentItemIndex(), 2);
    EXPECT_EQ(shown(app.frame()), 2);
    app.press(0x200);
    EXPECT_EQ(app.controller->currentItemIndex(), 0);

    // OK during a transition: manual on the picture it was heading for.
    app.clock.advance(9000 + 500);
    ASSERT_EQ(app.current(), app.machine().transitionState());
    app.press(0x400);
    EXPECT_EQ(app.current(), app.machine().manualState());
    EXPECT_EQ(shown(app.frame()), 1);
    EXPECT_TRUE(app.controller->isPaused());
    // A minute is several intervals long, so a timer still running in the manual state would have
    // changed the picture.
    app.clock.advance(60000);
    EXPECT_EQ(shown(app.frame()), 1);
    // In the manual state a step changes the picture but does not restart the show. It takes a
    // second OK to return to the still state.
    app.press(0x200);
    EXPECT_EQ(app.current(), app.machine().manualState());
    EXPECT_EQ(shown(app.frame()), 2);
    app.press(0x400);
    EXPECT_EQ(app.current(), app.machine().stillState());
    EXPECT_FALSE(app.controller->isPaused());

    // Right during a transition: that picture too, still.
    app.clock.advance(9000 + 500);
    ASSERT_EQ(app.current(), app.machine().transitionState());
    app.press(0x200);
    EXPECT_EQ(app.current(), app.machine().stillState());
    // The index was already 0 during the transition. Right finishes that step early and must not
    // skip on to picture 1.
    EXPECT_EQ(app.controller->currentItemIndex(), 0);
    EXPECT_EQ(shown(app.frame()), 0);

    // Left during a transition: the picture it started from.
    app.clock.advance(9000 + 500);
    ASSERT_EQ(app.current(), app.machine().transitionState());
    app.press(0x100);
    // The transition was heading from 0 to 1, so going left cancels it and lands on 0, not on the
    // last picture.
    EXPECT_EQ(shown(app.frame()), 0);

    // Up, down and chords do nothing; menu twice shows and hides the popup.
    for (const uint32_t mask : {0x1000u, 0x2000u, 0x300u}) {
        app.press(mask);
        EXPECT_EQ(app.controller->currentItemIndex(), 0);
    }
    app.press(0x4000);
    EXPECT_TRUE(app.controller->isPopupShown());
    app.press(0x4000);
    EXPECT_FALSE(app.controller->isPopupShown());
    app.press(0x4000);
    app.press(0x800);
    // Button 0x800 closes the popup as well, so menu is not the one way out of it.
    EXPECT_FALSE(app.controller->isPopupShown());
    // OK with the popup shown opens the settings window instead of pausing.
    app.press(0x4000);
    app.press(0x400);
    EXPECT_FALSE(app.controller->isPopupShown());
    EXPECT_TRUE(app.controller->window()->isVisible());
    // The clock has not moved since the last step, so a manual state here would mean that OK had
    // also paused the show.
    EXPECT_EQ(app.current(), app.machine().stillState());
}

TEST_F(SlideShow, IndicatorShowsOneSecondThenFades)
{
    storeSettings({{"Display Interval", 10}});
    PhotoglanceApp app;
    app.controller->updatePictureDataSource(makePictures(2));
    // Pausing with OK brings up the indicator at full strength.
    app.press(0x400);
    EXPECT_TRUE(app.controller->isIndicatorShown());
    EXPECT_FLOAT_EQ(app.controller->indicatorAlpha(), 1.0f);
    app.clock.advance(1000);
    EXPECT_FLOAT_EQ(app.controller->indicatorAlpha(), 1.0f);
    // Each 50 ms tick takes 0.05 off the alpha, so tick 10 leaves 0.5. Tick 20 leaves about 0, yet
    // the indicator still counts as shown.
    for (int tick = 1; tick <= 20; ++tick) {
        app.clock.advance(50);
        EXPECT_TRUE(app.controller->isIndicatorShown()) << tick;
        EXPECT_NEAR(app.controller->indicatorAlpha(), 1.0f - 0.05f * tick, 1e-5) << tick;
    }
    // The 21st tick hides the indicator and puts the alpha back to 1, so that the next one starts
    // at full strength. From press to hiding takes 1000 + 21 * 50 = 2050 ms.
    app.clock.advance(50);
    EXPECT_FALSE(app.controller->isIndicatorShown());
    EXPECT_FLOAT_EQ(app.controller->indicatorAlpha(), 1.0f);
}

// A folder without pictures can be searched before Vistrel has opened the
// colour LCD: the no-pictures page still reaches the LCD once it is there,
// at the normal priority, so that Vistrel shows and lists the applet.
TEST_F(SlideShow, NoPicturesFoundBeforeTheColourLcdArrivesReachesIt)
{
    PhotoglanceApp app(FakeLcd::kNone);
    app.controller->updatePictureDataSource({});
    app.lcd.Arrive(kFakeLcdColor);
    app.clock.advance(3000);
    app.clock.advance(3000);
    ASSERT_NE(app.device(), -1);
    const std::vector<const FakeLcdBitmap*> sent = app.lcd.Sent(app.device());
    ASSERT_FALSE(sent.empty());
    // The last bitmap decides, so earlier ones may have been sent at another priority.
    EXPECT_EQ(sent.back()->priority, 128u);
}

TEST_F(SlideShow, WithoutAColourLcdTheTransitionWaits)
{
    storeSettings({{"Display Interval", 2}, {"Transition To Select", 1}});
    PhotoglanceApp app(FakeLcd::kNone);
    app.controller->updatePictureDataSource(makePictures(2));
    app.clock.advance(1000);
    ASSERT_EQ(app.current(), app.machine().transitionState());
    // 5000 ms is more than twice the length of the transition, so it would be over by now if ticks
    // without an LCD counted.
    app.clock.advance(50 * 100);
    EXPECT_EQ(app.current(), app.machine().transitionState());
    EXPECT_EQ(app.machine().transitionState()->timerLoopCount(), 0.0f);
    app.lcd.Arrive(kFakeLcdColor);
    app.clock.advance(50);
    // With the count still at zero, the whole run of 41 ticks lies ahead once the LCD is there.
    // The 50 ms before it give the arrival one tick of its own.
    app.clock.advance(50 * 41);
    EXPECT_EQ(app.current(), app.machine().stillState());
    EXPECT_EQ(shown(app.frame()), 1);
}

TEST_F(SlideShow, DisabledAndEnabledResumeAPausedShow)
{
    storeSettings({{"Display Interval", 10}});
    PhotoglanceApp app;
    app.controller->updatePictureDataSource(makePictures(2));
    const int32_t connection = app.lcd.connection(0).handle;
    // Disabled and enabled while running: paused, then resumed.
    app.lcd.Notify(connection, 4);
    app.clock.advance(1000);
    EXPECT_EQ(app.current(), app.machine().manualState());
    // Disabling uses the manual state but does not set the pause flag, which the OK button sets.
    EXPECT_FALSE(app.controller->isPaused());
    app.lcd.Notify(connection, 5);
    app.clock.advance(3000);
    EXPECT_EQ(app.current(), app.machine().stillState());
    // The user pauses, then the applet is disabled and enabled again.
    app.press(0x400);
    EXPECT_EQ(app.current(), app.machine().manualState());
    app.lcd.Notify(connection, 4);
    app.clock.advance(3000);
    app.lcd.Notify(connection, 5);
    app.clock.advance(3000);
    // Enabling starts the show again even though the user had paused it, and clears the pause
    // flag. The 3000 ms stay inside the 9000 ms still phase.
    EXPECT_EQ(app.current(), app.machine().stillState());
    EXPECT_FALSE(app.controller->isPaused());
}

TEST_F(SlideShow, OnePictureIsShownAndRefreshed)
{
    storeSettings({{"Display Interval", 2}});
    PhotoglanceApp app;
    app.controller->updatePictureDataSource(makePictures(1));
    EXPECT_EQ(shown(app.frame()), 0);
    // With a single picture the state machine has no current state, and the refresh timer does the
    // work instead.
    EXPECT_EQ(app.current(), nullptr);
    EXPECT_TRUE(app.controller->hasRefreshTimer());
    const size_t sent = app.lcd.SentCount(app.device());
    app.clock.advance(3000);
    // The LCD gets new bitmaps although the picture has not changed.
    EXPECT_GT(app.lcd.SentCount(app.device()), sent);
    app.press(0x100);
    app.press(0x200);
    EXPECT_EQ(app.controller->currentItemIndex(), 0);
    EXPECT_EQ(app.current(), nullptr);
    app.press(0x400);
    // OK still sets the pause flag and shows the indicator without a state machine to stop.
    EXPECT_TRUE(app.controller->isPaused());
    EXPECT_TRUE(app.controller->isIndicatorShown());
    EXPECT_EQ(app.current(), nullptr);
}

TEST_F(SlideShow, EmptyFolderPageByLanguage)
{
    struct Case {
        const char* language;
        const char* font;
        int size;
    };
    // The variable belongs to the whole process, so its value is kept here and put back after the
    // loop.
    const QByteArray previous = qgetenv("LANGUAGE");
    // Japanese has its own font and size. Korean gets the same pair as English.
    for (const Case& c : {Case{"ja", "Osaka", 22}, Case{"ko", "Verdana", 20}, Case{"en", "Verdana", 20}}) {
        SCOPED_TRACE(c.language);
        qputenv("LANGUAGE", c.language);
        storeSettings({{"Image Folder Path", "/nowhere/Holiday 2026/"}});
        PhotoglanceApp app;
        app.controller->updatePictureDataSource({});
        // The title is the last folder of the path, with the trailing slash ignored.
        EXPECT_EQ(app.controller->headerTitle(), "Holiday 2026");
        EXPECT_EQ(app.controller->message(), "No pictures were found in this folder.");
        EXPECT_EQ(app.controller->messageFont(), QString::fromLatin1(c.font));
        EXPECT_EQ(app.controller->messageFontSize(), c.size);
        EXPECT_TRUE(app.controller->hasRefreshTimer());
    }
    qputenv("LANGUAGE", previous);
}

TEST_F(SlideShow, HandOversDuringAShow)
{
    storeSettings({{"Display Interval", 2}, {"Transition To Select", 0}});
    const QStringList paths = makePictures(6);
    {
    PhotoglanceApp app;
    app.controller->updatePictureDataSource(paths.first(3));
    app.clock.advance(2000);
    ASSERT_EQ(shown(app.frame()), 1);

    // A different list of the same count waits for the wrap, sorted.
    app.controller->updatePictureDataSource({paths[5], paths[4], paths[3]});
    EXPECT_EQ(shown(app.frame()), 1);
    EXPECT_EQ(app.controller->model().imageFilesForSlideShow(), paths.first(3));
    EXPECT_EQ(app.controller->pendingList(), paths.sliced(3));
    app.clock.advance(2000);
    EXPECT_EQ(shown(app.frame()), 2);
    // This step wraps past the last picture, and at that point the pending list becomes the show,
    // starting with its first picture, number 3.
    app.clock.advance(2000);
    EXPECT_EQ(app.controller->model().imageFilesForSlideShow(), paths.sliced(3));
    EXPECT_EQ(shown(app.frame()), 3);
    // The show took a copy: a later hand-over waits again.
    app.controller->updatePictureDataSource(paths.first(3));
    EXPECT_EQ(app.controller->model().imageFilesForSlideShow(), paths.sliced(3));
    // OK's emptying of the pending list leaves the show.
    app.controller->configure();
    app.controller->ok();
    EXPECT_EQ(app.controller->model().imageFilesForSlideShow(), paths.sliced(3));

    }
    // A list of another count takes over at the next left or right press.
    PhotoglanceApp second;
    second.controller->updatePictureDataSource(paths.first(3));
    // Four pictures against the three running: the new list is held back here too, as the size of
    // 3 below shows.
    second.controller->updatePictureDataSource(paths.first(4));
    EXPECT_EQ(second.controller->model().imageFilesForSlideShow().size(), 3);
    second.press(0x200);
    EXPECT_EQ(second.controller->model().imageFilesForSlideShow(), paths.first(4));
    // The press both swaps the list and makes its step, from index 0 to 1 in the new list.
    EXPECT_EQ(shown(second.frame()), 1);

    // One picture or none rebuilds at once.
    second.controller->updatePictureDataSource(paths.first(1));
    // A list of one stops the state's timer without waiting for a wrap or a press. The state
    // object itself remains here, unlike in a show that began with one picture.
    EXPECT_FALSE(second.current()->hasTimer());
    EXPECT_TRUE(second.controller->hasRefreshTimer());
    EXPECT_EQ(second.controller->numberOfItems(), 1);
    second.controller->updatePictureDataSource({});
    EXPECT_EQ(second.controller->message(), "No pictures were found in this folder.");
}

TEST_F(SlideShow, VanishedPictureLeavesThePreviousOne)
{
    storeSettings({{"Display Interval", 2}, {"Transition To Select", 0}});
    PhotoglanceApp app;
    const QStringList paths = makePictures(3);
    app.controller->updatePictureDataSource(paths);
    // The file goes after the list was handed over, so the show still has an entry for it. Picture
    // 0 is already on the LCD.
    ASSERT_TRUE(QFile::remove(paths[1]));
    EXPECT_TRUE(app.controller->itemAtIndex(1).isNull());
    // Indexes outside the list give a null image and do not wrap around.
    EXPECT_TRUE(app.controller->itemAtIndex(-1).isNull());
    EXPECT_TRUE(app.controller->itemAtIndex(3).isNull());
    app.clock.advance(2000);
    // The missing picture keeps its place in the timeline: picture 0 stays up for that turn, and
    // the next step goes on to 2.
    EXPECT_EQ(shown(app.frame()), 0);
    app.clock.advance(2000);
    EXPECT_EQ(shown(app.frame()), 2);
}

TEST_F(SlideShow, SearchFindsSortedPicturesOfTheKnownTypes)
{
    QDir(pictures()).mkdir("sub");
    for (const char* name : {"b.JPG", "A.png", "sub/c.Tif", "d.gif", "e.txt"}) {
        const QString path = pictures() + "/" + QString::fromLatin1(name);
        // The data matches the suffix for the JPEG and TIFF files. d.gif and e.txt hold valid PNG
        // data, so leaving them out of the result shows that the search goes by name.
        const char* format = QString::fromLatin1(name).endsWith("Tif") ? "TIFF"
                             : QString::fromLatin1(name).endsWith("JPG") ? "JPEG"
                                                                          : "PNG";
        makePicture(path, QSize(32, 24), Qt::gray, format);
    }
    storeSettings({{"Image Folder Path", pictures()}});
    PhotoglanceApp app;
    // The search delivers its result through the main loop, so the test has to run the loop until
    // the three pictures are in.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return app.controller->numberOfItems() == 3; }));
    EXPECT_EQ(app.controller->model().imageFilesForSlideShow(),
              (QStringList{pictures() + "/A.png", pictures() + "/b.JPG", pictures() + "/sub/c.Tif"}));
    // Index 2 is the TIFF file in the subfolder, which must decode and not just be listed.
    EXPECT_FALSE(app.controller->itemAtIndex(2).isNull());
}

TEST_F(SlideShow, ScreensMatchTheGoldens)
{
    const QString folder = testsupport::sourceFolder() + QStringLiteral("/Applets/Photoglance/tests/golden/");
    // With the variable set to 1 the frames are written as the new goldens and nothing is
    // compared.
    const bool update = qEnvironmentVariableIntValue("SUITE_UPDATE_GOLDENS") == 1;
    const QByteArray previous = qgetenv("LANGUAGE");
    qputenv("LANGUAGE", "en");
    const auto check = [&](const QImage& frame, const char* name) {
        if (update) {
            EXPECT_TRUE(frame.save(folder + QLatin1String(name)));
            return;
        }
        // Image equality also looks at the pixel format, so the loaded file is brought to RGB32
        // first.
        EXPECT_EQ(frame, QImage(folder + QLatin1String(name)).convertToFormat(QImage::Format_RGB32)) << name;
    };
    {
        storeSettings({{"Image Folder Path", "/nowhere/Pictures"}});
        PhotoglanceApp app;
        app.controller->updatePictureDataSource({});
        check(app.frame(), "lcd-empty-folder.png");
    }
    storeSettings({{"Display Interval", 10}});
    PhotoglanceApp app;
    const QString path = pictures() + "/wide.png";
    makePicture(path, QSize(200, 100), QColor(70, 130, 180));
    // The same file twice makes a list of two, enough for a running state machine, while either
    // entry gives the same frame.
    app.controller->updatePictureDataSource({path, path});
    app.press(0x400);
    check(app.frame(), "lcd-picture-paused.png");
    // 3000 ms outlast the indicator's 2050 ms, so the popup golden does not contain it. The show
    // is paused and keeps its picture.
    app.clock.advance(3000);
    app.press(0x4000);
    check(app.frame(), "lcd-popup.png");
    qputenv("LANGUAGE", previous);
}
