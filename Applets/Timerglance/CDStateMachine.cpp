/*
 * Ties the LCD library to the countdown controller. The constructor opens the connection and
 * builds the four pages once; after that only the pointer to the current page moves, through
 * setCurrentState. A soft button press arrives in OnLCDButtonDown, goes on to the controller, and
 * the LCD is updated once when the controller returns. sharedPopup has to run before
 * displayPopupMenu or isPopupMenuDisplaying can find a popup.
 */
#include "CDStateMachine.h"

#include "CDPages.h"
#include "CountdownViewController.h"
#include "LCDPopup.h"

#include "AppletEnvironment.h"

#include "platform/StringTable.h"

CDStateMachine::CDStateMachine(CountdownViewController& controller, platform::UserDefaults& defaults,
                               bool quitWithVistrel)
    : SoftButtonHost(SoftButtonVariant::DeviceTested), m_controller(controller)
{
    const platform::StringTable strings = platform::StringTable::mainTable();
    CLCDConnectionOptions options;
    options.onConfigure = [this] { onConfigureCB(); };
    options.onNotification = [this](uint32_t code) { onNotification(code); };
    options.iconName = QStringLiteral("CountdownTimer.icns");
    const qvLcdSoftbuttonsChangedContext buttons = SoftButtonContext();
    mEzLcd.Initialize(strings.lookup(QStringLiteral("AppletName"), QStringLiteral("Timerglance")), kAppletBoth, true,
                      true, nullptr, &buttons, std::move(options));
    StartSoftButtonQueue();
    if (quitWithVistrel)
        mEzLcd.QuitAppletOnConnectionLoss(true, &defaults);

    mNoTimer = std::make_unique<CDNoTimerPage>(*this);
    mLeftTimer = std::make_unique<CDLeftTimerPage>(*this);
    mRightTimer = std::make_unique<CDRightTimerPage>(*this);
    mBothTimers = std::make_unique<CDBothTimersPage>(*this);
    // Each page gets both sets of objects, whichever LCD is attached, to match kAppletBoth above.
    for (CDBaseClass* page : std::initializer_list<CDBaseClass*>{mNoTimer.get(), mLeftTimer.get(), mRightTimer.get(),
                                                                 mBothTimers.get()}) {
        page->initializeMonochromeObjects();
        page->initializeColorObjects();
    }
    m_controller.setTimerStatus(kTimerTwo, kReady);
}

CDStateMachine::~CDStateMachine()
{
    // Queued presses stop before the page resigns, since OnLCDButtonDown works with the current
    // page. The pages themselves are destroyed after this body and before mEzLcd, which is
    // declared ahead of them.
    StopSoftButtonQueue();
    if (mCurrentState)
        mCurrentState->resignCurrentState();
}

void CDStateMachine::setCurrentState(CDBaseClass* page)
{
    if (mCurrentState)
        mCurrentState->resignCurrentState();
    // Moved between the two calls: while the old page resigns, currentState() still returns it,
    // and the new page is already current when becomeActivePage runs. Null leaves no page current.
    mCurrentState = page;
    if (mCurrentState)
        mCurrentState->becomeActivePage();
}

EzWidgetHandle CDStateMachine::sharedPopup()
{
    if (mPopupMenu != kNoWidget) {
        mEzLcd.AddExistingObject(EzWidgetTable::Instance().Find(mPopupMenu));
        return mPopupMenu;
    }
    const platform::StringTable strings = platform::StringTable::mainTable();
    mPopupMenu = mEzLcd.AddPopup();
    if (auto* popup = dynamic_cast<CLCDPopup*>(EzWidgetTable::Instance().Find(mPopupMenu))) {
        popup->SetBitmaps(applet::AppletPicture(QStringLiteral("Timerglance"), QStringLiteral("ok.png")),
                          applet::AppletPicture(QStringLiteral("Timerglance"), QStringLiteral("cancel.png")));
        // Black at 0.6 over the page; the popup draws with its colour's alpha.
        popup->SetColor(QColor::fromRgbF(0, 0, 0, 0.6f));
        popup->SetText(QString(), strings.lookup(QStringLiteral("IDS_MENU_CONFIGURE"), QStringLiteral("Configure")),
                       strings.lookup(QStringLiteral("IDS_CANCEL"), QStringLiteral("Cancel")));
        popup->Show(false);
    }
    return mPopupMenu;
}

void CDStateMachine::displayPopupMenu(bool shown)
{
    if (CLCDBase* popup = EzWidgetTable::Instance().Find(mPopupMenu))
        popup->Show(shown);
}

bool CDStateMachine::isPopupMenuDisplaying() const
{
    const CLCDBase* popup = EzWidgetTable::Instance().Find(mPopupMenu);
    return popup && popup->IsVisible();
}

void CDStateMachine::onConfigureCB()
{
    m_controller.onConfigure();
}

void CDStateMachine::OnLCDButtonDown(int mask)
{
    if (mButtonBeingHandled)
        return;
    // Every path has to reach the reset at the end; a return from inside the switch would leave
    // all later presses dropped.
    mButtonBeingHandled = true;
    CountdownViewController& controller = m_controller;
    const bool singleTimerPage = mCurrentState == mLeftTimer.get() || mCurrentState == mRightTimer.get();
    bool acted = true;
    switch (mask) {
    case 0x1: controller.playCountdownTimer(); break;
    // On a page with one timer, 0x2 and 0x4 do nothing, though the LCD is still updated, and 0x8
    // does the reset.
    case 0x2:
        if (!singleTimerPage)
            controller.resetCountdownTimer();
        break;
    case 0x4:
        if (!singleTimerPage)
            controller.playRightCountdownTimer();
        break;
    case 0x8:
        // With two timers in use, or on the right page, this resets the right timer. On the left
        // page with one timer in use the count is 1, so the call goes to resetCountdownTimer.
        if (controller.getCountdownController().getTimersCount() == 2 || mCurrentState == mRightTimer.get())
            controller.resetRightCountdownTimer();
        else
            controller.resetCountdownTimer();
        break;
    case 0x100: controller.colorLeftSelection(); break;
    case 0x200: controller.colorRightSelection(); break;
    case 0x400: controller.colorPlayCDtimer(); break;
    case 0x800: controller.colorResetCDtimer(); break;
    case 0x4000: controller.displayPopupMenu(); break;
    default: acted = false; break;
    }
    if (acted)
        mEzLcd.Update(1);
    mButtonBeingHandled = false;
}
