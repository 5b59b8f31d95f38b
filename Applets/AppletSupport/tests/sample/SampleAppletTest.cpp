// The sample applet in-process against the fake LCD link: its pages, the
// header strip and popup its colour pages share, and how it ends.
#include "SampleApplet.h"

#include "AppletEnvironment.h"
#include "FakeLcd.h"
#include "LCDText.h"

#include "platform/Places.h"
#include "platform/UserDefaults.h"

#include "MainLoop.h"
#include "TestHome.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString kIdentifier = QStringLiteral(SUITE_ID_PREFIX ".SampleApplet");
const QString kVistrel = QStringLiteral(SUITE_ID_PREFIX ".Vistrel");

// The applet's data folder in the test's home, with the shared pictures.
void installPictures()
{
    const QString data = testsupport::homeFolder() + "/share";
    qputenv("SUITE_DATA_DIR", QFile::encodeName(data));
    const QString folder = platform::Places::programDataFolder(SampleApplet::kName);
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const char* name : {"header_teal.png", "ok.png", "cancel.png"}) {
        const QString source = testsupport::sourceFolder() + "/Applets/AppletSupport/resources/" + name;
        QFile::remove(folder + "/" + name);
        ASSERT_TRUE(QFile::copy(source, folder + "/" + name)) << name;
    }
}

int32_t colorDevice(const FakeLcd& lcd)
{
    return lcd.device(lcd.connection(0).handle, kFakeLcdColor);
}

// A press and release of a colour soft button; records arrive in order, so
// once `handled` holds every earlier press was handled too.
bool press(FakeLcd& lcd, uint32_t mask, const std::function<bool()>& handled)
{
    lcd.Press(colorDevice(lcd), mask);
    lcd.Press(colorDevice(lcd), 0);
    return testsupport::runMainLoopUntil(handled);
}

QRgb darkened(QRgb below, double alpha)
{
    const auto channel = [&](int value) { return qRound(value * (1.0 - alpha)); };
    return qRgb(channel(qRed(below)), channel(qGreen(below)), channel(qBlue(below)));
}

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2
        && std::abs(qBlue(a) - qBlue(b)) <= 2;
}

} // namespace

TEST(SampleApplet, MonoPageColourPagesSharedHeaderAndPopup)
{
    installPictures();
    FakeLcd lcd;
    platform::UserDefaults defaults(kIdentifier);
    SampleApplet applet(defaults);
    const int32_t color = colorDevice(lcd);
    const int32_t mono = lcd.device(lcd.connection(0).handle, kFakeLcdMono);
    EXPECT_EQ(lcd.connection(0).friendlyName, "SampleApplet");
    EXPECT_EQ(lcd.LastFrame(mono).size(), QSize(160, 43));

    // Each colour page under the same header strip, each on its own colour.
    const QImage strip = applet::AppletPicture(SampleApplet::kName, QStringLiteral("header_teal"));
    ASSERT_FALSE(strip.isNull());
    QImage pages[SampleApplet::kColorPages];
    for (int page = 0; page < SampleApplet::kColorPages; ++page) {
        if (page > 0) {
            ASSERT_TRUE(press(lcd, 0x200, [&] { return applet.colorPage() == page; }));
        }
        pages[page] = lcd.LastFrame(color);
        ASSERT_EQ(pages[page].size(), QSize(320, 240));
        EXPECT_EQ(pages[page].pixel(300, 2), strip.pixel(300, 2)) << page;
        EXPECT_EQ(applet.header().HeaderInfo()->GetText(), QStringLiteral("SampleApplet %1").arg(page + 1));
    }
    EXPECT_NE(pages[0].pixel(5, 235), pages[1].pixel(5, 235));
    EXPECT_NE(pages[1].pixel(5, 235), pages[2].pixel(5, 235));

    // Menu shows the popup: black at alpha 0.6 over the page, in the PNG.
    ASSERT_TRUE(press(lcd, 0x4000, [&] { return applet.isPopupShown(); }));
    const QString png = testsupport::homeFolder() + "/popup.png";
    ASSERT_TRUE(lcd.SaveLastFrame(color, png));
    const QImage saved(png);
    const QPointF origin = applet.popup()->GetOrigin();
    const QSizeF size = applet.popup()->GetSize();
    const QPoint inside(int(origin.x()) + 2, int(origin.y() + size.height() / 2));
    ASSERT_TRUE(QRect(0, 0, 320, 240).contains(inside));
    EXPECT_TRUE(near(saved.pixel(inside), darkened(pages[2].pixel(inside), 0.6)))
        << std::hex << saved.pixel(inside) << " over " << pages[2].pixel(inside);
    EXPECT_EQ(saved.pixel(5, 235), pages[2].pixel(5, 235)); // outside the box

    // The popup is shared: it shows on the next page as well.
    ASSERT_TRUE(press(lcd, 0x200, [&] { return applet.colorPage() == 0; }));
    EXPECT_TRUE(near(lcd.LastFrame(color).pixel(inside), darkened(pages[0].pixel(inside), 0.6)));

    struct Step {
        const char* what;
        uint32_t mask;
        bool shownAfter;
        int configuresAfter;
    };
    const Step steps[] = {
        {"menu hides", 0x4000, false, 0}, {"OK while hidden does nothing", 0x400, false, 0},
        {"menu shows", 0x4000, true, 0},  {"cancel hides", 0x800, false, 0},
        {"menu shows", 0x4000, true, 0},  {"OK configures and hides", 0x400, false, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // A menu press after each step shows when the step was handled; a
        // second menu press puts the popup back.
        const bool shown = step.shownAfter;
        ASSERT_TRUE(press(lcd, step.mask, [&] { return applet.isPopupShown() == shown; }));
        ASSERT_TRUE(press(lcd, 0x4000, [&] { return applet.isPopupShown() != shown; }));
        ASSERT_TRUE(press(lcd, 0x4000, [&] { return applet.isPopupShown() == shown; }));
        EXPECT_EQ(applet.configureCount(), step.configuresAfter);
    }
    EXPECT_EQ(lcd.LastFrame(color), pages[0]); // the popup gone from the frame

    // Vistrel's configure request configures as OK does.
    lcd.Configure(lcd.connection(0).handle);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return applet.configureCount() == 2; }));
}

// However the applet ends (Vistrel leaving the session bus, the session
// ending it with SIGTERM, ^C in a terminal), the page shown is saved and the
// exit code is 0.
TEST(SampleApplet, EndsWithItsSettingsSavedAndExitCodeZero)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus";
    installPictures();
    applet::PrepareAppletProcess();
    const QString ownerName = QStringLiteral("vistrel-stand-in");
    QDBusConnection owner = QDBusConnection::connectToBus(QDBusConnection::SessionBus, ownerName);
    struct Ending {
        const char* name;
        std::function<void(FakeLcd&)> end;
    };
    const Ending endings[] = {
        {"Vistrel goes",
         [&](FakeLcd& lcd) {
             lcd.LoseVistrel();
             owner.unregisterService(kVistrel);
         }},
        {"SIGTERM", [](FakeLcd&) { ::raise(SIGTERM); }},
        {"SIGINT", [](FakeLcd&) { ::raise(SIGINT); }},
    };
    int expectedPage = 0;
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        ASSERT_TRUE(owner.registerService(kVistrel));
        FakeLcd lcd;
        platform::UserDefaults defaults(kIdentifier);
        expectedPage = (expectedPage + 1) % SampleApplet::kColorPages;
        const int result = RunSampleApplet(defaults, [&](SampleApplet& applet) {
            EXPECT_EQ(applet.colorPage(), (expectedPage + SampleApplet::kColorPages - 1) % SampleApplet::kColorPages);
            EXPECT_TRUE(press(lcd, 0x200, [&] { return applet.colorPage() == expectedPage; }));
            QTimer::singleShot(0, [&] { ending.end(lcd); });
        });
        EXPECT_EQ(result, 0);
        const platform::UserDefaults stored(kIdentifier);
        EXPECT_EQ(applet::SettingInteger(stored.dictionary(SampleApplet::kSettings), QStringLiteral("page"), -1, 0, 2),
                  expectedPage);
        owner.unregisterService(kVistrel);
    }
    QDBusConnection::disconnectFromBus(ownerName);
}
