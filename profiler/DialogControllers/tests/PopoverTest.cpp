// The three assignment popovers in the shared balloon, the field editor and
// the help action, on Qt's offscreen platform: clicks, keys and drags with
// QTest, modal sessions driven from the event loop.

#include "DialogControllers/ZKAssignKeyStrokeController.h"
#include "DialogControllers/ZKAssignShortcutController.h"
#include "DialogControllers/ZKAssignTextBlockController.h"
#include "DialogControllers/ZKAttachedWindow.h"
#include "DialogControllers/ZKFieldEditor.h"
#include "DialogControllers/ZKHelp.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Shared/ZKNotificationDispatcher.h"
#include "ViewControllers/ZKAppHelpers.h"
#include "ViewControllers/ZKImages.h"

#include "platform/Places.h"
#include "platform/StringTable.h"
#include "platform/desktop/Compositing.h"
#include "platform/desktop/DesktopOpener.h"

#include "MainLoop.h"
#include "ModelFactories.h"
#include "ShownWindows.h"
#include "TestHome.h"
#include "WindowGoldens.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <xcb/xcb.h>

namespace {

// Adds nothing to the base class. The tests need some object on the notification bus to send from,
// and this one stands for whatever part of the program reports a removed device.
class Sender : public IQVD_Object
{
};

// Answers openUrl with success and keeps each URL, so the help action takes the page for shown and
// a test can check afterwards what was asked for. Starting applications is refused, which keeps a
// test from launching anything.
struct RecordingOpener : platform::DesktopOpener
{
    bool openUrl(const QUrl& url) override
    {
        opened << url;
        return true;
    }
    bool launchApplication(Application) override { return false; }
    QList<QUrl> opened;
};

// Gives every popover test a notification dispatcher, a visible main window to attach the balloon
// to, and a count of beeps in place of sound. The popovers themselves are made in the test bodies,
// so they are gone before TearDown drops the dispatcher.
class Popovers : public ModelTest
{
protected:
    void SetUp() override
    {
        bridge = std::make_unique<ZKNotificationDispatcher>();
        // The handler writes into this fixture, and it is installed outside of it. TearDown has to
        // replace it with an empty one, or a beep after the test would count into an object that
        // no longer exists.
        SetBeepHandler([this] { ++beeps; });
        mainWindow.resize(800, 600);
        mainWindow.show();
    }

    void TearDown() override
    {
        SetBeepHandler({});
        bridge.reset();
        ModelTest::TearDown();
    }

    // Shows the popover at (200, 150) of the main window and runs its
    // session; `during` runs once the balloon is up.
    int run(ZKDialogController& popover, std::function<void()> during)
    {
        // The timer is queued before runModal blocks, so it fires inside the session's own event
        // loop. That makes `during` responsible for ending the session by a click, a key, a
        // notification or performCancel; a callback that does none of these leaves runModal
        // waiting. The callback is captured by value, so the timer holds its own copy.
        QTimer::singleShot(0, [during] {
            // Focus checks and key events need an active window. This is an EXPECT and not an
            // ASSERT because `during` must still run after a failure: it is what closes the
            // session.
            EXPECT_TRUE(QTest::qWaitForWindowActive(ZKDialogController::attachedWindow()));
            during();
        });
        // In these tests the code is 0 after a cancel and 1 after a confirmation, so a caller can
        // tell from it how the session ended.
        return popover.runModal(&mainWindow, QPoint(200, 150));
    }

    std::unique_ptr<ZKNotificationDispatcher> bridge;
    QWidget mainWindow;
    Sender sender;
    int beeps = 0;
};

} // namespace

TEST_F(Popovers, KeyStrokeFieldTakesEveryKeyAsDataAndClosesNothing)
{
    ZKAssignKeyStrokeController popover;
    bool stillOpen = false;
    const int code = run(popover, [&] {
        ZKFieldEditor* field = popover.inputField();
        EXPECT_TRUE(field->hasFocus());
        // Return, Escape and Tab are the keys that a dialog normally uses to confirm, cancel and
        // move the focus, and A stands for ordinary typing. Sending all four shows that none of
        // them gets past the field to the dialog.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Tab, Qt::Key_A})
            QTest::keyClick(field, key);
        EXPECT_TRUE(field->hasFocus()) << "Tab is data in the field";
        EXPECT_TRUE(field->text().isEmpty()) << "typed keys never reach the field";
        // Stored in a variable because the balloon is hidden again once run returns. The check
        // after the session then reports what was true while the keys were being typed.
        stillOpen = ZKDialogController::attachedWindow()->isVisible();
        // Offscreen there is no keyboard to grab: the field says so and OK
        // stays off.
        EXPECT_FALSE(popover.isCapturing());
        EXPECT_FALSE(field->placeholderText().isEmpty());
        EXPECT_FALSE(popover.okButton()->isEnabled());
        EXPECT_FALSE(popover.clearButton()->isEnabled());
        // The mouse ends this session since the keys, Escape included, are data while the field
        // has the focus.
        QTest::mouseClick(popover.cancelButton(), Qt::LeftButton);
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(code, 0);
    // -1 is the scan code of a popover that captured no key, so a caller must not take it for a
    // real one.
    EXPECT_EQ(popover.scanCode(), -1);
    EXPECT_FALSE(ZKDialogController::attachedWindow()->isVisible());
}

TEST_F(Popovers, KeysQueuedBeforeTheKeyStrokePopoverOpenedReachNoControl)
{
    auto* typed = new QLineEdit(&mainWindow);
    // The line edit gets the focus before the popover exists, so it is the natural receiver of the
    // key queued next. Its parent, the main window, deletes it.
    typed->setFocus();
    // A key already on its way when the popover opens.
    QCoreApplication::postEvent(typed, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")));
    ZKAssignKeyStrokeController popover;
    // Nothing has run the event loop since the key was posted, so it is delivered inside this
    // session. There it has to be discarded: it may reach neither the popover's controls nor the
    // line edit behind the balloon.
    EXPECT_EQ(run(popover, [&] { QTest::mouseClick(popover.cancelButton(), Qt::LeftButton); }), 0);
    // Delivers whatever is still queued before the field is read. Without this, a key merely held
    // back until the popover closed would go unnoticed by the check below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(typed->text().isEmpty());
    // Once closed, keys reach the window again.
    QTest::keyClicks(typed, QStringLiteral("y"));
    EXPECT_EQ(typed->text(), "y");
}

TEST_F(Popovers, DeviceRemovalCancelsOnlyTheKeyStrokePopoverThatIsShown)
{
    ZKAssignKeyStrokeController popover;
    // No button is pressed here. The notification alone has to end the session, and it does so
    // with 0, the same code as Cancel.
    EXPECT_EQ(run(popover, [&] { sender.SendNotification(NOTIFY_DEVICE_DISCONNECT, nullptr); }), 0);

    // Not shown: another window's session goes on.
    QWidget other;
    // The popover object still exists at this point, but it is not shown. The stop is queued from
    // within the first callback, so it runs after the notification was handled. If the popover
    // reacted by stopping the current session, StartModalSessionForWindow would return before the
    // stop with 7 and the comparison would fail.
    QTimer::singleShot(0, [&] {
        sender.SendNotification(NOTIFY_DEVICE_DISCONNECT, nullptr);
        QTimer::singleShot(0, [] { StopModalSession(7); });
    });
    // 7 is neither the 0 of a cancel nor the 1 of a confirmation, so it can only come from the
    // StopModalSession call above.
    EXPECT_EQ(StartModalSessionForWindow(&other), 7);
}

// Covers the rules that decide when OK is available: the name needs a character other than a
// blank, and the text must not be empty. It also covers what the two ways of clearing leave behind
// and how the delay follows its check box.
TEST_F(Popovers, TextBlockChecksNameTextAndDelay)
{
    ZKAssignTextBlockController popover;
    QLineEdit* name = popover.nameField();
    QPlainTextEdit* text = popover.textView();
    QPushButton* ok = popover.okButton();

    // Pre-filled, then cleared.
    popover.setName(QStringLiteral("Greeting"));
    popover.setText(QStringLiteral("Hello"));
    // A delay other than zero also ticks the box and enables the field, as the checks below show;
    // the test never ticks the box itself at this point.
    popover.setDelay(40);
    popover.setUnicodePlayback(true);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_TRUE(popover.useDelayBox()->isChecked());
    EXPECT_TRUE(popover.delayField()->isEnabled());
    EXPECT_EQ(popover.delay(), 40u);
    EXPECT_TRUE(popover.isUnicodePlayback());
    // Unlike the Clear button further down, this empties the name too. The delay goes back to a
    // readable "0" and not to an empty field, and with nothing left to clear the Clear button is
    // off as well.
    popover.clearAllFields();
    EXPECT_EQ(popover.name(), QString());
    EXPECT_EQ(popover.text(), QString());
    EXPECT_EQ(popover.delayField()->text(), "0");
    EXPECT_FALSE(popover.useDelayBox()->isChecked());
    EXPECT_FALSE(popover.delayField()->isEnabled());
    EXPECT_FALSE(popover.isUnicodePlayback());
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_FALSE(popover.clearButton()->isEnabled());

    const int code = run(popover, [&] {
        // Three blanks make the field non-empty but do not count as a name. The text is filled
        // next, so the name is the one thing that still holds OK back.
        QTest::keyClicks(name, QStringLiteral("   "));
        QTest::keyClicks(text, QStringLiteral("abc"));
        EXPECT_FALSE(ok->isEnabled()) << "a name of blanks";
        EXPECT_TRUE(popover.clearButton()->isEnabled());
        name->clear();
        QTest::keyClicks(name, QStringLiteral("Sig"));
        EXPECT_TRUE(ok->isEnabled());

        // A paste one character too long beeps once and keeps 1024.
        name->clear();
        // 1025 characters are one more than the field takes. The paste is cut to the first 1024
        // and not refused as a whole, and since nothing has beeped before in this test the count
        // must be exactly 1.
        QApplication::clipboard()->setText(QString(1025, QLatin1Char('n')));
        name->setFocus();
        QTest::keySequence(name, QKeySequence::Paste);
        EXPECT_EQ(name->text().size(), 1024);
        EXPECT_EQ(beeps, 1);

        // The delay keeps its digits only; off, it reads 0.
        QTest::mouseClick(popover.useDelayBox(), Qt::LeftButton);
        EXPECT_TRUE(popover.delayField()->isEnabled());
        // The field holds "0" after the earlier clearing, and that digit would end up in the
        // expected result. Typing 1, a, 2 into the empty field then drops the letter and leaves
        // "12", which delay() returns as the number 12.
        popover.delayField()->clear();
        QTest::keyClicks(popover.delayField(), QStringLiteral("1a2"));
        EXPECT_EQ(popover.delayField()->text(), "12");
        EXPECT_EQ(popover.delay(), 12u);
        // delay() follows the box as well as the field: with the box off the result is 0, although
        // 12 was typed a moment ago.
        popover.useDelayBox()->setChecked(false);
        EXPECT_EQ(popover.delay(), 0u);

        // The Clear button removes the text but leaves the name. OK goes off because the text is
        // gone, and a single character typed into the text view brings it back without the name
        // being touched, so the 1024 characters pasted earlier are still there.
        QTest::mouseClick(popover.clearButton(), Qt::LeftButton);
        EXPECT_FALSE(ok->isEnabled());
        QTest::keyClicks(text, QStringLiteral("x"));
        EXPECT_TRUE(ok->isEnabled());
        // The focus leaves the text view first because Return there is a line break. In the
        // one-line name field it confirms the popover, which gives the code 1.
        name->setFocus();
        QTest::keyClick(name, Qt::Key_Return);
    });
    EXPECT_EQ(code, 1);
    // Just "x" and not "abcx": the Clear button had really removed what was typed first.
    EXPECT_EQ(popover.text(), "x");
}

TEST_F(Popovers, TextBlockTextIsCappedAtOneMebiCharacter)
{
    ZKAssignTextBlockController popover;
    popover.setName(QStringLiteral("Huge"));
    // Ten characters over the limit are cut off in one go, with one beep for the whole call and
    // not one for each lost character.
    popover.setText(QString(ZKAssignTextBlockController::kTextLimit + 10, QLatin1Char('t')));
    EXPECT_EQ(popover.text().size(), ZKAssignTextBlockController::kTextLimit);
    EXPECT_EQ(beeps, 1);
    // The second call replaces the text with one of exactly the allowed length. The counter still
    // stands at 1 from the first call, so an unchanged value means this one was silent.
    popover.setText(QString(ZKAssignTextBlockController::kTextLimit, QLatin1Char('t')));
    EXPECT_EQ(beeps, 1) << "exactly at the cap is no beep";
}

TEST_F(Popovers, ShortcutNeedsNameAndPathAndAcceptsAMissingPath)
{
    ZKAssignShortcutController popover;
    QTemporaryDir folder;
    // A real file gives the file dialog something to select. It is empty and is not made
    // executable, which does not keep the chooser from taking it.
    const QString program = folder.filePath(QStringLiteral("tool"));
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    // The hook plays the user's part in the file dialog: it selects the program and confirms. That
    // works on Qt's own dialog, hence the check for the non-native option. accept is protected in
    // QFileDialog, so it is called by name through the meta object.
    ZKAssignShortcutController::setFileDialogHook([&](QFileDialog* dialog) {
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        dialog->selectFile(program);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    const int code = run(popover, [&] {
        QTest::keyClicks(popover.nameField(), QStringLiteral(" "));
        // One click on the chooser fills two fields: the path with the selected file and the
        // directory with the folder that contains it.
        QTest::mouseClick(popover.chooseButton(), Qt::LeftButton);
        EXPECT_EQ(popover.shortcutPath(), program);
        EXPECT_EQ(popover.shortcutDirectory(), folder.path());
        EXPECT_FALSE(popover.okButton()->isEnabled()) << "a name of blanks";
        popover.setShortcutName(QStringLiteral("Tool"));
        // The setter replaces the chosen path with one that does not exist, and OK comes on all
        // the same. The popover asks for a path but does not look for it on disk.
        popover.setShortcutPath(QStringLiteral("/no/such/program"));
        EXPECT_TRUE(popover.okButton()->isEnabled());
        QTest::mouseClick(popover.okButton(), Qt::LeftButton);
    });
    // The hook is static and refers to locals of this test, so it has to be taken out before they
    // go.
    ZKAssignShortcutController::setFileDialogHook({});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(popover.shortcutName(), "Tool");
    EXPECT_EQ(popover.shortcutPath(), "/no/such/program");
    // The confirmed values can still be read after the session, as the two checks above do, until
    // this call empties all three fields and turns OK off.
    popover.clearAllFields();
    EXPECT_TRUE(popover.shortcutName().isEmpty() && popover.shortcutPath().isEmpty() &&
                popover.shortcutDirectory().isEmpty());
    EXPECT_FALSE(popover.okButton()->isEnabled());
}

TEST_F(Popovers, EscapeCancelsAndTheSecondPopoverTakesOverTheBalloon)
{
    ZKAssignTextBlockController text;
    ZKAssignShortcutController shortcut;
    // The balloon is shared and belongs to no single popover, so the pointer taken here stays good
    // across both sessions. containerView tells whose controls it currently holds.
    ZKAttachedWindow* balloon = ZKDialogController::attachedWindow();
    QPoint first;
    EXPECT_EQ(run(text, [&] {
        first = balloon->pos();
        EXPECT_EQ(balloon->containerView(), text.view());
        QTest::keyClick(text.nameField(), Qt::Key_Escape);
    }),
              0);
    const int code = run(shortcut, [&] {
        EXPECT_EQ(balloon, ZKDialogController::attachedWindow()) << "one balloon for all";
        EXPECT_EQ(balloon->containerView(), shortcut.view());
        // Taking over means that the first popover's view is removed from the balloon, not just
        // covered by the second one.
        EXPECT_NE(text.view()->parentWidget(), balloon);
        EXPECT_TRUE(shortcut.view()->isVisible());
        // Dragged by its background, the balloon moves.
        const QPoint before = balloon->pos();
        // The grip lies in the middle of the balloon, three pixels above its lower edge, where the
        // press meets the background and not a control. A press on a control would go to that
        // control and drag nothing.
        const QPoint grip(balloon->width() / 2, balloon->height() - 3);
        QTest::mousePress(balloon, Qt::LeftButton, {}, grip);
        QTest::mouseMove(balloon, grip + QPoint(40, 30));
        QTest::mouseRelease(balloon, Qt::LeftButton, {}, grip + QPoint(40, 30));
        EXPECT_EQ(balloon->pos(), before + QPoint(40, 30));
        QTest::mouseClick(shortcut.cancelButton(), Qt::LeftButton);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(Popovers, FieldEditorOffersNoMenuNoDropAndNoEditingCommands)
{
    ZKFieldEditor field;
    field.setText(QStringLiteral("Shift+A"));
    field.show();
    EXPECT_EQ(field.contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_FALSE(field.acceptDrops());
    // validateMenuItem is asked about each command directly, without a menu. Five editing commands
    // are refused, and Undo, tested after the loop, shows that the refusal is not a blanket one.
    for (auto action : {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste, QKeySequence::Delete,
                        QKeySequence::SelectAll})
        EXPECT_FALSE(ZKFieldEditor::validateMenuItem(action)) << action;
    EXPECT_TRUE(ZKFieldEditor::validateMenuItem(QKeySequence::Undo));

    // The clipboard gets a text that differs from the field's. Paste or Cut would then change the
    // field, while Copy or Cut would overwrite "pasted", so the two checks after the loop cover
    // all three commands. Selecting everything first gives Copy and Cut something to take.
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    field.setFocus();
    field.selectAll();
    for (auto action : {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste})
        QTest::keySequence(&field, action);
    EXPECT_EQ(field.text(), "Shift+A");
    EXPECT_EQ(QApplication::clipboard()->text(), "pasted");

    QMimeData data;
    data.setText(QStringLiteral("dropped"));
    // The drop is built by hand and sent straight to the field, with no drag before it. Both
    // results matter: the text stays, and the event is left unaccepted, so the source is not told
    // that its data was taken.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&field, &drop);
    EXPECT_EQ(field.text(), "Shift+A");
    EXPECT_FALSE(drop.isAccepted());
}

TEST_F(Popovers, FieldEditorTellsItsObserverAboutFocus)
{
    // Writes the order of the calls down, so a missing, repeated or swapped call shows in one
    // comparison. It is declared before the window that owns the field and so outlives it, which
    // the field needs because it is given only a pointer.
    struct Observer : ZKFieldEditorObserver
    {
        void profileCyclingTextFieldActivated() override { log << "in"; }
        void profileCyclingTextFieldDeactivated() override { log << "out"; }
        QStringList log;
    } observer;
    QWidget window;
    auto* field = new ZKFieldEditor(&observer, &window);
    auto* other = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    // Qt sends focus events to the widgets of the active window. Without this wait the setFocus
    // calls below could pass with no event, and the log would stay empty.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    other->setFocus();
    EXPECT_EQ(observer.log, (QStringList{"in", "out"}));
}

TEST_F(Popovers, HelpThatNoBrowserCanShowSaysWhichPage)
{
    class NoBrowser final : public platform::DesktopOpener {
    public:
        bool openUrl(const QUrl&) override { return false; }
        bool launchApplication(Application) override { return false; }
    };
    // The shared opener is used by the whole program. Each help test therefore puts its own in for
    // the click and sets it back to null right after, before an assertion can leave the test
    // early.
    platform::DesktopOpener::setShared(std::make_shared<NoBrowser>());
    ZKAssignTextBlockController popover;
    QTest::mouseClick(popover.helpButton(), Qt::LeftButton);
    platform::DesktopOpener::setShared(nullptr);
    // The message is looked for after the click has returned, so showing it must not hold up the
    // click until someone answers.
    QMessageBox* message = testsupport::waitForShownMessageBox();
    ASSERT_NE(message, nullptr);
    const QString page = HelpPageForTopic(QStringLiteral("ASSIGN_TEXTBLOCK"));
    // Every string contains the empty string, so with an empty page name the check below would
    // pass without proving anything.
    ASSERT_FALSE(page.isEmpty());
    EXPECT_TRUE(message->text().contains(page)) << message->text().toStdString();
    message->close();
}

TEST_F(Popovers, HelpOpensTheTopicsPageAsAFile)
{
    auto opener = std::make_shared<RecordingOpener>();
    platform::DesktopOpener::setShared(opener);
    ZKAssignTextBlockController popover;
    QTest::mouseClick(popover.helpButton(), Qt::LeftButton);
    // An unknown topic is reported as a failure and opens nothing. The size check that follows
    // covers this too: one URL from the button and none from this call.
    EXPECT_FALSE(ShowHelpTopic(QStringLiteral("NO_SUCH_TOPIC")));
    platform::DesktopOpener::setShared(nullptr);
    // The opener is no longer the shared one, but the test's own pointer keeps it alive and its
    // list readable. The assertion also guards constFirst, which must not be called on an empty
    // list.
    ASSERT_EQ(opener->opened.size(), 1);
    const QUrl page = opener->opened.constFirst();
    EXPECT_TRUE(page.isLocalFile());
    EXPECT_TRUE(page.toLocalFile().contains(QStringLiteral("/HalvexZentrik/Help Files/html_kbdonly/")));
    EXPECT_TRUE(QFileInfo::exists(page.toLocalFile())) << page.toLocalFile().toStdString();
}

TEST(DialogStrings, EveryKeyTheDialogsLookUpIsInTheShippedTable)
{
    const platform::StringTable table = platform::StringTable::load(kProfilerProgramName);
    QStringList keys = {"1035", "1036", "1055", "1058", "1059", "1062", "1063", "1116", "Delay_Display_String",
                        "Start_Record_Button", "Stop_Record_Button", "OK", "Delete", "Cancel"};
    // Builds ten more keys from the button and wheel names, for example "ZK_MENU_MOUSE_" and
    // "LDOWN" into "ZK_MENU_MOUSE_LDOWN".
    for (const char* mouse : {"LDOWN", "LUP", "RDOWN", "RUP", "MDOWN", "MUP", "XDOWN", "XUP", "WUP", "WDOWN"})
        keys << QStringLiteral("ZK_MENU_MOUSE_") + QLatin1String(mouse);
    for (const QString& key : keys)
        EXPECT_TRUE(table.contains(key)) << key.toStdString();
    // The texts that are followed by more keep their space.
    EXPECT_TRUE(table.lookup(QStringLiteral("1058"), {}).endsWith(u' '));
    EXPECT_TRUE(table.lookup(QStringLiteral("Delay_Display_String"), {}).startsWith(u' '));
}

TEST(DialogPictures, EveryPictureIsDrawnAndReadable)
{
    const QString folder = ZKImageFolder();
    for (const char* name : {"key_down.png", "key_up.png", "Mouse.png", "Timer.png", "Record.gif", "Record Off.png"}) {
        const QImage picture(folder + "/" + QLatin1String(name));
        // One comparison covers both halves of the test's name: a picture that is missing or
        // cannot be decoded loads as a null image of size 0 x 0, which is not 16 x 16.
        EXPECT_EQ(picture.size(), QSize(16, 16)) << name;
    }
}

namespace {

// Tab from a control reaches the next one that takes the focus.
QWidget* nextTabStop(QWidget* from)
{
    // The focus chain is a ring through the widgets of the window, including labels and hidden
    // ones that Tab passes over. The walk ends at `from` itself if nothing else qualifies, so it
    // cannot run forever.
    QWidget* next = from->nextInFocusChain();
    // isVisibleTo asks whether the widget would show if its window did, so the walk also works on
    // a popover that was never opened. Whether a control is enabled plays no part: the delay field
    // and OK keep their places while they are off.
    while (next != from && !((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(next->window())))
        next = next->nextInFocusChain();
    return next;
}

// Checks that assistive technology gets a name for each control, then that each one leads to its
// successor in the list. The assertion on the interface leaves this helper only, so the calling
// test goes on with the next popover.
void expectNamedInTabOrder(const QList<QWidget*>& order)
{
    for (QWidget* control : order) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_TRUE(accessible);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << control->metaObject()->className();
    }
    // Compares neighbours, so five controls give four checks. Where Tab goes from the last control
    // is not looked at.
    for (int n = 0; n + 1 < order.size(); ++n)
        EXPECT_EQ(nextTabStop(order[n]), order[n + 1]) << n;
}

} // namespace

TEST_F(Popovers, EveryControlHasANameAndTabWalksThemInReadingOrder)
{
    ZKAssignKeyStrokeController keyStroke;
    expectNamedInTabOrder({keyStroke.inputField(), keyStroke.clearButton(), keyStroke.helpButton(),
                           keyStroke.cancelButton(), keyStroke.okButton()});
    ZKAssignTextBlockController textBlock;
    expectNamedInTabOrder({textBlock.nameField(), textBlock.textView(), textBlock.useDelayBox(),
                           textBlock.delayField(), textBlock.unicodeBox(), textBlock.helpButton(),
                           textBlock.clearButton(), textBlock.cancelButton(), textBlock.okButton()});
    ZKAssignShortcutController shortcut;
    expectNamedInTabOrder({shortcut.nameField(), shortcut.pathField(), shortcut.chooseButton(),
                           shortcut.directoryField(), shortcut.helpButton(), shortcut.cancelButton(),
                           shortcut.okButton()});
    // Options switch from the keyboard.
    textBlock.view()->show();
    // The order was checked on hidden popovers, but a key needs a control that can take the focus,
    // so the view is shown first. Space then toggles the box just as a click does, and the delay
    // field follows.
    textBlock.useDelayBox()->setFocus();
    QTest::keyClick(textBlock.useDelayBox(), Qt::Key_Space);
    EXPECT_TRUE(textBlock.useDelayBox()->isChecked());
    EXPECT_TRUE(textBlock.delayField()->isEnabled());
}

TEST_F(Popovers, BalloonsMatchTheirGoldens)
{
    testsupport::pinWindowRendering();
    ZKAssignKeyStrokeController keyStroke;
    ZKAssignTextBlockController textBlock;
    textBlock.setName(QStringLiteral("Signature"));
    textBlock.setText(QStringLiteral("Best regards,\nAda"));
    textBlock.setDelay(25);
    ZKAssignShortcutController shortcut;
    shortcut.setShortcutName(QStringLiteral("Terminal"));
    shortcut.setShortcutPath(QStringLiteral("/usr/bin/xterm"));
    shortcut.setShortcutDirectory(QStringLiteral("/usr/bin"));
    // The table holds pointers to the three popovers above, which live until the end of the test.
    // Two of them are filled with sample data, so the pictures show their controls in use.
    const struct
    {
        ZKDialogController* popover;
        const char* golden;
    } rows[] = {
        {&keyStroke, "balloon-keystroke.png"},
        {&textBlock, "balloon-textblock.png"},
        {&shortcut, "balloon-shortcut.png"},
    };
    for (const auto& row : rows) {
        run(*row.popover, [&] {
            // A focused text field draws a blinking caret and a focus frame. Taking the focus away
            // makes the picture independent of the moment it is taken.
            if (QWidget* focused = QApplication::focusWidget())
                focused->clearFocus();
            QString why;
            EXPECT_TRUE(testsupport::matchesWindowGolden(
                ZKDialogController::attachedWindow()->grab().toImage(),
                testsupport::sourceFolder() + "/profiler/DialogControllers/tests/golden/" + row.golden, &why))
                << qPrintable(why);
            // Ends the session so that the next row can use the same balloon. A picture that does
            // not match is an EXPECT, so this line is reached in that case too and the remaining
            // popovers are still compared.
            row.popover->performCancel();
        });
    }
}

// Alt+F4 or the window system's close on a balloon is its Cancel: the
// balloon goes, the window it belongs to stays.
TEST_F(Popovers, ClosingTheBalloonCancelsItAndClosesNothingElse)
{
    ZKAssignTextBlockController text;
    ZKAttachedWindow* balloon = ZKDialogController::attachedWindow();
    const int code = run(text, [&] {
        QCloseEvent close;
        // Qt marks events that come from the window system as spontaneous and has no public setter
        // for that mark, so the test library's helper is borrowed. Sending the event to the window
        // handle instead of the widget takes the route that a real close request takes.
        QSpontaneKeyEvent::setSpontaneous(&close);
        QCoreApplication::sendEvent(balloon->windowHandle(), &close);
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(balloon->isVisible());
    EXPECT_TRUE(mainWindow.isVisible());
    // A balloon closed while no popover owns it only hides.
    balloon->show();
    balloon->close();
    EXPECT_FALSE(balloon->isVisible());
    EXPECT_TRUE(mainWindow.isVisible());
}

// The balloon's corners are transparent; without a compositor (none runs
// on the tests' X server) transparency shows black, so the balloon is shaped
// by its outline. With one, it is not.
TEST_F(Popovers, WithoutACompositorTheBalloonIsShapedByItsOutline)
{
    ZKAssignTextBlockController text;
    ZKAttachedWindow* balloon = ZKDialogController::attachedWindow();
    // Looks at the first and the last pixel, (0, 0) and (width - 1, height - 1). Either one inside
    // the mask means that the balloon is not cut along its outline.
    const auto corners = [](const QRegion& mask, QSize size) {
        return mask.contains(QPoint(0, 0)) || mask.contains(QPoint(size.width() - 1, size.height() - 1));
    };
    // The first half of the test only means something without a compositor, so a display that
    // already has one stops it here.
    ASSERT_FALSE(platform::compositingManagerRuns());
    EXPECT_EQ(run(text, [&] {
        EXPECT_FALSE(balloon->mask().isEmpty());
        EXPECT_FALSE(corners(balloon->mask(), balloon->size()));
        // The view's centre goes through screen coordinates into those of the balloon, since a
        // mask is given in its own widget's coordinates. The mask must contain this point, or the
        // outline would cut away the controls as well.
        const QPoint middle = balloon->mapFromGlobal(text.view()->mapToGlobal(text.view()->rect().center()));
        EXPECT_TRUE(balloon->mask().contains(middle));
        text.performCancel();
    }),
              0);

    // A compositing manager takes its selection.
    int screen = 0;
    // A connection of the test's own plays the compositor. It is separate from the code under
    // test, so closing it later looks like another program going away. xcb_connect returns an
    // object even on failure, so the error has to be asked for.
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    // Each screen has its own selection: for screen 0 the name is "_NET_WM_CM_S0".
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    ASSERT_NE(atom, nullptr);
    // A selection needs a window as its owner. This one is a single input-only pixel and is never
    // mapped, so it shows nothing.
    const xcb_window_t owner = xcb_generate_id(connection);
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, owner, root->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(connection, owner, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    // A round trip: the selection is taken when the answer comes.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    EXPECT_TRUE(platform::compositingManagerRuns());
    // The same popover and balloon are used again, so the mask from the first session has to be
    // removed when the balloon is shown. The outline therefore depends on the state at each
    // opening and not on the first one.
    EXPECT_EQ(run(text, [&] {
        EXPECT_TRUE(balloon->mask().isEmpty());
        text.performCancel();
    }),
              0);
    // When the connection closes, the server destroys its window and the selection loses its
    // owner. The last check confirms this, so later tests start without a compositor again.
    xcb_disconnect(connection);
    EXPECT_FALSE(platform::compositingManagerRuns());
}
