/*
 * Draws the applet's pages on the LCD and turns the soft buttons into moves between them. Each
 * screen adds its page and controls once, in its constructor; later calls find the controls by
 * handle and change them. The list hands an index to the controller, which opens the camera and
 * switches to the live picture. The menu button leads straight back to the list, a lost camera by
 * way of a message shown for a while. Picking a camera stops the refresh timer, so both ways out
 * of the live picture start it again.
 */
#include "LCDWCScreens.h"

#include "AppletEnvironment.h"
#include "LCDBitmap.h"
#include "LCDText.h"
#include "LCDWCAppController.h"
#include "LCDWCConstants.h"

#include <algorithm>
#include <cerrno>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Null when the table gives no widget or one of another class, so callers test the result before
// they use it.
template <typename Widget>
Widget* widget(EzWidgetHandle handle)
{
    return dynamic_cast<Widget*>(EzWidgetTable::Instance().Find(handle));
}

QImage namedPicture(const char* name)
{
    return applet::AppletPicture(QStringLiteral("Camglance"), QString::fromLatin1(name));
}

// Makes the screen's page the one later calls build on.
void addPage(CEZLcdExt& ez, int page)
{
    ez.AddNewPage();
    ez.ModifyControlsOnPage(page);
}

// A null name leaves the control without a bitmap, as for the live picture, which the camera's
// frames fill.
EzWidgetHandle addPicture(CEZLcdExt& ez, QRect area, const char* name)
{
    const EzWidgetHandle handle = ez.AddBitmap(area.width(), area.height());
    ez.SetOrigin(handle, area.x(), area.y());
    if (name)
        ez.SetBitmap(handle, namedPicture(name));
    return handle;
}

// The header strip, its icon and an empty title over the page's top.
void addHeader(LCDWCStateMachine& machine)
{
    // Empty because the pages share the header: the list and the message screens put their own
    // title in when they become active.
    machine.pageHeader().SetHeaderInfo(QStringLiteral(""));
    machine.pageHeader().AddObjectsToActivePage(&machine.lcdWrapper());
}

EzWidgetHandle addWhiteText(CEZLcdExt& ez, QRect area)
{
    const EzWidgetHandle handle = ez.AddText(kEzStaticText, QV_TEXT_SIZE_1, 0, 2, 1, 700);
    if (auto* text = widget<CLCDText>(handle)) {
        text->SetOrigin(area.x(), area.y());
        text->SetSize(area.width(), area.height());
        text->SetForegroundColor(Qt::white);
        text->SetFontPointSize(16);
        text->SetFontColor(Qt::white);
    }
    return handle;
}

} // namespace

// The live picture.

LCDWCRenderingScreen::LCDWCRenderingScreen(LCDWCStateMachine& machine) : LCDWCBaseScreen(machine)
{
    CEZLcdExt& ez = machine.lcdWrapper();
    addPage(ez, kPage);
    mBitmapObject = addPicture(ez, QRect(0, 0, kWidth, kHeight), nullptr);
    mPauseImage = addPicture(ez, QRect(kPauseOrigin, QSize(88, 88)), "pause.png");
    if (auto* pause = widget<CLCDBitmap>(mPauseImage)) {
        pause->SetAlpha(true);
        // Hidden until a pause succeeds. isPauseShown() reads this visibility, so the widget
        // itself is the screen's record of being paused.
        pause->Show(false);
    }
}

LCDWCRenderingScreen::~LCDWCRenderingScreen()
{
    // The camera delivers its frames to this object, so the capture ends before the members go.
    if (mSourceCamera)
        mSourceCamera->stop();
}

void LCDWCRenderingScreen::setSourceCamera(std::unique_ptr<LCDWCCamera> camera)
{
    // The camera parked by stopCamera() is let go here, when the next one is set, and not during
    // its own tick.
    m_stoppedCamera.reset();
    mIsFirstImage = true;
    mSourceCamera = std::move(camera);
    if (!mSourceCamera)
        return;
    // Set before the start, because the camera drops frames while it has no delegate.
    mSourceCamera->setDelegate(this);
    mSourceCamera->startWithSize(QSize(kWidth, kHeight));
}

void LCDWCRenderingScreen::cameraDidReceiveFrame(LCDWCCamera& camera, const LCDWCImage& picture)
{
    // Once stopCamera() has moved the camera away the pointer is null, so a late frame from it is
    // ignored too.
    if (&camera != mSourceCamera.get())
        return;
    // A camera's first frame is often half exposed: never shown.
    if (mIsFirstImage) {
        mIsFirstImage = false;
        return;
    }
    // Under the pause sign the last picture stays, though the page is still updated.
    if (!isPauseShown())
        mStateMachine.lcdWrapper().SetAnimatedBitmap(mBitmapObject, picture);
    updatePage();
}

void LCDWCRenderingScreen::updatePage()
{
    CEZLcdExt& ez = mStateMachine.lcdWrapper();
    if (ez.IsConnected())
        ez.ShowPage(kPage);
    ez.Update(kPage);
}

bool LCDWCRenderingScreen::isPauseShown() const
{
    const auto* pause = widget<CLCDBitmap>(mPauseImage);
    return pause && pause->IsVisible();
}

QImage LCDWCRenderingScreen::picture() const
{
    const auto* bitmap = widget<CLCDBitmap>(mBitmapObject);
    return bitmap ? bitmap->GetBitmap() : QImage();
}

void LCDWCRenderingScreen::receivedStopCaptureNotify()
{
    // Only raises a flag: the camera's next idle tick sees it and calls webcamUnplugged(), which
    // does the stopping.
    if (mSourceCamera)
        mSourceCamera->setStopCapturing(true);
}

void LCDWCRenderingScreen::stopCamera()
{
    if (mSourceCamera) {
        mSourceCamera->stop();
        // Moved aside instead of destroyed, because webcamUnplugged() gets here from inside the
        // camera's own idle tick and the object must outlive that call. With mSourceCamera now
        // null, the buttons that act on a camera do nothing.
        m_stoppedCamera = std::move(mSourceCamera);
    }
    if (auto* pause = widget<CLCDBitmap>(mPauseImage))
        pause->Show(false);
}

void LCDWCRenderingScreen::webcamUnplugged()
{
    // The device is closed before new lists are asked for, and the refresh starts before the
    // message appears, so a fresh list can arrive while the message is shown.
    stopCamera();
    mStateMachine.controller().startDeviceListRefreshTimer();
    mStateMachine.setCurrentState(&mStateMachine.searchingDevicesInfoScreen());
}

void LCDWCRenderingScreen::adjust(void (LCDWCCamera::*step)())
{
    if (mSourceCamera)
        (mSourceCamera.get()->*step)();
}

void LCDWCRenderingScreen::okButtonClicked()
{
    if (!mSourceCamera)
        return;
    const int paused = mSourceCamera->pauseUnpauseVideo();
    // On -1 the camera's state has not changed, so the sign stays as it was.
    if (auto* pause = widget<CLCDBitmap>(mPauseImage); pause && (paused == 0 || paused == 1))
        pause->Show(paused == 1);
    updatePage();
}

void LCDWCRenderingScreen::menuButtonClicked()
{
    stopCamera();
    // Covers the last frame. The next camera's first frame is skipped, so the old picture would
    // otherwise show until its second.
    mStateMachine.lcdWrapper().SetAnimatedBitmap(mBitmapObject, namedPicture("bkgnd_webcam.png"));
    mStateMachine.controller().startDeviceListRefreshTimer();
    mStateMachine.setCurrentState(&mStateMachine.deviceListScreen());
}

// The camera list.

LCDWCDeviceListScreen::LCDWCDeviceListScreen(LCDWCStateMachine& machine) : LCDWCBaseScreen(machine)
{
    CEZLcdExt& ez = machine.lcdWrapper();
    addPage(ez, kPage);
    mBitmapObject = addPicture(ez, QRect(0, 0, kWidth, kHeight), "bkgnd_webcam.png");
    mSelectionBitmapObject = addPicture(ez, QRect(0, kFirstBarY, kWidth, 20), "selector_small.png");
    for (int k = 0; k < kRows; ++k) {
        const EzWidgetHandle row = addWhiteText(ez, QRect(20, kFirstRowY + kYIncrement * k, 290, 30));
        if (auto* text = widget<CLCDText>(row))
            text->SetLineBreakMode(4);
        mTextObjects.push_back(row);
    }
    addHeader(machine);
    ez.SetScreenPriority(LCDWCStateMachine::kScreenPriorityList);
}

void LCDWCDeviceListScreen::becomeActiveState()
{
    CEZLcdExt& ez = mStateMachine.lcdWrapper();
    // The constructor already sets this priority, so the change is needed only after
    // resignCurrentState() has lowered it.
    if (ez.GetScreenPriority() != LCDWCStateMachine::kScreenPriorityList && ez.IsColorDevicesFound()) {
        ez.SetAsForeground(true);
        ez.SetScreenPriority(LCDWCStateMachine::kScreenPriorityList);
        ez.SetAsForeground(false);
    }
    mStateMachine.pageHeader().SetHeaderInfo(camglanceText("IDS_DEVICE_LIST_TITLE", "Cameras"));
    // Started before updateScreen(), which leaves this screen at once when the list is empty; in
    // the other order the timer would start after the screen was left. Its ticks are also how a
    // newly received list gets drawn, since receiving one draws nothing.
    startTimer(kRefreshInterval, [this] { updateScreen(); });
    updateScreen();
}

void LCDWCDeviceListScreen::resignCurrentState()
{
    CEZLcdExt& ez = mStateMachine.lcdWrapper();
    if (ez.IsColorDevicesFound()) {
        ez.SetAsForeground(true);
        ez.SetScreenPriority(LCDWCStateMachine::kScreenPriorityNormal);
        ez.SetAsForeground(false);
    }
    stopTimer();
}

void LCDWCDeviceListScreen::updateScreen()
{
    const QList<QVariantMap>& cameras = mStateMachine.controller().connectedCamsList();
    const int count = static_cast<int>(cameras.size());
    if (count == 0) {
        // The selection starts from the top again when cameras come back.
        mSelectedIndex = 0;
        m_firstShown = 0;
        mStateMachine.setCurrentState(&mStateMachine.noDevicesInfoScreen());
        return;
    }
    // The list may have shrunk since the last draw: with entry 5 selected and four cameras left,
    // entry 3 is selected. This also moves the rows and the bar to match.
    moveSelection(std::min(mSelectedIndex, count - 1));
    CEZLcdExt& ez = mStateMachine.lcdWrapper();
    if (mStateMachine.canShowPages())
        ez.ShowPage(kPage);
    for (int k = 0; k < kRows; ++k) {
        const int entry = m_firstShown + k;
        // Rows past the end are blanked, or names from a longer list would stay on the page.
        if (auto* row = widget<CLCDText>(mTextObjects[static_cast<size_t>(k)]))
            row->SetText(entry < count ? cameras[entry].value(kSGDisplaynameKey).toString() : QStringLiteral(""));
    }
    ez.Update(kPage);
}

void LCDWCDeviceListScreen::moveSelection(int index)
{
    const int count = mStateMachine.controller().camCount();
    mSelectedIndex = std::max(0, index);
    // The nine rows show the selected entry: they move only as far as it
    // takes, and never past the list's end.
    m_firstShown = std::clamp(m_firstShown, mSelectedIndex - (kRows - 1), mSelectedIndex);
    // With twelve cameras, the rows at 0 and entry 10 selected, the line above moves the rows to 2
    // and this one leaves them there. If the list then shrinks to ten, they go back to 1. With
    // four cameras the difference is -5, and the outer max keeps the rows at 0.
    m_firstShown = std::max(0, std::min(m_firstShown, count - kRows));
    mStateMachine.lcdWrapper().SetOrigin(mSelectionBitmapObject, 0, selectionBarY());
}

int LCDWCDeviceListScreen::selectionBarY() const
{
    // Counted from the first row shown, not from the list's start: entry 10 with the rows at 2
    // puts the bar on the ninth row.
    return kFirstBarY + kYIncrement * (mSelectedIndex - m_firstShown);
}

QStringList LCDWCDeviceListScreen::rowTexts() const
{
    QStringList texts;
    for (const EzWidgetHandle handle : mTextObjects) {
        const auto* row = widget<CLCDText>(handle);
        texts << (row ? row->GetText() : QString());
    }
    return texts;
}

void LCDWCDeviceListScreen::downButtonReleased()
{
    // The selection stops at the last entry and does not wrap round; the page is redrawn either
    // way.
    if (mSelectedIndex < mStateMachine.controller().camCount() - 1)
        moveSelection(mSelectedIndex + 1);
    updateScreen();
}

void LCDWCDeviceListScreen::upButtonReleased()
{
    if (mSelectedIndex > 0)
        moveSelection(mSelectedIndex - 1);
    updateScreen();
}

void LCDWCDeviceListScreen::okButtonClicked()
{
    LCDWCAppController& controller = mStateMachine.controller();
    const long result = controller.userSelectedCameraAtIndex(mSelectedIndex);
    if (result == 0) {
        // The controller has already switched to the live picture, so only the refresh is left to
        // stop. A listing under way still finishes and delivers its list.
        controller.stopDeviceListRefreshTimer();
        return;
    }
    // Other errors, such as ENODEV for an entry that has gone, leave the list on the screen
    // without a message.
    if (LCDWCUpdateQuickTimeInfoScreen::explains(result)) {
        mStateMachine.updateQuickTimeInfoScreen().setOpeningError(result);
        mStateMachine.setCurrentState(&mStateMachine.updateQuickTimeInfoScreen());
    }
}

// The message screens.

LCDWCInfoScreen::LCDWCInfoScreen(LCDWCStateMachine& machine, const Texts& texts)
    : LCDWCBaseScreen(machine), m_texts(texts)
{
    CEZLcdExt& ez = machine.lcdWrapper();
    addPage(ez, texts.page);
    mBitmapObject = addPicture(ez, QRect(0, 0, kWidth, kHeight), "bkgnd_webcam.png");
    mInfoString = addWhiteText(ez, QRect(texts.messageOrigin, QSize(240, 160)));
    if (auto* text = widget<CLCDText>(mInfoString)) {
        text->SetAlignment(2);
        text->SetWordWrap(true);
    }
    setMessage(camglanceText(texts.messageKey, texts.message));
    addHeader(machine);
}

// The caller decides what a tick does: two of the message screens redraw or check the list, the
// searching screen leaves.
void LCDWCInfoScreen::becomeActiveWith(int interval, std::function<void()> fire)
{
    mStateMachine.pageHeader().SetHeaderInfo(camglanceText(m_texts.titleKey, m_texts.title));
    startTimer(interval, std::move(fire));
}

void LCDWCInfoScreen::updateScreen()
{
    mStateMachine.showAndUpdate(m_texts.page);
}

void LCDWCInfoScreen::setMessage(const QString& message)
{
    // Changes only the widget; the text reaches the display when the page is next updated.
    if (auto* text = widget<CLCDText>(mInfoString))
        text->SetText(message);
}

QString LCDWCInfoScreen::message() const
{
    const auto* text = widget<CLCDText>(mInfoString);
    return text ? text->GetText() : QString();
}

LCDWCNoDevicesInfoScreen::LCDWCNoDevicesInfoScreen(LCDWCStateMachine& machine)
    : LCDWCInfoScreen(machine, {kPage, "IDS_NO_CAM_INFO", "No camera was found. Plug one in to see it here.",
                                QPoint(40, 120), "IDS_NO_CAM_INFO_TITLE", "No camera"})
{
}

void LCDWCNoDevicesInfoScreen::becomeActiveState()
{
    becomeActiveWith(kRefreshInterval, [this] { updateScreen(); });
}

void LCDWCNoDevicesInfoScreen::updateScreen()
{
    // Each tick looks at the list, so this screen gives way by itself once a camera turns up. The
    // list screen comes back here only at a count of zero, so the two do not bounce between each
    // other.
    if (mStateMachine.controller().camCount() == 0)
        LCDWCInfoScreen::updateScreen();
    else
        mStateMachine.setCurrentState(&mStateMachine.deviceListScreen());
}

LCDWCSearchingDevicesInfoScreen::LCDWCSearchingDevicesInfoScreen(LCDWCStateMachine& machine)
    : LCDWCInfoScreen(machine, {kPage, "IDS_SEARCHING_CAM_INFO", "The camera stopped. Looking for cameras…",
                                QPoint(40, 120), "IDS_SEARCHING_CAM_INFO_TITLE", "Searching"})
{
}

void LCDWCSearchingDevicesInfoScreen::becomeActiveState()
{
    // Here the timer ends the message instead of redrawing it, so the page is drawn once, directly
    // below.
    becomeActiveWith(kShownFor, [this] { changeScreen(); });
    updateScreen();
}

void LCDWCSearchingDevicesInfoScreen::changeScreen()
{
    // Makes the repeating timer act once. If there is still no camera, the list screen passes
    // straight on to the no-camera message.
    stopTimer();
    mStateMachine.setCurrentState(&mStateMachine.deviceListScreen());
}

LCDWCUpdateQuickTimeInfoScreen::LCDWCUpdateQuickTimeInfoScreen(LCDWCStateMachine& machine)
    : LCDWCInfoScreen(machine, {kPage, "IDS_UPDATE_QUICKTIME_INFO", "The camera is in use by another program.",
                                QPoint(40, 110), "IDS_UPDATE_QUICKTIME_INFO_TITLE", "Camera unavailable"})
{
}

bool LCDWCUpdateQuickTimeInfoScreen::explains(long error)
{
    // The list screen asks this before it shows the message; a new code here also needs a text in
    // setOpeningError().
    return error == EBUSY || error == EACCES || error == EPERM;
}

void LCDWCUpdateQuickTimeInfoScreen::setOpeningError(long error)
{
    // The busy text is set again although the constructor did so, because an earlier refusal may
    // have replaced it. Any other code gets the permission text, which is why explains() has to be
    // asked first.
    if (error == EBUSY)
        setMessage(camglanceText(m_texts.messageKey, m_texts.message));
    else
        setMessage(camglanceText("IDS_CAMERA_DENIED_INFO",
                                 "You may not use this camera. Ask for your account to join the \"video\" group."));
}

void LCDWCUpdateQuickTimeInfoScreen::becomeActiveState()
{
    // Ticks only redraw the message and do not try the camera again; the cancel button leads back
    // to the list.
    becomeActiveWith(kRefreshInterval, [this] { updateScreen(); });
}

void LCDWCUpdateQuickTimeInfoScreen::cancelButtonClicked()
{
    mStateMachine.setCurrentState(&mStateMachine.deviceListScreen());
}
