// Feedglance as a user meets it: the real Vistrel with emulated LCDs in
// Facsimor's windows on the test's X server and private session bus starts
// it from its applets' folder; its feed comes from a loopback HTTP server
// and the emulated buttons are clicked.
#include "ApplicationTesting.h"
#include "FacsimorTestSupport.h"
#include "LoopbackHttpServer.h"
#include "MainLoop.h"

#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <optional>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(FeedglanceEndToEnd, StartedByVistrelShowsStepsAndMarksReadFromTheEmulatedButtons)
{
    facsimortest::EmulatorScreen screen;
    if (!screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(vistreltest::UsePrivateSessionBus()) << "dbus-daemon did not start";
    // Vistrel starts its applets detached: this process adopts them, so
    // that Feedglance's exit code can be read.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    LoopbackHttpServer server;
    QByteArray feed = "<rss version=\"2.0\"><channel><title>Loopback news</title>";
    for (int item = 1; item <= 3; ++item)
        feed += QStringLiteral("<item><title>Headline number %1</title><link>http://example.org/%1</link>"
                               "<description>Story %1</description></item>")
                    .arg(item)
                    .toUtf8();
    server.answer("/feed.xml", feed + "</channel></rss>");

    vistreltest::EmulatedSuiteHome home(QStringLiteral(MIMIC_PLUGIN));
    ASSERT_TRUE(home.Ready());
    const QString program = QStringLiteral(SUITE_APPLET_BUILD_DIR "/Feedglance");
    ASSERT_TRUE(QFile::link(program, QDir(home.Applets()).filePath("Feedglance")));
    const QString plist = home.Folder("config") + "/com.quorvant.Feedglance.plist";
    const QVariantMap subscription{{"url", server.url("/feed.xml").toString()}, {"nick", ""},
                                   {"readItems", QStringList()}};
    ASSERT_TRUE(platform::PropertyList::writeFile(
        plist, QVariantMap{{"ItemChangeInterval", 0}, {"Feeds", QVariantList{subscription}}}));

    QProcess vistrel;
    vistrel.setProcessEnvironment(home.environment);
    vistrel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    vistrel.start(QStringLiteral(SUITE_BIN_DIR "/Vistrel"), {QStringLiteral("--emulate")});
    ASSERT_TRUE(vistrel.waitForStarted());
    const facsimor::EmulatorLayout& monochrome = facsimor::MonochromeLayout();
    const facsimor::EmulatorLayout& colour = facsimor::ColorLayout();
    std::optional<QRect> monoWindow, colourWindow;
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            monoWindow = screen.WindowFor(monochrome, 5001);
            colourWindow = screen.WindowFor(colour, 5051);
            return monoWindow && colourWindow;
        },
        60'000));
    pid_t feedglance = 0;
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return (feedglance = vistreltest::RunningProgram(program, ::getpid())) != 0; }, 60'000));

    // Once the feed has answered, item 1 stands where the empty state's
    // large orange feed picture stood, and its title is drawn in white.
    const QRect colourLcd = colour.lcd.translated(colourWindow->topLeft());
    const QRect titleArea(colourLcd.left(), colourLcd.top() + 35, 320, 40);
    const auto itemShown = [&] {
        const QImage lcd = screen.Grab(colourLcd);
        const QColor centre = lcd.pixelColor(160, 120);
        if (centre.red() > 200 && centre.blue() < 100)
            return false;
        const QImage title = lcd.copy(0, 35, 320, 30);
        for (int y = 0; y < title.height(); ++y)
            for (int x = 0; x < title.width(); ++x)
                if (title.pixelColor(x, y).lightness() > 200)
                    return true;
        return false;
    };
    ASSERT_TRUE(testsupport::runMainLoopUntil(itemShown, 60'000));
    EXPECT_EQ(server.requestsFor("/feed.xml"), 1);

    // Each press changes the item shown: right to item 2, cancel marks it
    // read (item 3 takes its place), mono button 4 marks item 3 read.
    const auto pressAndSee = [&](const facsimor::EmulatorLayout& layout, const QRect& window, int tag) {
        const QPoint button = facsimortest::ButtonCentre(layout, window, tag);
        ASSERT_FALSE(button.isNull());
        const QImage before = screen.Grab(titleArea);
        screen.Press(button);
        screen.Release(button);
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return screen.Grab(titleArea) != before; }, 30'000))
            << "button " << tag;
    };
    pressAndSee(colour, *colourWindow, 2);
    pressAndSee(colour, *colourWindow, 4);
    pressAndSee(monochrome, *monoWindow, 4);

    vistrel.terminate();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return vistrel.state() == QProcess::NotRunning; }, 60'000));
    EXPECT_EQ(vistrel.exitCode(), 0);
    EXPECT_EQ(vistreltest::Reap(feedglance), 0);
    const QVariantMap saved = platform::PropertyList::readFile(plist).value_or(QVariant()).toMap();
    EXPECT_EQ(saved.value("Feeds").toList().value(0).toMap().value("readItems").toStringList(),
              QStringList({"http://example.org/2", "http://example.org/3"}));
}
