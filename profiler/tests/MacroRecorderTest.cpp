// The macro recorders on the program's private X server: keys typed through
// XTest come out as recorded events and bus notifications.

#include "ModelFactories.h"
#include "RecorderTestSupport.h"

#include "EDM/CQVD_DeviceMgr.h"
#include "EDM/ProductIds.h"
#include "EDMZentrikAPI/ZentrikInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "Model/Interface/ModelResults.h"
#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/CMacroRecorder.h"
#include "ProfileMgr/CQuickMacroRecorder.h"

#include "FakeKeyboard.h"
#include "MainLoop.h"
#include "PlugInTestSupport.h"
#include "XEventRecorder.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>

using namespace recordertest;
using testsupport::FakeKeyboard;
using testsupport::XEventRecorder;
using namespace std::chrono_literals;

namespace {

// Stands for the device in tests that call the recorder directly; no plug-in has to know it, and
// the quick recorder must report it back.
constexpr std::uint32_t kDevice = 4001;

// Gives each test a fake keyboard on the private X server and up to two recorders. Typed keys
// reach a recorder through the main loop, so a test types, runs the loop until the events are
// there and only then compares them.
class MacroRecorder : public ModelTest
{
protected:
    // A fatal failure here keeps the test body from running, so no test types without a private
    // server or under another Qt platform than xcb, whose native events the typed keys arrive as.
    void SetUp() override
    {
        ASSERT_FALSE(displayName().isEmpty()) << "no private X server";
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        keyboard = FakeKeyboard::open(displayName().constData());
        ASSERT_TRUE(keyboard);
    }

    void TearDown() override
    {
        // The recorders give their events back before the factories count.
        recorder.reset();
        quick.reset();
        ModelTest::TearDown();
    }

    // Made on first use and then kept, so several recordings within one test run on the same
    // object. That lets a test see what a new start clears and what a refused start leaves alone.
    CMacroRecorder& Recorder()
    {
        if (!recorder)
            recorder = std::make_unique<CMacroRecorder>();
        return *recorder;
    }

    CQuickMacroRecorder& Quick()
    {
        if (!quick)
            quick = std::make_unique<CQuickMacroRecorder>();
        return *quick;
    }

    // Puts each event into words such as "down 0" or "delay 21", in recorded order, so that a
    // mismatch can be read in the test output.
    static QStringList Steps(CMacroRecorder& from)
    {
        QStringList steps;
        for (const IQVD_Event* event : from.GetEventSequence())
            steps.append(describe(event));
        return steps;
    }

    // Waits until the recorder holds at least `count` events.
    static bool WaitForSteps(CMacroRecorder& from, int count)
    {
        // The condition is "at least", so surplus events go unnoticed here. Tests that must rule
        // them out run the loop once more or type a closing key before they compare.
        return testsupport::runMainLoopUntil([&] { return from.GetEventSequence().GetCount() >= count; }, 10'000);
    }

    // Types (X keycode, down) pairs.
    void Type(std::initializer_list<std::pair<unsigned, bool>> keys)
    {
        // Only sends the keys and does not run the main loop; the caller has to wait for them to
        // be recorded.
        for (const auto& [keycode, down] : keys)
            down ? keyboard->press(keycode) : keyboard->release(keycode);
    }

    // A shown top-level widget of this program, for the keyboard grab.
    std::unique_ptr<QWidget> ShownWidget()
    {
        auto widget = std::make_unique<QWidget>();
        widget->resize(200, 100);
        widget->show();
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function has one to return.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        return widget;
    }

    std::unique_ptr<FakeKeyboard> keyboard;
    std::unique_ptr<CMacroRecorder> recorder;
    std::unique_ptr<CQuickMacroRecorder> quick;
};

TEST_F(MacroRecorder, PausesComeFromTheServersTimesAndOnlyWhenAsked)
{
    // Another client of the server sees the same keys with the server's
    // time stamps.
    auto other = XEventRecorder::open(displayName().constData());
    ASSERT_TRUE(other);
    for (const bool pauses : {true, false}) {
        SCOPED_TRACE(pauses);
        other->clear();
        ASSERT_EQ(Recorder().StartRecording(false), QVD_OK);
        Recorder().SetRecordPauses(pauses);
        keyboard->press(kXA);
        keyboard->release(kXA, 500ms); // the server takes the release 500 ms later
        // With pauses the recording is press, delay, release; without them just press and release.
        ASSERT_TRUE(WaitForSteps(Recorder(), pauses ? 3 : 2));
        Recorder().StopRecording();
        const QStringList steps = Steps(Recorder());
        if (!pauses) {
            EXPECT_EQ(steps, (QStringList{"down 0", "up 0"}));
            continue;
        }
        ASSERT_EQ(steps.size(), 3);
        EXPECT_EQ(steps[0], "down 0");
        EXPECT_EQ(steps[2], "up 0");
        // The pause is the gap between the server's times of the two keys,
        // however late either reached this program.
        ASSERT_TRUE(other->waitForCount(2, {XEventRecorder::Kind::KeyDown, XEventRecorder::Kind::KeyUp}));
        const std::vector<XEventRecorder::Event> seen = other->events();
        // Gives the server's time of the first A event of this kind, or 0 if there was none. The
        // checks against 0 below keep a missing event from passing as a time.
        const auto timeOf = [&](XEventRecorder::Kind kind) {
            const auto event = std::find_if(seen.begin(), seen.end(), [&](const XEventRecorder::Event& event) {
                return event.kind == kind && event.detail == kXA;
            });
            return event == seen.end() ? 0ul : event->serverTime;
        };
        const unsigned long down = timeOf(XEventRecorder::Kind::KeyDown);
        const unsigned long up = timeOf(XEventRecorder::Kind::KeyUp);
        ASSERT_NE(down, 0ul);
        ASSERT_NE(up, 0ul);
        // Position 1 is the delay, between the press at 0 and the release at 2.
        const std::uint32_t delay = Recorder().GetEventSequence().GetByNo(1)->GetDelay();
        // Equal to the millisecond: a press at 1000 and a release at 1503 must give 503. A delay
        // measured on arrival in this program would drift from that under load.
        EXPECT_EQ(delay, static_cast<std::uint32_t>(up - down));
        EXPECT_GE(delay, 500u);
    }
}

TEST_F(MacroRecorder, GapsOfTwentyMillisecondsOrLessAndOfADayOrMoreGiveNoDelay)
{
    // Both limits are tried from either side. 20 is dropped and 21 kept; a day is 24 * 60 * 60 *
    // 1000 = 86400000 ms, which is dropped, while one millisecond less is kept.
    const struct
    {
        std::uint32_t gap;
        QStringList steps;
    } rows[] = {
        {15, {"down 0", "up 0"}},
        {20, {"down 0", "up 0"}},
        {21, {"down 0", "delay 21", "up 0"}},
        {86'399'999, {"down 0", "delay 86399999", "up 0"}},
        {86'400'000, {"down 0", "up 0"}},
    };
    for (const auto& row : rows) {
        // Starting again empties the sequence, so each row sees its own events alone.
        ASSERT_EQ(Recorder().StartRecording(false), QVD_OK);
        Recorder().SetRecordPauses(true);
        // The first key follows no pause, however long ago the start was.
        Recorder().AddEvent(IQVD_Event::ET_KEYDOWN, 0, 4'000'000'000u);
        // The start value lies high in the 32-bit range, yet the largest sum, 4086400000, stays
        // below 4294967295, so no row depends on wrap-around.
        Recorder().AddEvent(IQVD_Event::ET_KEYUP, 0, 4'000'000'000u + row.gap);
        EXPECT_EQ(Steps(Recorder()), row.steps) << row.gap;
    }
    Recorder().StopRecording();
    Recorder().AddEvent(IQVD_Event::ET_KEYDOWN, 1, 0);
    // The two events are those of the last row, whose gap gave no delay.
    EXPECT_EQ(Recorder().GetEventSequence().GetCount(), 2) << "nothing is added after the recording stopped";
}

TEST_F(MacroRecorder, AHeldKeyIsRecordedOnce)
{
    // Pressed twice without a release between.
    ASSERT_EQ(Recorder().StartRecording(false), QVD_OK);
    // Five key changes, four events: the second press of A finds the key already held and adds
    // nothing.
    Type({{kXA, true}, {kXA, true}, {kXA, false}, {kXS, true}, {kXS, false}});
    ASSERT_TRUE(WaitForSteps(Recorder(), 4));
    // One more turn of the loop gives a surplus event the chance to show up before the comparison.
    testsupport::runMainLoopOnce();
    EXPECT_EQ(Steps(Recorder()), (QStringList{"down 0", "up 0", "down 1", "up 1"}));
    Recorder().StopRecording();

    // Held through the server's auto-repeat, which reaches a grabbing window.
    keyboard->setAutoRepeat(100ms, 20ms);
    auto widget = ShownWidget();
    Recorder().SetGrabWindow(widget->windowHandle());
    ASSERT_EQ(Recorder().StartRecording(true), QVD_OK);
    int presses = 0;
    struct PressCounter : QObject
    {
        int& count;
        explicit PressCounter(int& counter) : count(counter) {}
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // Qt hands a key event to the window and then on to the widget inside it, and an
            // application-wide filter sees both. Counting windows alone counts each press once.
            if (event->type() == QEvent::KeyPress && qobject_cast<QWindow*>(watched))
                ++count;
            // The event goes on to its receiver; the filter only counts.
            return false;
        }
    } counter(presses);
    qApp->installEventFilter(&counter);
    keyboard->press(kXA);
    // The key went down once, so four presses prove that repeats did reach the program. Without
    // this wait the test could pass with no repeat having happened.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return presses >= 4; }, 10'000)) << presses << " presses";
    keyboard->release(kXA);
    ASSERT_TRUE(WaitForSteps(Recorder(), 2));
    qApp->removeEventFilter(&counter);
    Recorder().StopRecording();
    EXPECT_EQ(Steps(Recorder()), (QStringList{"down 0", "up 0"}));
}

TEST_F(MacroRecorder, ModifierKeysAreRecordedAsKeysAndCapsLockByItsLock)
{
    const struct
    {
        const char* what;
        std::initializer_list<std::pair<unsigned, bool>> keys;
        QStringList steps;
    } rows[] = {
        {"left Shift", {{kXLeftShift, true}, {kXLeftShift, false}}, {"down 56", "up 56"}},
        {"both Shifts",
         {{kXLeftShift, true}, {kXRightShift, true}, {kXLeftShift, false}, {kXRightShift, false}},
         {"down 56", "down 60", "up 56", "up 60"}},
        {"left Control with A",
         {{kXLeftControl, true}, {kXA, true}, {kXA, false}, {kXLeftControl, false}},
         {"down 59", "down 0", "up 0", "up 59"}},
        // The lock turns on with the first press and off with the second.
        {"Caps Lock",
         {{kXCapsLock, true}, {kXCapsLock, false}, {kXA, true}, {kXA, false}, {kXCapsLock, true}, {kXCapsLock, false}},
         {"down 57", "down 0", "up 0", "up 57"}},
    };
    // The Caps Lock row has six key changes but four steps, because letting go of that key records
    // nothing. Its second press also leaves the lock off for whatever runs next.
    for (const auto& row : rows) {
        ASSERT_EQ(Recorder().StartRecording(false), QVD_OK);
        Type(row.keys);
        ASSERT_TRUE(WaitForSteps(Recorder(), static_cast<int>(row.steps.size()))) << row.what;
        // A key typed after the row shows that nothing else came of it.
        keyboard->tap(kXEscape);
        // The two extra events are Escape going down and up, code 53. Keys arrive in order, so
        // anything left over from the row would stand before them.
        ASSERT_TRUE(WaitForSteps(Recorder(), static_cast<int>(row.steps.size()) + 2)) << row.what;
        Recorder().StopRecording();
        EXPECT_EQ(Steps(Recorder()), row.steps + QStringList({"down 53", "up 53"})) << row.what;
    }
}

TEST_F(MacroRecorder, FlagChangesAreMatchedToOneModifierKey)
{
    // Each row's flags follow those of the row before.
    const struct
    {
        std::uint64_t flags;
        std::int32_t keyCode;
        std::int8_t direction;
    } rows[] = {
        {0x0002, 56, 1},           {0x0000, 56, 0},  {0x0004, 60, 1},   {0x0005, 59, 1}, {0x0004, 59, 0},
        {0x2004, 62, 1},           {0x2000, 60, 0},  {0x0000, 62, 0},   {0x0008, 55, 1}, {0x0018, 54, 1},
        {0x0038, 58, 1},           {0x0078, 61, 1},  {0x10078, 57, 1},  {0x10000, 57, -1}, // four bits at once
        {0x810000, 63, 1},         {0x800000, 57, 0}, {0x800000, 57, -1}, // nothing changed
        {0x0003, 63, 0}, // fn is matched before the two-bit change
    };
    int n = 0;
    // The recorder remembers the flags of the last call and finds the key from the bits that
    // differ, so the rows cannot be reordered or run singly. From 0x0004 to 0x0005 bit 0x0001 is
    // new, which gives key 59 going down; from 0x2004 to 0x2000 bit 0x0004 is gone, which gives
    // key 60 going up.
    for (const auto& row : rows) {
        // Starts at 7, which no row expects, so a call that leaves the direction unset is caught,
        // also where -1 is the answer.
        std::int8_t direction = 7;
        EXPECT_EQ(Recorder().GetKeycodeFromFlag(row.flags, direction), row.keyCode) << "row " << n;
        EXPECT_EQ(direction, row.direction) << "row " << n;
        ++n;
    }
}

TEST_F(MacroRecorder, ExclusiveRecordingKeepsTheKeysFromOtherClients)
{
    for (const bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive);
        auto widget = ShownWidget();
        // Another program's window, in front and with the focus.
        auto other = XEventRecorder::open(displayName().constData());
        ASSERT_TRUE(other);
        // Each pass has a new widget, because the one from the pass before is destroyed at the end
        // of the loop body.
        Recorder().SetGrabWindow(widget->windowHandle());
        ASSERT_EQ(Recorder().StartRecording(exclusive), QVD_OK);
        EXPECT_EQ(Recorder().IsExclusive(), exclusive);
        keyboard->tap(kXA);
        keyboard->tap(kXS);
        // Both kinds of recording get all four events; they differ only in what the other window
        // saw.
        ASSERT_TRUE(WaitForSteps(Recorder(), 4));
        Recorder().StopRecording();
        EXPECT_EQ(Steps(Recorder()), (QStringList{"down 0", "up 0", "down 1", "up 1"}));

        // Once the recording ends the keys go to the window again. The
        // server may take the grab's end a moment after StopRecording
        // returns, so F5 is typed until the window has it.
        const auto keysOfOther = [&] {
            // Collects presses alone, so one tap counts as one key.
            std::vector<unsigned> keys;
            for (const auto& event : other->events())
                if (event.kind == XEventRecorder::Kind::KeyDown)
                    keys.push_back(event.detail);
            return keys;
        };
        bool f5Arrived = false;
        for (int attempt = 0; attempt < 10 && !f5Arrived; ++attempt) {
            keyboard->tap(kXF5);
            f5Arrived = other->waitUntil(
                [](const auto& events) {
                    return std::any_of(events.begin(), events.end(), [](const auto& event) {
                        return event.kind == XEventRecorder::Kind::KeyDown && event.detail == kXF5;
                    });
                },
                std::chrono::milliseconds(500));
        }
        ASSERT_TRUE(f5Arrived);
        // The server sends a client its events in order. Once F5 has arrived, an A or S typed
        // earlier would be in the list too, so an empty list means they were really kept back.
        std::vector<unsigned> keys = keysOfOther();
        // How many F5 presses arrive depends on the number of attempts, so they are taken out
        // before the comparison.
        keys.erase(std::remove(keys.begin(), keys.end(), kXF5), keys.end());
        const std::vector<unsigned> expected = exclusive ? std::vector<unsigned>{} : std::vector<unsigned>{kXA, kXS};
        EXPECT_EQ(keys, expected);
    }
}

TEST_F(MacroRecorder, ExclusiveRecordingThatCannotGrabStartsNothing)
{
    auto widget = ShownWidget();
    Recorder().SetGrabWindow(widget->windowHandle());
    // Makes a recording first, so there is something to lose when the next start is refused.
    ASSERT_EQ(Recorder().StartRecording(false), QVD_OK);
    keyboard->tap(kXA);
    ASSERT_TRUE(WaitForSteps(Recorder(), 2));
    Recorder().StopRecording();

    auto holder = FakeKeyboard::open(displayName().constData());
    // The X server lets one client at a time hold an active keyboard grab, so the recorder's own
    // request is turned down while the holder lives.
    ASSERT_TRUE(holder && holder->grabKeyboard());
    EXPECT_EQ(Recorder().StartRecording(true), QVD_E_FAIL);
    EXPECT_FALSE(Recorder().IsRecording());
    EXPECT_EQ(Steps(Recorder()), (QStringList{"down 0", "up 0"})) << "the last recording is kept";

    // No window to grab for: the one given is gone, and none has the focus.
    holder.reset();
    // The rival grab is given up before the widget goes, so the second refusal is down to the
    // missing window.
    widget.reset();
    ASSERT_EQ(QGuiApplication::focusWindow(), nullptr);
    EXPECT_EQ(Recorder().StartRecording(true), QVD_E_FAIL);
}

// An exclusive recording starts where the program has got to in its events:
// keys the server has seen but the program not yet are recorded, although
// the server already counts them among the keys held as the recording
// starts; a key the program saw go down before is held from before.
TEST_F(MacroRecorder, KeysOnTheirWayAsAnExclusiveRecordingStartsAreRecorded)
{
    using Keys = std::initializer_list<std::pair<unsigned, bool>>;
    const struct
    {
        const char* what;
        // Reached the window before the start.
        Keys before;
        // Typed but not yet read by the program at the start.
        Keys onTheWay;
        Keys after;
        QStringList steps;
    } rows[] = {
        {"Control on its way", {}, {{kXLeftControl, true}}, {{kXA, true}, {kXA, false}, {kXLeftControl, false}},
         {"down 59", "down 0", "up 0", "up 59"}},
        {"A on its way", {}, {{kXA, true}}, {{kXA, false}}, {"down 0", "up 0"}},
        {"Control and A on their way", {}, {{kXLeftControl, true}, {kXA, true}}, {{kXA, false}, {kXLeftControl, false}},
         {"down 59", "down 0", "up 0", "up 59"}},
        {"Control typed on its way", {}, {{kXLeftControl, true}, {kXLeftControl, false}}, {},
         {"down 59", "up 59"}},
        {"Shift held from before, let go on its way", {{kXLeftShift, true}}, {{kXLeftShift, false}}, {},
         {"up 56"}},
        // Caps Lock is recorded by the lock its press leaves, although the
        // lock read at the start was switched by it already. The rows take
        // the lock on and off in turn.
        {"Caps Lock on its way, the lock off", {}, {{kXCapsLock, true}}, {{kXCapsLock, false}}, {"down 57"}},
        {"Caps Lock typed on its way, the lock on", {}, {{kXCapsLock, true}, {kXCapsLock, false}}, {}, {"up 57"}},
        {"Caps Lock typed on its way, the lock off", {}, {{kXCapsLock, true}, {kXCapsLock, false}}, {},
         {"down 57"}},
        {"Caps Lock on its way, the lock on", {}, {{kXCapsLock, true}}, {{kXCapsLock, false}}, {"up 57"}},
    };
    auto widget = ShownWidget();
    widget->activateWindow();
    // The keys typed before the start go to the focused window, so the widget has to be active or
    // the counter below would wait in vain.
    ASSERT_TRUE(QTest::qWaitForWindowActive(widget.get()));
    Recorder().SetGrabWindow(widget->windowHandle());
    int keyEvents = 0;
    // Counts presses and releases that reach a window, which tells when the program has read the
    // keys of the first phase.
    struct KeyCounter : QObject
    {
        int& count;
        explicit KeyCounter(int& counter) : count(counter) {}
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
                && qobject_cast<QWindow*>(watched))
                ++count;
            return false;
        }
    } counter(keyEvents);
    qApp->installEventFilter(&counter);
    // The four Caps Lock rows depend on their order: they take the lock on, off, on and off again,
    // so "down 57" and "up 57" alternate and the lock ends off.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        keyEvents = 0;
        Type(row.before);
        // Makes sure that these keys count as held from before. For a row without any, the
        // condition holds from the outset.
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return keyEvents >= int(row.before.size()); }, 10'000));
        Type(row.onTheWay);
        // The main loop must not run between typing and this start. If it did, the program would
        // read the keys first and they would no longer be on their way.
        ASSERT_EQ(Recorder().StartRecording(true), QVD_OK);
        Type(row.after);
        // A key typed after the row shows that nothing else came of it.
        keyboard->tap(kXEscape);
        ASSERT_TRUE(WaitForSteps(Recorder(), static_cast<int>(row.steps.size()) + 2));
        testsupport::runMainLoopOnce();
        Recorder().StopRecording();
        // In the Shift row only the release is expected, since the press came before the
        // recording.
        EXPECT_EQ(Steps(Recorder()), row.steps + QStringList({"down 53", "up 53"}));
    }
    qApp->removeEventFilter(&counter);
}

TEST_F(MacroRecorder, AfterTheLimitTheNextKeyIsAnnouncedWithoutAnEventAndNotAdded)
{
    BusLog log{NOTIFY_RECORDER_EVENT_ADDED};
    ASSERT_EQ(Recorder().StartRecording(false), QVD_OK);
    // Times one apart are too close for a delay, so each call adds exactly one event and the
    // sequence is full when the loop ends.
    for (std::uint32_t n = 0; n < CMacroRecorder::MAX_EVENTS; ++n)
        Recorder().AddEvent(n % 2 ? IQVD_Event::ET_KEYUP : IQVD_Event::ET_KEYDOWN, 1, n);
    ASSERT_EQ(log.entries.size(), 1024);
    // The last n is 1023, which is odd, so the final event is a release.
    EXPECT_EQ(log.entries.back(), "6 up 1");

    keyboard->tap(kXA);
    // The tap brings two notifications, one for the press and one for the release, which makes
    // 1024 + 2. Both come without an event, and the count below stays at 1024.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return log.entries.size() >= 1026; }, 10'000));
    EXPECT_EQ(log.entries.mid(1024), (QStringList{"6 -", "6 -"}));
    EXPECT_EQ(Recorder().GetEventSequence().GetCount(), 1024);
    EXPECT_TRUE(Recorder().IsRecording()) << "the window that owns the recorder decides";
}

// Actions: M (MR pressed), D and U (P3 down and up), K (a key typed and
// recorded), A (AbortRecording).
TEST_F(MacroRecorder, QuickMacroStatesByDirectCalls)
{
    // In "MDUKM" the first M logs 0, D logs nothing, U logs 1, and the second M ends with "2:2"
    // and two events kept. Without K there is nothing to keep, so the same M ends with 3 instead.
    // A second U, as in "MDUKUM", logs 1 again but does not end the recording.
    const struct
    {
        const char* actions;
        QStringList notifications;
        int keptEvents;
    } rows[] = {
        {"MM", {"0", "3"}, 0},
        {"MDUM", {"0", "1", "3:2"}, 0},
        {"MDM", {"0", "3:2"}, 0},
        {"MDUKM", {"0", "1", "2:2"}, 2},
        {"MDUKUM", {"0", "1", "1", "2:2"}, 2},
        {"A", {"3"}, 0},
        {"MA", {"0", "3"}, 0},
        {"MDA", {"0", "3"}, 0},
        {"MDUKA", {"0", "1", "3"}, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.actions);
        // Dropped before the new log is set up, so each row starts with an unused recorder and the
        // end of the old one cannot show up in the log.
        quick.reset();
        BusLog log{NOTIFY_QUICKMACRO_ARMED, NOTIFY_QUICKMACRO_RECORDING, NOTIFY_QUICKMACRO_DONE,
                   NOTIFY_QUICKMACRO_ABORTED};
        for (const char* action = row.actions; *action; ++action) {
            switch (*action) {
            case 'M':
                Quick().ToggleQuickMacro();
                break;
            case 'D':
                // The recorder already counts as recording after the MR press, before the game key
                // is known.
                ASSERT_TRUE(Quick().IsRecording());
                Quick().OnGameKeyDown(kDevice, 2, 0);
                break;
            case 'U':
                Quick().OnGameKeyUp(kDevice, 2, 0);
                break;
            case 'K': {
                // The wait is relative to the events already there, so a row could type more than
                // one key.
                const int before = Quick().GetEventSequence().GetCount();
                keyboard->tap(kXA);
                ASSERT_TRUE(WaitForSteps(Quick(), before + 2));
                break;
            }
            case 'A':
                Quick().AbortRecording();
                break;
            }
        }
        EXPECT_EQ(log.entries, row.notifications);
        EXPECT_FALSE(Quick().IsRecording());
        EXPECT_EQ(Quick().GetState(), CQuickMacroRecorder::kIdle);
        EXPECT_EQ(Quick().GetEventSequence().GetCount(), row.keptEvents);
        // Without a D in the row no game key was chosen and the code stays -1; the device is then
        // left unchecked.
        EXPECT_EQ(Quick().GetGameKeyCode(), std::strchr(row.actions, 'D') ? 2 : -1);
        if (std::strchr(row.actions, 'D')) {
            EXPECT_EQ(Quick().GetRecordingDevice(), kDevice);
        }
    }
}

TEST_F(MacroRecorder, QuickRecordingEndsAtTheLimitWithTheMRLedOffOnEveryDevice)
{
    edmtest::PlugInFolder folder;
    folder.Add("edmtest_keyboard", "keyboard.so");
    auto devices = std::make_unique<CQVD_DeviceMgr>(QString::fromStdString(folder.Path()));
    auto plugIn = std::make_unique<edmtest::PlugInControl>(EDMZentrikRegistry().PlugInPath("40"));
    ASSERT_TRUE(plugIn->Loaded());
    std::uint32_t ids[2] = {plugIn->Attach(kVendorID, kProductIDVireo), plugIn->Attach(kVendorID, kProductIDVireo)};
    plugIn->WaitIdle();
    for (std::uint32_t id : ids)
        ASSERT_EQ(EDMSetMacroLED(id, MACRO_LED{1, 0, 0, 1}), 0);

    BusLog log{NOTIFY_QUICKMACRO_ARMED, NOTIFY_QUICKMACRO_RECORDING, NOTIFY_QUICKMACRO_DONE,
               NOTIFY_QUICKMACRO_ABORTED};
    Quick().ToggleQuickMacro();
    // The key comes from the first device only, yet the light has to go out on the second as well.
    Quick().OnGameKeyDown(ids[0], 2, 0);
    ASSERT_TRUE(Quick().IsRecording());
    // Fills the sequence without a game key release, which is why the log holds nothing but "0"
    // until the limit is passed.
    for (std::uint32_t n = 0; n < CMacroRecorder::MAX_EVENTS; ++n)
        Quick().AddEvent(n % 2 ? IQVD_Event::ET_KEYUP : IQVD_Event::ET_KEYDOWN, 1, n);
    // This key finds the sequence full. The quick recorder ends itself there with "3", where the
    // plain recorder would go on recording.
    keyboard->tap(kXA);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return log.entries.size() >= 2; }, 10'000));
    // Typed after the end: it must add neither an event nor a notification.
    keyboard->tap(kXS);
    EXPECT_FALSE(Quick().IsRecording());
    EXPECT_EQ(log.entries, (QStringList{"0", "3"}));
    for (std::uint32_t id : ids) {
        const MACRO_LED leds = plugIn->State(id).leds;
        EXPECT_EQ((std::vector<int>{leds.m1, leds.mr}), (std::vector<int>{1, 0})) << id;
    }
    EXPECT_EQ(Quick().GetEventSequence().GetCount(), 1024);

    // Taken down in the reverse order of creation. Left to TearDown, the recorder would outlive
    // the device manager, which is a local of this test.
    quick.reset();
    plugIn.reset();
    devices.reset();
    testsupport::runMainLoopOnce();
}

} // namespace
