// The macro manager on a working copy made by the real factories, on Qt's
// offscreen platform: creating, renaming and deleting macros, inserting and
// editing events, the options and the session's end.

#include "MacroManagerTesting.h"

#include "MacroManager/CustomizedTblView.h"
#include "Model/Interface/IQVD_EventFactory.h"

#include "platform/StringTable.h"

#include "TestHome.h"
#include "WindowGoldens.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Expected texts are looked up in the string table instead of being spelled out, so the checks do
// not depend on the wording.
QString text(quint32 id)
{
    return platform::localizedString(id, QString());
}

QString text(const char* key)
{
    return platform::localizedString(QString::fromLatin1(key), QString());
}

// Takes the seconds as already formatted, with three decimals: a delay of 500 ms is expected as
// "0.500" followed by the localized suffix.
QString delayRow(const char* seconds)
{
    return QLatin1String(seconds) + text("Delay_Display_String");
}

// For multi-key macros only: the results of the cast and of the getter are dereferenced without a
// check.
const IQVD_EventSequence& eventsOf(IQVD_Macro* macro)
{
    return *QVD_DynamicCast<IQVD_MacroMultiKey>(macro)->GetEventSequence();
}

// Renames through the list's editor, as the user types and presses Return.
void typeName(ZKMMController& manager, int row, const QString& name)
{
    // The rename command carries only a tag, no row, so the row to edit has to be selected first.
    manager.macroList()->selectRow(row);
    manager.editMacroList(ZKMMController::kRenameMacro);
    QLineEdit* editor = manager.macroList()->pendingEditor();
    ASSERT_TRUE(editor);
    editor->setText(name);
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits once the editor had the key.
    QCoreApplication::processEvents();
}

} // namespace

// The base name is taken by a macro of another family, which the list does not show. The new macro
// must still avoid it and gets the suffix " 1", so names are unique across the profile and not
// just within the list.
TEST_F(MacroManagerTest, CreatingOnAProfileWithoutRecordedMacrosNamesSelectsAndEditsTheNewOne)
{
    // A text block already holds the base name.
    addMacro(QVDM_TEXTBLOCK, text(1055));
    ZKMMController& mm = open(true);
    const QString expected = text(1055) + " 1";
    EXPECT_EQ(mm.macroNames(), QStringList{expected});
    EXPECT_EQ(mm.macroList()->selectedRow(), 0);
    QLineEdit* editor = mm.macroList()->pendingEditor();
    ASSERT_TRUE(editor);
    // The whole name is selected, so that typing replaces it.
    EXPECT_EQ(editor->selectedText(), expected);
    IQVD_String sid;
    mm.getSelectedMacroSID(sid);
    ASSERT_TRUE(profile->GetMacroBySID(sid));
    EXPECT_EQ(nameOf(profile->GetMacroBySID(sid)), expected);
    EXPECT_TRUE(mm.removeButton()->isEnabled()) << "the controls that need a macro are on";
}

TEST_F(MacroManagerTest, WithoutRecordedMacrosTheControlsThatNeedOneAreOff)
{
    ZKMMController& mm = open();
    EXPECT_TRUE(mm.macroNames().isEmpty());
    EXPECT_FALSE(mm.removeButton()->isEnabled());
    EXPECT_FALSE(mm.recordButton()->isEnabled());
    EXPECT_FALSE(mm.validateMenuItem(ZKMMController::kRenameMacro));
    EXPECT_FALSE(mm.validateMenuItem(ZKMMController::kDeleteMacro));
    // Preset with a marker, since an empty string could not tell "left alone" from "cleared".
    IQVD_String sid("unchanged");
    mm.getSelectedMacroSID(sid);
    EXPECT_STREQ(sid.c_str().toUtf8().constData(), "unchanged");
}

// Goes through the three outcomes of a rename in turn: the macro's own name with blanks around it,
// a name held by another macro, and a free name. The list is sorted, so Jump is row 0 although it
// was added second.
TEST_F(MacroManagerTest, RenamingTrimsAndRefusesAnotherMacrosName)
{
    addMultiKey("Run");
    IQVD_Macro* jump = addMultiKey("Jump");
    ZKMMController& mm = open(false, sidOf(jump));
    ASSERT_EQ(mm.macroNames(), (QStringList{"Jump", "Run"}));
    ASSERT_EQ(mm.macroList()->selectedRow(), 0) << "the given macro is selected";

    // Once trimmed, the text equals the macro's own name, which must not count as a duplicate and
    // so raises no warning.
    typeName(mm, 0, "  Jump ");
    EXPECT_EQ(nameOf(jump), "Jump");
    EXPECT_FALSE(mm.sheet());

    typeName(mm, 0, "Run");
    ASSERT_TRUE(mm.sheet());
    EXPECT_EQ(mm.sheet()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(mm.sheet()->text(), text(1062));
    EXPECT_EQ(mm.sheet()->windowTitle(), text(1063));
    answerSheet(mm, text("OK"));
    // The refused name leaves no trace: both the macro and its row keep the old one.
    EXPECT_EQ(nameOf(jump), "Jump");
    EXPECT_EQ(mm.macroNames(), (QStringList{"Jump", "Run"}));

    // "Walk" sorts after "Run", so the macro moves from row 0 to row 1. The selection has to
    // follow the macro and not stay on the row number.
    typeName(mm, 0, " Walk");
    EXPECT_EQ(nameOf(jump), "Walk");
    EXPECT_EQ(mm.macroNames(), (QStringList{"Run", "Walk"})) << "sorted again";
    EXPECT_EQ(mm.macroList()->selectedRow(), 1) << "the renamed macro stays selected";
}

TEST_F(MacroManagerTest, DeletingAsksOnceForAllSelectedMacros)
{
    for (const char* name : {"A", "B", "C", "D"})
        addMultiKey(name);
    ZKMMController& mm = open();
    // Opening can leave a row selected, which would otherwise be deleted along with the chosen
    // ones.
    mm.macroList()->selectionModel()->clearSelection();
    // The rows are A, B and D, with a gap at C. Deleting by row number from the top would go
    // wrong, since each removal moves the later rows up; only C may remain.
    for (int row : {0, 1, 3})
        mm.macroList()->selectionModel()->select(mm.macroList()->model()->index(row, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    mm.deleteMacro();
    ASSERT_TRUE(mm.sheet());
    EXPECT_EQ(mm.sheet()->text(), text(1116));
    EXPECT_EQ(mm.sheet()->windowTitle(), text(1059));
    answerSheet(mm, text("Delete"));
    EXPECT_EQ(mm.macroNames(), QStringList{"C"});
    EXPECT_EQ(profile->GetMacroCount(), 1);

    mm.macroList()->selectRow(0);
    mm.deleteMacro();
    ASSERT_TRUE(mm.sheet());
    // For a single macro the question is built from a prefix, the name and a question mark, while
    // several macros share one fixed text.
    EXPECT_EQ(mm.sheet()->text(), text(1058) + "C?");
    answerSheet(mm, text("Cancel"));
    EXPECT_EQ(profile->GetMacroCount(), 1);
    // Nothing is selected anew here, so this also shows that Cancel kept the selection.
    mm.deleteMacro();
    answerSheet(mm, text("Delete"));
    EXPECT_EQ(profile->GetMacroCount(), 0);
    EXPECT_FALSE(mm.removeButton()->isEnabled());
}

// Runs each mouse command from kFirstMouseTag to kLastMouseTag and checks both the rows shown and
// the events stored in the macro. Every pass removes what it inserted, so the next one starts
// again from the two key events.
TEST_F(MacroManagerTest, MouseEntriesInsertTheirEventsWithTheirTexts)
{
    const struct
    {
        int tag;
        QStringList rows;
        // Quartz kind, button, delta of each event.
        std::vector<std::array<int, 3>> events;
    } rows[] = {
        {3001, {text("ZK_MENU_MOUSE_LDOWN")}, {{1, 1, 0}}},
        {3002, {text("ZK_MENU_MOUSE_LUP")}, {{2, 1, 0}}},
        {3003, {text("ZK_MENU_MOUSE_LDOWN"), text("ZK_MENU_MOUSE_LUP")}, {{1, 1, 0}, {2, 1, 0}}},
        {3004, {text("ZK_MENU_MOUSE_RDOWN")}, {{3, 2, 0}}},
        {3005, {text("ZK_MENU_MOUSE_RUP")}, {{4, 2, 0}}},
        {3006, {text("ZK_MENU_MOUSE_RDOWN"), text("ZK_MENU_MOUSE_RUP")}, {{3, 2, 0}, {4, 2, 0}}},
        {3007, {text("ZK_MENU_MOUSE_MDOWN")}, {{25, 3, 0}}},
        {3008, {text("ZK_MENU_MOUSE_MUP")}, {{26, 3, 0}}},
        {3009, {text("ZK_MENU_MOUSE_MDOWN"), text("ZK_MENU_MOUSE_MUP")}, {{25, 3, 0}, {26, 3, 0}}},
        {3010, {text("ZK_MENU_MOUSE_WUP")}, {{22, 3, -120}}},
        {3011, {text("ZK_MENU_MOUSE_WDOWN")}, {{22, 3, 120}}},
        {3012, {text("ZK_MENU_MOUSE_MDOWN"), text("ZK_MENU_MOUSE_MUP")}, {{25, 3, 0}, {26, 3, 0}}},
        {3013, {text("ZK_MENU_MOUSE_XDOWN")}, {{25, 0, 0}}},
        {3014, {text("ZK_MENU_MOUSE_XUP")}, {{26, 0, 0}}},
        {3015, {text("ZK_MENU_MOUSE_XDOWN"), text("ZK_MENU_MOUSE_XUP")}, {{25, 0, 0}, {26, 0, 0}}},
    };
    IQVD_Macro* macro = addMultiKey("Clicks", {{0, true}, {0, false}});
    ZKMMController& mm = open();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tag);
        // At the selected row: before the key-down.
        mm.eventList()->selectRow(0);
        // With row 0 selected, the new events take the rows from 0 on and the key events move
        // down. Tag 3003, for instance, puts the press at 0 and the release at 1, so event n of
        // the table is event n of the macro.
        mm.insertMouseEvents(row.tag);
        const QStringList shown = mm.eventTexts();
        ASSERT_EQ(shown.mid(0, row.rows.size()), row.rows);
        EXPECT_EQ(mm.eventImages().constFirst(), "Mouse.png");
        for (std::size_t n = 0; n < row.events.size(); ++n) {
            const IQVD_Event* event = eventsOf(macro).GetByNo(static_cast<int>(n));
            EXPECT_EQ(static_cast<int>(event->GetMouseEvent()), row.events[n][0]);
            if (row.events[n][0] != 22) { // a wheel turn has no button
                EXPECT_EQ(event->GetButtonNo(), row.events[n][1]);
            }
            EXPECT_EQ(event->GetWheelDelta(), row.events[n][2]);
        }
        // Taken out again for the next row.
        mm.eventList()->clearSelection();
        for (int n = 0; n < row.rows.size(); ++n)
            mm.eventList()->selectionModel()->select(mm.eventList()->model()->index(n, 0),
                                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
        mm.modifyEventList(ZKMMController::kDeleteEvents);
        // Stops the test on a wrong count, because leftover events would shift the positions that
        // the later passes rely on.
        ASSERT_EQ(eventsOf(macro).GetCount(), 2);
    }

    // A left click with nothing selected goes to the end.
    mm.eventList()->clearSelection();
    mm.insertMouseEvents(3003);
    EXPECT_EQ(mm.eventTexts(), (QStringList{"A", "A", text("ZK_MENU_MOUSE_LDOWN"), text("ZK_MENU_MOUSE_LUP")}));
    EXPECT_EQ(mm.eventImages().mid(0, 2), (QStringList{"key_down.png", "key_up.png"}));

    // A delay goes to the selection and is selected.
    mm.eventList()->selectRow(1);
    // Lands between the key-down and the key-up: the delay becomes row 1 and the old row 1 becomes
    // row 2.
    mm.insertDelay();
    EXPECT_EQ(mm.eventTexts().at(1), delayRow("0.500"));
    EXPECT_EQ(mm.eventImages().at(1), "Timer.png");
    // The event holds milliseconds and the row shows seconds, so 500 appears as 0.500.
    EXPECT_EQ(eventsOf(macro).GetByNo(1)->GetDelay(), 500u);
    EXPECT_EQ(mm.eventList()->selectedRow(), 1);
}

TEST_F(MacroManagerTest, EditingADelayKeepsDigitsAndClampsToTheLargestDelay)
{
    IQVD_Macro* macro = addMultiKey("Wait", {{0, true}});
    ZKMMController& mm = open();
    mm.eventList()->selectRow(1);
    mm.insertDelay();
    // The macro has a single key event at row 0, so the delay follows it as row 1, the row that
    // all edits below work on.
    ASSERT_EQ(mm.eventList()->selectedRow(), 1);
    // The comma expression selects the key event first and then asks, so the answer is for a row
    // that is not a delay.
    EXPECT_FALSE((mm.eventList()->selectRow(0), mm.validateMenuItem(ZKMMController::kEditDelay)))
        << "only a delay can be edited";
    mm.eventList()->selectRow(1);
    EXPECT_TRUE(mm.validateMenuItem(ZKMMController::kEditDelay));

    // Each row starts from the delay the previous one left. Typing 0 is refused and keeps 500;
    // 1500 is entered twice to cover an unchanged value; 3000000000 is above the limit and becomes
    // 2147483647, the largest signed 32-bit number, shown as 2147483.647; 250 shows that a clamped
    // delay can still be lowered.
    const struct
    {
        const char* typed;
        std::uint32_t delay;
        const char* shown;
    } rows[] = {
        {"0", 500, "0.500"},
        {"1500", 1500, "1.500"},
        {"1500", 1500, "1.500"},
        {"3000000000", 2147483647, "2147483.647"},
        {"250", 250, "0.250"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        mm.eventList()->selectRow(1);
        mm.modifyEventList(ZKMMController::kEditDelay);
        QLineEdit* editor = mm.eventList()->pendingEditor();
        ASSERT_TRUE(editor);
        // Typed keys are added to the text already in the editor, so the old delay has to go
        // first.
        editor->clear();
        QTest::keyClicks(editor, QLatin1String(row.typed));
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(eventsOf(macro).GetByNo(1)->GetDelay(), row.delay);
        EXPECT_EQ(mm.eventTexts().at(1), delayRow(row.shown));
    }

    // Only digits survive at the ends while typing.
    mm.modifyEventList(ZKMMController::kEditDelay);
    QLineEdit* editor = mm.eventList()->pendingEditor();
    ASSERT_TRUE(editor);
    editor->clear();
    // Sent as single key presses, which pass through the editor's input checks, unlike text set by
    // setText. Of the four characters only the digits stay.
    QTest::keyClicks(editor, "x12y");
    EXPECT_EQ(editor->text(), "12");
    // Escape drops the typed 12, so the delay is still the 250 of the last table row.
    QTest::keyClick(editor, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(eventsOf(macro).GetByNo(1)->GetDelay(), 250u);
}

TEST_F(MacroManagerTest, DoneStoresTheOptionsAndCancelStoresNothing)
{
    addMultiKey("Keep");
    ZKMMController& mm = open();
    // Both boxes are changed before Cancel is clicked, so a value found in the settings afterwards
    // could only come from the cancelled session.
    EXPECT_EQ(run([&] {
        mm.recordDelaysBox()->setChecked(true);
        mm.displayOnLCDBox()->setChecked(true);
        QTest::mouseClick(mm.cancelButton(), Qt::LeftButton);
    }),
              0);
    EXPECT_FALSE(settings->hasUserValue("MacroDelaysEnable"));
    EXPECT_FALSE(settings->hasUserValue("MacroActivationLCDEnable"));

    // Each open() destroys the previous manager, so mm must not be used from here on.
    ZKMMController& again = open();
    EXPECT_FALSE(again.recordDelaysBox()->isChecked());
    EXPECT_EQ(run([&] {
        again.recordDelaysBox()->setChecked(true);
        // Return pressed in the macro list ends the session with 1, just as Done does.
        QTest::keyClick(again.macroList(), Qt::Key_Return);
    }),
              1);
    EXPECT_EQ(settings->integer("MacroDelaysEnable"), 1);
    EXPECT_EQ(settings->integer("MacroActivationLCDEnable"), 0);
    // Kept on disk for the next start.
    platform::UserDefaults reread(settings->bundleIdentifier());
    EXPECT_EQ(reread.integer("MacroDelaysEnable"), 1);
    EXPECT_TRUE(open().recordDelaysBox()->isChecked());
}

TEST_F(MacroManagerTest, ContextMenusFollowTheSelection)
{
    addMultiKey("Menu", {{0, true}, {0, false}});
    ZKMMController& mm = open();
    QMenu* events = mm.eventMenu();
    mm.eventList()->clearSelection();
    // Emitting the signal by hand updates the commands' state without putting the menu on the
    // screen.
    emit events->aboutToShow();
    EXPECT_FALSE(mm.menuAction(ZKMMController::kDeleteEvents)->isEnabled());
    EXPECT_FALSE(mm.menuAction(ZKMMController::kEditDelay)->isEnabled());
    // Recording stays available without a selection, unlike deleting and editing a delay, which
    // need a row to work on.
    EXPECT_TRUE(mm.menuAction(ZKMMController::kRecordBefore)->isEnabled());
    mm.eventList()->selectRow(0);
    emit events->aboutToShow();
    EXPECT_TRUE(mm.menuAction(ZKMMController::kDeleteEvents)->isEnabled());
    // Opened over a row with nothing selected, the menu selects that row.
    mm.eventList()->clearSelection();
    // The rectangle is in viewport coordinates. The event therefore goes to the viewport, and its
    // global position is mapped from there.
    const QRect second = mm.eventList()->visualRect(mm.eventList()->model()->index(1, 1));
    QContextMenuEvent click(QContextMenuEvent::Mouse, second.center(),
                            mm.eventList()->viewport()->mapToGlobal(second.center()));
    QApplication::sendEvent(mm.eventList()->viewport(), &click);
    EXPECT_EQ(mm.eventList()->selectedRow(), 1);
    EXPECT_TRUE(events->isVisible());
    // The menu is still open as a popup and is closed before the test ends.
    events->hide();
}

TEST_F(MacroManagerTest, EveryControlHasANameAndTabWalksThemInReadingOrder)
{
    addMultiKey("Names");
    ZKMMController& mm = open();
    // The expected reading order, used twice: for the accessible names and for the walk with Tab.
    const QList<QWidget*> order = {mm.macroList(),     mm.eventList(),     mm.addButton(),
                                   mm.removeButton(),  mm.recordButton(),  mm.recordDelaysBox(),
                                   mm.helpButton(),    mm.displayOnLCDBox(), mm.cancelButton(),
                                   mm.okButton()};
    for (QWidget* control : order) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_TRUE(accessible);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << control->metaObject()->className();
    }
    // Tab from each control reaches the next one that takes the focus.
    const auto nextTabStop = [](QWidget* from) {
        QWidget* next = from->nextInFocusChain();
        // Skips widgets that do not take the focus by Tab or are hidden within the window. The
        // focus chain is a ring, so coming back to the starting widget ends the search and returns
        // that widget itself.
        while (next != from && !((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(next->window())))
            next = next->nextInFocusChain();
        return next;
    };
    // Compares neighbours only: ten controls give nine steps, and the step from the last control
    // back to the first is not checked.
    for (int n = 0; n + 1 < order.size(); ++n)
        EXPECT_EQ(nextTabStop(order[n]), order[n + 1]) << n;
}

// Compares a picture of the window with a stored one, so whatever could vary between runs is fixed
// before the grab.
TEST_F(MacroManagerTest, WindowHoldingARecordedMacroMatchesItsGolden)
{
    testsupport::pinWindowRendering();
    addMultiKey("Combo", {{56, true}, {0, true}, {0, false}, {56, false}});
    ZKMMController& mm = open();
    // Row 2 is the first key release, so the delay goes between the two presses and the two
    // releases. The mouse click then goes to the end because the selection is cleared, which gives
    // seven rows in all.
    mm.eventList()->selectRow(2);
    mm.insertDelay();
    mm.eventList()->clearSelection();
    mm.insertMouseEvents(3003);
    // The picture has to have the same size on every run to be comparable.
    mm.window()->setFixedSize(560, 400);
    // A focused control may draw a focus frame or a text cursor, which would make the picture
    // depend on where the focus happens to be.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    QString why;
    EXPECT_TRUE(testsupport::matchesWindowGolden(
        mm.window()->grab().toImage(),
        testsupport::sourceFolder() + "/profiler/MacroManager/tests/golden/macro-manager.png", &why))
        << qPrintable(why);
}
