// The mail-info and delete-confirmation screens (pages 4 and 6).
#include "LCDPOP3AppController.h"
#include "LCDPOP3Screens.h"
#include "LCDPOP3StateMachine.h"

#include "Mailglance/Connection/MessageManager.h"

#include "LCDText.h"

namespace {

// The local list holds the newest mails up to this many.
constexpr int kListedMails = LCDPOP3ConnectionManager::QV_MAX_NUMBER_EMAILS;

} // namespace

// Page 4

void LCDPOP3MailInfoScreen::initializeMonochromeControls()
{
    addPage(true);
    mMonoSenderName = addTicker(QV_TEXT_SIZE_2, kMonoTopTicker, {});
    mMonoMailSubject = addTicker(QV_TEXT_SIZE_2, kMonoSecondTicker, {});
    // The text given here stands until showMail writes the real position.
    mMonoCurrMailNumber = addMonoText(QV_TEXT_SIZE_1, {55, 31, 50, 16}, 0, CLCDText::kAlignCenter, false,
                                      QStringLiteral("3000/3000"));
    mMonoMailIcon = addPicture({16, 16}, {5, 27}, QStringLiteral("icon_mail_bw.png"));
    mMonoDeleteIcon = addPicture({16, 16}, {35, 27}, QStringLiteral("icon_cancel_bw.png"));
    mMonoPreviousIcon = addPicture({16, 16}, {110, 27}, QStringLiteral("icon_left_bw.png"));
    mMonoNextIcon = addPicture({16, 16}, {140, 27}, QStringLiteral("icon_right_bw.png"));
}

void LCDPOP3MailInfoScreen::initializeColorControls()
{
    addPage(false);
    mColorBitmap = addPicture({320, 240}, {0, 0}, QStringLiteral("bkgnd_email.png"));
    // The highlight lies 10 pixels left of the icon it marks: 20, 95, 170 and 245 for icons at 30,
    // 105, 180 and 255. moveHighlight uses the same formula, so the two must change together.
    mColorSelectionImage = addPicture({45, 30}, {20 + 75 * mSelectedIcon, kHighlightTop}, QStringLiteral("highlight.png"));
    mColorMailIcon = addPicture({24, 24}, {30, kColorIconTop}, QStringLiteral("icon_envelope_24.png"));
    mColorDeleteIcon = addPicture({24, 24}, {105, kColorIconTop}, QStringLiteral("icon_delete_24.png"));
    mColorPreviousIcon = addPicture({24, 24}, {180, kColorIconTop}, QStringLiteral("icon_previous_24.png"));
    mColorNextIcon = addPicture({24, 24}, {255, kColorIconTop}, QStringLiteral("icon_next_24.png"));
    mColorSenderName = addColorText({0, 50, 320, 20}, false, {});
    mColorMailSubject = addColorText({0, 100, 320, 65}, true, {});
    mColorCurrMailNumber = addColorText({0, 175, 320, 20}, false, {}, QV_TEXT_SIZE_1, 0);
    finishColorPage();
}

int LCDPOP3MailInfoScreen::selectedIndex() const
{
    return mMessageManager ? mMessageManager->getSelectedMsgIndex() : 0;
}

// Gives the selected mail's place, from 0, among all mails on the server. Below the limit the list
// index is that place. Otherwise the list covers the end of the server's mails, less those deleted
// here. If the limit were 10 with 25 mails and none deleted, index 0 would give 25 + 0 + 0 - 10 =
// 15 and index 9 would give 24. With one deleted the list ends at index 8, and 25 + 1 + 8 - 10 is
// again 24.
int LCDPOP3MailInfoScreen::position() const
{
    const int total = controller().getTotalMailCount();
    if (total >= kListedMails && mMessageManager)
        return total + mMessageManager->deletedCount() + selectedIndex() - kListedMails;
    return selectedIndex();
}

void LCDPOP3MailInfoScreen::showMail(EzWidgetHandle sender, EzWidgetHandle subject, EzWidgetHandle number)
{
    // Without a selected mail the sender and subject are cleared, so nothing of an earlier mail
    // stays on the display.
    const POP3Message* mail = mMessageManager ? mMessageManager->getSelectedMsg() : nullptr;
    setText(sender, mail ? mail->from() : QString());
    setText(subject, mail ? mail->subject() : QString());
    // Positions count from 0 but are shown from 1, so the first of three mails reads "1/3".
    setText(number, QStringLiteral("%1/%2").arg(position() + 1).arg(controller().getTotalMailCount()));
}

void LCDPOP3MailInfoScreen::updateMonoScreen()
{
    const int total = controller().getTotalMailCount();
    if (selectedIndex() == 0) {
        setVisible(mMonoPreviousIcon, false);
        setVisible(mMonoNextIcon, total != 1);
    } else {
        setVisible(mMonoPreviousIcon, true);
        // Compares the position, not the list index, with the total, since the total may count
        // more mails than the list holds.
        setVisible(mMonoNextIcon, position() != total - 1);
    }
    showMail(mMonoSenderName, mMonoMailSubject, mMonoCurrMailNumber);
    showPage(true);
}

void LCDPOP3MailInfoScreen::updateColorScreen()
{
    const int total = controller().getTotalMailCount();
    // The highlight leaves an icon that hides.
    if (selectedIndex() != 0) {
        setVisible(mColorPreviousIcon, true);
        // With three mails and the highlight on next, stepping from the second to the third gives
        // position 2, which is 3 - 1. Next hides and the highlight goes to previous.
        if (position() == total - 1) {
            setVisible(mColorNextIcon, false);
            if (mSelectedIcon == kNext)
                setSelectedIcon(kPrevious);
        } else {
            setVisible(mColorNextIcon, true);
        }
    } else {
        setVisible(mColorPreviousIcon, false);
        setVisible(mColorNextIcon, total != 1);
        if (mSelectedIcon == kPrevious)
            setSelectedIcon(kNext);
    }
    showMail(mColorSenderName, mColorMailSubject, mColorCurrMailNumber);
    showPage(false);
}

// Sets the index and moves the picture together, for updateColorScreen, which changes the icon
// without a button press.
void LCDPOP3MailInfoScreen::setSelectedIcon(int icon)
{
    mSelectedIcon = icon;
    moveHighlight();
}

void LCDPOP3MailInfoScreen::moveHighlight()
{
    moveTo(mColorSelectionImage, 20 + 75 * mSelectedIcon, kHighlightTop);
}

void LCDPOP3MailInfoScreen::becomeActiveState()
{
    LCDPOP3BaseScreen::becomeActiveState();
    resetScreenSwitchTimer();
    // A selection that still points at a mail is kept, so coming back from the delete confirmation
    // shows the mail that was left. The first mail is selected just when there is none.
    if (mMessageManager && !mMessageManager->getSelectedMsg())
        mMessageManager->selectFirstMsg();
}

void LCDPOP3MailInfoScreen::resignCurrentState()
{
    LCDPOP3BaseScreen::resignCurrentState();
    // A screen left another way never jumps to the server information later.
    mScreenSwitchTimer.reset();
}

// Entering the screen, stepping between mails and moving the highlight all come here, so the wait
// counts from the last of these.
void LCDPOP3MailInfoScreen::resetScreenSwitchTimer()
{
    startOneShot(mScreenSwitchTimer, kSwitchMilliseconds, [this] { switchToServerInfoScreen(); });
}

void LCDPOP3MailInfoScreen::switchToServerInfoScreen()
{
    mScreenSwitchTimer.reset();
    controller().displayScreen(QStringLiteral("ServerInfoScreen"));
}

// Deletes the selected mail, leaves the one after it selected, and returns how many remain, from
// which the confirmation screen picks the next screen. Without a message manager it returns 0.
int LCDPOP3MailInfoScreen::deleteCurrentMail()
{
    if (!mMessageManager)
        return 0;
    // Remembered because deleteMessage selects the first mail.
    const int index = mMessageManager->getSelectedMsgIndex();
    if (const POP3Message* mail = mMessageManager->getSelectedMsg()) {
        // A copy, because the pointer leads into the list that deleteMessage is about to change.
        const POP3Message selected = *mail;
        mMessageManager->deleteMessage(selected);
    }
    // The same index now holds the following mail: deleting index 1 of three shows the former
    // third. An index past the new end is held to the last mail, so deleting index 2 of three
    // selects 1.
    mMessageManager->selectMsgAtIndex(index);
    return mMessageManager->msgCount();
}

// The manager stops at the first mail, so a press there changes nothing except that the wait
// starts again.
void LCDPOP3MailInfoScreen::stepBack()
{
    resetScreenSwitchTimer();
    if (mMessageManager)
        mMessageManager->selectPrevMsg();
    updateScreen();
}

void LCDPOP3MailInfoScreen::stepOn()
{
    resetScreenSwitchTimer();
    if (mMessageManager)
        mMessageManager->selectNextMsg();
    updateScreen();
}

void LCDPOP3MailInfoScreen::buttonZeroClicked()
{
    controller().launchDefaultMailApplication();
}

void LCDPOP3MailInfoScreen::buttonOneClicked()
{
    mScreenSwitchTimer.reset();
    // The selection stays in the manager, and the confirmation screen reads the subject from there
    // and deletes that mail.
    stateMachine().setCurrentState(stateMachine().deleteConfirmationScreen());
}

void LCDPOP3MailInfoScreen::buttonTwoClicked()
{
    stepBack();
}

void LCDPOP3MailInfoScreen::buttonThreeClicked()
{
    stepOn();
}

void LCDPOP3MailInfoScreen::leftButtonClicked()
{
    if (mSelectedIcon > kMail) {
        --mSelectedIcon;
        // Previous is hidden at the first mail, so a step left from next passes over it to delete.
        if (mSelectedIcon == kPrevious && !isVisible(mColorPreviousIcon))
            mSelectedIcon = kDelete;
        moveHighlight();
    }
    resetScreenSwitchTimer();
    updateScreen();
}

void LCDPOP3MailInfoScreen::rightButtonClicked()
{
    if (mSelectedIcon <= kPrevious) {
        ++mSelectedIcon;
        // The order of the two checks matters. At the first of three mails, a step from delete
        // finds previous hidden and goes on to next. With a single mail next is hidden too, and
        // the highlight stays on delete. At the last of three, a step from previous reaches the
        // hidden next and the second check returns it to previous.
        if (mSelectedIcon == kPrevious && !isVisible(mColorPreviousIcon))
            mSelectedIcon = isVisible(mColorNextIcon) ? kNext : kDelete;
        if (mSelectedIcon == kNext && !isVisible(mColorNextIcon))
            mSelectedIcon = kPrevious;
        moveHighlight();
    }
    resetScreenSwitchTimer();
    updateScreen();
}

// Runs the same actions as the four numbered buttons, so choosing delete here also just opens the
// confirmation.
void LCDPOP3MailInfoScreen::okWithoutPopup()
{
    switch (mSelectedIcon) {
    case kMail: buttonZeroClicked(); break;
    case kDelete: buttonOneClicked(); break;
    case kPrevious: stepBack(); break;
    case kNext: stepOn(); break;
    default: break;
    }
}

// Page 6

void LCDPOP3DeleteConfirmationScreen::initializeMonochromeControls()
{
    addPage(true);
    mMonoDeleteMailInfo = addTicker(QV_TEXT_SIZE_2, kMonoTopTicker, MailglanceText("IDS_DELETE_QUERY"));
    mMonoMailSubject = addTicker(QV_TEXT_SIZE_2, kMonoSecondTicker, {});
    mMonoYesIcon = addPicture({16, 16}, {100, 27}, QStringLiteral("icon_ok_bw.png"));
    mMonoNoIcon = addPicture({16, 16}, {140, 27}, QStringLiteral("icon_cancel_bw.png"));
}

void LCDPOP3DeleteConfirmationScreen::initializeColorControls()
{
    addPage(false);
    mColorBitmap = addPicture({320, 240}, {0, 0}, QStringLiteral("bkgnd_email.png"));
    // Gives 89 for yes and 179 for no, 10 pixels left of their icons. The left and right button
    // methods repeat this formula.
    mColorSelectionImage = addPicture({45, 30}, {89 + 90 * mSelectedIcon, kHighlightTop}, QStringLiteral("highlight.png"));
    mColorYesIcon = addPicture({24, 24}, {99, kColorIconTop}, QStringLiteral("icon_OK_24.png"));
    mColorNoIcon = addPicture({24, 24}, {189, kColorIconTop}, QStringLiteral("icon_delete_24.png"));
    mColorDeleteMailInfo = addColorText({0, 50, 320, 20}, false, MailglanceText("IDS_DELETE_QUERY"));
    mColorMailSubject = addColorText({0, 100, 320, 65}, true, {});
    finishColorPage();
}

// The press to the right moves the highlight from yes, does nothing to it on no, and in both cases
// updates the screen, which fills in the subject of the mail in question.
void LCDPOP3DeleteConfirmationScreen::becomeActiveState()
{
    LCDPOP3BaseScreen::becomeActiveState();
    // Opens on "no" every time.
    rightButtonClicked();
}

void LCDPOP3DeleteConfirmationScreen::updateMonoScreen()
{
    // Read again at each update, so the question names the mail that is selected now, the one
    // yes() would delete.
    setText(mMonoMailSubject, controller().getCurrentMailSubject());
    showPage(true);
}

void LCDPOP3DeleteConfirmationScreen::updateColorScreen()
{
    setText(mColorMailSubject, controller().getCurrentMailSubject());
    showPage(false);
}

void LCDPOP3DeleteConfirmationScreen::yes()
{
    LCDPOP3StateMachine& machine = stateMachine();
    // The deletion comes before the switch because the count left decides the screen. Deleting one
    // of two mails leaves 1 and returns to the mail screen, on the other mail; deleting the last
    // leaves 0 and shows the all-mails-deleted screen.
    const int left = machine.mailInfoScreen()->deleteCurrentMail();
    if (left != 0)
        machine.setCurrentState(machine.mailInfoScreen());
    else
        machine.setCurrentState(machine.allMailsDeletedInfoScreen());
}

void LCDPOP3DeleteConfirmationScreen::no()
{
    // Nothing was changed, so the mail screen comes back on the same mail.
    stateMachine().setCurrentState(stateMachine().mailInfoScreen());
}

void LCDPOP3DeleteConfirmationScreen::leftButtonClicked()
{
    // There are just two icons: a step left works from no alone, and a step right from yes alone.
    // At either end the press only updates the screen.
    if (mSelectedIcon > kYes) {
        --mSelectedIcon;
        moveTo(mColorSelectionImage, 89 + 90 * mSelectedIcon, kHighlightTop);
    }
    updateScreen();
}

void LCDPOP3DeleteConfirmationScreen::rightButtonClicked()
{
    if (mSelectedIcon <= kYes) {
        ++mSelectedIcon;
        moveTo(mColorSelectionImage, 89 + 90 * mSelectedIcon, kHighlightTop);
    }
    updateScreen();
}

void LCDPOP3DeleteConfirmationScreen::okWithoutPopup()
{
    // Everything except yes counts as no, so a mail is deleted just when the highlight was moved
    // to yes first.
    if (mSelectedIcon == kYes)
        yes();
    else
        no();
}
