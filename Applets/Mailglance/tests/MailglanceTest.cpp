// Mailglance's screens, buttons, timers, controller and settings window,
// against the fake LCDs and a scripted mailbox on loopback.
#include "MailglanceTesting.h"

#include "LCDFonts.h"
#include "LCDPopup.h"
#include "LCDProgressBar.h"
#include "LCDText.h"
#include "MainLoop.h"
#include "TestHome.h"
#include "WindowGoldens.h"

#include "Mailglance/Connection/MessageManager.h"
#include "platform/desktop/DesktopOpener.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdlib>

namespace {

using namespace mailglancetest;

// These fixtures add nothing to FreshMailglance. They only sort the tests into suites by subject,
// so that one subject can be run with a name filter.
class MailglanceStart : public FreshMailglance {};
class MailglanceButtons : public FreshMailglance {};
class MailglanceScreens : public FreshMailglance {};
class MailglanceController : public FreshMailglance {};
class MailglanceWindow : public FreshMailglance {};

// A screen that notes each button it is handed.
class RecordingScreen final : public LCDPOP3BaseScreen {
public:
    explicit RecordingScreen(LCDPOP3StateMachine& machine) : LCDPOP3BaseScreen(machine, 1) {}
    // The handlers count the mono buttons from zero, the notes from one, so buttonZeroClicked is
    // noted as "mono 1". The table in EachMaskReachesTheCurrentScreenOnce uses the same wording.
    void buttonZeroClicked() override { calls << "mono 1"; }
    void buttonOneClicked() override { calls << "mono 2"; }
    void buttonTwoClicked() override { calls << "mono 3"; }
    void buttonThreeClicked() override { calls << "mono 4"; }
    void leftButtonClicked() override { calls << "left"; }
    void rightButtonClicked() override { calls << "right"; }
    void okButtonClicked() override { calls << "ok"; }
    void cancelButtonClicked() override { calls << "cancel"; }
    void upButtonClicked() override { calls << "up"; }
    void downButtonClicked() override { calls << "down"; }
    void menuButtonClicked() override { calls << "menu"; }
    // Up and down are the two buttons whose release is noted as well, so one press of either
    // leaves two entries.
    void upButtonReleased() override { calls << "up released"; }
    void downButtonReleased() override { calls << "down released"; }
    // Kept in the order of arrival. The test clears it between cases, so a repeated or stray call
    // shows up as a difference in the list.
    QStringList calls;
};

// Expectations name the key of a string rather than its wording, so they don't depend on how the
// string is written or translated.
QString text(const char* key)
{
    return MailglanceText(key);
}

// Start

TEST_F(MailglanceStart, IncompleteSettingsAskForThemAndConnectNowhere)
{
    // The mailbox holds mails although the settings are incomplete, so a fetch started by mistake
    // would find a working server and leave commands behind for the check at the end.
    MailglanceApp app({.mails = 3, .complete = false});
    app.start();
    EXPECT_EQ(app.page(), 1);
    // The test's clock stands still until it is advanced. One refresh interval is enough for both
    // LCDs to have been sent a frame.
    app.clock.advance(LCDPOP3BaseScreen::kRefreshMilliseconds);
    for (const int32_t type : {kFakeLcdMono, kFakeLcdColor}) {
        SCOPED_TRACE(type);
        EXPECT_GT(app.lcd.SentCount(app.device(type)), 0u);
    }
    // The order inside the expression matters: the Modify call selects the mono or the colour
    // pages, and the page number read after it belongs to that selection. If the selection fails,
    // -1 is compared, which can't equal 1.
    EXPECT_EQ(app.machine().lcdWrapper().ModifyMonochromePages() ? app.machine().lcdWrapper().GetCurrentPageNumberShown()
                                                                  : -1,
              1);
    EXPECT_EQ(app.machine().lcdWrapper().ModifyColorPages() ? app.machine().lcdWrapper().GetCurrentPageNumberShown()
                                                             : -1,
              1);
    // The condition is never true, so the loop runs for the whole 200 ms of real time. A
    // connection attempt would get that long to reach the scripted server before its command list
    // is checked.
    testsupport::runMainLoopUntil([] { return false; }, 200);
    EXPECT_TRUE(app.server->commands().isEmpty());
    EXPECT_FALSE(app.controller->isMailFetchTimerRunning());
}

// Calls awakeFromNib directly because start() returns with the first fetch already over. Here the
// connecting page has to be seen first, and settle() then lets the fetch finish.
TEST_F(MailglanceStart, CompleteSettingsConnectThenShowTheServer)
{
    MailglanceApp app;
    app.controller->awakeFromNib();
    ASSERT_EQ(app.page(), 2);
    EXPECT_EQ(app.machine().connectingInfoScreen()->messageString(), text("IDS_CONNECTING_TO_SERVER_INFO"));
    EXPECT_EQ(textOf(app.machine().connectingInfoScreen()->colorInfoString()), text("IDS_CONNECTING_TO_SERVER_INFO"));
    ASSERT_TRUE(app.settle());
    EXPECT_EQ(app.page(), 7);
    EXPECT_EQ(app.mails().msgCount(), 3);
    // Each fetch logs in once, so the number of logins is how these tests count fetches.
    EXPECT_EQ(app.logins(), 1);
    EXPECT_TRUE(app.controller->isMailFetchTimerRunning());
}

// Buttons

TEST_F(MailglanceButtons, EachMaskReachesTheCurrentScreenOnce)
{
    // With incomplete settings no fetch runs, so nothing but this test changes the current screen
    // while the cases are pressed.
    MailglanceApp app({.mails = 3, .complete = false});
    app.start();
    RecordingScreen screen(app.machine());
    // The machine now points at a screen that lives on this test's stack, which is why the last
    // line of the test has to set another one.
    app.machine().setCurrentState(&screen);
    struct Case {
        std::vector<uint32_t> records;
        QStringList calls;
    };
    // Each row gives the button masks sent one after another and the calls they must cause. The
    // low bits are the mono buttons, those from 0x100 up the colour ones. 0x4400 is ok and menu in
    // one record, which reaches no handler. When 0x400 comes first, ok is called for it, and the
    // record that adds menu causes neither a second ok nor a menu call.
    const std::vector<Case> cases = {
        {{0x1}, {"mono 1"}},
        {{0x2}, {"mono 2"}},
        {{0x4}, {"mono 3"}},
        {{0x8}, {"mono 4"}},
        {{0x100}, {"left"}},
        {{0x200}, {"right"}},
        {{0x400}, {"ok"}},
        {{0x800}, {"cancel"}},
        {{0x1000}, {"up", "up released"}},
        {{0x2000}, {"down", "down released"}},
        {{0x4000}, {"menu"}},
        {{0x4400}, {}},
        {{0x400, 0x4400}, {"ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls.join(QLatin1Char(',')).toStdString());
        screen.calls.clear();
        app.pressSequence(c.records);
        EXPECT_EQ(screen.calls, c.calls);
    }
    // The recording screen is destroyed before the app, because it was declared after it. Without
    // this line the machine would be left with a pointer to a dead screen.
    app.machine().setCurrentState(app.machine().settingsIncompleteInfoScreen());
}

// The second of three mails is selected so that there is a mail on either side. A button that
// moved the selection in either direction would change the index from 1.
TEST_F(MailglanceButtons, UpAndDownChangeNothingOnAScreen)
{
    MailglanceApp app;
    app.start();
    app.machine().setCurrentState(app.machine().mailInfoScreen());
    app.mails().selectMsgAtIndex(1);
    for (const uint32_t mask : {0x1000u, 0x2000u}) {
        app.press(mask);
        EXPECT_EQ(app.page(), 4);
        EXPECT_EQ(app.mails().getSelectedMsgIndex(), 1);
        EXPECT_EQ(app.machine().mailInfoScreen()->selectedIcon(), LCDPOP3MailInfoScreen::kMail);
    }
}

TEST_F(MailglanceButtons, NotificationsFourAndFiveDisableAndEnable)
{
    MailglanceApp app({.mails = 0, .complete = false});
    app.start();
    const int32_t connection = app.lcd.connection(0).handle;
    struct Step {
        uint32_t code;
        bool enabled;
    };
    // Code 4 turns the applet off and code 5 turns it on. Code 3 follows each of them to show that
    // it leaves both states as they are, and code 1 is sent while the applet is on.
    for (const Step step : {Step{4, false}, Step{3, false}, Step{5, true}, Step{3, true}, Step{1, true}}) {
        SCOPED_TRACE(step.code);
        app.lcd.Notify(connection, step.code);
        app.clock.advance(LCDPOP3BaseScreen::kRefreshMilliseconds);
        testsupport::runMainLoopUntil([&] { return app.machine().isAppletEnabled() == step.enabled; }, 5'000);
        // The wait's own result is dropped. This check is the one that reports a step ending in
        // the wrong state.
        EXPECT_EQ(app.machine().isAppletEnabled(), step.enabled);
    }
}

TEST_F(MailglanceButtons, PopupMenuOnEveryScreen)
{
    MailglanceApp app;
    app.start();
    LCDPOP3StateMachine& machine = app.machine();
    const int32_t colour = app.device(kFakeLcdColor);
    // The next login stalls: the connecting screen's fetch stays under way.
    app.mailbox.answerFirst([](const QByteArray& command) -> std::optional<ScriptedPop3Server::Answer> {
        // An empty answer leaves the client waiting for its reply. No value, as returned below for
        // the other commands, leaves the command to the mailbox's usual answers.
        if (command.startsWith("USER"))
            return ScriptedPop3Server::Answer{};
        return std::nullopt;
    });
    const std::vector<LCDPOP3BaseScreen*> screens = {
        machine.settingsIncompleteInfoScreen(), machine.connectingInfoScreen(),     machine.downloadScreen(),
        machine.mailInfoScreen(),               machine.errorDisplayScreen(),       machine.deleteConfirmationScreen(),
        machine.serverInfoScreen(),             machine.allMailsDeletedInfoScreen()};
    for (LCDPOP3BaseScreen* screen : screens) {
        SCOPED_TRACE(screen->pageNumber());
        machine.setCurrentState(screen);
        // Lets the screen draw itself once, so that the frame kept next shows this screen and not
        // the one before it.
        app.clock.advance(LCDPOP3BaseScreen::kRefreshMilliseconds);
        const QImage before = app.lcd.LastFrame(colour);
        // The clock isn't advanced between this click and the next frame read, so the popup has to
        // be drawn and sent by the click itself. It also keeps the page beneath from changing,
        // which makes the two frames comparable.
        app.controller->menuButtonClicked();
        ASSERT_TRUE(machine.popupMenu()->IsVisible());
        // Black at 0.6 under the menu: the page there keeps 0.4 of its light.
        const QImage dimmed = app.lcd.LastFrame(colour);
        const QColor was = before.pixelColor(190, 147);
        const QColor now = dimmed.pixelColor(190, 147);
        // A green of 0.8 before has to read 0.32 now. The tolerance of 0.02 leaves room for the
        // rounding to eight-bit colour values.
        EXPECT_NEAR(now.greenF(), was.greenF() * 0.4, 0.02);
        EXPECT_NEAR(now.blueF(), was.blueF() * 0.4, 0.02);
        // The same button closes the popup again. The whole frame must then equal the one taken
        // before, so no dimming or part of the menu may stay behind.
        app.controller->menuButtonClicked();
        EXPECT_FALSE(machine.popupMenu()->IsVisible());
        EXPECT_EQ(app.lcd.LastFrame(colour), before);
        // With the popup already hidden, cancel must neither bring it back nor open the settings
        // window.
        app.controller->cancelButtonClicked();
        EXPECT_FALSE(machine.popupMenu()->IsVisible());
        EXPECT_FALSE(app.window().isVisible());
        // OK while shown opens the window and hides the popup.
        app.controller->menuButtonClicked();
        app.controller->okButtonClicked();
        EXPECT_FALSE(machine.popupMenu()->IsVisible());
        EXPECT_TRUE(app.window().isVisible());
        // Opening the window from the popup leaves the screen beneath it current, whichever of the
        // eight it is.
        EXPECT_EQ(machine.currentState(), screen);
        // Hides the window, so that the next screen's check for a hidden window starts from the
        // right state.
        app.window().onSettingsCancelButton();
    }
    // Vistrel's configure request opens it too.
    app.lcd.Configure(app.lcd.connection(0).handle);
    // The request doesn't act within the Configure call, so the main loop has to run until the
    // window appears.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return app.window().isVisible(); }, 10'000));
    app.window().onSettingsCancelButton();
    // OK without the popup: page 1 opens the window, pages 2 and 3 do nothing.
    struct Case {
        LCDPOP3BaseScreen* screen;
        bool opens;
    };
    for (const Case& c : {Case{machine.settingsIncompleteInfoScreen(), true}, Case{machine.connectingInfoScreen(), false},
                          Case{machine.downloadScreen(), false}}) {
        SCOPED_TRACE(c.screen->pageNumber());
        machine.setCurrentState(c.screen);
        // Compared after the click, since OK must not leave the page in any of the three cases,
        // not even where it opens the window.
        const int page = app.page();
        app.controller->okButtonClicked();
        EXPECT_EQ(app.window().isVisible(), c.opens);
        EXPECT_EQ(app.page(), page);
        app.window().onSettingsCancelButton();
    }
}

// Screens

TEST_F(MailglanceScreens, DownloadCountsAndBars)
{
    // No mails and incomplete settings, so no fetch of the app's own writes to the download screen
    // while the test feeds it counts.
    MailglanceApp app({.mails = 0, .complete = false});
    app.start();
    LCDPOP3DownloadScreen* download = app.machine().downloadScreen();
    struct Case {
        int current;
        int total;
        const char* count;
        float position;
    };
    // The bar's position is the percentage of mails fetched: 3 of 12 gives 25 and 12 of 12 gives
    // 100. A total of zero must give 0, so it can't simply be divided by.
    for (const Case& c : {Case{3, 12, "3/12", 25}, Case{0, 0, "0/0", 0}, Case{12, 12, "12/12", 100}}) {
        SCOPED_TRACE(c.count);
        // Besides passing on the counts, this call makes the download screen current, which is
        // checked next.
        app.controller->updateProgressBarInDownloadScreenWithNumMailsFetched(c.current, c.total);
        EXPECT_EQ(app.page(), 3);
        // Writes the counts into the controls at once, so the test needn't advance the clock to
        // read them.
        download->updateScreen();
        EXPECT_EQ(textOf(download->monoMailCountString()), c.count);
        EXPECT_EQ(textOf(download->colorMailCountString()), c.count);
        for (const EzWidgetHandle bar : {download->monoProgressBar(), download->colorProgressBar()}) {
            // control() hands back a general control. The cast gives null when the handle belongs
            // to some other kind, and the assertion then stops the test before the pointer is
            // used.
            const auto* progress = dynamic_cast<CLCDProgressBar*>(LCDPOP3BaseScreen::control(bar));
            ASSERT_NE(progress, nullptr);
            EXPECT_FLOAT_EQ(progress->GetPos(), c.position);
        }
    }
}

TEST_F(MailglanceScreens, MailInfoNumbersArrowsAndHighlight)
{
    struct Case {
        const char* name;
        int mails;
        int selected; // index in the local list
        int icon;     // highlight before the refresh
        uint32_t press; // then pressed (0: none)
        const char* number;
        bool previous;
        bool next;
        int iconAfter;
    };
    // Highlight positions are 0 for the mail, 1 for delete, 2 for previous and 3 for next. Of 150
    // mails the local list keeps the last 100, so index 0 is mail 51, without a previous one, and
    // index 99 is mail 150. A refresh that hides previous under the highlight moves it to 3, even
    // when next is hidden too. A press to the right skips a hidden previous, and stays put when
    // nothing further right is shown.
    const std::vector<Case> cases = {
        {"3 mails, the second", 3, 1, 0, 0, "2/3", true, true, 0},
        {"1 mail, highlight on previous", 1, 0, 2, 0, "1/1", false, false, 3},
        {"150 mails, the first kept", 150, 0, 0, 0, "51/150", false, true, 0},
        {"150 mails, the last", 150, 99, 0, 0, "150/150", true, false, 0},
        {"delete, previous hidden, next shown: right", 3, 0, 1, 0x200, "1/3", false, true, 3},
        {"delete, both hidden: right stays", 1, 0, 1, 0x200, "1/1", false, false, 1},
        {"previous at the last mail: right stays", 3, 2, 2, 0x200, "3/3", true, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailglanceApp app({.mails = c.mails});
        app.start();
        LCDPOP3MailInfoScreen* info = app.machine().mailInfoScreen();
        app.machine().setCurrentState(info);
        // Selected before updateScreen, which works out the number and the two arrows from the
        // selected mail.
        app.mails().selectMsgAtIndex(c.selected);
        // Placed before the refresh, possibly on an arrow the refresh is about to hide, so that
        // its correction of the highlight is tested as well.
        info->setSelectedIcon(c.icon);
        info->updateScreen();
        if (c.press)
            app.press(c.press);
        EXPECT_EQ(textOf(info->monoCurrMailNumber()), c.number);
        EXPECT_EQ(textOf(info->colorCurrMailNumber()), c.number);
        EXPECT_EQ(shown(info->monoPreviousIcon()), c.previous);
        EXPECT_EQ(shown(info->colorPreviousIcon()), c.previous);
        EXPECT_EQ(shown(info->monoNextIcon()), c.next);
        EXPECT_EQ(shown(info->colorNextIcon()), c.next);
        EXPECT_EQ(info->selectedIcon(), c.iconAfter);
        // The four positions are 75 pixels apart, starting at 20, so position 3 puts the highlight
        // at x = 245.
        EXPECT_EQ(xOf(info->selectionImage()), 20 + 75 * c.iconAfter);
    }
}

// Goes through the confirmation three times with two mails: once answering no, then yes until the
// mailbox is empty. It opens on no each time, so pressing OK straight away deletes nothing.
TEST_F(MailglanceScreens, DeleteConfirmationOpensOnNoAndDeletes)
{
    MailglanceApp app({.mails = 2});
    app.start();
    LCDPOP3StateMachine& machine = app.machine();
    LCDPOP3DeleteConfirmationScreen* confirm = machine.deleteConfirmationScreen();
    machine.setCurrentState(machine.mailInfoScreen());
    // No: back to the mail, nothing deleted.
    app.press(0x2);
    ASSERT_EQ(app.page(), 6);
    EXPECT_EQ(confirm->selectedIcon(), LCDPOP3DeleteConfirmationScreen::kNo);
    // The highlight stands at x = 179 for no and at x = 89 for yes.
    EXPECT_EQ(xOf(confirm->selectionImage()), 179);
    app.press(0x400);
    EXPECT_EQ(app.page(), 4);
    EXPECT_EQ(app.mails().msgCount(), 2);
    // Yes with mails left: the mail-info screen; then the only mail: page 8.
    for (const int left : {1, 0}) {
        SCOPED_TRACE(left);
        // The second mono button asks for the deletion. Both passes begin on the mail-info screen,
        // because the first one ends there with a mail left.
        app.press(0x2);
        ASSERT_EQ(app.page(), 6);
        EXPECT_EQ(confirm->selectedIcon(), LCDPOP3DeleteConfirmationScreen::kNo);
        // The highlight opens on no, so one step left is needed before OK means yes.
        app.press(0x100);
        EXPECT_EQ(xOf(confirm->selectionImage()), 89);
        app.press(0x400);
        EXPECT_EQ(app.mails().msgCount(), left);
        EXPECT_EQ(app.page(), left ? 4 : 8);
    }
    // The mails leave the local count at once, while their deletions stay counted separately.
    EXPECT_EQ(app.mails().deletedCount(), 2);
    EXPECT_EQ(app.controller->getTotalMailCount(), 0);
}

TEST_F(MailglanceScreens, EightSecondsWithoutAButtonBackToTheServer)
{
    MailglanceApp app;
    app.start();
    LCDPOP3StateMachine& machine = app.machine();
    // Page 4: each arrow, left or right starts the 8 seconds again.
    for (const uint32_t mask : {0x4u, 0x8u, 0x100u, 0x200u}) {
        SCOPED_TRACE(mask);
        machine.setCurrentState(machine.mailInfoScreen());
        app.clock.advance(7000);
        app.press(mask);
        // 14 seconds have now passed on this screen, well over eight, but only seven since the
        // press. One second more completes the eight and the server page returns.
        app.clock.advance(7000);
        EXPECT_EQ(app.page(), 4);
        app.clock.advance(1000);
        EXPECT_EQ(app.page(), 7);
    }
    // Page 8: no button restarts them.
    machine.setCurrentState(machine.allMailsDeletedInfoScreen());
    app.clock.advance(4000);
    app.press(0x200);
    app.press(0x100);
    // Two times four seconds make up the full eight although two buttons were pressed halfway. Had
    // either press restarted the count, page 8 would still be showing.
    app.clock.advance(4000);
    EXPECT_EQ(app.page(), 7);
    // Left another way, neither jumps later.
    for (LCDPOP3BaseScreen* left : std::initializer_list<LCDPOP3BaseScreen*>{machine.mailInfoScreen(),
                                                                            machine.allMailsDeletedInfoScreen()}) {
        SCOPED_TRACE(left->pageNumber());
        machine.setCurrentState(left);
        // Two seconds into the eight, so the switch timer is still running when the screen is
        // left.
        app.clock.advance(2000);
        const int logins = app.logins();
        // The two screens are left by different routes: the mail-info screen by the fetch timer,
        // page 8 by its sync button. Both lead to a fetch that ends on the server page.
        if (left == machine.mailInfoScreen())
            app.controller->mailFetchTimerFired();
        else
            app.press(0x4); // sync
        ASSERT_TRUE(app.settle());
        EXPECT_EQ(app.logins(), logins + 1);
        EXPECT_EQ(app.page(), 7);
        // A switch timer left running would lead to page 7, which is already showing and would
        // hide the mistake. The error page is put up so that a late jump would be seen, and the
        // next eight seconds take such a timer past its end.
        app.controller->setMessageForErrorDisplayScreen(QStringLiteral("shown"));
        app.clock.advance(8000);
        EXPECT_EQ(app.page(), 5);
        EXPECT_FALSE(machine.mailInfoScreen()->isSwitchTimerRunning());
        EXPECT_FALSE(machine.allMailsDeletedInfoScreen()->isSwitchTimerRunning());
    }
}

TEST_F(MailglanceScreens, ServerInfoByTheUnreadCount)
{
    {
        // The block ends this app, with its empty mailbox, before the second one with a single
        // mail is made.
        MailglanceApp app({.mails = 0});
        app.start();
        LCDPOP3ServerInfoScreen* info = app.machine().serverInfoScreen();
        ASSERT_EQ(app.page(), 7);
        // Mono 4 does nothing at once, before the first tick.
        app.press(0x8);
        EXPECT_EQ(app.page(), 7);
        // The highlight on next, then a refresh with no mail: back on sync.
        info->setSelectedIcon(2);
        info->updateScreen();
        EXPECT_EQ(textOf(info->monoUnreadMailInfo()), QStringLiteral("0 ") + text("IDS_UNREAD_MAILS"));
        EXPECT_EQ(textOf(info->colorUnreadMailInfo()), QStringLiteral("0 ") + text("IDS_UNREAD_MAILS"));
        EXPECT_FALSE(shown(info->monoNextIcon()));
        EXPECT_FALSE(shown(info->colorNextIcon()));
        EXPECT_EQ(info->selectedIcon(), 1);
        EXPECT_EQ(xOf(info->selectionImage()), 140);
        // With next hidden there is nothing to the right of sync, so the highlight stays.
        app.press(0x200);
        EXPECT_EQ(info->selectedIcon(), 1);
        app.press(0x8);
        EXPECT_EQ(app.page(), 7);
    }
    MailglanceApp app({.mails = 1});
    app.start();
    LCDPOP3ServerInfoScreen* info = app.machine().serverInfoScreen();
    info->updateScreen();
    // One mail has a text of its own, while zero takes the same one as several would.
    EXPECT_EQ(textOf(info->colorUnreadMailInfo()), QStringLiteral("1 ") + text("IDS_ONE_UNREAD_EMAIL"));
    EXPECT_TRUE(shown(info->monoNextIcon()));
    EXPECT_TRUE(shown(info->colorNextIcon()));
    app.press(0x8);
    EXPECT_EQ(app.page(), 4);
}

TEST_F(MailglanceScreens, ErrorPageOpensOnSyncAndFetchesAgain)
{
    MailglanceApp app;
    app.start();
    // Setting the message also makes the error screen current, so no separate change of screen is
    // needed.
    app.controller->setMessageForErrorDisplayScreen(QStringLiteral("The server went away."));
    LCDPOP3ErrorDisplayScreen* error = app.machine().errorDisplayScreen();
    ASSERT_EQ(app.page(), 5);
    EXPECT_EQ(error->selectedIcon(), 1);
    EXPECT_EQ(xOf(error->selectionImage()), 140);
    const int logins = app.logins();
    // The page opens with the highlight on sync, so OK alone starts the fetch. The additional
    // login proves that the server was really asked again.
    app.press(0x400);
    ASSERT_TRUE(app.settle());
    EXPECT_EQ(app.logins(), logins + 1);
    EXPECT_EQ(app.page(), 7);
}

TEST_F(MailglanceScreens, FontSizesByLanguage)
{
    // LANGUAGE belongs to the whole process, so its value is kept and put back for the tests that
    // follow.
    const QByteArray previous = qgetenv("LANGUAGE");
    struct Case {
        const char* language;
        int colour;
        int allDeleted;
    };
    for (const Case& c : {Case{"ko", 17, 18}, Case{"de", 21, 21}}) {
        SCOPED_TRACE(c.language);
        // Set before the app is made, because its screens pick their font sizes while they are
        // built.
        qputenv("LANGUAGE", c.language);
        MailglanceApp app({.mails = 0, .complete = false});
        app.start();
        const auto pointsOf = [](EzWidgetHandle handle) {
            const auto* label = dynamic_cast<CLCDText*>(LCDPOP3BaseScreen::control(handle));
            // A handle that isn't a text control gives -1, which matches none of the expected
            // sizes and so fails the check instead of crashing.
            return label ? lcdfonts::pointSize(label->GetFont()) : -1;
        };
        EXPECT_EQ(pointsOf(app.machine().settingsIncompleteInfoScreen()->colorInfoString1()), c.colour);
        EXPECT_EQ(pointsOf(app.machine().connectingInfoScreen()->colorInfoString()), c.colour);
        EXPECT_EQ(pointsOf(app.machine().allMailsDeletedInfoScreen()->colorAllMailsDeletedInfo()), c.allDeleted);
    }
    // The checks in the loop are EXPECTs, which don't return from the test, so this line is also
    // reached after one of them has failed.
    qputenv("LANGUAGE", previous);
}

TEST_F(MailglanceScreens, ScreenshotsMatchTheGoldens)
{
    // With SUITE_UPDATE_GOLDENS=1 the pictures are written instead, for a
    // person to look at.
    const QString folder = testsupport::sourceFolder() + QStringLiteral("/Applets/Mailglance/tests/golden/");
    const bool update = qEnvironmentVariableIntValue("SUITE_UPDATE_GOLDENS") == 1;
    MailglanceApp app;
    app.start();
    struct Shot {
        LCDPOP3BaseScreen* screen;
        const char* mono;
        const char* colour;
    };
    for (const Shot& shot : {Shot{app.machine().serverInfoScreen(), "server-mono.png", "server-colour.png"},
                             Shot{app.machine().mailInfoScreen(), "mail-mono.png", "mail-colour.png"}}) {
        SCOPED_TRACE(shot.mono);
        app.machine().setCurrentState(shot.screen);
        // One refresh draws the newly set screen. Without it the last frame could still show the
        // previous one.
        app.clock.advance(LCDPOP3BaseScreen::kRefreshMilliseconds);
        for (const auto& [type, name] : {std::pair{kFakeLcdMono, shot.mono}, std::pair{kFakeLcdColor, shot.colour}}) {
            // Both sides of the comparison are converted to the same format, because images with
            // equal pixels but different formats don't compare equal.
            const QImage frame = app.lcd.LastFrame(app.device(type)).convertToFormat(QImage::Format_RGB32);
            ASSERT_FALSE(frame.isNull());
            if (update) {
                // QImage::save doesn't create missing folders.
                QDir().mkpath(folder);
                EXPECT_TRUE(frame.save(folder + QLatin1String(name)));
                continue;
            }
            // A golden that can't be loaded is a null image. It differs from the frame, so a
            // missing file fails the test rather than passing unnoticed.
            EXPECT_EQ(frame, QImage(folder + QLatin1String(name)).convertToFormat(QImage::Format_RGB32)) << name;
        }
    }
}

TEST_F(MailglanceScreens, MonochromeTickersRunInsideTheLcd)
{
    const QRect lcd(0, 0, 160, 43);
    const QString golden =
        testsupport::sourceFolder() + QStringLiteral("/Applets/Mailglance/tests/golden/mail-mono-streaming.png");
    const bool update = qEnvironmentVariableIntValue("SUITE_UPDATE_GOLDENS") == 1;
    // The first start, and a start after it with what that one saved.
    for (const char* start : {"first start", "started again"}) {
        SCOPED_TRACE(start);
        MailglanceApp app;
        app.start();
        LCDPOP3StateMachine& machine = app.machine();
        // Goes through the tickers of all eight screens, whether shown or not, since their boxes
        // are set without the screen being current.
        for (LCDPOP3BaseScreen* screen : std::initializer_list<LCDPOP3BaseScreen*>{
                 machine.settingsIncompleteInfoScreen(), machine.connectingInfoScreen(), machine.downloadScreen(),
                 machine.mailInfoScreen(), machine.errorDisplayScreen(), machine.deleteConfirmationScreen(),
                 machine.serverInfoScreen(), machine.allMailsDeletedInfoScreen()}) {
            for (const EzWidgetHandle handle : screen->monoTickers()) {
                const CLCDBase* ticker = LCDPOP3BaseScreen::control(handle);
                ASSERT_NE(ticker, nullptr);
                const QRect box(ticker->GetOrigin().toPoint(), QSize(ticker->GetWidth(), ticker->GetHeight()));
                // QRect counts whole pixels, so a box at x = 10 may be up to 150 wide: its last
                // column is then 159, the last one of the LCD.
                EXPECT_TRUE(lcd.contains(box)) << "page " << screen->pageNumber() << ": " << box.x() << ","
                                               << box.y() << " " << box.width() << "x" << box.height();
            }
        }
        // The first mail's sender is longer than its box: after the start
        // delay it runs through the box, cut by the box's two edges.
        machine.setCurrentState(machine.mailInfoScreen());
        // Within the 8 seconds the screen stays without a button.
        for (int step = 0; step < 12; ++step)
            app.clock.advance(LCDPOP3BaseScreen::kRefreshMilliseconds);
        // Confirms that the twelve steps stayed within the eight seconds. Otherwise the frame
        // below would show the server page.
        ASSERT_EQ(app.current(), machine.mailInfoScreen());
        ASSERT_EQ(textOf(machine.mailInfoScreen()->monoTickers().front()), "Sender <sender@example.org>");
        const QImage frame = app.lcd.LastFrame(app.device(kFakeLcdMono)).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(frame.size(), lcd.size());
        const QRect box = LCDPOP3BaseScreen::kMonoTopTicker;
        // Both start beyond the opposite end of the LCD, so the first lit pixel sets both and
        // later ones can only widen the range.
        int left = lcd.width(), right = -1;
        // Reads the rows from the top of the first ticker down to the top of the second, so that
        // the text of the second doesn't count.
        for (int y = box.top(); y < LCDPOP3BaseScreen::kMonoSecondTicker.top(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                if (qGray(frame.pixel(x, y)) > 127) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        // Cut by the box: the row ends as far from the LCD's right edge as
        // it starts from its left one.
        EXPECT_GE(left, box.left());
        // lcd.right() is the last column, 159. For a box starting at x = 10 the lit pixels may
        // therefore reach x = 149.
        EXPECT_LE(right, lcd.right() - box.left());
        if (update) {
            EXPECT_TRUE(frame.save(golden));
            continue;
        }
        EXPECT_EQ(frame, QImage(golden).convertToFormat(QImage::Format_RGB32));
    }
}

// The controller

TEST_F(MailglanceController, ResultsOfAFetchChooseTheScreenAndTheTimer)
{
    struct Case {
        const char* name;
        QByteArray command; // answered with -ERR, or the server closed
        const char* reply;
        int page;
        const char* message;
        bool timer;
    };
    // An empty command means that no server listens. The two refusals of PASS differ in their
    // response code alone, and that code has to choose between the message for a busy mailbox and
    // the one for a wrong password. The last row is the exception: a failing header leads to page
    // 1, with no message and no timer, while after the other failures the timer runs on to try
    // again.
    const std::vector<Case> cases = {
        {"no server", "", "", 5, "IDS_COULD_NOT_CONNECT_INFO", true},
        {"mailbox in use", "PASS", "-ERR [IN-USE] locked\r\n", 5, "IDS_ERROR_MAILBOX_IN_USE", true},
        {"wrong password", "PASS", "-ERR [AUTH] no\r\n", 5, "IDS_FAILED_TO_AUTHENTICATE_INFO", true},
        {"no STAT", "STAT", "-ERR no\r\n", 5, "IDS_FAILED_TO_DO_POP3_STATS", true},
        {"no UIDL", "UIDL", "-ERR no\r\n", 5, "IDS_FAILED_TO_GET_EMAIL_LIST", true},
        {"a header that fails", "TOP", "-ERR no\r\n", 1, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailglanceApp app;
        if (c.command.isEmpty()) {
            // Listening without naming a port makes the system pick a free one. Once the listener
            // is closed, a connection to that port is refused.
            QTcpServer closed;
            ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
            app.controller->defaultsController().setDefaultPort(QString::number(closed.serverPort()));
            closed.close();
            // Set after the port has changed, so that the settings are complete when start() looks
            // at them. Incomplete ones would lead to page 1 without any attempt to connect.
            app.controller->defaultsController().setDefaultPassword(kPassword);
        }
        // The handler takes its own copy of the case, so it doesn't depend on the loop's variable.
        // Commands other than the one under test get no value and are answered by the mailbox as
        // usual.
        app.mailbox.answerFirst([c](const QByteArray& command) -> std::optional<ScriptedPop3Server::Answer> {
            if (!c.command.isEmpty() && command.startsWith(c.command))
                return ScriptedPop3Server::Answer{c.reply};
            return std::nullopt;
        });
        app.start();
        // start() returns with the fetch over, so the page it led to can be checked straight away.
        EXPECT_EQ(app.page(), c.page);
        if (c.message) {
            EXPECT_EQ(app.machine().errorDisplayScreen()->messageString(), text(c.message));
        }
        EXPECT_EQ(app.controller->isMailFetchTimerRunning(), c.timer);
    }
}

TEST_F(MailglanceController, FetchTimerByTheIntervalAndOnlyFromRestingScreens)
{
    struct Case {
        const char* interval;
        int minutes;
    };
    // Zero and an empty interval both count as one minute, so a bad setting can't make the applet
    // fetch without a pause.
    for (const Case& c : {Case{"7", 7}, Case{"0", 1}, Case{"", 1}}) {
        SCOPED_TRACE(c.interval);
        MailglanceApp app({.mails = 2, .complete = true, .interval = QString::fromLatin1(c.interval)});
        app.start();
        EXPECT_EQ(app.controller->mailFetchIntervalMilliseconds(), c.minutes * 60'000);
        // Stops one millisecond short, for seven minutes at 419,999 ms, to show that the timer
        // doesn't fire early. The next millisecond has to start the fetch.
        app.clock.advance(c.minutes * 60'000 - 1);
        EXPECT_EQ(app.page(), 7);
        app.clock.advance(1);
        EXPECT_EQ(app.page(), 2);
        EXPECT_FALSE(app.controller->isMailFetchTimerRunning()) << "stopped while fetching";
        ASSERT_TRUE(app.settle());
        // One login from the start and one from the timer.
        EXPECT_EQ(app.logins(), 2);
    }
    // The download screen current: neither the timer nor saved settings
    // start a second fetch.
    MailglanceApp app;
    app.start();
    // Makes it look as though a fetch were under way. The timer and the saved settings are then
    // set off by hand, and the login count must stay at the one from start().
    app.machine().setCurrentState(app.machine().downloadScreen());
    app.controller->mailFetchTimerFired();
    app.controller->settingsSaved();
    EXPECT_EQ(app.page(), 3);
    ASSERT_TRUE(app.settle());
    EXPECT_EQ(app.logins(), 1);
}

TEST_F(MailglanceController, MailApplicationOfTheDesktopOrTheChosenOne)
{
    // Takes the place of the desktop's opener and notes what it is asked to launch, so the test
    // starts no mail program of the machine it runs on.
    struct Recording final : platform::DesktopOpener {
        bool openUrl(const QUrl&) override { return false; }
        bool launchApplication(Application application) override
        {
            launched << application;
            return true;
        }
        bool launchDesktopEntry(const QString& path) override
        {
            entries << path;
            return true;
        }
        QList<Application> launched;
        QStringList entries;
    };
    auto opener = std::make_shared<Recording>();
    // Shared by the whole process, so it is in place before the first press and taken out again at
    // the end of the test.
    platform::DesktopOpener::setShared(opener);
    MailglanceApp app;
    app.start();
    app.press(0x1);
    EXPECT_EQ(opener->launched, QList<platform::DesktopOpener::Application>{platform::DesktopOpener::Application::Email});

    QTemporaryDir folder;
    const QString marker = folder.filePath(QStringLiteral("started"));
    // The space in the name shows that the path is used as one piece. Split at the space, it would
    // name no existing program.
    const QString program = folder.filePath(QStringLiteral("mail client"));
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes the number of its arguments to the marker file, so the marker tells both
    // that it ran and how it was called.
    script.write("#!/bin/sh\necho \"$#\" > '" + QFile::encodeName(marker) + "'\n");
    // Closing writes out the buffered text. It also has to come before the start, since Linux
    // refuses to execute a file that is still open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Option 1 stands for the application chosen by path. Until now the desktop's own mail
    // application was used.
    app.controller->defaultsController().setMailAppOption(1);
    app.controller->defaultsController().setMailAppPath(program);
    app.press(0x1);
    // Waits for content rather than for the file, because the shell creates the marker empty
    // before echo writes to it.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return QFile(marker).size() > 0; }, 10'000));
    QFile noted(marker);
    ASSERT_TRUE(noted.open(QIODevice::ReadOnly));
    EXPECT_EQ(noted.readAll(), "0\n") << "started without arguments or a shell";

    const QString entry = folder.filePath(QStringLiteral("mail.desktop"));
    QFile desktop(entry);
    ASSERT_TRUE(desktop.open(QIODevice::WriteOnly));
    desktop.write("[Desktop Entry]\nType=Application\nName=Mail\nExec=false\n");
    desktop.close();
    // A desktop entry goes through the opener instead of being run as a program, so it ends up in
    // the recorded entries.
    app.controller->defaultsController().setMailAppPath(entry);
    EXPECT_TRUE(app.controller->launchDefaultMailApplication());
    EXPECT_EQ(opener->entries, QStringList{entry});

    // A path that doesn't exist has to be reported as a failed launch.
    app.controller->defaultsController().setMailAppPath(folder.filePath(QStringLiteral("gone")));
    EXPECT_FALSE(app.controller->launchDefaultMailApplication());
    platform::DesktopOpener::setShared(nullptr);
}

// The settings window

TEST_F(MailglanceWindow, StartsWithoutImagePlugInsAndMakesItsButtonsWhenShown)
{
    // A process of its own, which has decoded nothing yet. On a desktop whose
    // buttons carry icons, the style reads those with a guessing reader,
    // which leaves every image plug-in of the system resident.
    const auto imagePlugInsLoaded = [] {
        // Lists the files mapped into this process. Qt keeps its image plug-ins in a folder named
        // imageformats, so a loaded one shows up here by its path.
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
    };
    // If something in this process had already loaded a plug-in, the later check would say nothing
    // about the applet, so the test stops here.
    ASSERT_FALSE(imagePlugInsLoaded());
    MailglanceApp app({.mails = 0, .complete = false});
    app.start();
    app.clock.advance(LCDPOP3BaseScreen::kRefreshMilliseconds);
    // Makes sure that a colour frame has really been drawn before the plug-ins are looked for
    // again.
    ASSERT_FALSE(app.lcd.LastFrame(app.device(kFakeLcdColor)).isNull());
    EXPECT_FALSE(imagePlugInsLoaded());
    LCDPOP3SettingsWindow& window = app.window();
    // The dialog buttons don't exist until the window is first shown. Making them is what may load
    // the desktop's icons.
    EXPECT_TRUE(window.buttons()->buttons().isEmpty());

    // Cancel comes first on purpose: it has to leave the settings incomplete, and OK then
    // completes them. The other way round, Cancel would find them complete already.
    for (const auto button : {QDialogButtonBox::Cancel, QDialogButtonBox::Ok}) {
        app.controller->showConfigurationWindow();
        ASSERT_NE(window.buttons()->button(button), nullptr);
        window.passwordField()->setText(kPassword);
        window.buttons()->button(button)->click();
        EXPECT_FALSE(window.isVisible());
        // Checked after both showings, so the second one must use the buttons of the first instead
        // of adding two more.
        EXPECT_EQ(window.buttons()->buttons().size(), 2) << "made once";
        EXPECT_EQ(app.controller->defaultsController().isPOP3SettingsComplete(), button == QDialogButtonBox::Ok);
    }
}

TEST_F(MailglanceWindow, FieldsStoreOnOkOnly)
{
    MailglanceApp app({.mails = 0, .complete = false});
    app.start();
    app.controller->showConfigurationWindow();
    LCDPOP3SettingsWindow& window = app.window();
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(window.serverField()->text(), kHost);
    // The password is the one setting still missing, so filling it in is enough to complete the
    // settings later in the test.
    EXPECT_TRUE(window.passwordField()->text().isEmpty());
    // The interval: digits only at the ends, three at most; the stepper follows.
    struct Typed {
        const char* typed;
        const char* kept;
    };
    // From "a12345" the letter is refused, 123 fills the three places and 45 is dropped. The 7
    // comes last because the step up below starts from it, and the stored interval is later
    // expected to be 8.
    for (const Typed& t : {Typed{"a12345", "123"}, Typed{"45x", "45"}, Typed{"7", "7"}}) {
        window.intervalField()->setText(QString());
        // Sends real key presses, because setText would get round the checks made while typing.
        QTest::keyClicks(window.intervalField(), QString::fromLatin1(t.typed));
        EXPECT_EQ(window.intervalField()->text(), t.kept);
        EXPECT_EQ(window.intervalStepper()->value(), QString::fromLatin1(t.kept).toInt());
    }
    window.intervalStepper()->stepUp();
    EXPECT_EQ(window.intervalField()->text(), "8");
    // None warns that the password goes in clear.
    window.securityChoice()->setCurrentIndex(window.securityChoice()->findData("STARTTLS"));
    EXPECT_TRUE(window.securityWarning()->isHidden());
    window.securityChoice()->setCurrentIndex(window.securityChoice()->findData("None"));
    EXPECT_FALSE(window.securityWarning()->isHidden());
    // The path and Browse follow the choice.
    EXPECT_FALSE(window.browseButton()->isEnabled());
    // Button 1 chooses an application by path. The same number is stored as mailAppOption, as
    // checked further down.
    window.mailApplicationType()->button(1)->click();
    EXPECT_TRUE(window.browseButton()->isEnabled());
    EXPECT_TRUE(window.mailApplicationField()->isEnabled());

    // A path that is neither a program nor a desktop entry is refused.
    window.passwordField()->setText(kPassword);
    // This file exists but can't be executed, so checking that the path exists isn't enough to
    // refuse it.
    window.mailApplicationField()->setText(QStringLiteral("/etc/passwd"));
    EXPECT_FALSE(window.onSettingsOkButton());
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.mailApplicationProblem()->isHidden());
    // A refused OK stores nothing at all, not even the password, which was valid.
    EXPECT_FALSE(app.controller->defaultsController().isPOP3SettingsComplete());
    // An empty path means that the file dialog was cancelled, and the field keeps what it had.
    window.openPanelDidEnd(QString());
    EXPECT_EQ(window.mailApplicationField()->text(), "/etc/passwd");
    window.openPanelDidEnd(QStringLiteral("/bin/true"));
    ASSERT_TRUE(window.onSettingsOkButton());
    EXPECT_FALSE(window.isVisible());
    LCDPOP3DefaultsController& settings = app.controller->defaultsController();
    EXPECT_EQ(settings.messageCheckInterval(), "8");
    EXPECT_EQ(settings.mailAppOption(), 1);
    EXPECT_EQ(settings.mailAppPath(), "/bin/true");
    EXPECT_EQ(settings.pop3Security(), Pop3Security::None);
    EXPECT_EQ(settings.defaultPassword(), kPassword);
    // Complete now: the fetch starts.
    EXPECT_EQ(app.page(), 2);
    ASSERT_TRUE(app.settle());
    EXPECT_EQ(app.page(), 7);
}

TEST_F(MailglanceWindow, ConnectionTestKeepsTheWindowResponsiveWhileTheServerStalls)
{
    MailglanceApp app({.mails = 0, .complete = false});
    // Gives an empty answer to everything, so the client connects and then waits for a greeting
    // that doesn't come.
    ScriptedPop3Server stalled({}, [](const QByteArray&) { return ScriptedPop3Server::Answer{}; });
    // Ends the stall, well within the 30 seconds the test later waits for the outcome.
    app.client.SetTimeout(5'000);
    app.start();
    app.controller->showConfigurationWindow();
    LCDPOP3SettingsWindow& window = app.window();
    window.portField()->setText(QString::number(stalled.port()));
    window.userField()->setText(kUser);
    window.passwordField()->setText(kPassword);
    EXPECT_FALSE(window.connectionStatus()->isVisibleTo(&window)) << "no outcome before a test";
    window.testConnection();
    ASSERT_TRUE(window.testConnectionPanel()->isVisible());
    EXPECT_EQ(window.testStatus()->text(), text("IDS_STATUS_CONNECTING"));
    bool ticked = false;
    // This timer can only fire if the main loop runs while the connection test waits. A test that
    // blocked the window's thread would hold it up.
    QTimer::singleShot(50, [&] { ticked = true; });
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return ticked; }, 5'000));
    EXPECT_FALSE(window.testOkButton()->isEnabled()) << "the test still runs";
    EXPECT_FALSE(window.grab().isNull());
    // The stalled greeting ends in a failure the window shows.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return window.testOkButton()->isEnabled(); }, 30'000));
    EXPECT_EQ(window.testStatus()->text(), text("IDS_STATUS_FAILED"));
    EXPECT_EQ(window.testDescription()->text(), text("IDS_DESC_FAILED_CONNECT"));
    // The explanation shows whole: its wrapped lines fit the label, and
    // the label keeps clear of the status above and the bar below.
    QLabel* description = window.testDescription();
    // Gives the layout a turn to adapt to the explanation before its geometry is measured.
    testsupport::runMainLoopOnce();
    EXPECT_GE(description->height(), description->heightForWidth(description->width()));
    EXPECT_GE(description->y(), window.testStatus()->geometry().bottom());
    EXPECT_LE(description->geometry().bottom(), window.testProgress()->y());
    // Partially checked stands for a failed test, as distinct from one that succeeded.
    EXPECT_EQ(window.connectionStatus()->checkState(), Qt::PartiallyChecked);
    EXPECT_TRUE(window.connectionStatus()->isVisibleTo(&window));
    // Closing the panel also clears its status text, so the next test doesn't open with an old
    // result.
    window.onTestConnectionPanelOKButton();
    EXPECT_FALSE(window.testConnectionPanel()->isVisible());
    EXPECT_TRUE(window.testStatus()->text().isEmpty());
    EXPECT_FALSE(app.controller->defaultsController().isPOP3SettingsComplete()) << "nothing stored";
}

TEST_F(MailglanceWindow, ConnectionTestResultOpensOverTheSettingsWindowAsItsDialog)
{
    MailglanceApp app({.mails = 0, .complete = false});
    app.start();
    LCDPOP3SettingsWindow& window = app.window();
    // Somewhere off the screen's middle, where a window placed by itself
    // would not land.
    window.move(30, 40);
    app.controller->showConfigurationWindow();
    // The window's place and its native handle can be relied on once it is exposed. The
    // comparisons with the panel need both.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    quint16 closedPort = 0;
    {
        // Borrows a free port from the system. The listener goes at the end of the block, so the
        // test's connection is refused quickly.
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
        closedPort = gone.serverPort();
    }
    window.serverField()->setText(QStringLiteral("127.0.0.1"));
    window.portField()->setText(QString::number(closedPort));
    window.securityChoice()->setCurrentIndex(window.securityChoice()->findData(QStringLiteral("None")));
    window.testConnection();
    QDialog* panel = window.testConnectionPanel();
    ASSERT_TRUE(panel->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // A dialog of the settings window, with a title bar: the window manager
    // keeps it over that window and the desktop's task list leaves it out.
    EXPECT_EQ(panel->parentWidget(), &window);
    EXPECT_EQ(panel->windowType(), Qt::Dialog);
    EXPECT_FALSE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Test Connection"));
    ASSERT_NE(panel->windowHandle(), nullptr);
    EXPECT_EQ(panel->windowHandle()->transientParent(), window.windowHandle());
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    // Puts both rectangles into the failure message, the panel's first, so that a misplaced panel
    // can be understood from the log.
    const auto describe = [&] {
        const QRect p = panel->frameGeometry(), w = window.frameGeometry();
        return QStringLiteral("%1,%2 %3x%4 over %5,%6 %7x%8")
            .arg(p.x()).arg(p.y()).arg(p.width()).arg(p.height()).arg(w.x()).arg(w.y()).arg(w.width()).arg(w.height())
            .toStdString();
    };
    const auto centredOver = [&] {
        // Within the rounding of two rectangles' middles.
        return (panel->frameGeometry().center() - window.frameGeometry().center()).manhattanLength() <= 2;
    };
    EXPECT_TRUE(centredOver()) << describe();

    // The refused connection's result, grown by its explanation, stays over
    // the window, centred across it.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return window.testOkButton()->isEnabled(); }, 30'000));
    EXPECT_EQ(window.testStatus()->text(), text("IDS_STATUS_FAILED"));
    // Lets the panel grow to fit the explanation before its place is checked again.
    testsupport::runMainLoopOnce();
    EXPECT_TRUE(window.frameGeometry().contains(panel->frameGeometry()));
    // Only the horizontal middle is compared here, since the longer text changes the panel's
    // height. The check above still keeps it within the window.
    EXPECT_LE(std::abs(panel->frameGeometry().center().x() - window.frameGeometry().center().x()), 1);
    window.onTestConnectionPanelOKButton();

    // Opened again after the window moved, it follows the window.
    window.move(200, 120);
    window.testConnection();
    // The panel was hidden in between, so it has to be waited for again before its new place is
    // read.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_TRUE(centredOver()) << describe();
    // The second test has to end before the panel is closed and the app is taken down.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return window.testOkButton()->isEnabled(); }, 30'000));
    window.onTestConnectionPanelOKButton();
}

} // namespace

namespace {

TEST_F(MailglanceWindow, MatchesItsGolden)
{
    // Comes before any window is made, so that the picture doesn't depend on the style and fonts
    // set up on the machine.
    testsupport::pinWindowRendering();
    MailglanceApp app({.mails = 0, .complete = false});
    app.start();
    app.controller->showConfigurationWindow();
    LCDPOP3SettingsWindow& window = app.window();
    window.serverField()->setText(QStringLiteral("pop.example.org"));
    window.portField()->setText(QStringLiteral("110"));
    window.securityChoice()->setCurrentIndex(window.securityChoice()->findData(QStringLiteral("None")));
    window.mailApplicationType()->button(1)->click();
    window.openPanelDidEnd(QStringLiteral("/usr/share/applications/mail.desktop"));
    // Fixes the size by the window's own layout, since a size given by a window manager would
    // change the picture.
    window.resize(window.sizeHint());
    QString why;
    // On a mismatch the helper puts the reason into the string, which is printed with the failure.
    EXPECT_TRUE(testsupport::matchesWindowGolden(
        window.grab().toImage(),
        testsupport::sourceFolder() + QStringLiteral("/Applets/Mailglance/tests/golden/settings-window.png"), &why))
        << qPrintable(why);
}

} // namespace

namespace {

// A keyring service without a keyring asks the user to create one when a
// password is saved: the window says why first, and when the user cancels,
// that the password lasts until quit.
TEST_F(MailglanceWindow, SaysWhyTheKeyringAsksAndWhatACancelMeans)
{
    for (const bool created : {true, false}) {
        SCOPED_TRACE(created ? "keyring created" : "prompt cancelled");
        MailglanceApp app({.mails = 1, .complete = false, .keyringAsksToCreate = true});
        int prompts = 0;
        bool reasonShownAtPrompt = false;
        // Called in place of the keyring's prompt, and its result is the user's answer: true for a
        // keyring created, false for a cancel. It looks at the window at that very moment, because
        // the reason is hidden again by the time the OK handler returns.
        app.keyringPrompt = [&] {
            ++prompts;
            reasonShownAtPrompt = app.window().keyringReason()->isVisible();
            return created;
        };
        app.start();
        app.controller->showConfigurationWindow();
        LCDPOP3SettingsWindow& window = app.window();
        EXPECT_FALSE(window.keyringReason()->isVisible());
        window.passwordField()->setText(kPassword);
        window.onSettingsOkButton();
        EXPECT_EQ(prompts, 1);
        EXPECT_TRUE(reasonShownAtPrompt) << "the reason shows before the keyring asks";
        EXPECT_EQ(window.keyringReason()->text(), "The password is kept in your desktop's keyring");
        EXPECT_FALSE(window.keyringReason()->isVisible());
        // The password can be used in both outcomes. They differ in whether the keyring keeps it
        // or it lasts until quit.
        EXPECT_EQ(app.controller->defaultsController().defaultPassword(), kPassword);
        EXPECT_EQ(app.controller->defaultsController().passwordKeptUntilQuit(), !created);
        EXPECT_EQ(window.isVisible(), !created) << "a cancel leaves the window open to say so";
        EXPECT_EQ(window.passwordNote()->isVisible(), !created);
        if (!created) {
            // The user has now seen the note, so a second OK with the same password closes the
            // window without another prompt.
            window.onSettingsOkButton();
            EXPECT_EQ(prompts, 1) << "the same password does not ask again";
            EXPECT_FALSE(window.isVisible());
        }
    }
}

TEST_F(MailglanceWindow, SaysWhenNoKeyringKeepsThePassword)
{
    for (const bool refuses : {false, true}) {
        SCOPED_TRACE(refuses);
        MailglanceApp app({.mails = 1, .complete = true, .keyringRefuses = refuses});
        app.start();
        // Page 7 is reached after a login, so the fetch had the password even though the keyring
        // refused to keep it.
        EXPECT_EQ(app.page(), 7) << "the password lasts until quit all the same";
        app.controller->showConfigurationWindow();
        // The note follows the keyring's refusal: hidden when the password is kept, shown when it
        // isn't.
        EXPECT_EQ(app.window().passwordNote()->isHidden(), !refuses);
        EXPECT_EQ(app.window().passwordField()->text(), kPassword);
        app.window().onSettingsCancelButton();
    }
}

} // namespace
