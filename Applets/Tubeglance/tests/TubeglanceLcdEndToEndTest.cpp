// The LCD side as a user meets it: the real Vistrel with an emulated colour
// LCD in Facsimor's window on the test's X server and private session bus;
// this test program hosts the dialog through the real client library, with
// a recording controller and its feeds from a loopback HTTP server, and
// clicks the emulated buttons.
#include "TubeglanceTesting.h"

#include "EmulatingVistrel.h"
#include "MainLoop.h"
#include "ScopedEnvironment.h"

#include <QTimer>

using namespace tubeglancetest;

namespace {

class TubeglanceLcdEndToEnd : public TubeglanceTest {};

} // namespace

TEST_F(TubeglanceLcdEndToEnd, HostedDialogBrowsesFeedsInFacsimorsWindow)
{
    testsupport::EmulatingVistrel vistrel;
    if (!vistrel.screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    serveStandardFeeds("time=this_week");
    serveFavourites("time=this_week", {"fav0", "fav1", "fav2"});

    ASSERT_NO_FATAL_FAILURE(vistrel.MakeHome());
    ASSERT_NO_FATAL_FAILURE(vistrel.Start());
    facsimortest::EmulatorScreen& screen = vistrel.screen;
    const facsimor::EmulatorLayout& colour = facsimor::ColorLayout();
    const QRect lcd = vistrel.Lcd(colour);
    const QRect window = vistrel.Window(colour);

    {
        // This program is the applet, through the installed client library.
        const testsupport::ScopedEnvironment runtime("XDG_RUNTIME_DIR",
                                                     vistrel.home->environment.value("XDG_RUNTIME_DIR").toUtf8());
        const testsupport::ScopedEnvironment library("SUITE_QVLCD_LIBRARY", QVLCD_LIBRARY);
        // Vistrel starts its applets once it has the LCD; this one waits
        // likewise, until a connection finds the colour LCD listed.
        RecordingController controller;
        std::unique_ptr<AppletDialog> made;
        ASSERT_TRUE(testsupport::runMainLoopUntil(
            [&] {
                made = std::make_unique<AppletDialog>(service());
                return made->OnInitDialog(&controller) && made->deviceOpened();
            },
            30'000));
        AppletDialog& dialog = *made;
        QTimer frames;
        QObject::connect(&frames, &QTimer::timeout, [&] { dialog.OnTimer(); });
        frames.start(33);
        dialog.setFeedFilter(2);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return dialog.firstFeedReady(); }, 30'000));
        dialog.primaryInit();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return linesWithText(screen.Grab(lcd)) == 9; }, 60'000));

        const auto click = [&](int tag) {
            const QPoint button = facsimortest::ButtonCentre(colour, window, tag);
            ASSERT_FALSE(button.isNull());
            // Held as long as a person's click.
            screen.Press(button);
            testsupport::runMainLoopUntil([] { return false; }, 150);
            screen.Release(button);
        };
        constexpr int kRight = 2, kOK = 3, kCancel = 4, kDown = 6, kMenu = 7;
        // Down and right: the second feed's videos with their thumbnails.
        click(kDown);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return dialog.feedManager()->getSelectedFeedIndex() == 1; },
                                                  30'000));
        click(kRight);
        const auto feedShown = [&] { return showsFavourites(screen.Grab(lcd)); };
        ASSERT_TRUE(testsupport::runMainLoopUntil(feedShown, 60'000));

        // Menu, down, OK: the related videos of the highlighted entry once
        // loaded, down one first so that it is the blue one.
        click(kDown);
        ASSERT_TRUE(testsupport::runMainLoopUntil(
            [&] { return dialog.feedManager()->getSelectedFeed()->getSelectedItemIndex() == 1; }, 30'000));
        click(kMenu);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return dialog.feedViewPage()->menu()->isVisible(); }, 30'000));
        click(kDown);
        ASSERT_TRUE(testsupport::runMainLoopUntil(
            [&] { return dialog.feedViewPage()->menu()->selectedIndex() == 1; }, 30'000));
        click(kOK);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
            const QImage shown = screen.Grab(lcd);
            return bluish(shown.pixelColor(40, 60)) && !bluish(shown.pixelColor(40, 130));
        }, 60'000));
        EXPECT_EQ(dialog.feedViewPage()->titleText().GetText(), "Videos related to 'Favourite 1'");

        // Cancel: the feed before.
        click(kCancel);
        ASSERT_TRUE(testsupport::runMainLoopUntil(feedShown, 60'000));
        EXPECT_EQ(dialog.feedManager()->feedCount(), 9);
        EXPECT_EQ(controller.messages, QStringList{"setFeedTimeFilter:2"}); // no other request on the way
    }

    vistrel.Stop();
}
