// The LCD side as a user meets it: the real Vistrel with an emulated colour
// LCD in Facsimor's window on the test's X server and private session bus;
// this test program hosts the dialog through the real client library, with
// a recording controller and its feeds from a loopback HTTP server, and
// clicks the emulated buttons.
#include "TubeglanceTesting.h"

#include "ApplicationTesting.h"
#include "FacsimorTestSupport.h"
#include "MainLoop.h"

#include <QProcess>
#include <QTimer>

using namespace tubeglancetest;

namespace {

class TubeglanceLcdEndToEnd : public TubeglanceTest {};

// How many of the nine lines of the standard-feeds page hold white text.
int linesWithText(const QImage& lcd)
{
    int lines = 0;
    for (int line = 0; line < 9; ++line) {
        bool text = false;
        for (int y = 37 + 22 * line; y < 53 + 22 * line && !text; ++y)
            for (int x = 5; x < 120 && !text; ++x)
                text = lcd.pixelColor(x, y).lightness() > 230;
        lines += text ? 1 : 0;
    }
    return lines;
}

// Which thumbnail a row shows, whether under the highlight or not.
bool reddish(const QColor& c)
{
    return c.red() > c.green() + 60 && c.red() > c.blue() + 60;
}

bool bluish(const QColor& c)
{
    return c.blue() > c.red() + 60 && c.blue() > c.green() + 60;
}

} // namespace

TEST_F(TubeglanceLcdEndToEnd, HostedDialogBrowsesFeedsInFacsimorsWindow)
{
    facsimortest::EmulatorScreen screen;
    if (!screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(vistreltest::UsePrivateSessionBus()) << "dbus-daemon did not start";
    serveStandardFeeds("time=this_week");
    const QColor red(200, 40, 40), blue(40, 80, 200);
    server.answer("/thumbs/red.png", {200, png(red), "image/png"});
    server.answer("/thumbs/blue.png", {200, png(blue), "image/png"});
    QList<Entry> entries;
    for (int i = 0; i < 3; ++i)
        entries.append({QStringLiteral("Favourite %1").arg(i), QStringLiteral("fav%1").arg(i), "dana", 61, 5,
                         server.url(i == 1 ? "/thumbs/blue.png" : "/thumbs/red.png").toString()});
    server.answer(standardFeedPath(1, "time=this_week"), atomFeed("Favourites", entries));
    server.answer("/feeds/api/videos/fav1/related?v=2",
                  atomFeed("Related", {{"Related video", "rel0", "erin", 30, 1, server.url("/thumbs/blue.png").toString()}}));

    vistreltest::EmulatedSuiteHome home(QStringLiteral(MIMIC_PLUGIN));
    ASSERT_TRUE(home.Ready());
    QProcess vistrel;
    ASSERT_TRUE(vistreltest::StartEmulatingVistrel(vistrel, home.environment, QStringLiteral(SUITE_BIN_DIR)));
    const facsimor::EmulatorLayout& colour = facsimor::ColorLayout();
    const std::optional<QRect> shownLcd = facsimortest::AwaitLcd(screen, colour, 5051);
    ASSERT_TRUE(shownLcd);
    const QRect lcd = *shownLcd;
    const QRect window(lcd.topLeft() - colour.lcd.topLeft(), colour.pictureSize);

    // This program is the applet, through the installed client library.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray library = qgetenv("SUITE_QVLCD_LIBRARY");
    qputenv("XDG_RUNTIME_DIR", home.environment.value("XDG_RUNTIME_DIR").toUtf8());
    qputenv("SUITE_QVLCD_LIBRARY", QVLCD_LIBRARY);
    {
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
        const auto feedShown = [&] {
            const QImage shown = screen.Grab(lcd);
            return reddish(shown.pixelColor(40, 60)) && bluish(shown.pixelColor(40, 130)) &&
                   reddish(shown.pixelColor(40, 200));
        };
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
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("SUITE_QVLCD_LIBRARY", library);

    vistrel.terminate();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return vistrel.state() == QProcess::NotRunning; }, 60'000));
    EXPECT_EQ(vistrel.exitCode(), 0);
}
