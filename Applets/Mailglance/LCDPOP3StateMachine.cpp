/*
 * Sets up the applet's LCD output and passes events between it, the screens and the application
 * controller. The constructor connects first, then makes the header and popup menu, and last the
 * eight screens that draw on the same wrapper. From then on setCurrentState switches between
 * screens, while button presses go to the controller as named actions. Notifications only update
 * the enabled flag.
 */
#include "LCDPOP3StateMachine.h"

#include "LCDPOP3AppController.h"
#include "LCDPOP3Screens.h"

#include "AppletEnvironment.h"
#include "LCDMVPageHeaderWrapper.h"
#include "LCDPopup.h"

#include <QColor>

LCDPOP3StateMachine::LCDPOP3StateMachine(LCDPOP3AppController& controller, platform::UserDefaults& defaults,
                                         bool quitWithVistrel)
    : SoftButtonHost(SoftButtonVariant::DeviceTested), mAppController(controller)
{
    CLCDConnectionOptions options;
    // Both callbacks use this object; the wrapper they are given to is a member of it.
    options.onConfigure = [this] { onConfigure(); };
    options.onNotification = [this](uint32_t code) { onNotification(code); };
    options.iconName = QStringLiteral("LCDPop3.png");
    const qvLcdSoftbuttonsChangedContext buttons = SoftButtonContext();
    // Without Vistrel the pages are built all the same; each refresh tries
    // the connection again.
    mEzLcd.Initialize(MailglanceText("IDS_APP_NAME"), kAppletBoth, true, true, nullptr, &buttons, std::move(options));
    StartSoftButtonQueue();
    if (quitWithVistrel)
        mEzLcd.QuitAppletOnConnectionLoss(true, &defaults);

    // Page 0 of the colour output holds the header strip and the popup
    // menu that every colour page shows.
    mEzLcd.ModifyColorPages();
    const auto picture = [](const char* name) {
        return applet::AppletPicture(QStringLiteral("Mailglance"), QLatin1String(name));
    };
    mPageHeader = std::make_unique<LCDMVPageHeaderWrapper>(&mEzLcd, picture("header_teal.png"),
                                                           picture("icon_email.png"));
    // The cast gives null if the control is not a popup. popupMenu() can then return null, so its
    // callers have to allow for that.
    mPopupMenu = dynamic_cast<CLCDPopup*>(LCDPOP3BaseScreen::control(mEzLcd.AddPopup()));
    if (mPopupMenu) {
        mPopupMenu->SetBitmaps(picture("ok.png"), picture("cancel.png"));
        // Black at 0.6 over the page.
        mPopupMenu->SetColor(QColor::fromRgbF(0, 0, 0, 0.6f));
        mPopupMenu->SetText(QString(), MailglanceText("IDS_MENU_CONFIGURE"), MailglanceText("IDS_CANCEL"));
        mPopupMenu->Show(false);
    }

    // The screens get this object, so the header and popup come before them: pageHeader()
    // dereferences its pointer. The list below repeats the creation order, from 0 for incomplete
    // settings to 7 for all mails deleted; a new screen needs the same place in both.
    mSettingsIncomplete = std::make_unique<LCDPOP3SettingsIncompleteInfoScreen>(*this);
    mConnecting = std::make_unique<LCDPOP3ConnectingInfoScreen>(*this);
    mDownload = std::make_unique<LCDPOP3DownloadScreen>(*this);
    mMailInfo = std::make_unique<LCDPOP3MailInfoScreen>(*this);
    mErrorDisplay = std::make_unique<LCDPOP3ErrorDisplayScreen>(*this);
    mDeleteConfirmation = std::make_unique<LCDPOP3DeleteConfirmationScreen>(*this);
    mServerInfo = std::make_unique<LCDPOP3ServerInfoScreen>(*this);
    mAllMailsDeleted = std::make_unique<LCDPOP3AllMailsDeletedInfoScreen>(*this);
    // Page n of each output belongs to screen n.
    for (LCDPOP3BaseScreen* screen : std::initializer_list<LCDPOP3BaseScreen*>{
             mSettingsIncomplete.get(), mConnecting.get(), mDownload.get(), mMailInfo.get(), mErrorDisplay.get(),
             mDeleteConfirmation.get(), mServerInfo.get(), mAllMailsDeleted.get()}) {
        screen->initializeMonochromeControls();
        screen->initializeColorControls();
    }
}

// Stops the soft buttons, then lets the current screen resign while everything it may use still
// exists. Members are destroyed afterwards in reverse order of declaration: screens, header, then
// the LCD wrapper.
LCDPOP3StateMachine::~LCDPOP3StateMachine()
{
    StopSoftButtonQueue();
    if (mCurrentState)
        mCurrentState->resignCurrentState();
    mCurrentState = nullptr;
}

// The old screen resigns while it is still current, and the new one is already current when it
// becomes active, so currentState() names the right screen in both calls. Null leaves no screen
// current.
void LCDPOP3StateMachine::setCurrentState(LCDPOP3BaseScreen* screen)
{
    if (mCurrentState)
        mCurrentState->resignCurrentState();
    mCurrentState = screen;
    if (mCurrentState)
        mCurrentState->becomeActiveState();
}

void LCDPOP3StateMachine::onConfigure()
{
    mAppController.showConfigurationWindow();
}

void LCDPOP3StateMachine::onNotification(uint32_t code)
{
    // Only the flag changes; the current screen is neither resigned nor activated.
    switch (code) {
    case 4: mAppletEnabled = false; break;
    case 5: mAppletEnabled = true; break;
    default: break; // arrivals and removals change nothing here
    }
}

void LCDPOP3StateMachine::OnLCDButtonDown(int mask)
{
    LCDPOP3AppController& controller = mAppController;
    // Compares the whole mask, not single bits: 0x1 and 0x2 together arrive as 0x3, which matches
    // no case.
    switch (mask) {
    case 0x1: controller.buttonZeroClicked(); break;
    case 0x2: controller.buttonOneClicked(); break;
    case 0x4: controller.buttonTwoClicked(); break;
    case 0x8: controller.buttonThreeClicked(); break;
    case 0x100: controller.leftButtonClicked(); break;
    case 0x200: controller.rightButtonClicked(); break;
    case 0x400: controller.okButtonClicked(); break;
    case 0x800: controller.cancelButtonClicked(); break;
    case 0x1000: controller.upButtonClicked(); break;
    case 0x2000: controller.downButtonClicked(); break;
    case 0x4000: controller.menuButtonClicked(); break;
    default: break;
    }
}

// Only up and down report their release to the controller; the other buttons act on the press
// alone.
void LCDPOP3StateMachine::OnLCDButtonUp(int mask)
{
    if (mask == 0x1000)
        mAppController.upButtonReleased();
    else if (mask == 0x2000)
        mAppController.downButtonReleased();
}
