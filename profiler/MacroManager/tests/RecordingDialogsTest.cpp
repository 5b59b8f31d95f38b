// The windows that record keys, on the program's own X server (which Qt
// joins, so a window of the program can hold the keyboard grab), with keys
// typed through XTest: the keystroke popover's capture and the macro
// manager's recordings.

#include "MacroManagerTesting.h"
#include "RecorderTestSupport.h"

#include "DialogControllers/ZKAssignKeyStrokeController.h"
#include "DialogControllers/ZKAttachedWindow.h"
#include "DialogControllers/ZKFieldEditor.h"
#include "MacroManager/CustomizedTblView.h"
#include "ProfileMgr/CMacroRecorder.h"
#include "ViewControllers/ZKAppHelpers.h"
#include "ViewControllers/ZKKeyStroke.h"

#include "platform/StringTable.h"
#include "platform/desktop/DesktopOpener.h"

#include "FakeKeyboard.h"
#include "MainLoop.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using recordertest::displayName;
using testsupport::FakeKeyboard;

namespace {

// The tests open the keystroke popover or the macro manager, send it keys, and compare what the
// window shows with what the popover or the macro then holds. Keys come by two routes:
// FakeKeyboard types them through the X server, so a test must run the main loop until they
// arrive, while feed hands them straight to the recorder with chosen times. In the manager tests
// record comes first, then the keys, then the end of the recording, and the macro's steps are read
// last.
constexpr unsigned kXReturn = 36, kXTab = 23;

// Read from the string table, so an expected delay row follows whatever text the table gives the
// window.
QString delaySuffix()
{
    return platform::localizedString(QStringLiteral("Delay_Display_String"), QString());
}

// "down 0", "delay 500", "up 0" for each event of a macro.
QStringList stepsOf(IQVD_Macro* macro)
{
    // The macro must be a multi-key one, because the result of the cast is used directly.
    QStringList steps;
    for (const IQVD_Event* event : *QVD_DynamicCast<IQVD_MacroMultiKey>(macro)->GetEventSequence())
        steps << recordertest::describe(event);
    return steps;
}

// The X server's times of the presses and releases of A that reach the
// program, in the order they come.
struct ServerTimes : QObject
{
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A filter on the application sees one key twice, first on its way to the QWindow and then
        // to the widget. Counting only the QWindow's event gives one time for each key.
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched->isWindowType()) {
            auto* key = static_cast<QKeyEvent*>(event);
            // A key held for half a second may start to repeat. Repeats would add presses and
            // releases that nobody typed, and the test expects exactly one of each.
            if (key->key() == Qt::Key_A && !key->isAutoRepeat())
                (event->type() == QEvent::KeyPress ? pressed : released).push_back(key->timestamp());
        }
        // False lets the event travel on, so the recording still receives the key that was noted
        // here.
        return false;
    }
    std::vector<quint64> pressed, released;
};

class RecordingDialogs : public MacroManagerTest
{
protected:
    // A failed check returns at once, before the base fixture is set up, and gtest then skips the
    // test body.
    void SetUp() override
    {
        ASSERT_FALSE(displayName().isEmpty()) << "no private X server";
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        keyboard = FakeKeyboard::open(displayName().constData());
        ASSERT_TRUE(keyboard);
        MacroManagerTest::SetUp();
    }

    // Starts a recording in the manager and waits until it records.
    void record(ZKMMController& mm, int tag = 0)
    {
        // Tag 0 records through the button. Any other tag goes to modifyEventList, which the
        // inline test uses with kRecordBefore and kRecordAfter.
        if (tag)
            mm.modifyEventList(tag);
        else
            QTest::mouseClick(mm.recordButton(), Qt::LeftButton);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(mm.isRecording());
        ASSERT_TRUE(mm.recorder().IsRecording());
    }

    // Feeds key events to the manager's recorder with the given times.
    static void feed(ZKMMController& mm, std::initializer_list<std::tuple<int, bool, std::uint32_t>> keys)
    {
        // The codes are the program's own, where 0 is A, and not the X key codes that FakeKeyboard
        // takes. Times are in milliseconds.
        for (const auto& [code, down, time] : keys)
            mm.recorder().AddEvent(down ? IQVD_Event::ET_KEYDOWN : IQVD_Event::ET_KEYUP, code, time);
    }

    std::unique_ptr<FakeKeyboard> keyboard;
};

} // namespace

TEST_F(RecordingDialogs, KeyStrokePopoverCapturesKeysThatCloseNothing)
{
    ZKAssignKeyStrokeController popover;
    QWidget mainWindow;
    mainWindow.resize(600, 400);
    mainWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow));
    ZKFieldEditor* field = popover.inputField();
    // runModal does not return until the popover ends, so the typing is queued beforehand and runs
    // inside its loop.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(popover.isCapturing());
        // Return, Escape and Tab are keys like any other.
        for (unsigned key : {kXReturn, recordertest::kXEscape, kXTab}) {
            keyboard->press(key);
            keyboard->release(key);
        }
        // Each captured key replaces the one before, so "Tab" appears only after all three have
        // arrived. Had Return accepted or Escape cancelled, the popover would not have got this
        // far.
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return field->text() == QStringLiteral("Tab"); }))
            << field->text().toStdString();
        EXPECT_TRUE(ZKDialogController::attachedWindow()->isVisible());
        EXPECT_TRUE(popover.okButton()->isEnabled());

        QTest::mouseClick(popover.clearButton(), Qt::LeftButton);
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_FALSE(popover.okButton()->isEnabled());
        keyboard->press(recordertest::kXLeftShift);
        keyboard->press(recordertest::kXA);
        keyboard->release(recordertest::kXA);
        keyboard->release(recordertest::kXLeftShift);
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return field->text() == QStringLiteral("Shift+A"); }))
            << field->text().toStdString();
        // Let the releases arrive: they change nothing.
        testsupport::runMainLoopUntil([] { return false; }, 100);
        QTest::mouseClick(popover.okButton(), Qt::LeftButton);
    });
    EXPECT_EQ(popover.runModal(&mainWindow, QPoint(300, 200)), 1);
    ZKKeyStroke expected;
    expected.addScanCode(56); // Shift
    expected.addScanCode(0);  // A
    // 0 is the code of A, a real key, so this does not mean that nothing was captured.
    EXPECT_EQ(popover.scanCode(), 0);
    EXPECT_EQ(popover.modifierBitmask(), expected.modifierBitmask());
    // Without this check the comparison above would also pass if both bitmasks were 0.
    EXPECT_NE(popover.modifierBitmask(), 0);
    EXPECT_FALSE(popover.isCapturing()) << "the keyboard is given back";
}

TEST_F(RecordingDialogs, ManagerRecordsKeysWithTheServersPauses)
{
    IQVD_Macro* macro = addMultiKey("Typed");
    // Both passes record into the same macro. The second expects just two steps, so a recording
    // started with the button must replace what the first one left.
    for (const bool delays : {true, false}) {
        SCOPED_TRACE(delays);
        ZKMMController& mm = open();
        mm.recordDelaysBox()->setChecked(delays);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mm.window()));
        record(mm);
        // Sees the keys before the recording takes them.
        ServerTimes times;
        // Qt calls the filter installed last first, so this one has to go in after record.
        qApp->installEventFilter(&times);
        EXPECT_EQ(mm.indicatorImageName(), "Record.gif");
        EXPECT_EQ(mm.recordButton()->text(), platform::localizedString(QStringLiteral("Stop_Record_Button"), {}));
        EXPECT_FALSE(mm.okButton()->isEnabled());
        keyboard->press(recordertest::kXA);
        keyboard->release(recordertest::kXA, 500ms);
        // With delays the rows are press, pause and release, which makes 3; without them only the
        // two key rows remain.
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return mm.eventTexts().size() == (delays ? 3 : 2); }));
        qApp->removeEventFilter(&times);
        QTest::mouseClick(mm.recordButton(), Qt::LeftButton);
        EXPECT_FALSE(mm.isRecording());
        EXPECT_EQ(mm.indicatorImageName(), "Record Off.png");
        EXPECT_TRUE(mm.okButton()->isEnabled());
        const QStringList rows = mm.eventTexts();
        if (!delays) {
            EXPECT_EQ(rows, (QStringList{"A", "A"}));
            EXPECT_EQ(stepsOf(macro), (QStringList{"down 0", "up 0"}));
            continue;
        }
        ASSERT_EQ(rows.size(), 3);
        EXPECT_EQ(rows[0], "A");
        EXPECT_EQ(rows[2], "A");
        EXPECT_EQ(mm.eventImages(), (QStringList{"key_down.png", "Timer.png", "key_up.png"}));
        // The pause is the gap between the server's times of the two keys,
        // however late either reached this program (a busy server may take
        // the release later than asked).
        ASSERT_EQ(times.pressed.size(), 1u);
        ASSERT_EQ(times.released.size(), 1u);
        const quint64 gap = times.released[0] - times.pressed[0];
        EXPECT_GE(gap, 500u);
        // A gap of 512 ms, for example, gives 512 / 1000.0 and so "0.512" before the suffix.
        EXPECT_EQ(rows[1], QString::asprintf("%.3f", gap / 1000.0) + delaySuffix());
    }
}

TEST_F(RecordingDialogs, PausesAreTheGapsBetweenTheEventTimes)
{
    IQVD_Macro* macro = addMultiKey("Fed");
    ZKMMController& mm = open();
    mm.recordDelaysBox()->setChecked(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mm.window()));
    record(mm);
    // 10'500 - 10'000 leaves 500 ms, shown in the list as "0.500" and kept in the macro as "delay
    // 500". No real time passes, so the values can be compared exactly.
    feed(mm, {{0, true, 10'000}, {0, false, 10'500}});
    mm.startRecording();
    EXPECT_EQ(mm.eventTexts(), (QStringList{"A", "0.500" + delaySuffix(), "A"}));
    EXPECT_EQ(stepsOf(macro), (QStringList{"down 0", "delay 500", "up 0"}));
}

TEST_F(RecordingDialogs, TheRecordersLimitEndsTheRecording)
{
    IQVD_Macro* macro = addMultiKey("Long");
    ZKMMController& mm = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mm.window()));
    record(mm);
    // Even turns press key 1 and odd turns release it, 1 ms apart. The loop offers at most one
    // event more than MAX_EVENTS, so it ends even if the recorder never stops by itself.
    for (std::uint32_t n = 0; n <= CMacroRecorder::MAX_EVENTS && mm.isRecording(); ++n)
        feed(mm, {{1, n % 2 == 0, 1000 + n}});
    EXPECT_FALSE(mm.isRecording());
    EXPECT_FALSE(mm.recorder().IsRecording());
    EXPECT_EQ(stepsOf(macro).size(), static_cast<qsizetype>(CMacroRecorder::MAX_EVENTS));
    EXPECT_TRUE(mm.okButton()->isEnabled());
}

TEST_F(RecordingDialogs, InlineRecordingsGoBeforeOrAfterTheSelection)
{
    // Every macro starts as press and release of key 0, and key 1 is recorded into it. With row 0
    // selected, "before" puts the new steps ahead of the old press and "after" puts them between
    // the old press and release. With no selection, "before" adds them at the end.
    const struct
    {
        int selected; // -1: none
        int tag;
        QStringList steps;
    } rows[] = {
        {-1, ZKMMController::kRecordBefore, {"down 0", "up 0", "down 1", "up 1"}},
        {0, ZKMMController::kRecordBefore, {"down 1", "up 1", "down 0", "up 0"}},
        {0, ZKMMController::kRecordAfter, {"down 0", "down 1", "up 1", "up 0"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.selected);
        SCOPED_TRACE(row.tag);
        IQVD_Macro* macro = addMultiKey(QStringLiteral("Inline %1 %2").arg(row.selected).arg(row.tag),
                                        {{0, true}, {0, false}});
        ZKMMController& mm = open(false, sidOf(macro));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mm.window()));
        if (row.selected >= 0)
            mm.eventList()->selectRow(row.selected);
        else
            mm.eventList()->clearSelection();
        record(mm, row.tag);
        feed(mm, {{1, true, 100}, {1, false, 150}});
        // Two old rows and two new ones make 4; the 50 ms between the fed keys adds no row.
        EXPECT_EQ(mm.eventTexts().size(), 4) << "the rows are there while recording";
        mm.startRecording();
        EXPECT_EQ(stepsOf(macro), row.steps);
        EXPECT_EQ(mm.eventTexts().size(), 4);
    }
}

TEST_F(RecordingDialogs, RecordingEndsWithKeyStatusOrHelpAndKeepsTheWindowOpen)
{
    struct NoOpener : platform::DesktopOpener
    {
        bool openUrl(const QUrl&) override { return true; }
        bool launchApplication(Application) override { return false; }
    };
    // Set before the help button is clicked, so that the click opens nothing on the desktop.
    platform::DesktopOpener::setShared(std::make_shared<NoOpener>());
    IQVD_Macro* macro = addMultiKey("Ended");
    ZKMMController& mm = open(false, sidOf(macro));
    const int code = run([&] {
        record(mm);
        // close returns false when the window refuses, and the recording must survive the attempt,
        // since the help click below is what ends it.
        EXPECT_FALSE(mm.window()->close()) << "no closing while recording";
        EXPECT_TRUE(mm.window()->isVisible());
        QTest::mouseClick(mm.helpButton(), Qt::LeftButton);
        EXPECT_FALSE(mm.isRecording());

        record(mm);
        QWidget other;
        other.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
        other.activateWindow();
        // Activation goes through the X server and arrives later, so the loop must run before the
        // manager can notice that it lost key status.
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !mm.isRecording(); }));
        mm.window()->activateWindow();
        EXPECT_TRUE(mm.window()->close()) << "closing is cancelling";
    });
    // The shared opener outlives this test unless it is taken out, and later tests would then meet
    // it.
    platform::DesktopOpener::setShared(nullptr);
    // 0 is the result of cancelling, which shows that the final close ended the window and that
    // neither end of a recording did.
    EXPECT_EQ(code, 0);
}
