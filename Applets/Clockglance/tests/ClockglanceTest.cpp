/*
 * Runs both applets inside the test process against fake LCDs, a clock moved by hand and a proc
 * folder written by the tests, then looks at the frames sent, the settings stored and the settings
 * window. A fixture first points the preferences at an empty folder; ClockglanceApp then starts
 * the controller on top of it. Tests move time with clock.advance and press buttons through press,
 * which waits until the button queue is empty before anything is checked. Connection 0 is the
 * clock and connection 1 the performance monitor.
 */
#include "ClockglanceController.h"

#include "MainLoop.h"
#include "ClockglanceScreen.h"
#include "ClockglanceSettingsWindow.h"
#include "LCDCustomTabView.h"
#include "FakeLcd.h"
#include "LCDFonts.h"
#include "LCDPerformanceScreen.h"
#include "LCDText.h"

#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include "LoggedMessages.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QDate>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColor>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLocale>
#include <QPushButton>
#include <QRect>
#include <QTabWidget>
#include <QTemporaryDir>

namespace {

const QString kBundle = QStringLiteral("com.quorvant.Clockglance");
const QDateTime kStart(QDate(2026, 12, 14), QTime(10, 8, 20, 0));

// Spins the event loop until the condition holds (the soft-button thread
// hands its records over through it).
template <typename Condition>
bool waitFor(Condition condition)
{
    // Gives up after 20000 ms and returns false. The callers here ignore that result, so a stuck
    // queue shows up in the expectations that follow.
    return testsupport::runMainLoopUntil(condition, 20000);
}

// Writes the counters the monitor will read and returns the root to hand to it. The folder is
// named after the processor count, so a second call with the same count rewrites the files of a
// running app. extra is glued to the idle digits: "0" turns 80 into 800.
QString procFixture(int processors, const QByteArray& extra = {})
{
    const QString root = testsupport::homeFolder() + QStringLiteral("/proc%1").arg(processors);
    QDir().mkpath(root + "/proc");
    QFile stat(root + "/proc/stat");
    EXPECT_TRUE(stat.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // 200 busy ticks of 1000, the same 20 percent that each processor line shows without extra.
    stat.write("cpu  100 0 100 800 0 0 0 0\n");
    for (int i = 0; i < processors; ++i)
        stat.write(QByteArray("cpu") + QByteArray::number(i) + " 10 0 10 80" + extra + " 0 0 0 0\n");
    QFile memory(root + "/proc/meminfo");
    EXPECT_TRUE(memory.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // 500 free and 125 inactive of 1000 leave 375 in use, the 37.50 % the layout test expects.
    memory.write("MemTotal: 1000 kB\nMemFree: 500 kB\nInactive: 125 kB\n");
    return root;
}

// Each case starts from settings of its own: a fresh preferences folder,
// put back when the case ends.
class FreshSettings : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // The folder must be switched here, before a test body makes its first UserDefaults, or
        // the case would start from the settings of the surroundings.
        m_previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder.path()));
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", m_previous); }

private:
    // The folder is made with the fixture object, before SetUp runs, and removed with it after
    // TearDown. XXXXXX is replaced by a unique ending, so cases do not share a folder.
    QTemporaryDir m_folder{testsupport::homeFolder() + QStringLiteral("/settings-XXXXXX")};
    QByteArray m_previous;
};

// TEST_F takes its suite name from the fixture class, so two empty classes give two suites with
// the same fresh settings.
class Clockglance : public FreshSettings {};
class PerformanceMonitor : public FreshSettings {};

// Clockglance in-process: the fake LCDs, a hand-moved clock, its settings
// in the test's home.
struct ClockglanceApp {
    // The controller is started in the body, after the fake LCDs, the clock and the settings
    // exist. Settings that a test wants in place at start must be stored before this object is
    // made.
    explicit ClockglanceApp(FakeLcd::Kinds kinds = FakeLcd::kBoth, int processors = 1, const QDateTime& startTime = kStart)
        : lcd(kinds), clock(startTime), defaults(std::make_unique<platform::UserDefaults>(kBundle))
    {
        start(processors);
    }
    void start(int processors = 1)
    {
        ClockglanceController::Options options;
        options.procRoot = procFixture(processors);
        options.quitWithVistrel = false;
        // The controller is given references to the settings and the clock, both owned by this
        // struct, so they have to outlive it.
        controller = std::make_unique<ClockglanceController>(*defaults, clock, options);
        controller->awakeFromNib();
    }
    void restart()
    {
        // The controller goes first because it was given a reference to the settings replaced on
        // the next line. The new settings object then has to find what the old run stored. The
        // proc folder is that of one processor again, whatever the app began with.
        controller.reset();
        defaults = std::make_unique<platform::UserDefaults>(kBundle);
        start();
    }
    int32_t clockDevice(int32_t type) const { return lcd.device(lcd.connection(0).handle, type); }
    int32_t monitorDevice(int32_t type) const { return lcd.device(lcd.connection(1).handle, type); }
    // Reads through a settings object of its own instead of the app's, so a value the controller
    // has only in its own members does not count as stored.
    QVariantMap stored(const char* key) const { return platform::UserDefaults(kBundle).dictionary(key); }
    // Sends a press and its release to the clock's colour LCD. The mask holds the buttons that are
    // down, so 0 means all are released.
    void press(uint32_t mask)
    {
        const int32_t color = clockDevice(kFakeLcdColor);
        const QVariantMap before = stored("colorclockSettings");
        lcd.Press(color, mask);
        lcd.Press(color, 0);
        // Both records are handled once the queue is drained.
        waitFor([&] { return controller->clockScreen()->ButtonQueue()->IsQueueEmpty(); });
        // Runs what handling the buttons may still have posted to the event loop, so that the
        // caller sees its effects.
        QCoreApplication::processEvents();
        (void)before;
    }

    // Members are destroyed in reverse order: the controller goes first, while the settings, the
    // clock and the fake LCDs it works with are still there. Keep it last.
    FakeLcd lcd;
    applet::ManualAppletClock clock;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<ClockglanceController> controller;
};

} // namespace

TEST_F(Clockglance, FirstStartStoresTheDefaultFacesAndTheAppletsDifferInName)
{
    ClockglanceApp app;
    // The stored dictionaries are compared whole, so a key too many fails as well as a wrong
    // value.
    EXPECT_EQ(app.stored("clockSettings"), (QVariantMap{{"selectedFace", 6}, {"secondHandStatus", 1}}));
    EXPECT_EQ(platform::UserDefaults(kBundle).integer("SelectedCell"), 6);
    EXPECT_EQ(app.stored("colorclockSettings"),
              (QVariantMap{{"colorselectedFace", 15}, {"colorsecondHandStatus", 1}, {"sweepsecondHandStatus", 0}}));
    EXPECT_EQ(app.controller->clockImageFace(), 6);
    EXPECT_EQ(app.controller->clockImageName(), "clockframe_glass.png");
    ASSERT_EQ(app.lcd.link().connections.size(), 2u);
    EXPECT_EQ(app.lcd.connection(0).friendlyName, "Clockglance");
    EXPECT_NE(app.lcd.connection(0).friendlyName, app.lcd.connection(1).friendlyName);
    EXPECT_EQ(app.lcd.connection(0).capabilities, 3u);
    EXPECT_EQ(app.lcd.connection(0).iconName, "Clockglance.icns");
}

TEST_F(Clockglance, StoredFacesAndSteppingTheColourFace)
{
    {
        // The seeding object is synchronised and gone before the app opens the same settings, so
        // the app starts from the stored values.
        platform::UserDefaults seeded(kBundle);
        seeded.setValue("clockSettings", QVariantMap{{"selectedFace", 13}, {"secondHandStatus", 0}});
        seeded.setValue("SelectedCell", 4);
        seeded.setValue("colorclockSettings", QVariantMap{{"colorselectedFace", 15}, {"colorsecondHandStatus", 1}});
        ASSERT_TRUE(seeded.synchronize());
    }
    ClockglanceApp app;
    // Face 13 and cell 4 differ on purpose: the first is what the LCD shows, the second is the
    // button marked in the window, and each must come from its own key.
    EXPECT_EQ(app.controller->clockImageFace(), 13);
    EXPECT_EQ(app.controller->window()->faceMatrixSelection(), 4);
    EXPECT_EQ(app.controller->secHandStatus(), 0);
    // A missing sweep key reads as its default; the others are kept.
    EXPECT_FALSE(app.controller->sweepSecHandStatus());
    EXPECT_TRUE(app.controller->colorSecHandStatus());

    // The three colour faces form a ring. 0x200 steps forward from 15 to 16, 17 and back to 15;
    // 0x100 steps back, so from 15 it wraps to 17.
    for (const int expected : {16, 17, 15}) {
        app.press(0x200);
        EXPECT_EQ(app.stored("colorclockSettings").value("colorselectedFace").toInt(), expected);
        EXPECT_EQ(app.stored("colorclockSettings").value("ColorSelectedCell").toInt(), expected);
        EXPECT_EQ(app.controller->window()->colorMatrixSelection(), expected);
    }
    app.press(0x100);
    EXPECT_EQ(app.stored("colorclockSettings").value("colorselectedFace").toInt(), 17);
    app.press(0x100);
    EXPECT_EQ(app.stored("colorclockSettings").value("colorselectedFace").toInt(), 16);
    // Up, down and the monochrome buttons change nothing.
    app.press(0x1000);
    app.lcd.Press(app.clockDevice(kFakeLcdMono), 0x1);
    app.lcd.Press(app.clockDevice(kFakeLcdMono), 0);
    waitFor([&] { return app.controller->clockScreen()->ButtonQueue()->IsQueueEmpty(); });
    EXPECT_EQ(app.stored("colorclockSettings").value("colorselectedFace").toInt(), 16);

    // The face reached by the buttons must survive a new start: 16 gives its frame picture and its
    // mark in the window.
    app.restart();
    EXPECT_EQ(app.controller->clockImageName(), "clockframe_01.png");
    EXPECT_EQ(app.controller->window()->colorMatrixSelection(), 16);
}

TEST_F(Clockglance, HandEditedFacesOutOfRangeReadAsTheDefaults)
{
    {
        platform::UserDefaults seeded(kBundle);
        // 40 lies outside the monochrome faces and 3 is not a colour face, so the app must fall
        // back to 6 and 15.
        seeded.setValue("clockSettings", QVariantMap{{"selectedFace", 40}, {"secondHandStatus", 1}});
        seeded.setValue("colorclockSettings", QVariantMap{{"colorselectedFace", 3}, {"ColorSelectedCell", 99}});
        ASSERT_TRUE(seeded.synchronize());
    }
    ClockglanceApp app;
    EXPECT_EQ(app.controller->clockImageFace(), 6);
    EXPECT_EQ(app.controller->clockImageName(), "clockframe_glass.png");
    // Stepping forward once shows where the colour clock really began: 16 can only follow 15.
    app.press(0x200);
    EXPECT_EQ(app.stored("colorclockSettings").value("colorselectedFace").toInt(), 16);
}

TEST_F(Clockglance, OneBitmapASecondWithoutSweep)
{
    ClockglanceApp app;
    const int32_t mono = app.clockDevice(kFakeLcdMono);
    const int32_t color = app.clockDevice(kFakeLcdColor);
    const size_t monoBefore = app.lcd.SentCount(mono);
    const size_t colorBefore = app.lcd.SentCount(color);
    // 60000 ms cross sixty whole seconds. One frame more or less is allowed, depending on whether
    // the first tick's drawing falls together with a new second.
    app.clock.advance(60000);
    // The first tick draws (the settings change at start), then every new
    // second.
    EXPECT_NEAR(static_cast<double>(app.lcd.SentCount(mono) - monoBefore), 60, 1);
    EXPECT_NEAR(static_cast<double>(app.lcd.SentCount(color) - colorBefore), 60, 1);
    // A whole minute of drawing uses one background; a second build would mean that the face is
    // composed again without a change of settings.
    EXPECT_EQ(app.controller->clockScreen()->backgroundBuilds(), 1);
    const QImage frame = app.lcd.LastFrame(color);
    ASSERT_EQ(frame.size(), QSize(320, 240));
    EXPECT_TRUE(app.lcd.SaveLastFrame(color, testsupport::homeFolder() + "/colour.png"));
    EXPECT_TRUE(app.lcd.SaveLastFrame(mono, testsupport::homeFolder() + "/mono.png"));
    EXPECT_EQ(QImage(testsupport::homeFolder() + "/mono.png").size(), QSize(160, 43));
}

TEST_F(Clockglance, SweepingHandRedrawsTheColourClockEveryTick)
{
    ClockglanceApp app;
    app.clock.advance(150);
    app.controller->setSweepSecHandStatus(true);
    app.clock.advance(150); // the change: background rebuilt, both redrawn
    EXPECT_EQ(app.controller->clockScreen()->backgroundBuilds(), 2);
    const int32_t color = app.clockDevice(kFakeLcdColor);
    const size_t colorBefore = app.lcd.SentCount(color);
    // The tick is 150 ms, so 1500 ms give exactly ten, each with a frame of its own while the hand
    // sweeps.
    app.clock.advance(1500); // ten ticks
    EXPECT_EQ(app.lcd.SentCount(color) - colorBefore, 10u);
    const float prev = app.controller->clockScreen()->prevSecond();
    const float whole = static_cast<float>(app.clock.now().time().second());
    EXPECT_GE(prev, whole);
    EXPECT_LT(prev, whole + 1.0f);
    // The clock now reads 21.8 seconds, but the hand steps by 0.15 from the whole second, as in
    // 21.75, and does not follow the milliseconds. The added 1e-4 keeps a float just under a
    // multiple of 0.15 from leaving nearly 0.15 as remainder.
    EXPECT_NEAR(std::fmod(prev - whole + 1e-4, 0.15), 0.0, 2e-3);
    EXPECT_EQ(app.controller->clockScreen()->backgroundBuilds(), 2);
}

TEST_F(Clockglance, NotificationsAndSavedFacesAreDebugLinesOffByDefault)
{
    ClockglanceApp app;
    const int32_t connection = app.lcd.connection(0).handle;
    const auto notifyAndStep = [&] {
        // Notification 4 disables the applet and 5 enables it again. The longer advance after 5 is
        // needed because a disabled applet looks at its connection only on the slow tick, once a
        // second.
        app.lcd.Notify(connection, 4);
        app.clock.advance(150);
        app.lcd.Notify(connection, 5);
        app.clock.advance(1000);
        app.press(0x200);
    };
    for (const bool debugOn : {false, true}) {
        SCOPED_TRACE(debugOn ? "turned on" : "by default");
        // The logging rule lasts for one round of the loop. Both rounds do the same work, so the
        // rule is the only reason for lines to appear or stay away.
        testsupport::LoggingRules rules(debugOn ? QStringLiteral("suite.applets.clockglance.debug=true") : QString());
        testsupport::LoggedMessages logged;
        notifyAndStep();
        for (const char* text : {"notification 4", "notification 5", "written to the user defaults"}) {
            const auto lines = logged.containing(QString::fromLatin1(text));
            // Exactly one line for each text when turned on; a second would mean that an event was
            // handled twice.
            ASSERT_EQ(lines.size(), debugOn ? 1u : 0u) << text;
            for (const auto& line : lines) {
                EXPECT_EQ(line.type, QtDebugMsg) << text;
                EXPECT_EQ(line.category, QStringLiteral("suite.applets.clockglance")) << text;
            }
        }
    }
}

TEST_F(Clockglance, DisabledAppletTicksSlowlyWithoutDrawing)
{
    ClockglanceApp app;
    app.clock.advance(1000);
    const int32_t connection = app.lcd.connection(0).handle;
    const int32_t color = app.clockDevice(kFakeLcdColor);
    app.lcd.Notify(connection, 4);
    app.clock.advance(150); // the notification is handled on the next tick
    const QImage before = app.lcd.LastFrame(color);
    const size_t sent = app.lcd.SentCount(color);
    app.clock.advance(5000);
    // Only the slow tick pumps the connection; the clock is not drawn.
    EXPECT_LE(app.lcd.SentCount(color) - sent, 5u);
    EXPECT_EQ(app.lcd.LastFrame(color), before);
    app.lcd.Notify(connection, 5);
    app.clock.advance(1000); // handled on the slow tick
    app.clock.advance(3000);
    // The clock has moved on by seconds since the saved frame, so a redrawn clock must differ from
    // it.
    EXPECT_NE(app.lcd.LastFrame(color), before);
    EXPECT_GE(app.lcd.SentCount(color) - sent, 8u);
}

TEST_F(Clockglance, PopupOpensTheSettingsWindow)
{
    ClockglanceApp app;
    app.clock.advance(150);
    ClockglanceScreen* screen = app.controller->clockScreen();
    app.press(0x400); // OK while hidden: nothing
    EXPECT_FALSE(app.controller->window()->isVisible());
    // Time does not move between this frame and the one with the popup, so the clock below is the
    // same in both and the pixels can be compared.
    const QImage below = app.lcd.LastFrame(app.clockDevice(kFakeLcdColor));
    // 0x4000 shows the popup and hides it again. While it is shown, 0x800 closes it without
    // further effect and 0x400 closes it and opens the settings window.
    app.press(0x4000);
    EXPECT_TRUE(screen->isPopupShown());
    const QImage frame = app.lcd.LastFrame(app.clockDevice(kFakeLcdColor));
    app.press(0x4000);
    EXPECT_FALSE(screen->isPopupShown());
    app.press(0x4000);
    app.press(0x800);
    EXPECT_FALSE(screen->isPopupShown());
    app.press(0x4000);
    app.press(0x400);
    EXPECT_FALSE(screen->isPopupShown());
    EXPECT_TRUE(app.controller->window()->isVisible());
    // The popup's box is black at 0.6 over the clock below it.
    ASSERT_FALSE(frame.isNull());
    ASSERT_FALSE(below.isNull());
    EXPECT_TRUE(frame.save(testsupport::homeFolder() + "/popup.png"));
    const QRectF box = screen->popupBox();
    // A point just inside the box's left edge at half its height, so that the box's own fill is
    // measured.
    const QPoint inside(int(box.x()) + 2, int(box.y() + box.height() / 2));
    ASSERT_TRUE(frame.rect().contains(inside));
    const QRgb under = below.pixel(inside), over = frame.pixel(inside);
    for (const auto& [channelBelow, channelOver] :
         {std::pair{qRed(under), qRed(over)}, {qGreen(under), qGreen(over)}, {qBlue(under), qBlue(over)}})
        EXPECT_NEAR(channelOver, qRound(channelBelow * 0.4), 2) << std::hex << over << " over " << under;
}

TEST_F(Clockglance, SettingsWindowAppliesAtOnceAndCancelRestores)
{
    ClockglanceApp app;
    ClockglanceSettingsWindow* window = app.controller->window();
    app.controller->configure();
    // The click must reach the LCD face at once, without OK; Cancel then brings back both the face
    // and the mark in the window.
    window->faceMatrix()->button(2)->click();
    EXPECT_EQ(app.controller->clockImageFace(), 2);
    ASSERT_NE(window->buttons()->button(QDialogButtonBox::Cancel), nullptr);
    window->buttons()->button(QDialogButtonBox::Cancel)->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(app.controller->clockImageFace(), 6);
    EXPECT_EQ(window->faceMatrixSelection(), 6);
    // Right after first start there is no stored colour cell: Cancel keeps
    // the stored frame.
    EXPECT_EQ(app.controller->clockImageName(), "clockframe_glass.png");

    app.controller->configure();
    // The first click turns the colour second hand off and the second turns it on again. Sweeping
    // makes sense only with a second hand, so its box follows.
    window->colorSecondHand()->click();
    EXPECT_FALSE(window->sweepSecondHand()->isEnabled());
    window->colorSecondHand()->click();
    EXPECT_TRUE(window->sweepSecondHand()->isEnabled());
    window->colorMatrix()->button(17)->click();
    EXPECT_EQ(app.controller->clockImageName(), "clockframe_06.png");
    window->faceMatrix()->button(3)->click();
    ASSERT_NE(window->buttons()->button(QDialogButtonBox::Ok), nullptr);
    window->buttons()->button(QDialogButtonBox::Ok)->click();
    EXPECT_FALSE(window->isVisible());
    // OK stores the choices of both LCDs, not just the last one clicked.
    EXPECT_EQ(app.stored("clockSettings").value("selectedFace").toInt(), 3);
    EXPECT_EQ(app.stored("colorclockSettings").value("colorselectedFace").toInt(), 17);
}

TEST_F(Clockglance, DrawsBothAppletsWithoutLoadingImagePlugIns)
{
    // A process of its own, which has decoded nothing yet. Image plug-ins
    // and the libraries behind them would stay resident for the applet's
    // life, while all its art is PNG.
    const auto imagePlugInsLoaded = [] {
        // The maps list names every library mapped into the process, and Qt keeps its image
        // plug-ins in a folder called imageformats.
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
    };
    // Holds only while the process has loaded no plug-in yet; otherwise the check at the end would
    // say nothing about the applets.
    ASSERT_FALSE(imagePlugInsLoaded());
    ClockglanceApp app;
    app.clock.advance(2000);
    // Both applets must really have drawn, or the absence of plug-ins would prove nothing.
    ASSERT_FALSE(app.lcd.LastFrame(app.clockDevice(kFakeLcdColor)).isNull());
    ASSERT_FALSE(app.lcd.LastFrame(app.monitorDevice(kFakeLcdColor)).isNull());
    EXPECT_FALSE(imagePlugInsLoaded());
    // The window's buttons are made when it first shows: on a desktop whose
    // buttons carry icons, the style reads those with a guessing reader.
    EXPECT_TRUE(app.controller->window()->buttons()->buttons().isEmpty());
    app.controller->configure();
    EXPECT_NE(app.controller->window()->buttons()->button(QDialogButtonBox::Ok), nullptr);
    EXPECT_NE(app.controller->window()->buttons()->button(QDialogButtonBox::Cancel), nullptr);
}

TEST_F(Clockglance, LeftShiftShowsTheHiddenFaces)
{
    ClockglanceApp app;
    ClockglanceSettingsWindow* window = app.controller->window();
    app.controller->configure();
    // Sends the key straight to the window with a chosen scan code, since Qt reports both Shift
    // keys as Key_Shift. Under X11, 50 is the left one and 62 the right one.
    const auto shift = [&](QEvent::Type type, quint32 scanCode) {
        QKeyEvent event(type, Qt::Key_Shift, Qt::NoModifier, scanCode, 0, 0);
        QApplication::sendEvent(window, &event);
    };
    shift(QEvent::KeyPress, 62); // right Shift: nothing
    EXPECT_FALSE(window->tabView()->isHiddenTabShown());
    shift(QEvent::KeyPress, 50);
    EXPECT_TRUE(window->tabView()->isHiddenTabShown());
    // Showing the hidden tab also switches the LCD to the face marked there, 12, and releasing
    // Shift returns it to 6.
    EXPECT_EQ(app.controller->clockImageFace(), 12);
    EXPECT_EQ(window->hiddenMatrixSelection(), 12);
    shift(QEvent::KeyRelease, 50);
    EXPECT_FALSE(window->tabView()->isHiddenTabShown());
    EXPECT_EQ(app.controller->clockImageFace(), 6);
    shift(QEvent::KeyPress, 0); // no scan code given: any Shift
    EXPECT_TRUE(window->tabView()->isShiftKeyPressed());
    // OK while Shift is still held stores the hidden face and closes the hidden tab, although no
    // release has arrived.
    app.controller->ok();
    EXPECT_EQ(app.stored("clockSettings").value("selectedFace").toInt(), 12);
    EXPECT_FALSE(window->tabView()->isHiddenTabShown());
}

TEST_F(Clockglance, AClickedFacePictureShowsOnlyWithAMonochromeLcd)
{
    struct Case {
        const char* name;
        FakeLcd::Kinds lcds;
        bool shiftHeld;
        int face;
        int shown;
        int faceMatrix;
        int hiddenMatrix;
    };
    // shown is the face on the LCD, the last two are the marks in the window; -1 means that the
    // hidden matrix is not checked. With Shift held the visible matrix keeps its 6, and without a
    // monochrome LCD the mark moves to 3 while the LCD's face stays 6.
    const Case cases[] = {
        {"both LCDs", FakeLcd::kBoth, false, 3, 3, 3, -1},
        {"Shift held: the hidden tab's matrix", FakeLcd::kBoth, true, 13, 13, 6, 13},
        {"no monochrome LCD: the LCD keeps its face", FakeLcd::kColor, false, 3, 6, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClockglanceApp app(c.lcds);
        ClockglanceSettingsWindow* window = app.controller->window();
        app.controller->configure();
        if (c.shiftHeld) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, 50, 0, 0);
            QApplication::sendEvent(window, &press);
        }
        app.controller->setAndDisplayClickedImage(c.face);
        EXPECT_EQ(app.controller->clockImageFace(), c.shown);
        EXPECT_EQ(window->faceMatrixSelection(), c.faceMatrix);
        if (c.hiddenMatrix >= 0) {
            EXPECT_EQ(window->hiddenMatrixSelection(), c.hiddenMatrix);
        }
    }
}

TEST_F(Clockglance, MonochromeControlsOffWithoutAMonochromeLcd)
{
    ClockglanceApp app(FakeLcd::kColor);
    app.controller->configure();
    app.clock.advance(150);
    // The monochrome controls are off but the colour ones stay usable, so the cause is the missing
    // LCD and not the window as a whole.
    EXPECT_FALSE(app.controller->window()->monoSecondHand()->isEnabled());
    EXPECT_FALSE(app.controller->window()->faceMatrix()->button(0)->isEnabled());
    EXPECT_TRUE(app.controller->window()->colorSecondHand()->isEnabled());
}

TEST_F(PerformanceMonitor, LayoutsByProcessorCount)
{
    struct Case {
        int processors;
        uint32_t layout;
        int meters;
    };
    // Two and four processors get a small meter each; any other count here shares one large meter.
    // The layout count stays the real one, so eight processors give 8 with a single meter.
    for (const Case& c : {Case{1, 1, 1}, Case{2, 2, 2}, Case{4, 4, 4}, Case{8, 8, 1}}) {
        SCOPED_TRACE(c.processors);
        ClockglanceApp app(FakeLcd::kBoth, c.processors);
        LCDPerformanceScreen* monitor = app.controller->performanceScreen();
        app.clock.advance(1000);
        EXPECT_EQ(monitor->layoutCpuCount(), c.layout);
        EXPECT_EQ(monitor->visibleMeters(), c.meters);
        EXPECT_EQ(monitor->ramPercentageText(), "37.50 %");
        EXPECT_FALSE(app.lcd.LastFrame(app.monitorDevice(kFakeLcdColor)).isNull());
        EXPECT_FALSE(app.lcd.LastFrame(app.monitorDevice(kFakeLcdMono)).isNull());
    }
}

// The meters' labels are white and drawn over the meters: where the label
// stands, the colour page must be dark, else "CPU" is white on a light dial.
TEST_F(PerformanceMonitor, MeterLabelsStandOnADarkDial)
{
    struct Label {
        QRect meter;
        QPoint origin;
        int points;
    };
    struct Case {
        int processors;
        std::vector<Label> labels;
    };
    const QSize small(131, 74);
    // Each row repeats where a layout puts its meters and labels, and has to change together with
    // the screen's own positions.
    const Case cases[] = {
        {1, {{QRect(43, 55, 234, 130), {130, 102}, 30}}},
        {2, {{QRect({20, 75}, small), {66, 105}, 15}, {QRect({171, 75}, small), {218, 105}, 15}}},
        {4,
         {{QRect({20, 40}, small), {66, 70}, 15},
          {QRect({171, 40}, small), {218, 70}, 15},
          {QRect({20, 120}, small), {66, 149}, 15},
          {QRect({171, 120}, small), {218, 149}, 15}}},
    };
    for (const Case& c : cases) {
        ClockglanceApp app(FakeLcd::kColor, c.processors);
        app.clock.advance(1000);
        const QImage frame = app.lcd.LastFrame(app.monitorDevice(kFakeLcdColor)).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(frame.isNull());
        for (const Label& label : c.labels) {
            SCOPED_TRACE(testing::Message() << c.processors << " processors, label at " << label.origin.x() << ","
                                            << label.origin.y());
            // The label's first line, as far as it lies on its meter.
            const QRect area = QRect(label.origin, QSize(label.points * 3, label.points)) & label.meter;
            ASSERT_FALSE(area.isEmpty());
            long long lightness = 0;
            // QRect's bottom and right are the last row and column inside it, hence the <= in both
            // loops.
            int brightest = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) {
                    const int value = QColor(frame.pixel(x, y)).lightness();
                    lightness += value;
                    brightest = std::max(brightest, value);
                }
            EXPECT_GT(brightest, 200); // the label is there
            // The white letters count towards the average too, so a mean below 110 of 255 needs a
            // clearly dark dial behind them.
            EXPECT_LT(lightness / (area.width() * area.height()), 110);
        }
    }
}

TEST_F(PerformanceMonitor, FewerProcessorsLeaveNoOldMeter)
{
    ClockglanceApp app(FakeLcd::kBoth, 4);
    LCDPerformanceScreen* monitor = app.controller->performanceScreen();
    app.clock.advance(1000);
    EXPECT_EQ(monitor->visibleMeters(), 4);
    procFixture(4, "0"); // more idle ticks on every processor
    // One processor left online.
    QFile stat(testsupport::homeFolder() + "/proc4/proc/stat");
    ASSERT_TRUE(stat.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // One processor line remains, and the total has doubled, which is again 200 busy ticks of
    // 1000.
    stat.write("cpu  200 0 200 1600 0 0 0 0\ncpu0 20 0 20 160 0 0 0 0\n");
    stat.close();
    app.clock.advance(1000);
    EXPECT_EQ(monitor->layoutCpuCount(), 1u);
    EXPECT_EQ(monitor->visibleMeters(), 1);

    // An unreadable load keeps the last text.
    const QString shown = monitor->cpuPercentageText();
    ASSERT_TRUE(stat.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Without a line that starts with "cpu" the reading fails and cpuLoad gives -1, which must not
    // reach the LCD as a percentage.
    stat.write("nothing\n");
    stat.close();
    app.clock.advance(1000);
    EXPECT_EQ(monitor->cpuPercentageText(), shown);
    EXPECT_FALSE(shown.startsWith('-'));
}

// With SUITE_UPDATE_GOLDENS=1 the pictures are written instead, for a
// person to look at.
void expectGolden(const QImage& shot, const char* name)
{
    SCOPED_TRACE(name);
    const QString folder = testsupport::sourceFolder() + QStringLiteral("/Applets/Clockglance/tests/golden/");
    // Both pictures are brought to one format, so the comparison is about colours and not about
    // how the pixels are stored.
    const QImage frame = shot.convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(frame.isNull());
    if (qEnvironmentVariableIntValue("SUITE_UPDATE_GOLDENS") == 1) {
        EXPECT_TRUE(frame.save(folder + QLatin1String(name)));
        return;
    }
    // A golden that does not exist loads as a null image, which differs from the frame, so a
    // missing file fails too.
    EXPECT_EQ(frame, QImage(folder + QLatin1String(name)).convertToFormat(QImage::Format_RGB32));
}

TEST_F(Clockglance, ScreenshotsMatchTheGoldens)
{
    // The date is written in the default locale, so the goldens hold only with a fixed one. The
    // last line of the test puts the system's back for the cases after it.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    {
        ClockglanceApp app;
        app.clock.advance(1000);
        const std::pair<int32_t, const char*> shots[] = {
            {app.clockDevice(kFakeLcdMono), "clock-mono.png"},
            {app.clockDevice(kFakeLcdColor), "clock-colour.png"},
            {app.monitorDevice(kFakeLcdMono), "monitor-mono.png"},
            {app.monitorDevice(kFakeLcdColor), "monitor-colour.png"},
        };
        for (const auto& [device, name] : shots)
            expectGolden(app.lcd.LastFrame(device), name);
    }
    {
        // The longest English date: the longest weekday and month names.
        ClockglanceApp app(FakeLcd::kBoth, 1, QDateTime(QDate(2026, 9, 30), QTime(23, 58, 38)));
        app.clock.advance(1000);
        const QImage frame = app.lcd.LastFrame(app.clockDevice(kFakeLcdMono));
        expectGolden(frame, "clock-mono-longest-date.png");
        // The date's last column lies inside the LCD, not on its edge.
        for (int y = 14; y < frame.height(); ++y)
            EXPECT_EQ(qGray(frame.pixel(frame.width() - 1, y)), qGray(frame.pixel(0, 0))) << "row " << y;
    }
    QLocale::setDefault(QLocale::system());
}

// Every weekday and month of the locales the suite knows fits the monochrome
// date box: no line wider than the box, all lines within its height, the
// year on the line of its day.
TEST_F(Clockglance, MonochromeDateFitsItsBoxInEveryLocale)
{
    ClockglanceApp app(FakeLcd::kMono);
    const CLCDText* box = app.controller->clockScreen()->monochromeDateText();
    ASSERT_NE(box, nullptr);
    // Font, weight and size come from the real widget, so the measurements follow if the screen's
    // box changes.
    const QString face = box->GetFontFaceName();
    const int weight = box->GetFont().weight();
    const QSizeF size = box->GetSize();
    ASSERT_EQ(size, QSizeF(111, 28));

    // A text widget as the box is, to measure each line and the whole with.
    CLCDText probe;
    probe.Initialize();
    probe.SetSize(size.width(), size.height());
    probe.SetWordWrap(true);
    // Gives the width of the horizontal extent and the height of the vertical one. Both have to be
    // calculated again after each change of font or text, or the values of the previous text would
    // be read.
    const auto measure = [&](const QString& text, int points) {
        probe.SetFont(lcdfonts::makeFontOrDefault(face, weight, points));
        probe.SetText(text);
        probe.CalculateExtent(true);
        probe.CalculateExtent(false);
        return std::pair{probe.GetHExtent().width(), probe.GetVExtent().height()};
    };

    const char* const locales[] = {"en_US", "en_GB", "de_DE", "fr_FR", "es_ES", "it_IT", "nl_NL",
                                   "pt_BR", "ru_RU", "pl_PL", "ja_JP", "zh_CN", "zh_TW", "ko_KR"};
    for (const char* name : locales) {
        const QLocale locale{QLatin1String(name)};
        for (int month = 1; month <= 12; ++month) {
            // The days 22 to 28 exist in every month, and seven days in a row contain each weekday
            // once: 84 dates for each locale.
            for (int day = 22; day <= 28; ++day) { // every weekday, two-digit days
                const QDate date(2026, month, day);
                SCOPED_TRACE(std::string(name) + " " + date.toString(Qt::ISODate).toStdString());
                const FittedDate fitted = fitMonochromeDate(date, locale, face, weight, size);
                // The fit may shrink the font, but not below 7 points.
                EXPECT_GE(fitted.pointSize, 7);
                const QStringList lines = fitted.text.split(u'\n');
                ASSERT_LE(lines.size(), 2);
                for (const QString& line : lines)
                    EXPECT_LE(measure(line, fitted.pointSize).first, size.width()) << qPrintable(line);
                // The whole text is measured at the size that was chosen for it, since two lines
                // that fit in width can still be too high together.
                EXPECT_LE(measure(fitted.text, fitted.pointSize).second, size.height()) << qPrintable(fitted.text);
                const QString year = locale.toString(date, u"yyyy");
                const QString dayNumber = locale.toString(date, u"d");
                EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
                    return line.contains(year) && line.contains(dayNumber);
                })) << qPrintable(fitted.text);
            }
        }
    }
    // English keeps its names whole, the weekday on a line of its own.
    const FittedDate longest = fitMonochromeDate(QDate(2026, 9, 30), QLocale(QLocale::English, QLocale::UnitedStates),
                                                 face, weight, size);
    EXPECT_EQ(longest.text, "Wednesday\nSeptember 30, 2026");
    const FittedDate japanese = fitMonochromeDate(QDate(2026, 12, 14), QLocale(QLocale::Japanese, QLocale::Japan),
                                                  face, weight, size);
    // The literal is split before 12 and 14 because a hex escape takes in every hex digit that
    // follows; in one piece the digits would become part of the escape before them.
    EXPECT_EQ(japanese.text, QString::fromUtf8("2026\xe5\xb9\xb4" "12\xe6\x9c\x88" "14\xe6\x97\xa5\n\xe6\x9c\x88\xe6\x9b\x9c\xe6\x97\xa5"));
}

TEST_F(Clockglance, EveryTextItLooksUpIsInItsTable)
{
    platform::StringTable table;
    QFile file(testsupport::sourceFolder() + QStringLiteral("/Applets/Clockglance/resources/Localizable.strings"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(table.addText(file.readAll()).isEmpty());
    for (const char* key :
         {"CLockAppletName", "PerformanceAppletName", "IDS_MENU_CONFIGURE", "IDS_CANCEL", "CPULabel", "RAMLabel"})
        EXPECT_FALSE(table.lookup(QLatin1String(key), QString()).isEmpty()) << key;
}
