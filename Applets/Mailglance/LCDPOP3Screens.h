#pragma once

#include "AppletClock.h"
#include "EzLcdPage.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class CEZLcdExt;
class CLCDBase;
class LCDPOP3AppController;
class LCDPOP3StateMachine;
class MessageManager;

// A Mailglance screen: page n on the monochrome LCD (160 by 43) and page n
// on the colour LCD (320 by 240). While current it redraws both pages every
// 0.6 seconds; the application controller hands it the soft buttons. Every
// button does nothing unless a screen says otherwise, except the colour
// popup menu's three (menu, OK and cancel while it is shown).
class LCDPOP3BaseScreen {
public:
    static constexpr int kRefreshMilliseconds = 600;
    // The colour icons' top, and the highlight's.
    static constexpr int kColorIconTop = 200;
    static constexpr int kHighlightTop = 197;
    // The monochrome tickers' boxes: the top row 3 pixels and the second
    // row 8 pixels in from either edge of the LCD, so that a text running
    // through one is cut by its box, inside the LCD, and a still one is
    // centred on the LCD.
    static constexpr QRect kMonoTopTicker{3, 2, 154, 20};
    static constexpr QRect kMonoSecondTicker{8, 17, 144, 20};

    LCDPOP3BaseScreen(LCDPOP3StateMachine& stateMachine, int page);
    virtual ~LCDPOP3BaseScreen();
    LCDPOP3BaseScreen(const LCDPOP3BaseScreen&) = delete;
    LCDPOP3BaseScreen& operator=(const LCDPOP3BaseScreen&) = delete;

    int pageNumber() const { return m_page; }
    // The tickers of the monochrome page, in the order made.
    const std::vector<EzWidgetHandle>& monoTickers() const { return m_monoTickers; }
    LCDPOP3StateMachine& stateMachine() const { return m_stateMachine; }

    // Each adds this screen's page to its output and fills it.
    virtual void initializeMonochromeControls() {}
    virtual void initializeColorControls() {}
    // Starts the refresh; resign stops it and every timer of the screen.
    virtual void becomeActiveState();
    virtual void resignCurrentState();
    void updateScreen();
    // Put the data into the page's controls and show the page.
    virtual void updateMonoScreen() { showPage(true); }
    virtual void updateColorScreen() { showPage(false); }

    // Monochrome buttons 1 to 4.
    virtual void buttonZeroClicked() {}
    virtual void buttonOneClicked() {}
    virtual void buttonTwoClicked() {}
    virtual void buttonThreeClicked() {}
    // Colour buttons.
    virtual void leftButtonClicked() {}
    virtual void rightButtonClicked() {}
    // While the popup is shown: the settings window opens and the popup
    // hides; while hidden the screen decides (okWithoutPopup).
    virtual void okButtonClicked();
    // Hides the popup when shown.
    virtual void cancelButtonClicked();
    // Shows a hidden popup, hides a shown one.
    virtual void menuButtonClicked();
    virtual void upButtonClicked() {}
    virtual void downButtonClicked() {}
    virtual void upButtonReleased() {}
    virtual void downButtonReleased() {}

    bool isRefreshing() const { return m_refresh != nullptr; }
    // The widget behind a handle of this screen, for its owner and tests.
    static CLCDBase* control(EzWidgetHandle handle);
    // The text of a text or ticker widget.
    static QString textOf(EzWidgetHandle handle);
    static bool isVisible(EzWidgetHandle handle);
    // The colour highlight's handle (kNoWidget on screens without one).
    virtual EzWidgetHandle selectionImage() const { return kNoWidget; }

protected:
    virtual void okWithoutPopup() {}

    CEZLcdExt& ez() const;
    LCDPOP3AppController& controller() const;
    bool isCurrent() const;
    bool isPopupShown() const;
    void showPopup(bool shown) const;

    // Adds this screen's page to the output and makes it the one modified.
    void addPage(bool mono);
    // Makes the output's page of this screen the one modified.
    bool modifyPage(bool mono) const;
    // Shows the page on its output and has it drawn.
    void showPage(bool mono);
    // The colour page's last widgets: the header strip (title blank) and the
    // popup menu.
    void finishColorPage();
    // The header title reads the applet's name.
    void showAppNameInHeader() const;

    // Widgets on the page being modified (see the text styles in the .cpp).
    EzWidgetHandle addPicture(QSize size, QPoint origin, const QString& name);
    EzWidgetHandle addTicker(QVTextSize size, QRect frame, const QString& text);
    EzWidgetHandle addMonoText(QVTextSize size, QRect frame, int points, int alignment, bool wrap,
                               const QString& text);
    // Font size 21, 17 for Korean, unless points is given.
    EzWidgetHandle addColorText(QRect frame, bool wrap, const QString& text, QVTextSize size = QV_TEXT_SIZE_2,
                                int points = colorPoints());
    static int colorPoints();
    static void setText(EzWidgetHandle handle, const QString& text);
    static void setVisible(EzWidgetHandle handle, bool visible);
    static void moveTo(EzWidgetHandle handle, int x, int y);

    // A one-shot timer on the applet clock, replacing the one in `timer`.
    void startOneShot(std::unique_ptr<applet::AppletTimer>& timer, int milliseconds, std::function<void()> fire);

private:
    LCDPOP3StateMachine& m_stateMachine;
    const int m_page;
    std::unique_ptr<applet::AppletTimer> m_refresh;
    std::vector<EzWidgetHandle> m_monoTickers;
};

// A text of Mailglance's string table by key (empty when missing).
QString MailglanceText(const char* key);

// Page 1: the settings are incomplete; the wrench (mono 4) and OK open the
// settings window.
class LCDPOP3SettingsIncompleteInfoScreen : public LCDPOP3BaseScreen {
public:
    explicit LCDPOP3SettingsIncompleteInfoScreen(LCDPOP3StateMachine& stateMachine)
        : LCDPOP3BaseScreen(stateMachine, 1)
    {
    }
    void initializeMonochromeControls() override;
    void initializeColorControls() override;
    void becomeActiveState() override;
    void buttonThreeClicked() override;
    void okButtonClicked() override;

    EzWidgetHandle colorInfoString1() const { return mColorInfoString1; }

private:
    EzWidgetHandle mMonoInfoString1 = kNoWidget;
    EzWidgetHandle mMonoInfoString2 = kNoWidget;
    EzWidgetHandle mMonoConfigIcon = kNoWidget;
    EzWidgetHandle mColorBitmap = kNoWidget;
    EzWidgetHandle mColorInfoString1 = kNoWidget;
    EzWidgetHandle mColorInfoString2 = kNoWidget;
    EzWidgetHandle mColorConfigIcon = kNoWidget;
    EzWidgetHandle mColorSelectionImage = kNoWidget;
};

// Page 2: a status message while Mailglance connects; becoming current
// starts a fetch.
class LCDPOP3ConnectingInfoScreen : public LCDPOP3BaseScreen {
public:
    explicit LCDPOP3ConnectingInfoScreen(LCDPOP3StateMachine& stateMachine) : LCDPOP3BaseScreen(stateMachine, 2) {}
    void initializeMonochromeControls() override;
    void initializeColorControls() override;
    void becomeActiveState() override;
    void setMessageString(const QString& message);
    QString messageString() const { return m_message; }

    EzWidgetHandle colorInfoString() const { return mColorInfoString; }

private:
    QString m_message;
    EzWidgetHandle mMonoInfoString = kNoWidget;
    EzWidgetHandle mColorBitmap = kNoWidget;
    EzWidgetHandle mColorInfoString = kNoWidget;
};

// Page 3: the download's progress, "n/total" and a bar on each LCD.
class LCDPOP3DownloadScreen : public LCDPOP3BaseScreen {
public:
    explicit LCDPOP3DownloadScreen(LCDPOP3StateMachine& stateMachine) : LCDPOP3BaseScreen(stateMachine, 3) {}
    void initializeMonochromeControls() override;
    void initializeColorControls() override;
    void becomeActiveState() override;
    void updateMonoScreen() override;
    void updateColorScreen() override;
    // Mail `current` of `total`; a total of 0 shows "0/0" and empty bars.
    void setCurrentMailNum(int current, int totalUnreadMails);

    EzWidgetHandle monoMailCountString() const { return mMonoMailCountString; }
    EzWidgetHandle colorMailCountString() const { return mColorMailCountString; }
    EzWidgetHandle monoProgressBar() const { return mMonoProgressBar; }
    EzWidgetHandle colorProgressBar() const { return mColorProgressBar; }

private:
    float mMonoProgressBarPos = 0;
    float mColorProgressBarPos = 0;
    int mMaxMails = 0;
    int mDownloadedMails = 0;
    EzWidgetHandle mMonoInfoString = kNoWidget;
    EzWidgetHandle mMonoMailCountString = kNoWidget;
    EzWidgetHandle mMonoProgressBar = kNoWidget;
    EzWidgetHandle mColorBitmap = kNoWidget;
    EzWidgetHandle mColorInfoString = kNoWidget;
    EzWidgetHandle mColorMailCountString = kNoWidget;
    EzWidgetHandle mColorProgressBar = kNoWidget;
};

// Page 4: the selected mail's sender and subject and "n/total"; open the
// mail application, delete, previous, next. Back to the server information
// after 8 seconds without an arrow, left or right.
class LCDPOP3MailInfoScreen : public LCDPOP3BaseScreen {
public:
    static constexpr int kSwitchMilliseconds = 8000;
    enum Icon : int { kMail = 0, kDelete = 1, kPrevious = 2, kNext = 3 };

    explicit LCDPOP3MailInfoScreen(LCDPOP3StateMachine& stateMachine) : LCDPOP3BaseScreen(stateMachine, 4) {}
    void initializeMonochromeControls() override;
    void initializeColorControls() override;
    void becomeActiveState() override;
    void resignCurrentState() override;
    void updateMonoScreen() override;
    void updateColorScreen() override;
    void buttonZeroClicked() override;
    void buttonOneClicked() override;
    void buttonTwoClicked() override;
    void buttonThreeClicked() override;
    void leftButtonClicked() override;
    void rightButtonClicked() override;

    void setMessageManager(MessageManager* messages) { mMessageManager = messages; }
    // Deletes the selected mail; the mails left.
    int deleteCurrentMail();
    void resetScreenSwitchTimer();
    void switchToServerInfoScreen();
    bool isSwitchTimerRunning() const { return mScreenSwitchTimer != nullptr; }

    int selectedIcon() const { return mSelectedIcon; }
    void setSelectedIcon(int icon);
    EzWidgetHandle selectionImage() const override { return mColorSelectionImage; }
    EzWidgetHandle monoCurrMailNumber() const { return mMonoCurrMailNumber; }
    EzWidgetHandle colorCurrMailNumber() const { return mColorCurrMailNumber; }
    EzWidgetHandle monoPreviousIcon() const { return mMonoPreviousIcon; }
    EzWidgetHandle monoNextIcon() const { return mMonoNextIcon; }
    EzWidgetHandle colorPreviousIcon() const { return mColorPreviousIcon; }
    EzWidgetHandle colorNextIcon() const { return mColorNextIcon; }

protected:
    void okWithoutPopup() override;

private:
    void showMail(EzWidgetHandle sender, EzWidgetHandle subject, EzWidgetHandle number);
    int selectedIndex() const;
    // The selected mail's number on the server, counted from 0.
    int position() const;
    void moveHighlight();
    void stepBack();
    void stepOn();

    int mSelectedIcon = kMail;
    MessageManager* mMessageManager = nullptr;
    std::unique_ptr<applet::AppletTimer> mScreenSwitchTimer;
    EzWidgetHandle mMonoSenderName = kNoWidget;
    EzWidgetHandle mMonoMailSubject = kNoWidget;
    EzWidgetHandle mMonoCurrMailNumber = kNoWidget;
    EzWidgetHandle mMonoMailIcon = kNoWidget;
    EzWidgetHandle mMonoDeleteIcon = kNoWidget;
    EzWidgetHandle mMonoPreviousIcon = kNoWidget;
    EzWidgetHandle mMonoNextIcon = kNoWidget;
    EzWidgetHandle mColorBitmap = kNoWidget;
    EzWidgetHandle mColorSenderName = kNoWidget;
    EzWidgetHandle mColorMailSubject = kNoWidget;
    EzWidgetHandle mColorCurrMailNumber = kNoWidget;
    EzWidgetHandle mColorMailIcon = kNoWidget;
    EzWidgetHandle mColorDeleteIcon = kNoWidget;
    EzWidgetHandle mColorPreviousIcon = kNoWidget;
    EzWidgetHandle mColorNextIcon = kNoWidget;
    EzWidgetHandle mColorSelectionImage = kNoWidget;
};

// Page 6: delete the selected mail? Opens on "no".
class LCDPOP3DeleteConfirmationScreen : public LCDPOP3BaseScreen {
public:
    enum Icon : int { kYes = 0, kNo = 1 };

    explicit LCDPOP3DeleteConfirmationScreen(LCDPOP3StateMachine& stateMachine)
        : LCDPOP3BaseScreen(stateMachine, 6)
    {
    }
    void initializeMonochromeControls() override;
    void initializeColorControls() override;
    void becomeActiveState() override;
    void updateMonoScreen() override;
    void updateColorScreen() override;
    void buttonTwoClicked() override { yes(); }
    void buttonThreeClicked() override { no(); }
    void leftButtonClicked() override;
    void rightButtonClicked() override;

    int selectedIcon() const { return mSelectedIcon; }
    EzWidgetHandle selectionImage() const override { return mColorSelectionImage; }

protected:
    void okWithoutPopup() override;

private:
    void yes();
    void no();

    int mSelectedIcon = kYes;
    EzWidgetHandle mMonoMailSubject = kNoWidget;
    EzWidgetHandle mMonoDeleteMailInfo = kNoWidget;
    EzWidgetHandle mMonoYesIcon = kNoWidget;
    EzWidgetHandle mMonoNoIcon = kNoWidget;
    EzWidgetHandle mColorBitmap = kNoWidget;
    EzWidgetHandle mColorMailSubject = kNoWidget;
    EzWidgetHandle mColorDeleteMailInfo = kNoWidget;
    EzWidgetHandle mColorYesIcon = kNoWidget;
    EzWidgetHandle mColorNoIcon = kNoWidget;
    EzWidgetHandle mColorSelectionImage = kNoWidget;
};

// What the three information screens share: a row of colour icons with a
// highlight, the mail application on mono 1 and icon 0, fetching again on
// mono 3 and icon 1.
class LCDPOP3InformationScreen : public LCDPOP3BaseScreen {
public:
    LCDPOP3InformationScreen(LCDPOP3StateMachine& stateMachine, int page, int selectedIcon, int iconCount,
                             int highlightLeft)
        : LCDPOP3BaseScreen(stateMachine, page), mSelectedIcon(selectedIcon), m_iconCount(iconCount),
          m_highlightLeft(highlightLeft)
    {
    }
    void buttonZeroClicked() override;
    void buttonTwoClicked() override { fetchAgain(); }
    void leftButtonClicked() override;
    void rightButtonClicked() override;

    int selectedIcon() const { return mSelectedIcon; }
    void setSelectedIcon(int icon)
    {
        mSelectedIcon = icon;
        moveHighlight();
    }
    EzWidgetHandle selectionImage() const override { return mColorSelectionImage; }

protected:
    void okWithoutPopup() override;
    // OK on the last icon (settings or next).
    virtual void lastIconChosen() {}
    void fetchAgain();
    void moveHighlight();
    int highlightX() const { return m_highlightLeft + 90 * mSelectedIcon; }
    // The mail and sync icons on both pages.
    void addMonoMailAndSyncIcons();
    void addColorHighlightAndIcons(int firstIconX, const char* lastIcon);

    int mSelectedIcon;
    const int m_iconCount;
    const int m_highlightLeft;
    EzWidgetHandle mMonoMailIcon = kNoWidget;
    EzWidgetHandle mMonoSyncIcon = kNoWidget;
    EzWidgetHandle mColorBitmap = kNoWidget;
    EzWidgetHandle mColorSelectionImage = kNoWidget;
    EzWidgetHandle mColorMailIcon = kNoWidget;
    EzWidgetHandle mColorSyncIcon = kNoWidget;
    // Settings (error screen) or next (server info); none on page 8.
    EzWidgetHandle mColorLastIcon = kNoWidget;
};

// Page 5: why the last fetch failed.
class LCDPOP3ErrorDisplayScreen : public LCDPOP3InformationScreen {
public:
    explicit LCDPOP3ErrorDisplayScreen(LCDPOP3StateMachine& stateMachine)
        : LCDPOP3InformationScreen(stateMachine, 5, 1, 3, 50)
    {
    }
    void initializeMonochromeControls() override;
    void initializeColorControls() override;
    void becomeActiveState() override;
    void buttonThreeClicked() override;
    void setMessageString(const QString& message);
    QString messageString() const { return m_message; }

protected:
    void lastIconChosen() override;

private:
    QString m_message;
    EzWidgetHandle mMonoErrorString = kNoWidget;
    EzWidgetHandle mMonoConfigIcon = kNoWidget;
    EzWidgetHandle mColorErrorString = kNoWidget;
};

// Page 7: the server and the number of unread mails; next opens the mails.
class LCDPOP3ServerInfoScreen : public LCDPOP3InformationScreen {
public:
    explicit LCDPOP3ServerInfoScreen(LCDPOP3StateMachine& stateMachine)
        : LCDPOP3InformationScreen(stateMachine, 7, 1, 3, 50)
    {
    }
    void initializeMonochromeControls() override;
    void initializeColorControls() override;
    void becomeActiveState() override;
    void updateMonoScreen() override;
    void updateColorScreen() override;
    void buttonThreeClicked() override;
    void rightButtonClicked() override;

    EzWidgetHandle monoUnreadMailInfo() const { return mMonoUnreadMailInfo; }
    EzWidgetHandle colorUnreadMailInfo() const { return mColorUnreadMailInfo; }
    EzWidgetHandle monoNextIcon() const { return mMonoNextIcon; }
    EzWidgetHandle colorNextIcon() const { return mColorLastIcon; }

protected:
    void lastIconChosen() override;

private:
    QString unreadText(int count) const;

    EzWidgetHandle mMonoServerName = kNoWidget;
    EzWidgetHandle mMonoUnreadMailInfo = kNoWidget;
    EzWidgetHandle mMonoNextIcon = kNoWidget;
    EzWidgetHandle mColorServerName = kNoWidget;
    EzWidgetHandle mColorUnreadMailInfo = kNoWidget;
};

// Page 8: the last unread mail was deleted; back to the server information
// 8 seconds after it opened.
class LCDPOP3AllMailsDeletedInfoScreen : public LCDPOP3InformationScreen {
public:
    static constexpr int kSwitchMilliseconds = 8000;

    explicit LCDPOP3AllMailsDeletedInfoScreen(LCDPOP3StateMachine& stateMachine)
        : LCDPOP3InformationScreen(stateMachine, 8, 0, 2, 89)
    {
    }
    void initializeMonochromeControls() override;
    void initializeColorControls() override;
    void becomeActiveState() override;
    void resignCurrentState() override;
    void switchToServerInfoScreen();
    bool isSwitchTimerRunning() const { return mScreenSwitchTimer != nullptr; }

    EzWidgetHandle colorAllMailsDeletedInfo() const { return mColorAllMailsDeletedInfo; }

private:
    std::unique_ptr<applet::AppletTimer> mScreenSwitchTimer;
    EzWidgetHandle mMonoAllMailsDeletedInfo = kNoWidget;
    EzWidgetHandle mColorAllMailsDeletedInfo = kNoWidget;
};
