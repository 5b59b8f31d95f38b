// The error, server-info and all-mails-deleted screens (pages 5, 7 and 8).
#include "LCDPOP3AppController.h"
#include "LCDPOP3Screens.h"
#include "LCDPOP3StateMachine.h"

#include "platform/Language.h"

#include "LCDText.h"

// What the three share

void LCDPOP3InformationScreen::buttonZeroClicked()
{
    controller().launchDefaultMailApplication();
}

// Contains no fetch call of its own: bringing up the connecting screen starts the fetch.
void LCDPOP3InformationScreen::fetchAgain()
{
    controller().setMessageForConnectingInfoScreen(MailglanceText("IDS_CONNECTING_TO_SERVER_INFO"));
}

// Places the highlight from mSelectedIcon, so it has to follow each change of that index, or the
// picture and the icon that OK acts on would differ.
void LCDPOP3InformationScreen::moveHighlight()
{
    moveTo(mColorSelectionImage, highlightX(), kHighlightTop);
}

void LCDPOP3InformationScreen::leftButtonClicked()
{
    // The selection stops at the first icon and does not wrap round.
    if (mSelectedIcon > 0) {
        --mSelectedIcon;
        moveHighlight();
    }
    updateScreen();
}

void LCDPOP3InformationScreen::rightButtonClicked()
{
    // The last index is one less than the icon count, so with three icons the selection stops at
    // 2.
    if (mSelectedIcon < m_iconCount - 1) {
        ++mSelectedIcon;
        moveHighlight();
    }
    updateScreen();
}

// Icons 0 and 1 mean the same on all of these screens. Any later one goes to lastIconChosen, which
// opens the settings on the error screen and the mails on the server-info screen.
void LCDPOP3InformationScreen::okWithoutPopup()
{
    switch (mSelectedIcon) {
    case 0: controller().launchDefaultMailApplication(); break;
    case 1: fetchAgain(); break;
    default: lastIconChosen(); break;
    }
}

void LCDPOP3InformationScreen::addMonoMailAndSyncIcons()
{
    mMonoMailIcon = addPicture({16, 16}, {5, 27}, QStringLiteral("icon_mail_bw.png"));
    mMonoSyncIcon = addPicture({16, 16}, {100, 27}, QStringLiteral("icon_sync_bw.png"));
}

// Places the icons 90 pixels apart: a first x of 60 gives 60, 150 and 240, and 99 gives 99 and 189
// for a screen with two. A null lastIcon adds no third picture.
void LCDPOP3InformationScreen::addColorHighlightAndIcons(int firstIconX, const char* lastIcon)
{
    mColorBitmap = addPicture({320, 240}, {0, 0}, QStringLiteral("bkgnd_email.png"));
    mColorSelectionImage = addPicture({45, 30}, {highlightX(), kHighlightTop}, QStringLiteral("highlight.png"));
    mColorMailIcon = addPicture({24, 24}, {firstIconX, kColorIconTop}, QStringLiteral("icon_envelope_24.png"));
    mColorSyncIcon = addPicture({24, 24}, {firstIconX + 90, kColorIconTop}, QStringLiteral("icon_sync_24.png"));
    if (lastIcon)
        mColorLastIcon = addPicture({24, 24}, {firstIconX + 180, kColorIconTop}, QLatin1String(lastIcon));
}

// Page 5

void LCDPOP3ErrorDisplayScreen::initializeMonochromeControls()
{
    addPage(true);
    // Starts with the stored message, so a text set before this page was built still shows.
    mMonoErrorString = addMonoText(QV_TEXT_SIZE_2, {3, 3, 150, 30}, 11, CLCDText::kAlignLeft, true, m_message);
    addMonoMailAndSyncIcons();
    mMonoConfigIcon = addPicture({16, 16}, {140, 27}, QStringLiteral("icon_wrench_bw.png"));
}

void LCDPOP3ErrorDisplayScreen::initializeColorControls()
{
    addPage(false);
    addColorHighlightAndIcons(60, "icon_settings_24.png");
    mColorErrorString = addColorText({5, 50, 310, 64}, true, m_message);
    finishColorPage();
}

void LCDPOP3ErrorDisplayScreen::becomeActiveState()
{
    LCDPOP3BaseScreen::becomeActiveState();
    showAppNameInHeader();
}

// Keeps the text in m_message as well as in the two controls, because the initialize methods read
// it from there when they build a page.
void LCDPOP3ErrorDisplayScreen::setMessageString(const QString& message)
{
    m_message = message;
    setText(mMonoErrorString, message);
    setText(mColorErrorString, message);
}

// Does the same as OK on the third icon, for the button under the wrench.
void LCDPOP3ErrorDisplayScreen::buttonThreeClicked()
{
    controller().showConfigurationWindow();
}

void LCDPOP3ErrorDisplayScreen::lastIconChosen()
{
    controller().showConfigurationWindow();
}

// Page 7

void LCDPOP3ServerInfoScreen::initializeMonochromeControls()
{
    addPage(true);
    // Both lines start empty; updateMonoScreen fills them from the controller at each update.
    mMonoServerName = addTicker(QV_TEXT_SIZE_2, kMonoTopTicker, {});
    mMonoUnreadMailInfo = addTicker(QV_TEXT_SIZE_2, kMonoSecondTicker, {});
    addMonoMailAndSyncIcons();
    mMonoNextIcon = addPicture({16, 16}, {140, 27}, QStringLiteral("icon_right_bw.png"));
}

void LCDPOP3ServerInfoScreen::initializeColorControls()
{
    addPage(false);
    addColorHighlightAndIcons(60, "icon_next_24.png");
    mColorServerName = addColorText({5, 50, 310, 30}, false, {});
    mColorUnreadMailInfo = addColorText({5, 100, 310, 65}, true, {});
    finishColorPage();
}

void LCDPOP3ServerInfoScreen::becomeActiveState()
{
    LCDPOP3BaseScreen::becomeActiveState();
    showAppNameInHeader();
    // The next icon shows whether there are mails before the first tick, so
    // that next never opens an empty list.
    updateScreen();
}

// Just a count of exactly 1 takes the singular text; 0 uses the plural, as 2 does.
QString LCDPOP3ServerInfoScreen::unreadText(int count) const
{
    return QStringLiteral("%1 %2").arg(count).arg(
        MailglanceText(count == 1 ? "IDS_ONE_UNREAD_EMAIL" : "IDS_UNREAD_MAILS"));
}

void LCDPOP3ServerInfoScreen::updateMonoScreen()
{
    const int count = controller().getTotalMailCount();
    setText(mMonoServerName, controller().getServerName());
    // The next icon leads to the mail list, so it hides when there is nothing to list.
    setVisible(mMonoNextIcon, count != 0);
    setText(mMonoUnreadMailInfo, unreadText(count));
    showPage(true);
}

void LCDPOP3ServerInfoScreen::updateColorScreen()
{
    const int count = controller().getTotalMailCount();
    setText(mColorServerName, controller().getServerName());
    setVisible(mColorLastIcon, count != 0);
    // The count can fall to 0 while the highlight is on the third icon. It then moves back to the
    // sync icon, so that OK does not act on an icon that has just been hidden.
    if (count == 0 && mSelectedIcon == 2) {
        mSelectedIcon = 1;
        moveHighlight();
    }
    setText(mColorUnreadMailInfo, unreadText(count));
    showPage(false);
}

void LCDPOP3ServerInfoScreen::buttonThreeClicked()
{
    // Only while there are mails to read.
    if (isVisible(mColorLastIcon))
        lastIconChosen();
}

// Differs from the shared version in that the third icon may be hidden. With no mails, a press on
// icon 1 steps to 2 and straight back to 1, so the highlight stays; with mails it rests on 2.
void LCDPOP3ServerInfoScreen::rightButtonClicked()
{
    if (mSelectedIcon <= 1) {
        ++mSelectedIcon;
        if (mSelectedIcon == 2 && !isVisible(mColorLastIcon))
            mSelectedIcon = 1;
        moveHighlight();
    }
    updateScreen();
}

void LCDPOP3ServerInfoScreen::lastIconChosen()
{
    stateMachine().setCurrentState(stateMachine().mailInfoScreen());
}

// Page 8

void LCDPOP3AllMailsDeletedInfoScreen::initializeMonochromeControls()
{
    addPage(true);
    mMonoAllMailsDeletedInfo = addMonoText(QV_TEXT_SIZE_2, {3, 3, 150, 30}, 11, CLCDText::kAlignCenter, true,
                                           MailglanceText("IDS_ALL_UNREAD_MAIL_DELETED"));
    addMonoMailAndSyncIcons();
}

void LCDPOP3AllMailsDeletedInfoScreen::initializeColorControls()
{
    addPage(false);
    // Two icons instead of three, starting further right at 99, with no last icon.
    addColorHighlightAndIcons(99, nullptr);
    const int points = platform::GetCurrentLanguage() == QLatin1String("ko") ? 18 : 21;
    mColorAllMailsDeletedInfo = addColorText({0, 50, 310, 70}, false, MailglanceText("IDS_ALL_UNREAD_MAIL_DELETED"),
                                             QV_TEXT_SIZE_2, points);
    finishColorPage();
}

// Shows the notice for a fixed time, counted from the moment the screen becomes current, and then
// goes on to the server information.
void LCDPOP3AllMailsDeletedInfoScreen::becomeActiveState()
{
    LCDPOP3BaseScreen::becomeActiveState();
    // No button restarts it.
    startOneShot(mScreenSwitchTimer, kSwitchMilliseconds, [this] { switchToServerInfoScreen(); });
}

void LCDPOP3AllMailsDeletedInfoScreen::resignCurrentState()
{
    LCDPOP3BaseScreen::resignCurrentState();
    // Without this, a timer left running would pull the user from a later screen to the server
    // information.
    mScreenSwitchTimer.reset();
}

void LCDPOP3AllMailsDeletedInfoScreen::switchToServerInfoScreen()
{
    mScreenSwitchTimer.reset();
    controller().displayScreen(QStringLiteral("ServerInfoScreen"));
}
