// Vistrel's LCD menus as a user meets them: the real Vistrel with emulated
// LCDs in Facsimor's windows on the test's X server and private session
// bus starts Clockglance (two applets) from its applets' folder; the
// emulated reserved button is clicked and held.
#include "ApplicationTesting.h"
#include "FacsimorTestSupport.h"
#include "FakeNotificationServer.h"
#include "MainLoop.h"

#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <algorithm>
#include <optional>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

QDBusMessage callSettings(const QString& method, const QList<QVariant>& arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("com.quorvant.Lodestar"), QStringLiteral("/Lodestar"),
                                                       QStringLiteral("com.quorvant.Lodestar"), method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 30'000);
}

// The device's entry in Vistrel's database, as python's plistlib reads it.
QVariantMap storedDevice(const QString& database, int deviceId)
{
    const std::optional<QVariant> root = platform::PropertyList::readFile(database);
    if (!root)
        return {};
    for (const QVariant& device : root->toMap().value(QStringLiteral("LCDDeviceFamilies")).toList())
        if (device.toMap().value(QStringLiteral("DeviceId")).toInt() == deviceId)
            return device.toMap();
    return {};
}

void click(facsimortest::EmulatorScreen& screen, const QPoint& where, int holdMs = 0)
{
    ASSERT_FALSE(where.isNull());
    screen.Press(where);
    // The button is held while the main loop runs, so that the bus and the
    // windows go on meanwhile.
    if (holdMs > 0) {
        const QDeadlineTimer held(holdMs);
        testsupport::runMainLoopUntil([&] { return held.hasExpired(); }, holdMs + 1000);
    }
    screen.Release(where);
}

bool lit(const QImage& image, int x, int y)
{
    return qGray(image.pixel(x, y)) > 128;
}

// What the monochrome LCD shows, told apart by its lines: the Performance
// Monitor's memory bar is a long unbroken line at the bottom (the screen
// saver's lines are higher up), the menu's separator above its icons a
// dotted one; the clock has neither, but its face at the left.
enum class MonoPicture { Other, Clock, Monitor, Menu };

MonoPicture classifyMono(const QImage& lcd)
{
    for (int y = 0; y < lcd.height(); ++y) {
        int run = 0, longest = 0, dots = 0;
        for (int x = 0; x < lcd.width(); ++x) {
            run = lit(lcd, x, y) ? run + 1 : 0;
            longest = std::max(longest, run);
            if (x % 2 == 0 && x + 1 < lcd.width() && lit(lcd, x, y) && !lit(lcd, x + 1, y))
                ++dots;
        }
        if (longest >= lcd.width() / 2 && y >= lcd.height() - 8)
            return MonoPicture::Monitor;
        if (dots >= lcd.width() / 3)
            return MonoPicture::Menu;
    }
    int face = 0;
    for (int y = 0; y < lcd.height(); ++y)
        for (int x = 0; x < 40; ++x)
            face += lit(lcd, x, y);
    return face > 60 ? MonoPicture::Clock : MonoPicture::Other;
}

bool bright(const QImage& image, int x, int y)
{
    return qGray(image.pixel(x, y)) > 180;
}

// What the colour LCD shows: the clock's face is a light disc in the middle,
// the Performance Monitor has its light "RAM" label at the bottom left under
// dark meters (whose number and places follow the machine's processors), the
// applet list is dark below its light caption.
enum class ColourPicture { Other, Clock, Monitor, List };

bool monitorsRamLabel(const QImage& lcd)
{
    for (int y = 200; y < 225; ++y) {
        for (int x = 8; x < 50; ++x) {
            if (bright(lcd, x, y))
                return true;
        }
    }
    return false;
}

ColourPicture classifyColour(const QImage& lcd)
{
    if (monitorsRamLabel(lcd))
        return ColourPicture::Monitor;
    if (bright(lcd, 100, 100))
        return ColourPicture::Clock;
    if (qGray(lcd.pixel(300, 5)) > 100 && !bright(lcd, 100, 150))
        return ColourPicture::List;
    return ColourPicture::Other;
}

} // namespace

TEST(MenuEndToEnd, ReservedButtonSwitchesAppletsAndOpensTheMenuOnBothEmulatedLCDs)
{
    facsimortest::EmulatorScreen screen;
    if (!screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(vistreltest::UsePrivateSessionBus()) << "dbus-daemon did not start";
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    testsupport::FakeNotificationServer notices;
    vistreltest::EmulatedSuiteHome home(QStringLiteral(MIMIC_PLUGIN));
    ASSERT_TRUE(home.Ready());
    const QString program = QStringLiteral(SUITE_APPLET_BUILD_DIR "/Clockglance");
    ASSERT_TRUE(QFile::link(program, QDir(home.Applets()).filePath("Clockglance")));

    QProcess vistrel;
    ASSERT_TRUE(vistreltest::StartEmulatingVistrel(vistrel, home.environment, QStringLiteral(SUITE_BIN_DIR)));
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
    const pid_t clockglance = vistreltest::AwaitChildProgram(program);
    ASSERT_NE(clockglance, 0);
    const QRect monoLcd = monochrome.lcd.translated(monoWindow->topLeft());
    const QRect colourLcd = colour.lcd.translated(colourWindow->topLeft());
    const auto mono = [&] { return classifyMono(screen.Grab(monoLcd)); };
    const auto shownInColour = [&] { return classifyColour(screen.Grab(colourLcd)); };

    // Monochrome: quick switch on, as the settings program sets it.
    QVariantMap settings;
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            const QDBusMessage reply = callSettings(QStringLiteral("deviceSettingsForDevice"), {5001});
            settings = qdbus_cast<QVariantMap>(reply.arguments().value(0));
            return settings.contains(QStringLiteral("QuickSwitch"));
        },
        30'000));
    EXPECT_EQ(settings.value(QStringLiteral("QuickSwitch")).toInt(), 0) << "a new device starts without";
    settings.insert(QStringLiteral("QuickSwitch"), 1);
    ASSERT_EQ(callSettings(QStringLiteral("deviceSettingsChanged"), {settings}).type(), QDBusMessage::ReplyMessage);

    // Vistrel rotates the two applets, each for eight seconds, once both
    // have opened the device. Just after the clock's turn began, a click on
    // the reserved button brings the Performance Monitor at once.
    const auto appletsOn = [&](int deviceId) {
        QStringList names;
        const QDBusMessage reply = callSettings(QStringLiteral("appletsListRunningOnDevice"), {deviceId});
        for (const QVariantMap& applet : qdbus_cast<QList<QVariantMap>>(reply.arguments().value(0)))
            names.append(applet.value(QStringLiteral("StrFriendlyName")).toString());
        names.sort();
        return names;
    };
    const QStringList both {QStringLiteral("Clockglance"), QStringLiteral("Performance Monitor")};
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return appletsOn(5001) == both && appletsOn(5051) == both; }, 30'000));
    const QPoint monoReserved = facsimortest::ButtonCentre(monochrome, *monoWindow, 0);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return mono() == MonoPicture::Monitor; }, 30'000));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return mono() == MonoPicture::Clock; }, 30'000));
    click(screen, monoReserved);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return mono() == MonoPicture::Monitor; }, 3'000));

    // Held for 3.5 s the button opens the full menu; each further click
    // steps from the applet list to the switching page, the quick switch
    // page and the switch time page. Right picks each page's next choice
    // (after smart rotation: manual; quick switch off; one second longer)
    // and OK keeps them all.
    const QVariantMap before = storedDevice(home.Database(), 5001);
    click(screen, monoReserved, 3500);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return mono() == MonoPicture::Menu; }, 10'000));
    for (int page = 0; page < 3; ++page) {
        click(screen, monoReserved);
        click(screen, facsimortest::ButtonCentre(monochrome, *monoWindow, 2));
    }
    click(screen, facsimortest::ButtonCentre(monochrome, *monoWindow, 3));
    const QVariantMap expected {{QStringLiteral("Algorithm"), 1}, {QStringLiteral("Alerts"), 0},
                                {QStringLiteral("QuickSwitch"), 0},
                                {QStringLiteral("Delay"), before.value(QStringLiteral("Delay")).toInt() + 1}};
    const auto chosen = [&] {
        const QVariantMap stored = storedDevice(home.Database(), 5001);
        QVariantMap values;
        for (auto key = expected.keyBegin(); key != expected.keyEnd(); ++key)
            values.insert(*key, stored.value(*key).toInt());
        return values;
    };
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return chosen() == expected; }, 30'000))
        << "stored: " << QVariant(storedDevice(home.Database(), 5001)).toString().toStdString();

    // Colour, quick switch off: with the clock shown, a click shows the
    // applet list, down selects the Performance Monitor and OK shows it.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return shownInColour() == ColourPicture::Clock; }, 30'000));
    click(screen, facsimortest::ButtonCentre(colour, *colourWindow, 0));
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return shownInColour() == ColourPicture::List; }, 1'500));
    click(screen, facsimortest::ButtonCentre(colour, *colourWindow, 6));
    click(screen, facsimortest::ButtonCentre(colour, *colourWindow, 3));
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return shownInColour() == ColourPicture::Monitor; }, 10'000));

    // Closing the monochrome window removes its device: the desktop is told.
    const auto removals = [&] {
        int count = 0;
        for (const auto& notice : notices.notices())
            count += notice.summary.endsWith(QLatin1String(" - Removed"));
        return count;
    };
    EXPECT_EQ(removals(), 0);
    click(screen, facsimortest::ButtonCentre(monochrome, *monoWindow, 100));
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return removals() == 1; }, 30'000));
    EXPECT_FALSE(notices.notices().empty() || !notices.notices().front().summary.endsWith(QLatin1String(" - Arrived")));

    vistrel.terminate();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return vistrel.state() == QProcess::NotRunning; }, 60'000));
    EXPECT_EQ(vistrel.exitCode(), 0);
    EXPECT_EQ(vistreltest::Reap(clockglance), 0);
}
