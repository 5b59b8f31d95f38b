// The LCD side as a user meets it: the real Vistrel with an emulated colour
// LCD in Facsimor's window on the test's X server and private session bus;
// this test program hosts the dialog through the real client library, with
// a recording controller and its feeds from a loopback HTTP server.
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

} // namespace

TEST_F(TubeglanceLcdEndToEnd, HostedDialogShowsTheStandardFeedsInFacsimorsWindow)
{
    facsimortest::EmulatorScreen screen;
    if (!screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(vistreltest::UsePrivateSessionBus()) << "dbus-daemon did not start";
    serveStandardFeeds("time=this_week");

    vistreltest::EmulatedSuiteHome home(QStringLiteral(MIMIC_PLUGIN));
    ASSERT_TRUE(home.Ready());
    QProcess vistrel;
    ASSERT_TRUE(vistreltest::StartEmulatingVistrel(vistrel, home.environment, QStringLiteral(SUITE_BIN_DIR)));
    const facsimor::EmulatorLayout& colour = facsimor::ColorLayout();
    const std::optional<QRect> shownLcd = facsimortest::AwaitLcd(screen, colour, 5051);
    ASSERT_TRUE(shownLcd);
    const QRect lcd = *shownLcd;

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

        EXPECT_EQ(controller.messages, QStringList{"setFeedTimeFilter:2"}); // no other request on the way
    }
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("SUITE_QVLCD_LIBRARY", library);

    vistrel.terminate();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return vistrel.state() == QProcess::NotRunning; }, 60'000));
    EXPECT_EQ(vistrel.exitCode(), 0);
}
