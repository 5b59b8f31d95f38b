#pragma once

#include "AppletClock.h"
#include "EZ_LCD_Extended.h"
#include "Movieglance/LCDMVMovieDecoder.h"
#include "SoftButtonHost.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class LCDMVAppController;
class LCDMVMovieScreen;
class LCDMVPageHeaderWrapper;
class LCDMVPlaylistScreen;
class LCDMVStateMachine;
class CLCDPopup;

// One screen of Movieglance: one colour LCD page, the soft buttons while it
// is current, and a refresh timer that runs only while it is current.
class LCDMVBaseScreen {
public:
    explicit LCDMVBaseScreen(LCDMVStateMachine& machine) : mStateMachine(machine) {}
    virtual ~LCDMVBaseScreen();
    LCDMVBaseScreen(const LCDMVBaseScreen&) = delete;
    LCDMVBaseScreen& operator=(const LCDMVBaseScreen&) = delete;

    LCDMVStateMachine& stateMachine() const { return mStateMachine; }

    virtual void becomeActiveState() {}
    virtual void resignCurrentState() { mTimer.reset(); }
    virtual void updateScreenTimerFired() {}
    virtual void nextButtonClicked() {}
    virtual void previousButtonClicked() {}
    virtual void playButtonClicked() {}
    virtual void stopButtonClicked() {}
    virtual void lefttButtonClicked() {}
    virtual void rightButtonClicked() {}
    virtual void configureButtonClicked() {}
    virtual void nextButtonReleased() {}
    virtual void previousButtonReleased() {}

    bool hasRefreshTimer() const { return mTimer != nullptr; }

protected:
    // Starts the refresh timer unless one runs.
    void startRefreshTimer(int milliseconds);
    // Shows the page when a colour LCD is found and open, then draws and
    // sends whatever is shown (and retries a lost connection).
    void updatePage(int page);
    // Shows the page when a colour LCD is found and open and the page is not
    // the one shown: a screen made current before the LCD was open (a quick
    // search at start) would otherwise never reach the LCD, and Vistrel,
    // having no picture of the applet, would leave it out of its menu.
    void showPageOnceLCDIsThere(int page);
    // The configuration popup the search, playlist, unsupported-movie and
    // no-movies pages share: menu toggles it, cancel hides it, and OK while
    // it is shown hides it and opens the settings window (true then).
    void togglePopup(int page);
    void hidePopup(int page);
    bool popupOpensSettings(int page);
    // The header title: the searched folder's name, or a file's name.
    void setHeaderToFolderName();
    void setHeaderToFileName(const QString& path);
    // The selected movie's path; empty when the selection is outside the list.
    QString selectedMoviePath() const;

    LCDMVStateMachine& mStateMachine;
    std::unique_ptr<applet::AppletTimer> mTimer;
};

// Owns what Movieglance shows on the colour LCD: the connection, the header
// and popup the pages share, the six screens (pages 0 to 5) and which one is
// current. Turns soft buttons into the controller's actions and pauses or
// resumes a playing movie on Vistrel's notifications.
class LCDMVStateMachine : public SoftButtonHost {
public:
    struct Options {
        // The applet ends when Vistrel does (off in tests that own the process).
        bool quitWithVistrel = true;
        // How movies are decoded and where their sound goes; the desktop's
        // sound server, else a null sink, when not given.
        MovieDecoderOptions decoder;
    };

    LCDMVStateMachine(LCDMVAppController& controller, applet::AppletClock& clock, Options options);
    ~LCDMVStateMachine() override;

    CEZLcdExt* lcdWrapper() { return &mEzLcd; }
    LCDMVPageHeaderWrapper* pageHeader() const { return mPageHeader.get(); }
    CLCDPopup* popupMenu() const;
    EzWidgetHandle popupHandle() const { return mPopupMenu; }
    LCDMVAppController& appController() const { return m_controller; }
    applet::AppletClock& clock() const { return m_clock; }
    const Options& options() const { return m_options; }
    // A picture of the applet's by the name its code uses.
    static QImage picture(const QString& name);
    // Text of the applet's string table, empty when missing.
    static QString localized(const char* key);

    LCDMVMovieScreen* movieScreen() const { return mMovieScreen.get(); }
    LCDMVPlaylistScreen* playlistScreen() const { return mPlaylistScreen.get(); }
    LCDMVBaseScreen* renderingInfoScreen() const { return mRenderingInfoScreen.get(); }
    LCDMVBaseScreen* searchScreen() const { return mSearchScreen.get(); }
    LCDMVBaseScreen* unsupportedInfoScreen() const { return mUnsupportedInfoScreen.get(); }
    LCDMVBaseScreen* noMoviesInfoScreen() const { return mNoMoviesInfoScreen.get(); }

    LCDMVBaseScreen* currentState() const { return mCurrentState; }
    // Leaves the current screen and enters this one; the current screen
    // given again is left and entered again.
    void setCurrentState(LCDMVBaseScreen* screen);
    bool isAppletEnabled() const { return mAppletEnabled; }

    // Vistrel's calls.
    void onConfigure();
    void onNotification(uint32_t code);
    void onAppletEnabled();
    void onAppletDisabled();
    void onDeviceArrival();
    void onDeviceRemoval();

    // The colour LCD's foreground: asked for while a movie plays.
    void setAsForeground(bool foreground);

    void OnLCDButtonDown(int mask) override;
    void OnLCDButtonUp(int mask) override;

private:
    bool moviePlaying() const;
    bool moviePaused() const;

    LCDMVAppController& m_controller;
    applet::AppletClock& m_clock;
    Options m_options;
    CEZLcdExt mEzLcd;
    EzWidgetHandle mPopupMenu = kNoWidget;
    std::unique_ptr<LCDMVPageHeaderWrapper> mPageHeader;
    LCDMVBaseScreen* mCurrentState = nullptr;
    std::unique_ptr<LCDMVBaseScreen> mSearchScreen;
    std::unique_ptr<LCDMVPlaylistScreen> mPlaylistScreen;
    std::unique_ptr<LCDMVMovieScreen> mMovieScreen;
    std::unique_ptr<LCDMVBaseScreen> mRenderingInfoScreen;
    std::unique_ptr<LCDMVBaseScreen> mUnsupportedInfoScreen;
    std::unique_ptr<LCDMVBaseScreen> mNoMoviesInfoScreen;
    bool mAppletEnabled = true;
};
