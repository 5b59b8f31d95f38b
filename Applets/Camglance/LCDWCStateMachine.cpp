/*
 * Connects the applet to the colour LCD, owns one object for each of the five pages and keeps at
 * most one of them current. Button masks are looked up in two tables and go to the application
 * controller, while notification codes come in through a callback and can end a running capture. A
 * switch lets the old screen resign before the new one becomes active, so a timer stopped on
 * resigning does not run on behind the next page.
 */
#include "LCDWCStateMachine.h"

#include "AppletEnvironment.h"
#include "LCDWCAppController.h"
#include "LCDWCScreens.h"

#include "platform/StringTable.h"

#include <utility>

namespace {

// The soft buttons a press acts on: the whole mask must match one row, so
// that two buttons together act as neither.
struct ButtonAction {
    int mask;
    void (LCDWCAppController::*action)();
};
constexpr ButtonAction kPressActions[] = {
    {0x100, &LCDWCAppController::leftButtonClicked},  {0x200, &LCDWCAppController::rightButtonClicked},
    {0x400, &LCDWCAppController::okButtonClicked},    {0x800, &LCDWCAppController::cancelButtonClicked},
    {0x1000, &LCDWCAppController::upButtonClicked},   {0x2000, &LCDWCAppController::downButtonClicked},
    {0x4000, &LCDWCAppController::menuButtonClicked},
};
// The live picture acts on up and down when pressed, the camera list when they are released, so
// these two masks stand in both tables.
constexpr ButtonAction kReleaseActions[] = {
    {0x1000, &LCDWCAppController::upButtonReleased},
    {0x2000, &LCDWCAppController::downButtonReleased},
};

// The comparison is for equality, not for a set bit: left and right together give 0x300, which
// equals neither 0x100 nor 0x200, so nothing runs.
template <size_t N>
void act(const ButtonAction (&table)[N], int mask, LCDWCAppController& controller)
{
    for (const ButtonAction& row : table) {
        if (row.mask == mask) {
            (controller.*row.action)();
            return;
        }
    }
}

} // namespace

QString camglanceText(const char* key, const char* fallback)
{
    return platform::StringTable::mainTable().lookup(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

// Assigning the new timer destroys the one held before, so a screen has at most one running.
void LCDWCBaseScreen::startTimer(int milliseconds, std::function<void()> fire)
{
    mTimer = mStateMachine.clock().repeat(milliseconds, std::move(fire));
}

LCDWCStateMachine::LCDWCStateMachine(LCDWCAppController& controller, applet::AppletClock& clock,
                                     bool quitWithVistrel)
    : SoftButtonHost(SoftButtonVariant::ColorBitsOnly), m_controller(controller), m_clock(clock)
{
    CLCDConnectionOptions options;
    options.onNotification = [this](uint32_t code) { onNotification(code); };
    options.iconName = QStringLiteral("icon_webcam.icns");
    const qvLcdSoftbuttonsChangedContext buttons = SoftButtonContext();
    mEzLcd.Initialize(camglanceText("IDS_APP_NAME", "Camglance"), kAppletColorOnly, true, true, nullptr, &buttons,
                      std::move(options));
    StartSoftButtonQueue();
    mEzLcd.QuitAppletOnConnectionLoss(quitWithVistrel);

    mEzLcd.ModifyColorPages();
    // The header must exist before the screens are built: they receive this machine, and
    // pageHeader() dereferences the pointer without a check.
    mPageHeader = std::make_unique<LCDMVPageHeaderWrapper>(
        &mEzLcd, applet::AppletPicture(QStringLiteral("Camglance"), QStringLiteral("header_teal.png")),
        applet::AppletPicture(QStringLiteral("Camglance"), QStringLiteral("icon_webcam.png")));
    mRenderingScreen = std::make_unique<LCDWCRenderingScreen>(*this);
    mDeviceListScreen = std::make_unique<LCDWCDeviceListScreen>(*this);
    mNoDevicesInfoScreen = std::make_unique<LCDWCNoDevicesInfoScreen>(*this);
    mSearchingDevicesInfoScreen = std::make_unique<LCDWCSearchingDevicesInfoScreen>(*this);
    mUpdateQuickTimeInfoScreen = std::make_unique<LCDWCUpdateQuickTimeInfoScreen>(*this);
}

LCDWCStateMachine::~LCDWCStateMachine()
{
    // The button maps reach the controller and the screens.
    StopSoftButtonQueue();
    // The screens are members and still exist here, so the current one can stop its timer before
    // it is destroyed.
    if (mCurrentState)
        mCurrentState->resignCurrentState();
    mCurrentState = nullptr;
}

// Null leaves no screen current. Passing the current screen again makes it resign and start
// afresh. The pointer is set before becomeActiveState(), so a screen that switches onward from
// there is the one that resigns.
void LCDWCStateMachine::setCurrentState(LCDWCBaseScreen* screen)
{
    if (mCurrentState)
        mCurrentState->resignCurrentState();
    mCurrentState = screen;
    if (screen)
        screen->becomeActiveState();
}

void LCDWCStateMachine::onNotification(uint32_t code)
{
    switch (code) {
    case 1:
        onDeviceArrival();
        break;
    case 2:
        onDeviceRemoval();
        break;
    case 4:
        mAppletEnabled = false;
        onAppletDisabled();
        break;
    case 5:
        // The flag changes before the handler runs, so appletEnabled() already gives the new state
        // inside it.
        mAppletEnabled = true;
        onAppletEnabled();
        break;
    default:
        break;
    }
}

void LCDWCStateMachine::onAppletDisabled()
{
    if (mEzLcd.IsColorDeviceAvailable() && mCurrentState == mRenderingScreen.get())
        mRenderingScreen->receivedStopCaptureNotify();
}

// Only the live picture has a capture to end; with another screen current, or while the applet is
// disabled, an arrival changes nothing.
void LCDWCStateMachine::onDeviceArrival()
{
    if (mAppletEnabled && mCurrentState == mRenderingScreen.get())
        mRenderingScreen->receivedStopCaptureNotify();
}

bool LCDWCStateMachine::canShowPages() const
{
    return mEzLcd.IsColorDevicesFound() && mEzLcd.IsConnected();
}

// Update() is called even when the page may not be shown; only ShowPage() depends on the LCD being
// there and connected.
void LCDWCStateMachine::showAndUpdate(int page)
{
    if (canShowPages())
        mEzLcd.ShowPage(page);
    mEzLcd.Update(page);
}

void LCDWCStateMachine::OnLCDButtonDown(int mask)
{
    act(kPressActions, mask, m_controller);
}

void LCDWCStateMachine::OnLCDButtonUp(int mask)
{
    act(kReleaseActions, mask, m_controller);
}
