/*
 * Drives a picture slide show on the colour LCD. Starting up builds the page once, loads the
 * settings and begins a folder search, whose list comes back through updatePictureDataSource. That
 * list either rebuilds the show or, while a show of several pictures runs, waits in
 * mIntermediateArray until the index reaches the end or a button takes it in. The state machine's
 * states carry out the showing, while the controller owns the list, the index, the fitted
 * pictures, the transitions and the pause flag. The settings window's OK leads back into the same
 * search.
 */
#include "LCDPVAppController.h"

#include "AppletEnvironment.h"
#include "LCDBitmap.h"
#include "LCDFonts.h"
#include "MediaSearch/LCDMVSearchThread.h"
#include "LCDPVStateMachine.h"
#include "LCDPVTransition.h"
#include "LCDPVUtilities.h"
#include "LCDPopup.h"
#include "LCDText.h"
#include "PhotoglanceSettingsWindow.h"

#include "platform/Language.h"
#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>

namespace {

const QString kApplet = QStringLiteral("Photoglance");
const QRect kScreen(0, 0, LCDPVAppController::kWidth, LCDPVAppController::kHeight);

// The cast gives null when the handle belongs to another kind of widget, so callers test the
// result before they use it.
template <typename Widget>
Widget* widget(EzWidgetHandle handle)
{
    return dynamic_cast<Widget*>(EzWidgetTable::Instance().Find(handle));
}

QString text(const char* key, const char* fallback)
{
    return platform::StringTable::mainTable().lookup(QString::fromLatin1(key), QString::fromLatin1(fallback));
}

} // namespace

// A given seed makes shuffles and random transitions repeatable; without one the generator is
// seeded from the system. The seed is read from m_options, not from the parameter, which has been
// moved from by then, so m_options has to be declared before m_random in the class.
LCDPVAppController::LCDPVAppController(platform::UserDefaults& defaults, applet::AppletClock& clock, Options options)
    : SoftButtonHost(SoftButtonVariant::ColorBitsOnly), m_defaults(defaults), m_clock(clock),
      m_options(std::move(options)), m_random(m_options.seed ? *m_options.seed : std::random_device()())
{
}

// The order matters. Buttons stop first, then the timers, whose callbacks use this object. The
// search goes before the state machine, because an arriving list is handed to
// updatePictureDataSource, which uses the state machine without testing it.
LCDPVAppController::~LCDPVAppController()
{
    StopSoftButtonQueue();
    mPlayPauseTimer.reset();
    mWaitTimer.reset();
    mUpdateTimer.reset();
    m_search.reset();
    m_stateMachine.reset();
}

QImage LCDPVAppController::picture(const QString& name) const
{
    return applet::AppletPicture(kApplet, name);
}

// May be called again: the connection and the widgets are made the first time only, guarded by
// m_connected, while the rest puts the show back to its start and searches anew.
void LCDPVAppController::awakeFromNib()
{
    if (!m_connected) {
        m_connected = true;
        CLCDConnectionOptions options;
        options.onConfigure = [this] { onConfigure(); };
        options.onNotification = [this](uint32_t code) { onNotificationCallBack(code); };
        options.iconName = QStringLiteral("Photoglance.icns");
        const qvLcdSoftbuttonsChangedContext buttons = SoftButtonContext();
        mEzLcd.Initialize(text("PICTURE_VIEWER_APPLET_NAME", "Photoglance"), kAppletColorOnly, true, true, nullptr,
                          &buttons, std::move(options));
        StartSoftButtonQueue();
        mEzLcd.QuitAppletOnConnectionLoss(m_options.quitWithVistrel, &m_defaults);
        // Without colour pages no widgets are made here, which is one reason why widget() results
        // are tested throughout.
        if (mEzLcd.ModifyColorPages()) {
            mEzLcd.ModifyControlsOnPage(0);
            mBitmapObject = mEzLcd.AddBitmap(kWidth, kHeight);
            mEzLcd.SetOrigin(mBitmapObject, 0, 0);

            mTextObject = mEzLcd.AddText(kEzStaticText, QV_TEXT_SIZE_0, 0, 2, 1, 700);
            if (auto* message = widget<CLCDText>(mTextObject)) {
                // The box is 60 high and starts at 90, which leaves 90 below it on a height of
                // 240, so the message stands in the middle.
                message->SetOrigin(0, 90);
                message->SetSize(320, 60);
                message->SetFontColor(Qt::white);
                message->SetFontPointSize(20);
                message->SetAlignment(2);
                message->SetWordWrap(true);
            }
            mHearderTitle = mEzLcd.AddText(kEzStaticText, QV_TEXT_SIZE_1, 0, 2, 1, 700);
            if (auto* title = widget<CLCDText>(mHearderTitle)) {
                // Starts right of the header icon, which covers x 3 to 27 on the page for an empty
                // folder.
                title->SetOrigin(33, 7);
                title->SetSize(278, 22);
                title->SetFontColor(Qt::white);
                title->SetLineBreakMode(4);
                title->SetAlignment(0);
                title->SetText(QString());
            }
            mPopupMenu = mEzLcd.AddPopup();
            if (auto* popup = widget<CLCDPopup>(mPopupMenu)) {
                popup->SetBitmaps(picture(QStringLiteral("ok_icon.png")),
                                  picture(QStringLiteral("cancel_icon_short.png")));
                popup->SetColor(QColor::fromRgbF(0, 0, 0, 0.6f));
                // 153 of 255 is 0.6, the same opacity as in the colour above.
                popup->SetAlpha(153, 153);
                popup->SetText(QString(), text("IDS_MENU_CONFIGURE", "Configure"), text("IDS_CANCEL", "Cancel"));
                popup->Show(false);
            }
            mPlayPauseImage = mEzLcd.AddBitmap(88, 88);
            // Centres the 88 pixel square: (320 - 88) / 2 = 116 and (240 - 88) / 2 = 76.
            mEzLcd.SetOrigin(mPlayPauseImage, 116, 76);
            if (auto* indicator = widget<CLCDBitmap>(mPlayPauseImage)) {
                indicator->SetAlpha(true);
                indicator->Show(false);
            }
        }
    }
    mPaused = false;
    mWaitTimer.reset();
    mPlayPauseTimer.reset();
    mIntermediateArray.clear();
    // Makes the next list that arrives rebuild the show, however many pictures the old one had.
    mShouldLoadSlideshow = true;
    setUpAndRunSlideShow();
}

// The search comes last because its list needs the rest: the transitions to select from, the
// loaded settings for folder and order, and the state machine.
void LCDPVAppController::setUpAndRunSlideShow()
{
    setUpTransitions();
    mConfigureModel.load(m_defaults);
    if (!m_stateMachine)
        m_stateMachine = std::make_unique<LCDPVStateMachine>(*this, m_clock);
    if (!mConfigueWindow)
        mConfigueWindow = std::make_unique<PhotoglanceSettingsWindow>(*this);
    searchForPictureFiles();
}

void LCDPVAppController::setUpTransitions()
{
    // Built once and then kept, since mCurrentTransition is a plain pointer to an element of this
    // list.
    if (!mTransitions.empty())
        return;
    setTransitionArt(picture(QStringLiteral("Shading.tif")), picture(QStringLiteral("Mask.tif")));
    mTransitions = LCDPVTransitionManager::slideShowTransitions();
}

// The search.

QStringList LCDPVAppController::validFileTypes()
{
    return LCDPVUtilities::validFileTypes();
}

// The search object is made on first use and kept for later searches. With no folder set nothing
// is started, so no list arrives and the show stays as it is.
void LCDPVAppController::searchForPictureFiles()
{
    if (!m_search) {
        MediaSearchClient client;
        client.fileTypes = validFileTypes();
        client.updateDataSource = [this](const QStringList& paths) { updatePictureDataSource(paths); };
        m_search = std::make_unique<LCDMVSearchThread>(std::move(client));
    }
    const QString folder = mConfigureModel.imageFolderPath();
    if (folder.isEmpty())
        return;
    m_search->performSearch({folder}, mConfigureModel.includeSubfolders());
}

// In random mode the order is left as found, because randomizeImages mixes it later. Otherwise the
// names are sorted without regard to case, and the stable sort keeps paths that differ only in
// case in the order they were found.
QStringList LCDPVAppController::arrangedList(const QStringList& paths)
{
    QStringList list = paths;
    if (mConfigureModel.chooseRandom())
        return list;
    std::stable_sort(list.begin(), list.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return list;
}

void LCDPVAppController::updatePictureDataSource(const QStringList& paths)
{
    // The current state gives up its work before the list it shows from can change.
    if (LCDPVState* state = m_stateMachine->currentState())
        state->resignCurrentState();
    const int old = numberOfItems();
    const auto count = paths.size();
    // A show needs two pictures, so a change to or from fewer is a rebuild, as is the first list
    // after a start or OK. Going from 10 pictures to 1 rebuilds at once; going from 10 to 12 keeps
    // the show running and leaves the 12 pending.
    if (mShouldLoadSlideshow || count <= 1 || old <= 1) {
        mShouldLoadSlideshow = false;
        // A list arriving during a show must not change the show through
        // the pending list later.
        mIntermediateArray.clear();
        mConfigureModel.setImageFilesForSlideShow(arrangedList(paths));
        // Shuffled before loading, so that the first picture shown is already a random one.
        if (mConfigureModel.chooseRandom() && count > 1) {
            randomizeImages();
            selectTransitionAtIndex(mConfigureModel.transitionIndex());
        }
        loadSlideShowImages();
        return;
    }
    // Sorted as a rebuild sorts it; random mode reshuffles at the wrap.
    mIntermediateArray = arrangedList(paths);
    // The old state has resigned, so the show is taken up again from the still state, with the old
    // list until the pending one is taken in.
    m_stateMachine->setSlideShowState(m_stateMachine->stillState());
}

// Shows the list by its length: a message page for none, a fixed picture for one, and the still
// state for more. The refresh timer is dropped first and started again only in the first two
// cases.
void LCDPVAppController::loadSlideShowImages()
{
    mUpdateTimer.reset();
    const int count = numberOfItems();
    if (count == 0) {
        QImage page(kWidth, kHeight, QImage::Format_RGB32);
        page.fill(Qt::black);
        {
            QPainter painter(&page);
            painter.drawImage(QRect(0, 0, 320, 240), picture(QStringLiteral("PictureViewerBackgroundImage.png")));
            // The header strip along the top, its icon left of the title.
            painter.drawImage(QRect(0, 0, 320, 30), picture(QStringLiteral("header_teal.png")));
            painter.drawImage(QRect(3, 3, 24, 24), picture(QStringLiteral("icon_pictures.png")));
        }
        mEzLcd.SetBitmap(mBitmapObject, page);
        // cleanPath removes a slash at the end: "/home/user/Pictures/" would give an empty file
        // name, but cleaned it gives "Pictures".
        mEzLcd.SetText(mHearderTitle, QFileInfo(QDir::cleanPath(mConfigureModel.imageFolderPath())).fileName());
        if (auto* message = widget<CLCDText>(mTextObject)) {
            const QString language = platform::GetCurrentLanguage();
            if (language == QLatin1String("ja")) {
                message->SetFontFaceName(QStringLiteral("Osaka"));
                message->SetFontPointSize(22);
            } else if (language == QLatin1String("zh-Hans")) {
                message->SetFontFaceName(QStringLiteral("STFangsong"));
                message->SetFontPointSize(22);
            } else if (language == QLatin1String("zh-Hant")) {
                message->SetFontFaceName(QStringLiteral("Apple LiSung"));
                message->SetFontPointSize(22);
            } else {
                // Sets no size, so the 20 points given when the widget was made stay, unlike the
                // 22 of the branches above.
                message->SetFontFaceName(QStringLiteral("Verdana"));
            }
        }
        mEzLcd.SetText(mTextObject, text("NO_PICTURES_FOUND", "No pictures were found in this folder."));
        mEzLcd.ShowPage(0);
        mEzLcd.Update(1);
        startRefreshTimer();
        return;
    }
    // Clears what an earlier empty folder may have written, or its title and message would stay
    // over the pictures.
    mEzLcd.SetText(mHearderTitle, QString());
    mEzLcd.SetText(mTextObject, QString());
    if (count == 1) {
        const QImage first = itemAtIndex(0);
        if (!first.isNull())
            updateBitmap(first);
        startRefreshTimer();
        return;
    }
    m_stateMachine->setSlideShowState(m_stateMachine->stillState());
}

void LCDPVAppController::startRefreshTimer()
{
    // Assigning the new timer drops the former one, so there are never two refreshes running.
    mUpdateTimer = m_clock.repeat(kRefreshInterval, [this] { updateLCD(); });
}

void LCDPVAppController::randomizeImages()
{
    QStringList& list = mConfigureModel.imageFilesForSlideShow();
    const auto count = static_cast<uint32_t>(list.size());
    if (count == 0)
        return;
    // Swaps each place with a random one of the whole list, in place. The index is not touched, so
    // it may stand for another picture afterwards.
    for (uint32_t k = 0; k < count; ++k)
        list.swapItemsAt(k, m_random() % count);
}

// Leaves mItemIndex as it is, so after a change of length the index may lie outside the new list;
// itemAtIndex answers that with a null picture.
void LCDPVAppController::takePendingList()
{
    mConfigureModel.setImageFilesForSlideShow(mIntermediateArray);
    mIntermediateArray.clear();
}

// An index equal to the count is kept and marks the end of a round. With 5 pictures, 5 takes in a
// pending list and, in random mode, shuffles, while 6 becomes 0. The count is read before the
// lists are exchanged, so both tests use the old length.
void LCDPVAppController::setCurrentItemIndex(int index)
{
    const int count = numberOfItems();
    mItemIndex = index;
    if (index == count && !mIntermediateArray.isEmpty())
        takePendingList();
    else if (index > count)
        mItemIndex = 0;
    if (mItemIndex == count && mConfigureModel.chooseRandom())
        randomizeImages();
}

// Returns the picture fitted to the screen, from a small store when it can. An entry counts only
// while path, time of change and size all match, so a file that was overwritten is decoded again.
// An index outside the list or a file that has gone gives a null picture.
QImage LCDPVAppController::itemAtIndex(int index) const
{
    const QStringList& list = mConfigureModel.imageFilesForSlideShow();
    if (index < 0 || index >= list.size())
        return {};
    const QString& path = list[index];
    const QFileInfo file(path);
    if (!file.exists())
        return {};
    const QDateTime modified = file.lastModified();
    const qint64 size = file.size();
    for (const FittedPicture& kept : mFitted) {
        if (kept.path == path && kept.modified == modified && kept.size == size)
            return kept.picture;
    }
    ++mPicturesDecoded;
    // Turns the last entry to the front, where the next line overwrites it: a, b, c becomes c, a,
    // b and then new, a, b. A hit does not move its entry, so the one decoded longest ago is
    // dropped, not the one least used.
    std::rotate(mFitted.rbegin(), mFitted.rbegin() + 1, mFitted.rend());
    mFitted.front() = {path, modified, size, LCDPVUtilities::imageForDisplayingInRect(kScreen, path, true)};
    return mFitted.front().picture;
}

void LCDPVAppController::updateBitmap(const QImage& image)
{
    mEzLcd.SetBitmap(mBitmapObject, image);
    if (mEzLcd.IsConnected())
        mEzLcd.ShowPage(0);
    mEzLcd.Update(1);
}

void LCDPVAppController::updateLCD()
{
    mEzLcd.Update(1);
}

// Transitions.

void LCDPVAppController::selectTransitionAtIndex(int index)
{
    // An index outside the list keeps the current transition, and choosing the current one again
    // does not install it a second time.
    if (index < 0 || index >= static_cast<int>(mTransitions.size()))
        return;
    LCDPVTransition* chosen = mTransitions[static_cast<size_t>(index)].get();
    if (chosen == mCurrentTransition)
        return;
    mCurrentTransition = chosen;
    chosen->installTransitionForDisplayingInRect(QRectF(kScreen));
    chosen->setExtentSize(QSizeF(kWidth, kHeight));
}

int LCDPVAppController::transitionIndexToSelect()
{
    // With a transition type set, each call draws a new index and moves the generator on;
    // otherwise the index from the settings is used.
    if (mConfigureModel.transitionType())
        return mConfigureModel.generateRandomTransitionIndex(m_random);
    return mConfigureModel.transitionIndex();
}

// Show commands.

void LCDPVAppController::showPreviousImage()
{
    if (numberOfItems() > 1) {
        // A pending list of another length is taken in at once: with 10 pictures shown, 11 waiting
        // are used for this step. One of equal length waits until setCurrentItemIndex reaches the
        // end.
        if (!mIntermediateArray.isEmpty() && mIntermediateArray.size() != numberOfItems())
            takePendingList();
        if (LCDPVState* state = m_stateMachine->currentState())
            state->showPreviousImage();
    }
    updateLCD();
}

void LCDPVAppController::showNextImage()
{
    if (numberOfItems() > 1) {
        if (!mIntermediateArray.isEmpty() && mIntermediateArray.size() != numberOfItems())
            takePendingList();
        if (LCDPVState* state = m_stateMachine->currentState())
            state->showNextImage();
    }
    updateLCD();
}

void LCDPVAppController::pauseSlideShow()
{
    // Neither flips mPaused nor shows the indicator; playSlideShow does both.
    if (numberOfItems() > 1) {
        if (LCDPVState* state = m_stateMachine->currentState())
            state->pauseSlideShow();
    }
    updateLCD();
}

void LCDPVAppController::playSlideShow()
{
    // The same button means Configure while the popup is up. Returning here keeps that press from
    // also flipping mPaused.
    if (isPopupShown()) {
        hidePopupMenu();
        configure();
        return;
    }
    if (numberOfItems() > 1) {
        if (LCDPVState* state = m_stateMachine->currentState())
            state->playSlideShow();
    }
    // Flipped before doArtWork, which picks the pause or play icon by the new value. This happens
    // with fewer than two pictures too, although no state is told.
    mPaused = !mPaused;
    doArtWork();
    updateLCD();
}

void LCDPVAppController::displayPopupMenu()
{
    // Toggles, so a second press of the same button closes the popup again.
    if (auto* popup = widget<CLCDPopup>(mPopupMenu))
        popup->Show(!popup->IsVisible());
    updateLCD();
}

void LCDPVAppController::hidePopupMenu()
{
    if (auto* popup = widget<CLCDPopup>(mPopupMenu))
        popup->Show(false);
    updateLCD();
}

bool LCDPVAppController::isPopupShown() const
{
    const auto* popup = widget<CLCDPopup>(mPopupMenu);
    return popup && popup->IsVisible();
}

// The play/pause indicator.

void LCDPVAppController::doArtWork()
{
    // Both timers go first, so a press during a running fade begins again with a full wait at full
    // opacity.
    mWaitTimer.reset();
    mPlayPauseTimer.reset();
    if (auto* indicator = widget<CLCDBitmap>(mPlayPauseImage)) {
        indicator->SetBitmap(picture(mPaused ? QStringLiteral("status_pause.png") : QStringLiteral("status_play.png")));
        indicator->SetAlphaValue(1.0f);
        indicator->Show(true);
    }
    m_fadeSteps = 0;
    mWaitTimer = m_clock.repeat(kIndicatorWait, [this] { waitTimerFired(); });
}

void LCDPVAppController::waitTimerFired()
{
    // The clock's timer repeats, so it is ended at its first firing to serve as a single wait
    // before the fade.
    mWaitTimer.reset();
    mPlayPauseTimer = m_clock.repeat(kIndicatorFadeTick, [this] { playPauseTimer(); });
}

void LCDPVAppController::playPauseTimer()
{
    auto* indicator = widget<CLCDBitmap>(mPlayPauseImage);
    // Each tick takes off 0.05, so after 10 steps the opacity is 0.5. The tick after the last step
    // hides the indicator and sets the opacity back to 1.
    if (m_fadeSteps < kIndicatorFadeSteps) {
        ++m_fadeSteps;
        if (indicator)
            indicator->SetAlphaValue(1.0f - 0.05f * static_cast<float>(m_fadeSteps));
    } else {
        mPlayPauseTimer.reset();
        if (indicator) {
            indicator->SetAlphaValue(1.0f);
            indicator->Show(false);
        }
    }
    updateLCD();
}

// Like the readers below, answers with a neutral value (false, 0 or an empty string) when the
// widget was not made.
bool LCDPVAppController::isIndicatorShown() const
{
    const auto* indicator = widget<CLCDBitmap>(mPlayPauseImage);
    return indicator && indicator->IsVisible();
}

float LCDPVAppController::indicatorAlpha() const
{
    const auto* indicator = widget<CLCDBitmap>(mPlayPauseImage);
    return indicator ? indicator->GetAlphaValue() : 0.0f;
}

QString LCDPVAppController::headerTitle() const
{
    const auto* title = widget<CLCDText>(mHearderTitle);
    return title ? title->GetText() : QString();
}

QString LCDPVAppController::message() const
{
    const auto* message = widget<CLCDText>(mTextObject);
    return message ? message->GetText() : QString();
}

QString LCDPVAppController::messageFont() const
{
    const auto* message = widget<CLCDText>(mTextObject);
    return message ? message->GetFontFaceName() : QString();
}

int LCDPVAppController::messageFontSize() const
{
    const auto* message = widget<CLCDText>(mTextObject);
    return message ? lcdfonts::pointSize(message->GetFont()) : 0;
}

// Vistrel's calls.

void LCDPVAppController::onNotificationCallBack(uint32_t code)
{
    // Code 4 passes a pause to the state without showing the indicator. Code 5 acts only in the
    // manual state, and sets mPaused to true first because playSlideShow flips it: the flag then
    // ends as false and the play icon appears.
    if (code == 4) {
        mPaused = false;
        pauseSlideShow();
    } else if (code == 5) {
        if (m_stateMachine->currentState() == m_stateMachine->manualState()) {
            mPaused = true;
            playSlideShow();
        }
    }
}

// Each mask stands for one button; other values are ignored. 0x400 is both play and the popup's
// Configure, which playSlideShow tells apart.
void LCDPVAppController::lcdButtonDown(int mask)
{
    switch (mask) {
    case 0x100:
        showPreviousImage();
        break;
    case 0x200:
        showNextImage();
        break;
    case 0x400:
        playSlideShow();
        break;
    case 0x800:
        hidePopupMenu();
        break;
    case 0x4000:
        displayPopupMenu();
        break;
    default:
        break;
    }
}

// The settings window.

void LCDPVAppController::configure()
{
    // Filled from the model at each call, so the window opens with the confirmed settings and not
    // with edits left from before.
    mConfigueWindow->readModel(mConfigureModel);
    mConfigueWindow->show();
    mConfigueWindow->raise();
    mConfigueWindow->activateWindow();
}

// Takes over the window's values, saves them and reads them back, so the model holds what the
// defaults give. The rebuild flag is set before the search starts, so that its list replaces the
// show instead of waiting as pending.
void LCDPVAppController::ok()
{
    // A list still pending came from the old settings. It must also be gone before
    // setCurrentItemIndex(0), which would take it in if the current list were empty, as 0 then
    // equals the count.
    mIntermediateArray.clear();
    mConfigueWindow->writeModel(mConfigureModel);
    mConfigureModel.save(m_defaults);
    mConfigureModel.load(m_defaults);
    mPaused = false;
    mShouldLoadSlideshow = true;
    searchForPictureFiles();
    setCurrentItemIndex(0);
    mConfigueWindow->hideWindow();
}

void LCDPVAppController::cancel()
{
    // The model itself may have changed while the window was open, since checking the interval
    // field can set it, so it is loaded again before the window is filled.
    mConfigureModel.load(m_defaults);
    mConfigueWindow->readModel(mConfigureModel);
    mConfigueWindow->hideWindow();
}

void LCDPVAppController::chooseImageFolder()
{
    mConfigueWindow->chooseFolder();
}

// Keeps the interval field to digits and to the allowed range. Typing "12a" leaves "12", whose
// value 12 is then checked. For "a5" there are no leading digits, so the conversion fails and the
// model's interval is put back. The same happens for an empty field, for 0 and for a number too
// long to convert.
void LCDPVAppController::validateDisplayIntervalField(const QString& typed)
{
    const QString digits = stringByDeletingCharactersNotInSet(typed, [](QChar c) { return c.isDigit(); });
    bool number = false;
    // The value of the text as typed: its leading digits.
    qsizetype lead = 0;
    while (lead < typed.size() && typed[lead].isDigit())
        ++lead;
    const long long value = typed.first(lead).toLongLong(&number);
    mConfigueWindow->setIntervalText(digits);
    if (typed.isEmpty() || !number || value <= 0 || value > LCDPVConfigureModel::kMaxInterval) {
        const int interval = mConfigureModel.displayInterval();
        // The model's own value may be out of range as well, so it is set to 2 before it is
        // written into the field.
        if (interval < LCDPVConfigureModel::kMinInterval || interval > LCDPVConfigureModel::kMaxInterval)
            mConfigureModel.setDisplayInterval(2);
        mConfigueWindow->setIntervalText(QString::number(mConfigureModel.displayInterval()));
    }
}

void LCDPVAppController::applicationWillTerminate()
{
    // The model holds only what OK confirmed; edits of an open window live
    // in the window.
    mConfigureModel.save(m_defaults);
}
