// Feedglance as a user meets it: the real Vistrel with emulated LCDs in
// Facsimor's windows on the test's X server and private session bus starts
// it from its applets' folder; its feed comes from a loopback HTTP server
// and the emulated buttons are clicked.
#include "EmulatingVistrel.h"
#include "LoopbackHttpServer.h"
#include "MainLoop.h"

#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <QImage>

TEST(FeedglanceEndToEnd, StartedByVistrelShowsStepsAndMarksReadFromTheEmulatedButtons)
{
    testsupport::EmulatingVistrel vistrel;
    if (!vistrel.screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    LoopbackHttpServer server;
    QByteArray feed = "<rss version=\"2.0\"><channel><title>Loopback news</title>";
    for (int item = 1; item <= 3; ++item)
        feed += QStringLiteral("<item><title>Headline number %1</title><link>http://example.org/%1</link>"
                               "<description>Story %1</description></item>")
                    .arg(item)
                    .toUtf8();
    server.answer("/feed.xml", feed + "</channel></rss>");

    ASSERT_NO_FATAL_FAILURE(vistrel.MakeHome());
    ASSERT_NO_FATAL_FAILURE(vistrel.AddApplet(QStringLiteral("Feedglance")));
    const QString plist = vistrel.home->Folder("config") + "/com.quorvant.Feedglance.plist";
    const QVariantMap subscription{{"url", server.url("/feed.xml").toString()}, {"nick", ""},
                                   {"readItems", QStringList()}};
    ASSERT_TRUE(platform::PropertyList::writeFile(
        plist, QVariantMap{{"ItemChangeInterval", 0}, {"Feeds", QVariantList{subscription}}}));

    ASSERT_NO_FATAL_FAILURE(vistrel.Start());
    const facsimor::EmulatorLayout& monochrome = facsimor::MonochromeLayout();
    const facsimor::EmulatorLayout& colour = facsimor::ColorLayout();
    facsimortest::EmulatorScreen& screen = vistrel.screen;

    // Once the feed has answered, item 1 stands where the empty state's
    // large orange feed picture stood, and its title is drawn in white.
    const QRect colourLcd = vistrel.Lcd(colour);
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
    const auto pressAndSee = [&](const facsimor::EmulatorLayout& layout, int tag) {
        const QImage before = screen.Grab(titleArea);
        ASSERT_NO_FATAL_FAILURE(vistrel.Click(layout, tag));
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return screen.Grab(titleArea) != before; }, 30'000))
            << "button " << tag;
    };
    pressAndSee(colour, 2);
    pressAndSee(colour, 4);
    pressAndSee(monochrome, 4);

    ASSERT_NO_FATAL_FAILURE(vistrel.Stop());
    const QVariantMap saved = platform::PropertyList::readFile(plist).value_or(QVariant()).toMap();
    EXPECT_EQ(saved.value("Feeds").toList().value(0).toMap().value("readItems").toStringList(),
              QStringList({"http://example.org/2", "http://example.org/3"}));
}
