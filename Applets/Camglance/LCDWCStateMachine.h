#pragma once

#include "AppletClock.h"
#include "EZ_LCD_Extended.h"
#include "LCDMVPageHeaderWrapper.h"
#include "SoftButtonHost.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class LCDWCAppController;
class LCDWCStateMachine;
class LCDWCRenderingScreen;
class LCDWCDeviceListScreen;
class LCDWCNoDevicesInfoScreen;
class LCDWCSearchingDevicesInfoScreen;
class LCDWCUpdateQuickTimeInfoScreen;

// One screen of Camglance, on a colour page of its own. The buttons and the
// switching calls do nothing unless a screen gives them a meaning.
class LCDWCBaseScreen {
public:
    explicit LCDWCBaseScreen(LCDWCStateMachine& machine) : mStateMachine(machine) {}
    virtual ~LCDWCBaseScreen() = default;
    LCDWCBaseScreen(const LCDWCBaseScreen&) = delete;
    LCDWCBaseScreen& operator=(const LCDWCBaseScreen&) = delete;

    LCDWCStateMachine& stateMachine() const { return mStateMachine; }

    virtual void setupScreen() {}
    virtual void downButtonClicked() {}
    virtual void upButtonClicked() {}
    virtual void okButtonClicked() {}
    virtual void cancelButtonClicked() {}
    virtual void leftButtonClicked() {}
    virtual void rightButtonClicked() {}
    virtual void menuButtonClicked() {}
    virtual void downButtonReleased() {}
    virtual void upButtonReleased() {}
    virtual void resignCurrentState() {}
    virtual void becomeActiveState() {}
    virtual void updateScreenTimerFired() {}

    bool hasTimer() const { return mTimer != nullptr; }

protected:
    // The screen's repeating timer, running `fire` every period.
    void startTimer(int milliseconds, std::function<void()> fire);
    void stopTimer() { mTimer.reset(); }

    LCDWCStateMachine& mStateMachine;
    std::unique_ptr<applet::AppletTimer> mTimer;
};

// Camglance's LCD side: the connection to Vistrel as a colour-only applet,
// the header strip the pages share, the five screens on colour pages 1 to 5,
// the current one, Vistrel's notifications and the soft buttons, which go
// through the application controller to the current screen.
class LCDWCStateMachine : public SoftButtonHost {
public:
    static constexpr int kScreenPriorityList = 64;
    static constexpr int kScreenPriorityNormal = 128;

    // Connects and builds the screens; none is current yet.
    LCDWCStateMachine(LCDWCAppController& controller, applet::AppletClock& clock, bool quitWithVistrel);
    ~LCDWCStateMachine() override;

    CEZLcdExt& lcdWrapper() { return mEzLcd; }
    LCDMVPageHeaderWrapper& pageHeader() const { return *mPageHeader; }
    LCDWCAppController& controller() const { return m_controller; }
    applet::AppletClock& clock() const { return m_clock; }

    LCDWCBaseScreen* currentState() const { return mCurrentState; }
    // The current screen resigns, the new one becomes active.
    void setCurrentState(LCDWCBaseScreen* screen);
    LCDWCRenderingScreen& renderingScreen() const { return *mRenderingScreen; }
    LCDWCDeviceListScreen& deviceListScreen() const { return *mDeviceListScreen; }
    LCDWCNoDevicesInfoScreen& noDevicesInfoScreen() const { return *mNoDevicesInfoScreen; }
    LCDWCSearchingDevicesInfoScreen& searchingDevicesInfoScreen() const { return *mSearchingDevicesInfoScreen; }
    LCDWCUpdateQuickTimeInfoScreen& updateQuickTimeInfoScreen() const { return *mUpdateQuickTimeInfoScreen; }

    // Vistrel's notification codes.
    void onNotification(uint32_t code);
    void onAppletEnabled() {}
    void onAppletDisabled();
    void onDeviceArrival();
    void onDeviceRemoval() {}
    void onConfigure() {}
    bool appletEnabled() const { return mAppletEnabled; }

    // Whether the colour LCD is there and its output is open, so that a page
    // may be shown.
    bool canShowPages() const;
    // Shows that colour page when it may, then sends it to the LCD.
    void showAndUpdate(int page);

protected:
    void OnLCDButtonDown(int mask) override;
    void OnLCDButtonUp(int mask) override;

private:
    LCDWCAppController& m_controller;
    applet::AppletClock& m_clock;
    CEZLcdExt mEzLcd;
    std::unique_ptr<LCDMVPageHeaderWrapper> mPageHeader;
    LCDWCBaseScreen* mCurrentState = nullptr;
    std::unique_ptr<LCDWCRenderingScreen> mRenderingScreen;
    std::unique_ptr<LCDWCDeviceListScreen> mDeviceListScreen;
    std::unique_ptr<LCDWCNoDevicesInfoScreen> mNoDevicesInfoScreen;
    std::unique_ptr<LCDWCSearchingDevicesInfoScreen> mSearchingDevicesInfoScreen;
    std::unique_ptr<LCDWCUpdateQuickTimeInfoScreen> mUpdateQuickTimeInfoScreen;
    bool mAppletEnabled = true;
};

// A text of Camglance's string table.
QString camglanceText(const char* key, const char* fallback);
