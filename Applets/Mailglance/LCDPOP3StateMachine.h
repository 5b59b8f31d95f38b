#pragma once

#include "EZ_LCD_Extended.h"
#include "SoftButtonHost.h"

#include <memory>

class CLCDPopup;
class LCDMVPageHeaderWrapper;
class LCDPOP3AppController;
class LCDPOP3BaseScreen;
class LCDPOP3SettingsIncompleteInfoScreen;
class LCDPOP3ConnectingInfoScreen;
class LCDPOP3DownloadScreen;
class LCDPOP3MailInfoScreen;
class LCDPOP3ErrorDisplayScreen;
class LCDPOP3DeleteConfirmationScreen;
class LCDPOP3ServerInfoScreen;
class LCDPOP3AllMailsDeletedInfoScreen;
namespace platform {
class UserDefaults;
}

// Mailglance's side of both LCDs: the connection to Vistrel, the colour
// pages' header strip and popup menu, and the eight screens, each with page
// n on the monochrome and the colour LCD. One screen is current; the soft
// buttons go, through the application controller, to it.
class LCDPOP3StateMachine : public SoftButtonHost {
public:
    // Connects (the pages are built also without Vistrel; each refresh
    // tries again) and builds the eight screens. No screen is current yet.
    // quitWithVistrel: the program ends when Vistrel does (off in tests
    // that own the process); the settings are saved first.
    LCDPOP3StateMachine(LCDPOP3AppController& controller, platform::UserDefaults& defaults, bool quitWithVistrel);
    ~LCDPOP3StateMachine() override;

    CEZLcdExt& lcdWrapper() { return mEzLcd; }
    LCDMVPageHeaderWrapper& pageHeader() const { return *mPageHeader; }
    CLCDPopup* popupMenu() const { return mPopupMenu; }
    LCDPOP3AppController& appController() const { return mAppController; }

    // Resigns the current screen (when there is one) and makes `screen`
    // current, also when it was current already.
    void setCurrentState(LCDPOP3BaseScreen* screen);
    LCDPOP3BaseScreen* currentState() const { return mCurrentState; }

    LCDPOP3SettingsIncompleteInfoScreen* settingsIncompleteInfoScreen() const { return mSettingsIncomplete.get(); }
    LCDPOP3ConnectingInfoScreen* connectingInfoScreen() const { return mConnecting.get(); }
    LCDPOP3DownloadScreen* downloadScreen() const { return mDownload.get(); }
    LCDPOP3MailInfoScreen* mailInfoScreen() const { return mMailInfo.get(); }
    LCDPOP3ErrorDisplayScreen* errorDisplayScreen() const { return mErrorDisplay.get(); }
    LCDPOP3DeleteConfirmationScreen* deleteConfirmationScreen() const { return mDeleteConfirmation.get(); }
    LCDPOP3ServerInfoScreen* serverInfoScreen() const { return mServerInfo.get(); }
    LCDPOP3AllMailsDeletedInfoScreen* allMailsDeletedInfoScreen() const { return mAllMailsDeleted.get(); }

    // Whether Vistrel reports the applet as enabled (notifications 4 and 5).
    bool isAppletEnabled() const { return mAppletEnabled; }
    void onConfigure();
    void onNotification(uint32_t code);

    // A press of exactly one button becomes its action on the controller;
    // none, or two at once, does nothing.
    void OnLCDButtonDown(int mask) override;
    // The release of up or down.
    void OnLCDButtonUp(int mask) override;

protected:
    bool IsCurrentDeviceColor(int32_t device) const override { return mEzLcd.IsCurrentDeviceColor(device); }

private:
    LCDPOP3AppController& mAppController;
    CEZLcdExt mEzLcd;
    std::unique_ptr<LCDMVPageHeaderWrapper> mPageHeader;
    CLCDPopup* mPopupMenu = nullptr;
    LCDPOP3BaseScreen* mCurrentState = nullptr;
    std::unique_ptr<LCDPOP3SettingsIncompleteInfoScreen> mSettingsIncomplete;
    std::unique_ptr<LCDPOP3ConnectingInfoScreen> mConnecting;
    std::unique_ptr<LCDPOP3DownloadScreen> mDownload;
    std::unique_ptr<LCDPOP3MailInfoScreen> mMailInfo;
    std::unique_ptr<LCDPOP3ErrorDisplayScreen> mErrorDisplay;
    std::unique_ptr<LCDPOP3DeleteConfirmationScreen> mDeleteConfirmation;
    std::unique_ptr<LCDPOP3ServerInfoScreen> mServerInfo;
    std::unique_ptr<LCDPOP3AllMailsDeletedInfoScreen> mAllMailsDeleted;
    bool mAppletEnabled = true;
};
