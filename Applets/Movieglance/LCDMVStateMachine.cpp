/*
 * Connects Movieglance's screens to the colour LCD. The screens call the base class helpers, which
 * reach the LCD connection, the shared popup and header, and the controller through the state
 * machine. The machine builds the connection first, then the search screen, popup, header and
 * remaining screens, and takes them down with the screens before the connection. Button presses go
 * out to the controller, while Vistrel's notifications act directly on the movie screen, depending
 * on which screen is current and whether the movie is paused.
 */
#include "LCDMVStateMachine.h"

#include "AppletEnvironment.h"
#include "LCDMVAppController.h"
#include "LCDMVConfigurationController.h"
#include "LCDMVPageHeaderWrapper.h"
#include "LCDMVScreens.h"
#include "LCDPopup.h"

#include "platform/StringTable.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kApplet = QStringLiteral("Movieglance");

} // namespace

// The screens' common steps.

LCDMVBaseScreen::~LCDMVBaseScreen() = default;

// The interval counts only for the call that creates the timer: a later call with another value
// leaves the running one as it is. resignCurrentState() drops the timer, so a screen has to call
// this again each time it becomes current.
void LCDMVBaseScreen::startRefreshTimer(int milliseconds)
{
    if (!mTimer)
        mTimer = mStateMachine.clock().repeat(milliseconds, [this] { updateScreenTimerFired(); });
}

void LCDMVBaseScreen::updatePage(int page)
{
    CEZLcdExt* ez = mStateMachine.lcdWrapper();
    if (ez->IsColorDevicesFound() && ez->IsConnected())
        ez->ShowPage(page);
    ez->Update(1);
}

void LCDMVBaseScreen::showPageOnceLCDIsThere(int page)
{
    // Unlike updatePage(), this sends no update itself, and it leaves a page that is already shown
    // alone, so repeated calls don't switch pages again.
    CEZLcdExt* ez = mStateMachine.lcdWrapper();
    if (ez->GetCurrentPageNumberShown() != page && ez->IsColorDevicesFound() && ez->IsConnected())
        ez->ShowPage(page);
}

void LCDMVBaseScreen::togglePopup(int page)
{
    if (CLCDPopup* popup = mStateMachine.popupMenu())
        popup->Show(!popup->IsVisible());
    updatePage(page);
}

void LCDMVBaseScreen::hidePopup(int page)
{
    if (CLCDPopup* popup = mStateMachine.popupMenu())
        popup->Show(false);
    updatePage(page);
}

bool LCDMVBaseScreen::popupOpensSettings(int page)
{
    CLCDPopup* popup = mStateMachine.popupMenu();
    // False tells the caller that the press was not meant for the popup and is still free for the
    // screen's own action.
    if (!popup || !popup->IsVisible())
        return false;
    // The popup goes first, so the LCD has been updated without it before the settings window is
    // asked for.
    hidePopup(page);
    mStateMachine.appController().configurationController().showConfigWindow();
    return true;
}

void LCDMVBaseScreen::setHeaderToFolderName()
{
    // cleanPath() drops a trailing slash, after which fileName() would find nothing:
    // "/home/me/Movies/" would give an empty title, "/home/me/Movies" gives "Movies".
    if (LCDMVPageHeaderWrapper* header = mStateMachine.pageHeader())
        header->SetHeaderInfo(QFileInfo(QDir::cleanPath(mStateMachine.appController().movieSearchPath())).fileName());
}

void LCDMVBaseScreen::setHeaderToFileName(const QString& path)
{
    if (LCDMVPageHeaderWrapper* header = mStateMachine.pageHeader())
        header->SetHeaderInfo(QFileInfo(path).fileName());
}

QString LCDMVBaseScreen::selectedMoviePath() const
{
    const LCDMVAppController& controller = mStateMachine.appController();
    const QStringList& movies = controller.movieFilesToBePlayed();
    const int selected = controller.selectedMovieIndex();
    // With three movies, 0 to 2 give a path; -1 or 3 gives an empty string, as does any index into
    // an empty list.
    return selected >= 0 && selected < movies.size() ? movies[selected] : QString();
}

// The machine.

LCDMVStateMachine::LCDMVStateMachine(LCDMVAppController& controller, applet::AppletClock& clock, Options options)
    : SoftButtonHost(SoftButtonVariant::ColorBitsOnly), m_controller(controller), m_clock(clock),
      m_options(std::move(options))
{
    // Tested on the member, since the parameter has been moved from. A sink factory given by the
    // caller is kept.
    if (!m_options.decoder.makeSink) {
        m_options.decoder.makeSink = [](PlaybackClock& playback) -> std::unique_ptr<AudioSink> {
            if (auto sink = makePulseAudioSink("Movieglance"))
                return sink;
            return std::make_unique<NullAudioSink>(playback);
        };
    }
    // Set whatever the caller passed, like the picture size below. The callback holds this
    // machine, so a decoder using these options must not call it after the machine is gone.
    m_options.decoder.flushSoftButtonNotificationQueue = [this] { flushSoftButtonNotificationQueue(); };
    // Each picture fills the screen, whatever the movie's proportions.
    m_options.decoder.pictureSize = QSize(320, 240);
    m_options.decoder.fillPicture = true;

    CLCDConnectionOptions connect;
    connect.onConfigure = [this] { onConfigure(); };
    connect.onNotification = [this](uint32_t code) { onNotification(code); };
    connect.iconName = QStringLiteral("Movieglance.icns");
    const qvLcdSoftbuttonsChangedContext buttons = SoftButtonContext();
    mEzLcd.Initialize(localized("IDS_LCDTITLE"), kAppletColorOnly, true, true, nullptr, &buttons, std::move(connect));
    StartSoftButtonQueue();
    mEzLcd.QuitAppletOnConnectionLoss(m_options.quitWithVistrel, &controller.defaults());
    mEzLcd.ModifyColorPages();
    mEzLcd.ModifyControlsOnPage(kSearchPage);

    // Page 0 is the search page: its own widgets first, then the popup and
    // the header the other pages share, above them.
    mSearchScreen = std::make_unique<LCDMVSearchScreen>(*this);
    // Selects page 0 again, whichever page the search screen's constructor left selected. During
    // that constructor pageHeader() is still null and the popup not yet added; the screens built
    // further down find both in place.
    mEzLcd.ModifyControlsOnPage(kSearchPage);
    mPopupMenu = mEzLcd.AddPopup();
    if (CLCDPopup* popup = popupMenu()) {
        popup->SetBitmaps(picture(QStringLiteral("ok.png")), picture(QStringLiteral("cancel.png")));
        popup->SetColor(QColor::fromRgbF(0, 0, 0, 0.6f));
        popup->SetText(QString(), localized("IDS_MENU_CONFIGURE"), localized("IDS_CANCEL"));
        popup->Show(false);
    }
    mPageHeader = std::make_unique<LCDMVPageHeaderWrapper>(&mEzLcd, picture(QStringLiteral("header_teal.png")),
                                                           picture(QStringLiteral("icon_video.png")));
    mPlaylistScreen = std::make_unique<LCDMVPlaylistScreen>(*this);
    mMovieScreen = std::make_unique<LCDMVMovieScreen>(*this);
    mRenderingInfoScreen = std::make_unique<LCDMVRenderingInfoScreen>(*this);
    mUnsupportedInfoScreen = std::make_unique<LCDMVUnsupportedInfoScreen>(*this);
    mNoMoviesInfoScreen = std::make_unique<LCDMVNoMoviesInfoScreen>(*this);
}

LCDMVStateMachine::~LCDMVStateMachine()
{
    // Stopped before anything is torn down, while this class's button overrides and the screens
    // behind them still exist.
    StopSoftButtonQueue();
    // The current screen resigns while all screens are alive. The pointer doesn't own its screen,
    // so it is cleared before they are destroyed, in the reverse of the order they were built.
    if (mCurrentState)
        mCurrentState->resignCurrentState();
    mCurrentState = nullptr;
    mNoMoviesInfoScreen.reset();
    mUnsupportedInfoScreen.reset();
    mRenderingInfoScreen.reset();
    mMovieScreen.reset();
    mPlaylistScreen.reset();
    mSearchScreen.reset();
}

QImage LCDMVStateMachine::picture(const QString& name)
{
    return applet::AppletPicture(kApplet, name);
}

QString LCDMVStateMachine::localized(const char* key)
{
    return platform::StringTable::mainTable().lookup(QString::fromLatin1(key), QString());
}

CLCDPopup* LCDMVStateMachine::popupMenu() const
{
    // Looked up by handle at each call instead of keeping a pointer. The result is null when the
    // handle leads to no popup, so callers test it.
    return dynamic_cast<CLCDPopup*>(EzWidgetTable::Instance().Find(mPopupMenu));
}

void LCDMVStateMachine::setCurrentState(LCDMVBaseScreen* screen)
{
    // While the old screen resigns, currentState() still returns it; when the new one is entered,
    // it already returns the new one. Entering comes last, so a screen that switches onward from
    // becomeActiveState() leaves the later choice standing. Null leaves no screen current.
    if (mCurrentState)
        mCurrentState->resignCurrentState();
    mCurrentState = screen;
    if (screen)
        screen->becomeActiveState();
}

bool LCDMVStateMachine::moviePlaying() const
{
    // With another screen current, both this and moviePaused() are false, so notifications leave
    // the movie alone.
    return mCurrentState == mMovieScreen.get() && !mMovieScreen->isMoviePaused();
}

bool LCDMVStateMachine::moviePaused() const
{
    return mCurrentState == mMovieScreen.get() && mMovieScreen->isMoviePaused();
}

void LCDMVStateMachine::setAsForeground(bool foreground)
{
    // Without a colour device the request is dropped, not kept for a later arrival.
    if (mEzLcd.GetColorDevice() != -1)
        mEzLcd.SetAsForeground(foreground);
}

// Vistrel's calls.

void LCDMVStateMachine::onConfigure()
{
    m_controller.configurationController().showConfigWindow();
}

void LCDMVStateMachine::onNotification(uint32_t code)
{
    switch (code) {
    case 1:
        onDeviceArrival();
        break;
    case 2:
        onDeviceRemoval();
        break;
    case 4:
        // Recorded even when no movie is playing, because the device handlers consult it later.
        mAppletEnabled = false;
        onAppletDisabled();
        break;
    case 5:
        mAppletEnabled = true;
        onAppletEnabled();
        break;
    default:
        break;
    }
}

void LCDMVStateMachine::onAppletDisabled()
{
    // The same button call serves to pause and to resume, so the state test decides its effect:
    // without it, a movie already paused would be started here.
    if (mEzLcd.IsColorDeviceAvailable() && moviePlaying())
        mMovieScreen->playButtonClicked();
}

void LCDMVStateMachine::onAppletEnabled()
{
    if (mEzLcd.IsColorDeviceAvailable() && moviePaused())
        mMovieScreen->playButtonClicked();
}

void LCDMVStateMachine::onDeviceRemoval()
{
    if (mAppletEnabled && moviePlaying())
        mMovieScreen->playButtonClicked();
}

void LCDMVStateMachine::onDeviceArrival()
{
    // A device returning while the applet is disabled starts nothing. For example, removal (2)
    // pauses the movie, disabling (4) finds nothing playing, arrival (1) is ignored, and enabling
    // (5) resumes it.
    if (mAppletEnabled && moviePaused())
        mMovieScreen->playButtonClicked();
}

// Soft buttons: one button at a time; two together, or a monochrome bit, do
// nothing.

void LCDMVStateMachine::OnLCDButtonDown(int mask)
{
    // The whole mask is compared, not its bits: 0x100 and 0x200 together arrive as 0x300 and match
    // no case.
    switch (mask) {
    case 0x100:
        m_controller.lefttButtonClicked();
        break;
    case 0x200:
        m_controller.rightButtonClicked();
        break;
    case 0x400:
        m_controller.playButtonClicked();
        break;
    case 0x800:
        m_controller.stopButtonClicked();
        break;
    case 0x1000:
        m_controller.previousButtonClicked();
        break;
    case 0x2000:
        m_controller.nextButtonClicked();
        break;
    case 0x4000:
        m_controller.configureButtonClicked();
        break;
    default:
        break;
    }
}

void LCDMVStateMachine::OnLCDButtonUp(int mask)
{
    if (mask == 0x1000)
        m_controller.previousButtonReleased();
    else if (mask == 0x2000)
        m_controller.nextButtonReleased();
}
