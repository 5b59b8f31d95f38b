#pragma once

#include "EZ_LCD_Extended.h"
#include "SoftButtonHost.h"

#include <memory>

class CDBaseClass;
class CDNoTimerPage;
class CDLeftTimerPage;
class CDRightTimerPage;
class CDBothTimersPage;
class CountdownViewController;
namespace platform {
class UserDefaults;
}

// Timerglance's connection to both LCDs: builds the four pages, keeps one
// of them current, owns the colour LCD's popup menu and hands each soft
// button to the controller, which forwards it to the current page.
class CDStateMachine : public SoftButtonHost {
public:
    CDStateMachine(CountdownViewController& controller, platform::UserDefaults& defaults, bool quitWithVistrel);
    ~CDStateMachine() override;

    CEZLcdExt& getLcdWrapper() { return mEzLcd; }
    CountdownViewController& controller() const { return m_controller; }

    // Resigns the current page and makes `page` current (also when it is
    // already).
    void setCurrentState(CDBaseClass* page);
    CDBaseClass* currentState() const { return mCurrentState; }
    CDNoTimerPage* getNoTimerPage() const { return mNoTimer.get(); }
    CDLeftTimerPage* getLeftTimerPage() const { return mLeftTimer.get(); }
    CDRightTimerPage* getRightTimerPage() const { return mRightTimer.get(); }
    CDBothTimersPage* getBothTimersPage() const { return mBothTimers.get(); }

    EzWidgetHandle popupMenu() const { return mPopupMenu; }
    // Adds the popup all colour pages share to the page being modified,
    // making it the first time; hidden until the menu button shows it.
    EzWidgetHandle sharedPopup();
    void displayPopupMenu(bool shown);
    bool isPopupMenuDisplaying() const;

    void onConfigureCB();
    void onNotification(uint32_t) {}

    // The button maps; a press while one is handled is dropped.
    void OnLCDButtonDown(int mask) override;
    void OnLCDButtonUp(int) override {}

protected:
    bool IsCurrentDeviceColor(int32_t device) const override { return mEzLcd.IsCurrentDeviceColor(device); }

private:
    CountdownViewController& m_controller;
    CEZLcdExt mEzLcd;
    CDBaseClass* mCurrentState = nullptr;
    std::unique_ptr<CDNoTimerPage> mNoTimer;
    std::unique_ptr<CDLeftTimerPage> mLeftTimer;
    std::unique_ptr<CDRightTimerPage> mRightTimer;
    std::unique_ptr<CDBothTimersPage> mBothTimers;
    EzWidgetHandle mPopupMenu = kNoWidget;
    bool mButtonBeingHandled = false;
};
