// Timerglance in-process against the fake LCD link and a hand-moved clock:
// the settings store, the engine, the button maps, the pages and the
// settings window.
#include "AppletEnvironment.h"
#include "CountdownClockFace.h"
#include "LCDFonts.h"
#include "MainLoop.h"
#include "LCDText.h"
#include "TimerglanceTesting.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <variant>

using namespace timerglancetest;

namespace {

// These add nothing to FreshSettings. Each gives its tests a suite name of its own, so that one
// area can be run by a name filter.
class TimerglanceStore : public FreshSettings {};
class TimerglanceEngine : public FreshSettings {};
class TimerglanceButtons : public FreshSettings {};
class TimerglancePages : public FreshSettings {};
class TimerglanceWindow : public FreshSettings {};

const QString kTimer1Key = QStringLiteral("Timer1");
const QString kTimer2Key = QStringLiteral("Timer2");

// Only one timer on, with these settings.
void storeAlone(int which, const QVariantMap& values)
{
    // storeTimers takes timer 1's dictionary first and timer 2's second, so the two are put back
    // in that order whichever timer stays on.
    const QVariantMap on = timer(which, values);
    const QVariantMap off = timer(which == kTimerOne ? kTimerTwo : kTimerOne, {{"EnableTimer", 0}});
    storeTimers(which == kTimerOne ? on : off, which == kTimerOne ? off : on);
}

// Name of the picture on the page of a lone timer. On another page it returns a text that equals
// no picture name, so the comparison in the test fails with a readable message and no null page is
// used.
QString pictureOnSingle(const TimerglanceApp& app, bool mono)
{
    auto* page = dynamic_cast<CDSingleTimerPage*>(app.current());
    if (!page)
        return QStringLiteral("(no single page)");
    return page->pictureOf(mono ? page->monoPlayPicture() : page->colorStatusPicture());
}

} // namespace

// The store.

TEST_F(TimerglanceStore, FirstRunStoresBothDefaultTimers)
{
    TimerglanceApp app;
    // The whole dictionary is compared, so an extra or missing key fails as well. Load is in
    // milliseconds: 300000 is a countdown of five minutes. Mode 0 is the countdown and Mode 1 the
    // stopwatch, which starts from 0.
    EXPECT_EQ(app.stored("Timer1"), (QVariantMap{{"EnableTimer", 1}, {"Label", "Countdown"}, {"SoundFilename", ""},
                                                 {"Load", 300000}, {"Sound", 0}, {"Loop", 0}, {"Mode", 0}}));
    EXPECT_EQ(app.stored("Timer2"), (QVariantMap{{"EnableTimer", 1}, {"Label", "Stopwatch"}, {"SoundFilename", ""},
                                                 {"Load", 0}, {"Sound", 0}, {"Loop", 0}, {"Mode", 1}}));
    EXPECT_EQ(app.controller->getCountdownController().getTimersCount(), 2);
}

// Defaults are filled in key by key, not dictionary by dictionary. In the last case Load is
// absent, Sound is a text and Mode is 7. These three get their defaults while the label Tea and
// Loop 1 survive.
TEST_F(TimerglanceStore, OnlyWhatIsMissingOrWrongIsDefaulted)
{
    // An empty optional means that the timer's key is absent from the store when the controller
    // opens it.
    struct Case {
        const char* name;
        std::optional<QVariantMap> timer1;
        std::optional<QVariantMap> timer2;
        QVariantMap expected1;
        QVariantMap expected2;
    };
    const QVariantMap mine = timer(kTimerOne, {{"Label", "Tea"}, {"Load", 180000}, {"Loop", 1}});
    QVariantMap partial = mine;
    partial.remove("Load");
    partial["Sound"] = QStringLiteral("yes");
    partial["Mode"] = 7;
    const Case cases[] = {
        {"only Timer1", mine, std::nullopt, mine, CCountdownSettings::defaultDictionary(kTimerTwo)},
        {"only Timer2", std::nullopt, timer(kTimerTwo, {{"Label", "Run"}}), CCountdownSettings::defaultDictionary(kTimerOne),
         timer(kTimerTwo, {{"Label", "Run"}})},
        {"a key missing, wrong-typed or out of range", partial, std::nullopt,
         timer(kTimerOne, {{"Label", "Tea"}, {"Loop", 1}}), CCountdownSettings::defaultDictionary(kTimerTwo)},
    };
    for (const Case& c : cases) {
        // The seeding object lives in a scope of its own, so it is gone before the controller
        // opens the same settings. Both keys are removed first because the case before has left
        // both timers stored.
        SCOPED_TRACE(c.name);
        {
            platform::UserDefaults seeded(kBundle);
            seeded.remove(kTimer1Key);
            seeded.remove(kTimer2Key);
            if (c.timer1)
                seeded.setValue(kTimer1Key, *c.timer1);
            if (c.timer2)
                seeded.setValue(kTimer2Key, *c.timer2);
            ASSERT_TRUE(seeded.synchronize());
        }
        platform::UserDefaults defaults(kBundle);
        // Constructing the controller is what repairs the store; no other call is made before the
        // checks.
        CountdownController store(defaults);
        // A new UserDefaults object reads the values back, which shows that the repaired
        // dictionaries were stored and are not just held by the controller. The getters below then
        // check the controller's own copy.
        EXPECT_EQ(platform::UserDefaults(kBundle).dictionary(kTimer1Key), c.expected1);
        EXPECT_EQ(platform::UserDefaults(kBundle).dictionary(kTimer2Key), c.expected2);
        EXPECT_EQ(store.getName(kTimerOne), c.expected1.value("Label").toString());
        EXPECT_EQ(store.getSettings(kTimerOne), c.expected1.value("Load").toInt());
    }
}

TEST_F(TimerglanceStore, AnEmptyLabelIsStoredEmpty)
{
    platform::UserDefaults defaults(kBundle);
    CountdownController store(defaults);
    Settings first = CCountdownSettings::settingsWithDictionary(store.timerDictionary(kTimerOne));
    // clear() leaves a null QString, the hardest form of an empty label to store. It has to come
    // back as a value of type QString. If it were lost or changed type, loading would take the key
    // as missing or wrong and put the default label Countdown in its place.
    first.Label.clear();
    store.writeSettings(first, CCountdownSettings::settingsWithDictionary(store.timerDictionary(kTimerTwo)));
    store.loadSettings();
    const QVariant label = platform::UserDefaults(kBundle).dictionary(kTimer1Key).value("Label");
    EXPECT_EQ(label.typeId(), QMetaType::QString);
    EXPECT_EQ(label.toString(), QString());
    EXPECT_EQ(store.getName(kTimerOne), QString());
}

// The engine, driven through timer 1's own page.

namespace {

// The steps of an engine case. Advance moves the clock on by so many milliseconds, with the ticks
// that fall due on the way.
struct Advance {
    int ms;
};
// Time passes while the main loop is blocked. The cases expect the display to have caught up as
// soon as the stall is over, with no further Advance.
struct Stall {
    int ms;
};
// Time passes as in Stall, but the late tick is still waiting when the next step runs. This is how
// a button press gets in ahead of it.
struct Busy {
    int ms;
};
struct Press {
    uint32_t mask;
};
struct Ready {}; // status 3 set on the timer
// Expected state of timer 1. Ticking is checked apart from the status because the two can differ:
// a stopwatch at its end still has the status running but no longer ticks.
struct Shows {
    const char* time;
    int status;
    bool ticking;
};
// Number of sound sinks since the app of this case started. It is a running total, so three alarms
// in a row are expected as 1, 2 and 3.
struct Alarms {
    int sinks;
};
using Step = std::variant<Advance, Stall, Busy, Press, Ready, Shows, Alarms>;

// One script for timer 1. The settings name just the values that matter to the case, and the steps
// run in order against a new app.
struct EngineCase {
    const char* name;
    QVariantMap settings;
    std::vector<Step> steps;
};

} // namespace

// A pause has to keep the part of the second already spent. After 1300 ms one second is counted
// and 300 ms of the next are gone, so the display changes 700 ms after the resume: 699 ms still
// show 00:00:59, one more gives 00:00:58. From there on the ticks are a full 1000 ms apart again.
TEST_F(TimerglanceEngine, CountsByTheClock)
{
    // OK on the colour LCD. On the page of a lone timer it starts, pauses and resumes that timer.
    const uint32_t ok = 0x400;
    // Late ticks are counted by elapsed time. With 1000 ms advanced and 5300 ms busy, 6300 ms have
    // passed: the pause shows 00:00:54 and keeps 300 ms, so 700 ms remain after the resume. The
    // stopwatch's end is 98:59:59, which is 356399 seconds, hence the stall of 356399000 ms. A
    // looping countdown of 2000 ms shows 00:00:02 again at its end, not 00:00:00.
    const EngineCase cases[] = {
        {"countdown from a minute to its end",
         {{"Load", 60000}},
         {Press{ok}, Advance{999}, Shows{"00:01:00", kRunning, true}, Advance{1}, Shows{"00:00:59", kRunning, true},
          Advance{58000}, Shows{"00:00:01", kRunning, true}, Advance{1000}, Shows{"00:00:00", kFinished, false},
          Advance{5000}, Shows{"00:00:00", kFinished, false}}},
        {"countdown from an hour", {{"Load", 3600000}}, {Press{ok}, Advance{1000}, Shows{"00:59:59", kRunning, true}}},
        {"stopwatch over the hour",
         {{"Mode", 1}},
         {Press{ok}, Stall{3539000}, Shows{"00:58:59", kRunning, true}, Advance{1000},
          Shows{"00:59:00", kRunning, true}, Advance{59000}, Shows{"00:59:59", kRunning, true}, Advance{1000},
          Shows{"01:00:00", kRunning, true}}},
        {"stopwatch at its end stops and stays running",
         {{"Mode", 1}},
         {Press{ok}, Stall{356399000}, Shows{"98:59:59", kRunning, true}, Advance{1000},
          Shows{"98:59:59", kRunning, false}}},
        {"a pause keeps the rest of the second",
         {{"Load", 60000}},
         {Press{ok}, Advance{1300}, Press{ok}, Shows{"00:00:59", kPaused, false}, Advance{5000},
          Shows{"00:00:59", kPaused, false}, Press{ok}, Advance{699}, Shows{"00:00:59", kRunning, true}, Advance{1},
          Shows{"00:00:58", kRunning, true}, Advance{999}, Shows{"00:00:58", kRunning, true}, Advance{1},
          Shows{"00:00:57", kRunning, true}}},
        {"ready on a paused timer waits a whole second",
         {{"Load", 60000}},
         {Press{ok}, Advance{1300}, Press{ok}, Ready{}, Press{ok}, Advance{700}, Shows{"00:00:59", kRunning, true},
          Advance{300}, Shows{"00:00:58", kRunning, true}}},
        {"zero without loop finishes on the first tick",
         {{"Load", 0}},
         {Press{ok}, Advance{1000}, Shows{"00:00:00", kFinished, false}, Alarms{0}}},
        {"zero with loop and sound sounds every second",
         {{"Load", 0}, {"Loop", 1}, {"Sound", 1}, {"SoundFilename", "/no/such/alarm.wav"}},
         {Press{ok}, Advance{1000}, Shows{"00:00:00", kRunning, true}, Alarms{1}, Advance{1000}, Alarms{2},
          Advance{1000}, Alarms{3}}},
        {"a one-character file name is silent",
         {{"Load", 1000}, {"Sound", 1}, {"SoundFilename", "x"}},
         {Press{ok}, Advance{1000}, Shows{"00:00:00", kFinished, false}, Alarms{0}}},
        {"a blocked main loop loses no time",
         {{"Load", 60000}},
         {Press{ok}, Advance{1000}, Stall{5000}, Shows{"00:00:54", kRunning, true}, Advance{1000},
          Shows{"00:00:53", kRunning, true}}},
        {"a pause while a tick is late keeps the seconds and the rest",
         {{"Load", 60000}},
         {Press{ok}, Advance{1000}, Busy{5300}, Press{ok}, Shows{"00:00:54", kPaused, false}, Advance{3000},
          Press{ok}, Advance{699}, Shows{"00:00:54", kRunning, true}, Advance{1}, Shows{"00:00:53", kRunning, true}}},
        {"a countdown that ran out while the loop was busy ends at the pause",
         {{"Load", 3000}},
         {Press{ok}, Busy{4000}, Press{ok}, Shows{"00:00:00", kFinished, false}, Press{ok},
          Shows{"00:00:00", kFinished, false}}},
        {"a loop restarts from the start value",
         {{"Load", 2000}, {"Loop", 1}},
         {Press{ok}, Advance{2000}, Shows{"00:00:02", kRunning, true}, Advance{1000},
          Shows{"00:00:01", kRunning, true}}},
    };
    for (const EngineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings are stored before the app is built, as the app reads them when it starts.
        // Timer 2 is off, so the buttons can reach timer 1 alone.
        storeAlone(kTimerOne, c.settings);
        TimerglanceApp app;
        // The OK mask means play for timer 1 on this page. On the page for both timers it would go
        // to timer 2, which is selected there at first.
        ASSERT_EQ(app.current(), app.machine().getLeftTimerPage());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            // Adds the index of the step to a failure message, since one case may check the
            // display many times.
            SCOPED_TRACE(i);
            // Each step matches one branch by its type. There is no final else, so a new kind of
            // step needs a branch of its own here, or it is passed over without a failure.
            const Step& step = c.steps[i];
            if (const auto* advance = std::get_if<Advance>(&step)) {
                app.clock.advance(advance->ms);
            } else if (const auto* stall = std::get_if<Stall>(&step)) {
                app.clock.stall(stall->ms);
            } else if (const auto* busy = std::get_if<Busy>(&step)) {
                app.clock.busy(busy->ms);
            } else if (const auto* press = std::get_if<Press>(&step)) {
                app.press(press->mask);
            } else if (std::holds_alternative<Ready>(step)) {
                // Set through the controller and not by a reset button, so the time stays at
                // 00:00:59. Only the 300 ms already spent are dropped, which is why the next
                // second takes the full 1000 ms.
                app.controller->setTimerStatus(kTimerOne, kReady);
            } else if (const auto* shows = std::get_if<Shows>(&step)) {
                EXPECT_EQ(app.time(kTimerOne), shows->time);
                EXPECT_EQ(app.controller->timerStatus(kTimerOne), shows->status);
                EXPECT_EQ(app.controller->isTicking(kTimerOne), shows->ticking);
            } else if (const auto* alarms = std::get_if<Alarms>(&step)) {
                EXPECT_EQ(app.sound.sinks.load(), alarms->sinks);
            }
        }
    }
}

// The button maps.

TEST_F(TimerglanceButtons, PageByTheTimersSwitchedOn)
{
    struct Case {
        bool timer1;
        bool timer2;
        int page;
    };
    // The page number adds 1 for timer 1 and 2 for timer 2: both on give 3, none gives 0. The
    // connection's capabilities and icon are checked in each case because they must not depend on
    // the timers.
    for (const Case& c : {Case{true, true, 3}, Case{true, false, 1}, Case{false, true, 2}, Case{false, false, 0}}) {
        SCOPED_TRACE(c.page);
        storeTimers(timer(kTimerOne, {{"EnableTimer", int(c.timer1)}}), timer(kTimerTwo, {{"EnableTimer", int(c.timer2)}}));
        TimerglanceApp app;
        ASSERT_NE(app.current(), nullptr);
        EXPECT_EQ(app.current()->pageNumber(), c.page);
        EXPECT_EQ(app.lcd.link().connections.at(0).capabilities, 3u);
        EXPECT_EQ(app.lcd.link().connections.at(0).iconName, "CountdownTimer.icns");
    }
}

TEST_F(TimerglanceButtons, RunsWithOneKindOfLcdOrNone)
{
    struct Case {
        FakeLcd::Kinds kinds;
        uint32_t play; // 0: no button to press
        int32_t shows; // the LCD that gets frames, 0 for none
    };
    for (const Case& c : {Case{FakeLcd::kMono, 0x1, kFakeLcdMono}, Case{FakeLcd::kColor, 0x400, kFakeLcdColor},
                          Case{FakeLcd::kNone, 0, 0}}) {
        SCOPED_TRACE(c.kinds);
        // The default settings have both timers on, so the page for both is current whichever LCDs
        // are there, even with none.
        TimerglanceApp app(c.kinds);
        ASSERT_EQ(app.current(), app.machine().getBothTimersPage());
        if (c.play)
            app.press(c.play);
        // The clock runs on without an LCD too, so ticks and redraws are tried with nothing to
        // send to.
        app.clock.advance(3000);
        // Mono 1 starts timer 1, colour OK the selected timer 2.
        const int started = c.play == 0x1 ? kTimerOne : kTimerTwo;
        // With no LCD nothing is pressed. The timer looked at is then timer 2, and it has to be
        // still ready after three seconds.
        EXPECT_EQ(app.controller->timerStatus(started), c.play ? kRunning : kReady);
        if (c.shows) {
            EXPECT_FALSE(app.lcd.LastFrame(app.device(c.shows)).isNull());
        }
    }
}

// A lone timer takes the outer mono buttons whichever timer it is: 0x1 plays and 0x8 resets. The
// middle ones, 0x2 and 0x4, do nothing here, although on the page for both timers 0x2 resets timer
// 1 and 0x4 plays timer 2.
TEST_F(TimerglanceButtons, TimerTwoAloneAnswersOnlyItsButtons)
{
    storeAlone(kTimerTwo, {{"Mode", 0}, {"Load", 60000}});
    TimerglanceApp app;
    ASSERT_EQ(app.current(), app.machine().getRightTimerPage());
    app.press(0x1);
    EXPECT_EQ(app.controller->timerStatus(kTimerTwo), kRunning);
    app.clock.advance(2000);
    app.press(0x2);
    app.press(0x4);
    // Had 0x4 acted as it does on the page for both timers, timer 2 would now be paused. Had 0x2
    // reset it, the time would be back at 00:01:00 and not at 00:00:58.
    EXPECT_EQ(app.controller->timerStatus(kTimerTwo), kRunning);
    EXPECT_EQ(app.time(kTimerTwo), "00:00:58");
    app.press(0x8);
    EXPECT_EQ(app.controller->timerStatus(kTimerTwo), kReady);
    EXPECT_EQ(app.time(kTimerTwo), "00:01:00");
    EXPECT_EQ(app.controller->timerStatus(kTimerOne), kReady);
}

TEST_F(TimerglanceButtons, PopupMenu)
{
    TimerglanceApp app;
    CDStateMachine& machine = app.machine();
    // The menu button is a toggle: the first press shows the menu, the second hides it.
    app.press(0x4000);
    EXPECT_TRUE(machine.isPopupMenuDisplaying());
    app.press(0x4000);
    EXPECT_FALSE(machine.isPopupMenuDisplaying());
    // Cancel hides it and resets nothing.
    app.press(0x400); // timer 2's stopwatch starts
    app.clock.advance(3000);
    app.press(0x4000);
    // Without the menu, 0x800 resets the timer in use. While the menu shows, the press goes to the
    // menu alone, so the stopwatch keeps its three seconds and goes on running.
    app.press(0x800);
    EXPECT_FALSE(machine.isPopupMenuDisplaying());
    EXPECT_EQ(app.time(kTimerTwo), "00:00:03");
    EXPECT_EQ(app.controller->timerStatus(kTimerTwo), kRunning);
    EXPECT_FALSE(app.controller->window()->isVisible());
    // Vistrel's configure request opens the window too.
    app.lcd.Configure(app.lcd.connection(0).handle);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return app.controller->window()->isVisible(); }));
    // OK and mono button 1 open the window.
    for (const uint32_t opener : {0x400u, 0x1u}) {
        // Closes the window left open by the step before, so that its being visible below is the
        // work of this button.
        app.controller->configureCancel();
        app.press(0x4000);
        app.press(opener);
        EXPECT_FALSE(machine.isPopupMenuDisplaying());
        EXPECT_TRUE(app.controller->window()->isVisible());
        // The press must not reach the page under the menu. There, mono 1 would start timer 1 and
        // OK would pause timer 2's running stopwatch.
        EXPECT_EQ(app.controller->timerStatus(kTimerOne), kReady);
        EXPECT_EQ(app.controller->timerStatus(kTimerTwo), kRunning);
    }
}

TEST_F(TimerglanceButtons, ChordsUpAndDownDoNothing)
{
    TimerglanceApp app;
    const int32_t colour = app.device(kFakeLcdColor);
    // Taken after the first page is up. The count of frames must not grow, so a press that does
    // nothing must not cause a redraw either.
    const size_t sent = app.lcd.SentCount(colour);
    // 0x500 is left (0x100) and OK (0x400) held together. Each of them acts when pressed alone, so
    // this shows that a chord is not split into its buttons.
    for (const uint32_t mask : {0x500u, 0x1000u, 0x2000u}) {
        SCOPED_TRACE(mask);
        app.press(mask);
        EXPECT_EQ(app.lcd.SentCount(colour), sent);
        EXPECT_EQ(app.controller->timerStatus(kTimerOne), kReady);
        EXPECT_EQ(app.controller->timerStatus(kTimerTwo), kReady);
    }
}

// The clock face.

TEST(TimerglanceClockFace, HandsPointByTheTime)
{
    // White points must be covered by a hand, dark ones must lie clear of the hands. Without the
    // dark points, a face painted all white would pass.
    struct Case {
        const char* name;
        int hours, minutes, seconds;
        std::vector<QPoint> white;
        std::vector<QPoint> dark;
    };
    // The face is 154 pixels wide and high with its centre at (77, 77), so up is a smaller y. At
    // 15 seconds the second hand covers (140, 77), to the right, and has left (77, 12). At 30
    // hours the hour hand covers (77, 110), below the centre, while the other two still point up
    // through (77, 20).
    const Case cases[] = {
        {"00:00:00: all up", 0, 0, 0, {{77, 30}, {77, 60}, {77, 15}}, {{77, 110}, {110, 77}, {44, 77}}},
        {"15 seconds: second hand right", 0, 0, 15, {{140, 77}, {77, 40}}, {{77, 12}, {14, 77}}},
        {"30 hours: hour hand where 30 minutes point", 30, 0, 0, {{77, 110}, {77, 20}}, {{110, 77}, {44, 77}}},
    };
    // A black face makes the hands the only source of white pixels.
    QImage face(countdown::kClockSize, countdown::kClockSize, QImage::Format_ARGB32);
    face.fill(Qt::black);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same face goes into each case, so drawing must leave it as it was. A second hand
        // left over from the 15 second case would cross (110, 77), which has to be dark in the
        // next one.
        const QImage clock = countdown::drawClock(face, c.hours, c.minutes, c.seconds);
        ASSERT_EQ(clock.size(), QSize(154, 154));
        for (const QPoint& point : c.white)
            EXPECT_EQ(clock.pixel(point), qRgb(255, 255, 255)) << point.x() << "," << point.y();
        for (const QPoint& point : c.dark)
            EXPECT_EQ(clock.pixel(point), qRgb(0, 0, 0)) << point.x() << "," << point.y();
    }
}

// The pages.

TEST_F(TimerglancePages, SingleTimerPlaysPausesFinishesAndResets)
{
    storeAlone(kTimerOne, {{"Load", 3000}});
    TimerglanceApp app;
    auto* page = app.machine().getLeftTimerPage();
    ASSERT_EQ(app.current(), page);
    // The two LCDs use their pictures differently. The mono one stands beside its button and shows
    // what a press would do, so Play while the timer rests. The colour one shows the present
    // state: Reset when ready, Play when running, Pause when paused.
    EXPECT_EQ(pictureOnSingle(app, true), "Play.png");
    EXPECT_EQ(pictureOnSingle(app, false), "Reset.png");
    app.press(0x400);
    EXPECT_EQ(pictureOnSingle(app, true), "Pause.png");
    EXPECT_EQ(pictureOnSingle(app, false), "Play.png");
    app.clock.advance(999);
    EXPECT_EQ(app.time(kTimerOne), "00:00:03");
    app.clock.advance(1);
    EXPECT_EQ(app.time(kTimerOne), "00:00:02");
    app.clock.advance(400);
    app.press(0x400);
    EXPECT_EQ(pictureOnSingle(app, true), "Play.png");
    EXPECT_EQ(pictureOnSingle(app, false), "Pause.png");
    app.clock.advance(3000);
    EXPECT_EQ(app.time(kTimerOne), "00:00:02");
    app.press(0x400);
    // 400 ms of this second were spent before the pause, so 600 remain. 599 ms change nothing. The
    // next 1401 ms complete this second and the last one, with 400 ms to spare.
    app.clock.advance(599);
    EXPECT_EQ(app.time(kTimerOne), "00:00:02");
    app.clock.advance(1401);
    EXPECT_EQ(app.time(kTimerOne), "00:00:00");
    EXPECT_EQ(app.controller->timerStatus(kTimerOne), kFinished);
    EXPECT_EQ(pictureOnSingle(app, true), "Play.png");
    EXPECT_EQ(pictureOnSingle(app, false), "NoIcon.png");
    // OK cannot restart a finished countdown. The way out of this state is a reset.
    app.press(0x400);
    EXPECT_EQ(app.controller->timerStatus(kTimerOne), kFinished);

    // Made current again, it is drawn finished.
    app.machine().setCurrentState(page);
    EXPECT_EQ(pictureOnSingle(app, false), "NoIcon.png");
    EXPECT_EQ(app.time(kTimerOne), "00:00:00");

    // Colour Cancel and mono button 4 both reset. In the first round the timer is still finished,
    // so OK does nothing and a finished timer is reset. In the second round OK starts it, and a
    // timer that has run for one second is reset.
    for (const uint32_t reset : {0x800u, 0x8u}) {
        SCOPED_TRACE(reset);
        app.press(0x400);
        app.clock.advance(1000);
        app.press(reset);
        EXPECT_EQ(app.time(kTimerOne), "00:00:03");
        EXPECT_EQ(app.controller->timerStatus(kTimerOne), kReady);
        EXPECT_EQ(pictureOnSingle(app, false), "Reset.png");
        EXPECT_EQ(pictureOnSingle(app, true), "Play.png");
    }
}

TEST_F(TimerglancePages, SavedSettingsReachARunningTimerAtItsReset)
{
    storeAlone(kTimerOne, {{"Load", 60000}, {"Label", "Eggs"}});
    TimerglanceApp app;
    auto* page = app.machine().getLeftTimerPage();
    // Looks the widget up by its handle on each call, so it reads the text that the page holds at
    // that moment. A missing widget gives an empty text, which matches none of the expected
    // labels.
    const auto label = [&] {
        const auto* text = dynamic_cast<CLCDText*>(EzWidgetTable::Instance().Find(page->colorLabel()));
        return text ? text->GetText() : QString();
    };
    EXPECT_EQ(label(), "Eggs");
    app.press(0x400);
    app.clock.advance(2000);
    CountdownSettingsWindow* window = app.controller->window();
    // The window is opened before the field is changed, because opening fills the fields from the
    // store and would overwrite the new name.
    app.controller->onConfigure();
    window->controls(kTimerOne).name->setText("Tea");
    app.controller->configureOK();
    // The new label is stored by now, but a running timer keeps the settings it was started with.
    // Label and time change together at the reset below.
    EXPECT_EQ(label(), "Eggs");
    EXPECT_EQ(app.controller->timerStatus(kTimerOne), kRunning);
    EXPECT_EQ(app.time(kTimerOne), "00:00:58");
    app.press(0x800);
    EXPECT_EQ(label(), "Tea");
    EXPECT_EQ(app.time(kTimerOne), "00:01:00");

    // A new mode resets at once.
    app.press(0x400);
    app.clock.advance(2000);
    app.controller->onConfigure();
    window->controls(kTimerOne).mode->button(kStopwatch)->click();
    app.controller->configureOK();
    EXPECT_EQ(app.controller->timerStatus(kTimerOne), kReady);
    // The stopwatch starts from zero, not from the countdown's 60000 ms.
    EXPECT_EQ(app.time(kTimerOne), "00:00:00");
    EXPECT_FALSE(app.controller->isTicking(kTimerOne));
}

TEST_F(TimerglancePages, BothTimersSelectionAndMonoButtons)
{
    storeTimers(timer(kTimerOne, {{"Load", 2000}}), timer(kTimerTwo, {}));
    TimerglanceApp app;
    auto* page = app.machine().getBothTimersPage();
    ASSERT_EQ(app.current(), page);
    // The frame round the selected timer. Timer 2 is selected at first, so its left edge stands at
    // 159, where the right half of the colour LCD begins. For timer 1 it moves to 0 at the same
    // height.
    const CLCDBase* selector = EzWidgetTable::Instance().Find(page->selector());
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->GetOrigin(), QPointF(159, 79));
    // OK starts timer 2's stopwatch.
    app.press(0x400);
    EXPECT_EQ(app.controller->timerStatus(kTimerTwo), kRunning);
    app.clock.advance(1000);
    EXPECT_EQ(app.time(kTimerTwo), "00:00:01");
    // Left, OK, OK: timer 1 starts, then pauses; timer 2 goes on.
    app.press(0x100);
    EXPECT_EQ(selector->GetOrigin(), QPointF(0, 79));
    app.press(0x400);
    EXPECT_EQ(app.controller->timerStatus(kTimerOne), kRunning);
    app.press(0x400);
    EXPECT_EQ(app.controller->timerStatus(kTimerOne), kPaused);
    EXPECT_EQ(app.controller->timerStatus(kTimerTwo), kRunning);
    // Mono 3 twice: pause, then resume after the rest of the second.
    app.clock.advance(400);
    app.press(0x4);
    EXPECT_EQ(app.controller->timerStatus(kTimerTwo), kPaused);
    EXPECT_EQ(page->pictureOf(page->monoPlayPicture(kTimerTwo)), "Play.png");
    app.clock.advance(2000);
    app.press(0x4);
    EXPECT_EQ(page->pictureOf(page->monoPlayPicture(kTimerTwo)), "Pause.png");
    app.clock.advance(599);
    EXPECT_EQ(app.time(kTimerTwo), "00:00:01");
    app.clock.advance(1);
    EXPECT_EQ(app.time(kTimerTwo), "00:00:02");
    // Timer 1 runs out; mono 1 then does nothing, mono 2 resets it.
    app.press(0x1);
    app.clock.advance(2000);
    EXPECT_EQ(app.controller->timerStatus(kTimerOne), kFinished);
    EXPECT_EQ(page->pictureOf(page->colorStatusPicture(kTimerOne)), "NoIcon.png");
    const CLCDBase* status1 = EzWidgetTable::Instance().Find(page->colorStatusPicture(kTimerOne));
    ASSERT_NE(status1, nullptr);
    // Changing the status picture must not move the widget.
    EXPECT_EQ(status1->GetOrigin(), QPointF(3, 215));
    app.press(0x1);
    EXPECT_EQ(app.controller->timerStatus(kTimerOne), kFinished);
    app.press(0x2);
    EXPECT_EQ(app.controller->timerStatus(kTimerOne), kReady);
    EXPECT_EQ(app.time(kTimerOne), "00:00:02");
    EXPECT_EQ(app.controller->timerStatus(kTimerTwo), kRunning);
}

TEST_F(TimerglancePages, BothFinishedShowNoIconInPlace)
{
    // Timer 2 is a stopwatch by default and would not finish after a second, so it is made a
    // countdown too.
    storeTimers(timer(kTimerOne, {{"Load", 1000}}), timer(kTimerTwo, {{"Mode", 0}, {"Load", 1000}}));
    TimerglanceApp app;
    auto* page = app.machine().getBothTimersPage();
    app.press(0x1);
    app.press(0x4);
    // Both countdowns run out in the same step, so the end of one must not keep the other from
    // being handled or drawn.
    app.clock.advance(1000);
    for (const auto& [which, origin] : {std::pair{kTimerOne, QPointF(3, 215)}, std::pair{kTimerTwo, QPointF(161, 215)}}) {
        SCOPED_TRACE(which);
        EXPECT_EQ(app.controller->timerStatus(which), kFinished);
        EXPECT_EQ(page->pictureOf(page->colorStatusPicture(which)), "NoIcon.png");
        EXPECT_EQ(EzWidgetTable::Instance().Find(page->colorStatusPicture(which))->GetOrigin(), origin);
    }
}

TEST_F(TimerglancePages, ModeChangeOfTimerOneLeavesTimerTwoRunning)
{
    TimerglanceApp app;
    app.press(0x1); // timer 1's countdown
    app.press(0x4); // timer 2's stopwatch
    // Both timers run before the change, so a reset that touched more than timer 1 would show in
    // timer 2's time: it has to go on from 3 to 4 seconds.
    app.clock.advance(3000);
    app.controller->onConfigure();
    app.controller->window()->controls(kTimerOne).mode->button(kStopwatch)->click();
    app.controller->configureOK();
    EXPECT_EQ(app.controller->timerStatus(kTimerOne), kReady);
    EXPECT_EQ(app.time(kTimerOne), "00:00:00");
    EXPECT_EQ(app.controller->timerStatus(kTimerTwo), kRunning);
    app.clock.advance(1000);
    EXPECT_EQ(app.time(kTimerTwo), "00:00:04");
    EXPECT_EQ(app.time(kTimerOne), "00:00:00");
}

TEST_F(TimerglancePages, NoTimerPageFontByLanguage)
{
    // The page keeps the name of the face it asked for, while the font itself carries the family
    // that really draws it. An empty drawnWith stands for the general substitute family.
    struct Case {
        const char* language;
        const char* face;
        int points;
        const char* drawnWith;
    };
    const QByteArray previous = qgetenv("LANGUAGE");
    for (const Case& c : {Case{"ko", "AppleMyungjo", 11, "Noto Sans CJK KR"}, Case{"fr", "Verdana", 10, ""},
                          Case{"ja", "Osaka", 12, "Noto Sans CJK JP"}}) {
        SCOPED_TRACE(c.language);
        // Set before the app is built, since the page picks its font by the language when it is
        // made.
        qputenv("LANGUAGE", c.language);
        storeTimers(timer(kTimerOne, {{"EnableTimer", 0}}), timer(kTimerTwo, {{"EnableTimer", 0}}));
        TimerglanceApp app;
        auto* page = app.machine().getNoTimerPage();
        ASSERT_EQ(app.current(), page);
        const auto* info = dynamic_cast<CLCDText*>(EzWidgetTable::Instance().Find(page->monoInfoText()));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->GetFontFaceName(), c.face);
        EXPECT_EQ(lcdfonts::pointSize(info->GetFont()), c.points);
        EXPECT_EQ(lcdfonts::resolveFamily(c.face).value_or(QString()),
                  *c.drawnWith ? QString::fromLatin1(c.drawnWith) : lcdfonts::substituteFamily());
        EXPECT_EQ(info->GetFont().family(), lcdfonts::resolveFamily(c.face).value_or(QString()));
    }
    qputenv("LANGUAGE", previous);
}

TEST_F(TimerglancePages, ScreenshotsMatchTheGoldens)
{
    // With SUITE_UPDATE_GOLDENS=1 the pictures are written instead, for a
    // person to look at.
    const QString folder = testsupport::sourceFolder() + QStringLiteral("/Applets/Timerglance/tests/golden/");
    // Any value other than 1, or none, means compare. In update mode the loop below goes on after
    // saving, so nothing is compared in that run.
    const bool update = qEnvironmentVariableIntValue("SUITE_UPDATE_GOLDENS") == 1;
    struct Shot {
        bool timer2;
        const char* mono;
        const char* colour;
    };
    for (const Shot& shot : {Shot{false, "single-mono.png", "single-colour.png"},
                             Shot{true, "both-mono.png", "both-colour.png"}}) {
        SCOPED_TRACE(shot.mono);
        storeTimers(timer(kTimerOne, {{"Load", 90000}}), timer(kTimerTwo, {{"EnableTimer", int(shot.timer2)}}));
        TimerglanceApp app;
        app.press(0x1);
        // 15 seconds into a countdown of 90000 ms the LCDs show 00:01:15. Only timer 1 is started,
        // so timer 2 is drawn at rest in the second shot. The moved clock makes the picture the
        // same on each run.
        app.clock.advance(15000);
        for (const auto& [type, name] : {std::pair{kFakeLcdMono, shot.mono}, std::pair{kFakeLcdColor, shot.colour}}) {
            // Frame and golden are both brought to RGB32, because images of different formats do
            // not compare as equal even if they look the same.
            const QImage frame = app.lcd.LastFrame(app.device(type)).convertToFormat(QImage::Format_RGB32);
            ASSERT_FALSE(frame.isNull());
            if (update) {
                EXPECT_TRUE(frame.save(folder + QLatin1String(name)));
                continue;
            }
            EXPECT_EQ(frame, QImage(folder + QLatin1String(name)).convertToFormat(QImage::Format_RGB32)) << name;
        }
    }
}

TEST_F(TimerglancePages, MonochromePicturesStandInsideTheLcdClearOfTheDigits)
{
    // Each button picture is drawn at its own size, and a blank pixel on
    // every side of it lies inside the LCD: nothing of the digits touches
    // it, and the LCD's edge cuts none of it.
    const QRect lcd(0, 0, 160, 43);
    struct Case {
        const char* name;
        bool timer2;
        std::vector<uint32_t> presses;
    };
    // Presses are mono buttons: 0x1 plays or pauses timer 1, 0x4 plays timer 2 and 0x8 resets
    // timer 2. The same mask twice therefore means started and then paused.
    const std::vector<Case> cases = {
        {"single, reset", false, {}},
        {"single, running", false, {0x1}},
        {"single, paused", false, {0x1, 0x1}},
        {"both, reset", true, {}},
        {"both, running", true, {0x1, 0x4}},
        {"both, paused and running", true, {0x1, 0x4, 0x1}},
        {"both, running and reset", true, {0x1, 0x4, 0x8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 36'000'000 ms are ten hours, so the hours have a digit other than zero beside the
        // pictures. After two seconds a running countdown shows 09:59:58, a paused one still
        // 10:00:00.
        storeTimers(timer(kTimerOne, {{"Load", 36'000'000}}), timer(kTimerTwo, {{"EnableTimer", int(c.timer2)}}));
        TimerglanceApp app;
        for (const uint32_t mask : c.presses)
            app.press(mask);
        app.clock.advance(2000);
        const QImage frame = app.lcd.LastFrame(app.device(kFakeLcdMono)).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(frame.size(), lcd.size());
        std::vector<EzWidgetHandle> pictures;
        if (c.timer2) {
            auto* page = app.machine().getBothTimersPage();
            ASSERT_EQ(app.current(), page);
            for (const int which : {kTimerOne, kTimerTwo})
                pictures.insert(pictures.end(), {page->monoPlayPicture(which), page->monoResetPicture(which)});
        } else {
            auto* page = app.machine().getLeftTimerPage();
            ASSERT_EQ(app.current(), page);
            pictures = {page->monoPlayPicture(), page->monoResetPicture()};
        }
        for (const EzWidgetHandle handle : pictures) {
            const CLCDBase* widget = EzWidgetTable::Instance().Find(handle);
            ASSERT_NE(widget, nullptr);
            const QString name = app.current()->pictureOf(handle);
            SCOPED_TRACE(name.toStdString());
            const QRect place(widget->GetOrigin().toPoint(), QSize(widget->GetWidth(), widget->GetHeight()));
            EXPECT_EQ(place.size(), applet::AppletPicture(QStringLiteral("Timerglance"), name).size());
            // One pixel more on each side. For this to lie inside the LCD of 160 by 43, a picture
            // has to keep to columns 1 to 158 and rows 1 to 41.
            const QRect margin = place.adjusted(-1, -1, 1, 1);
            EXPECT_TRUE(lcd.contains(margin)) << place.x() << "," << place.y() << " " << place.width() << "x"
                                              << place.height();
            int lit = 0;
            // right() and bottom() of a QRect are its last column and row, hence the <= in both
            // loops. The check against the LCD is still needed, as the test goes on after a failed
            // EXPECT and pixel() must not be asked for a point outside the frame. The picture's
            // own pixels are left out.
            for (int y = margin.top(); y <= margin.bottom(); ++y)
                for (int x = margin.left(); x <= margin.right(); ++x)
                    if (lcd.contains(x, y) && !place.contains(x, y) && qGray(frame.pixel(x, y)) > 127)
                        ++lit;
            EXPECT_EQ(lit, 0) << "pixels lit round the picture";
        }
    }
}

// The settings window (offscreen).

TEST_F(TimerglanceWindow, TimeFieldsTakeTwoDigitsAndCapAt99Hours)
{
    TimerglanceApp app;
    CountdownSettingsWindow* window = app.controller->window();
    app.controller->onConfigure();
    const auto& timer1 = window->controls(kTimerOne);
    timer1.minutes->clear();
    // Typed key by key so that each digit passes through the field's own checks, which setText
    // might not do. The third digit is refused and answered with one beep.
    QTest::keyClicks(timer1.minutes, "123");
    EXPECT_EQ(timer1.minutes->text(), "12");
    EXPECT_EQ(window->beeps(), 1);

    struct Case {
        const char *hours, *minutes, *seconds;
        const char *expectedHours, *expectedMinutes, *expectedSeconds;
    };
    // At 99 hours the other fields are held to 59: 75 minutes become 59, and 75 seconds put both
    // at 59, even though the minutes were 30. Below 99 hours, 90 minutes stay as typed until they
    // are saved. The leading zero of 05 is dropped.
    for (const Case& c : {Case{"99", "75", "0", "99", "59", "0"}, Case{"99", "30", "75", "99", "59", "59"},
                          Case{"05", "90", "0", "5", "90", "0"}}) {
        SCOPED_TRACE(c.hours + std::string(" ") + c.minutes + " " + c.seconds);
        for (const auto& [field, text] :
             {std::pair{timer1.hours, c.hours}, {timer1.minutes, c.minutes}, {timer1.seconds, c.seconds}}) {
            field->clear();
            QTest::keyClicks(field, text);
        }
        EXPECT_EQ(timer1.hours->text(), c.expectedHours);
        EXPECT_EQ(timer1.minutes->text(), c.expectedMinutes);
        EXPECT_EQ(timer1.seconds->text(), c.expectedSeconds);
    }
    // 5 hours 90 minutes saved.
    app.controller->configureOK();
    // 5 hours are 18000 seconds and 90 minutes are 5400, together 23400 seconds or 23400000 ms.
    // Saving also writes the time back into the fields in its usual form, 6 hours and 30 minutes.
    EXPECT_EQ(app.stored("Timer1").value("Load").toInt(), 23400000);
    EXPECT_EQ(timer1.hours->text(), "6");
    EXPECT_EQ(timer1.minutes->text(), "30");
    EXPECT_EQ(timer1.seconds->text(), "0");
    EXPECT_FALSE(window->isVisible());
}

TEST_F(TimerglanceWindow, CancelLeavesTheStoreAndThePage)
{
    TimerglanceApp app;
    app.controller->onConfigure();
    // The previews show what the LCDs show.
    EXPECT_EQ(app.controller->window()->colorPreview(), app.lcd.LastFrame(app.device(kFakeLcdColor)));
    EXPECT_EQ(app.controller->window()->monochromePreview(), app.lcd.LastFrame(app.device(kFakeLcdMono)));
    const QVariantMap before = app.stored("Timer2");
    // The click takes effect in the window at once, by disabling the name field, but must not
    // reach the store, the engine or the page before OK.
    app.controller->window()->controls(kTimerTwo).enable->click();
    EXPECT_FALSE(app.controller->window()->controls(kTimerTwo).name->isEnabled());
    app.controller->configureCancel();
    EXPECT_EQ(app.stored("Timer2"), before);
    EXPECT_EQ(app.controller->getCountdownController().getTimersCount(), 2);
    EXPECT_EQ(app.current(), app.machine().getBothTimersPage());
    // Mono 4 still resets timer 2.
    app.press(0x4);
    app.clock.advance(2000);
    app.press(0x8);
    EXPECT_EQ(app.controller->timerStatus(kTimerTwo), kReady);
    // Opened again, the window shows the store.
    app.controller->onConfigure();
    // Opening reads the store again, so the cancelled click on the box is forgotten.
    EXPECT_TRUE(app.controller->window()->controls(kTimerTwo).enable->isChecked());
}

TEST_F(TimerglanceWindow, StartsWithoutImagePlugInsAndMakesItsButtonsWhenShown)
{
    // A process of its own, which has decoded nothing yet. On a desktop whose
    // buttons carry icons, the style reads those with a guessing reader,
    // which leaves every image plug-in of the system resident.
    const auto imagePlugInsLoaded = [] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
    };
    // Checks the starting point. A plug-in loaded by an earlier test would stay in the process and
    // make the later check say nothing about this app.
    ASSERT_FALSE(imagePlugInsLoaded());
    TimerglanceApp app;
    // The app has to have drawn and sent a frame with its pictures before the next check, or that
    // check would prove nothing.
    app.clock.advance(2000);
    ASSERT_FALSE(app.lcd.LastFrame(app.device(kFakeLcdColor)).isNull());
    EXPECT_FALSE(imagePlugInsLoaded());
    CountdownSettingsWindow* window = app.controller->window();
    EXPECT_TRUE(window->buttons()->buttons().isEmpty());

    const QVariantMap before = app.stored("Timer1");
    // Each round opens the window again, so the count of two shows that the buttons are made at
    // the first opening and reused at the second. OK comes last, so its round is the one that
    // leaves the label Tea in the store.
    for (const auto button : {QDialogButtonBox::Cancel, QDialogButtonBox::Ok}) {
        app.controller->onConfigure();
        ASSERT_NE(window->buttons()->button(button), nullptr);
        window->controls(kTimerOne).name->setText(QStringLiteral("Tea"));
        window->buttons()->button(button)->click();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->buttons()->buttons().size(), 2) << "made once";
    }
    EXPECT_EQ(app.stored("Timer1").value("Label"), "Tea");
    EXPECT_NE(before.value("Label"), "Tea");
}

TEST_F(TimerglanceWindow, ChooserFillsTheFieldOfItsTimer)
{
    TimerglanceApp app;
    CountdownSettingsWindow* window = app.controller->window();
    app.controller->onConfigure();
    // Timer 2 is a stopwatch without sound by default. The test turns the sound on and makes it a
    // countdown before it expects the choose button to be enabled.
    window->controls(kTimerTwo).playSound->setChecked(true);
    window->controls(kTimerTwo).mode->button(kCountdown)->click();
    ASSERT_TRUE(window->controls(kTimerTwo).choose->isEnabled());
    // A new home folder need not have a music folder, and the chooser can open only in a folder
    // that exists.
    ASSERT_TRUE(QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::MusicLocation)));
    window->controls(kTimerTwo).choose->click();
    // The click returns with the chooser still open, and the chooser is a child of the window, so
    // it can be found and operated from here.
    auto* chooser = window->findChild<QFileDialog*>();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(QDir(chooser->directory()).absolutePath(),
              QDir(QStandardPaths::writableLocation(QStandardPaths::MusicLocation)).absolutePath());
    const QString path = testsupport::homeFolder() + QStringLiteral("/bell.wav");
    // An empty file is enough: it is chosen by its path, and this test does not play it. It has to
    // exist before it is selected.
    QFile bell(path);
    ASSERT_TRUE(bell.open(QIODevice::WriteOnly));
    bell.close();
    chooser->selectFile(path);
    // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
    // virtual, so the file dialog's own version still runs.
    static_cast<QDialog*>(chooser)->accept();
    EXPECT_EQ(window->controls(kTimerTwo).file->text(), path);
    // Both timers use the same kind of chooser, so the path must go to the field of the timer
    // whose button was clicked and leave the other one empty.
    EXPECT_EQ(window->controls(kTimerOne).file->text(), QString());
}
