/*
 * Draws the pages of a movie player on a 320 by 240 LCD and turns button presses into moves
 * between them. Each screen is a state of the machine: its constructor builds the page's widgets
 * once, becomeActiveState fills and shows them and starts the timers, and resignCurrentState stops
 * the refresh. Play on the playlist leads to the rendering page, which opens a decoder and hands
 * it to the movie screen, or goes to the unsupported page when there is no movie. The file list
 * and the selected index live in the app controller, so the playlist reads them afresh on each
 * reload.
 */
#include "LCDMVScreens.h"

#include "LCDBitmap.h"
#include "LCDMVAppController.h"
#include "LCDMVForwardRewindWrapper.h"
#include "LCDMVMuteUnmuteWrapper.h"
#include "LCDMVPageHeaderWrapper.h"
#include "LCDPopup.h"
#include "LCDStreamingText.h"
#include "LCDText.h"

#include "platform/HeapHeadroom.h"
#include "platform/Language.h"

#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

QImage picture(const char* name)
{
    return LCDMVStateMachine::picture(QString::fromLatin1(name));
}

// The cast gives null when the handle belongs to a widget of another class, so callers test the
// result before they use it.
template <typename Widget>
Widget* widget(EzWidgetHandle handle)
{
    return dynamic_cast<Widget*>(EzWidgetTable::Instance().Find(handle));
}

// Empty, but not null: a null text leaves a streaming text as it was.
const QString kEmptyText = QStringLiteral("");

// Works without a slash too: "/m/a.mov" has its last slash at 2 and gives "a.mov" from index 3,
// while "a.mov" gives -1 + 1 = 0 and so the whole string.
QString fileName(const QString& path)
{
    return path.sliced(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// The playlist.

LCDMVPlaylistScreen::LCDMVPlaylistScreen(LCDMVStateMachine& machine) : LCDMVBaseScreen(machine)
{
    CEZLcdExt* ez = machine.lcdWrapper();
    // AddNewPage is given no number and its result is not read, so the screens have to be
    // constructed in an order that makes this page kPlaylistPage.
    ez->AddNewPage();
    ez->ModifyControlsOnPage(kPlaylistPage);
    mBackground = picture("Background_New.tiff");
    mBitmapObject = ez->AddBitmap(320, 240);
    ez->SetOrigin(mBitmapObject, 0, 0);
    ez->SetBitmap(mBitmapObject, mBackground);
    mSelectionBitmapObject = ez->AddBitmap(320, 20);
    ez->SetBitmap(mSelectionBitmapObject, picture("TransparentSelection.tiff"));
    if (auto* selection = widget<CLCDBitmap>(mSelectionBitmapObject))
        selection->SetAlphaValue(0.3f);
    // Rows stand 24 pixels apart from y = 30, so the ninth starts at 30 + 24 * 8 = 222. The
    // selection bar in reloadPlaylistScreen uses the same formula; change both together.
    for (int k = 0; k < kRows; ++k) {
        mTextObjects[static_cast<size_t>(k)] = ez->AddText(kEzBlankStreamingText, QV_TEXT_SIZE_0, 0, 2, 1, 700);
        ez->SetOrigin(mTextObjects[static_cast<size_t>(k)], 20, 30 + 24 * k);
        if (CLCDStreamingText* text = row(k)) {
            text->SetSize(290, 20);
            text->SetForegroundColor(Qt::white);
            text->SetFontColor(Qt::white);
            text->SetFontPointSize(13);
            text->SetSpeed(0);
            text->SetFontWeight(700);
            text->SetGapText(QStringLiteral("\t"));
        }
    }
    if (LCDMVPageHeaderWrapper* header = machine.pageHeader()) {
        header->SetHeaderInfo(QString());
        header->AddObjectsToActivePage(ez);
    }
    ez->AddExistingObject(machine.popupMenu());
    mTop = picture("vscroll_thumb_top.png");
    mMiddle = picture("vscroll_thumb_mid.png");
    mBottom = picture("vscroll_thumb_bottom.png");
    mHighlight = picture("vscroll_hilite.png");
    mScrollbarBase = picture("vscroll_base.png");
}

LCDMVPlaylistScreen::~LCDMVPlaylistScreen() = default;

// Gives null for an index outside the nine rows as well as for a missing widget, so callers need
// one test only.
CLCDStreamingText* LCDMVPlaylistScreen::row(int index) const
{
    if (index < 0 || index >= kRows)
        return nullptr;
    return widget<CLCDStreamingText>(mTextObjects[static_cast<size_t>(index)]);
}

void LCDMVPlaylistScreen::becomeActiveState()
{
    if (UpdatePlayListForTrashedFiles() == 0)
        return;
    setHeaderToFolderName();
    // Compares the selection with the window end left by the last reload. True makes ScrollDraw
    // keep the scroll thumb where it stands for the coming reload; false lets it take one step.
    mIsInVisibleRange = mLastVisibleItemIndex >= mStateMachine.appController().selectedMovieIndex();
    reloadPlaylistScreen();
    updateScreen();
    startRefreshTimer(kRefreshInterval);
}

void LCDMVPlaylistScreen::resignCurrentState()
{
    mTimer.reset();
    // A button held while the playlist goes would otherwise go on moving the
    // selection and draw this page over the next one.
    stopAutoRepeat();
}

// Besides re-sending the page, each refresh compares the list's size with the last one seen, which
// is how a list that grew or shrank in the meantime gets onto the display.
void LCDMVPlaylistScreen::updateScreenTimerFired()
{
    CEZLcdExt* ez = mStateMachine.lcdWrapper();
    if (UpdatePlayListForTrashedFiles() != 0 && ez->IsColorDevicesFound() && ez->IsConnected())
        ez->ShowPage(kPlaylistPage);
    showPageOnceLCDIsThere(kPlaylistPage);
    ez->Update(1);
}

// Undoes the look of a selected row. A row or entry out of range is ignored, so callers may pass a
// neighbour without checking that it exists.
void LCDMVPlaylistScreen::setPlainRow(int rowIndex, int entry)
{
    CLCDStreamingText* text = row(rowIndex);
    const QStringList& movies = mStateMachine.appController().movieFilesToBePlayed();
    if (!text || entry < 0 || entry >= movies.size())
        return;
    text->SetText(kEmptyText);
    text->SetText(fileName(movies[entry]));
    text->SetSpeed(0);
    text->SetFontWeight(700);
}

// Fits the window of nine rows to the current list and selection, fills the rows and redraws the
// scroll bar. It only sets up widgets; callers follow with updateScreen to get the page out. It
// reads mScrollDown and mIsInVisibleRange, so moveSelection has to set both before it calls this.
void LCDMVPlaylistScreen::reloadPlaylistScreen()
{
    LCDMVAppController& controller = mStateMachine.appController();
    const QStringList& movies = controller.movieFilesToBePlayed();
    const int n = static_cast<int>(movies.size());
    const int s = controller.selectedMovieIndex();
    if (s == 0)
        mFirstVisibleItemIndex = 0;
    // A list that shrank below the window: the window ends with the list.
    mFirstVisibleItemIndex = std::clamp(mFirstVisibleItemIndex, 0, std::max(0, n - kRows));
    // One past the last entry shown. With 12 files the first index is at most 3, and the end is
    // then min(3 + 9, 12) = 12.
    mLastVisibleItemIndex = std::min(mFirstVisibleItemIndex + kRows, n);
    CEZLcdExt* ez = mStateMachine.lcdWrapper();
    ez->ModifyControlsOnPage(kPlaylistPage);
    // Blanks the rows below a short list: with 4 files, rows 4 to 8. Without it they would keep
    // the names of files no longer listed.
    for (int j = std::max(0, mLastVisibleItemIndex - mFirstVisibleItemIndex); j < kRows; ++j)
        if (CLCDStreamingText* text = row(j)) {
            text->SetText(kEmptyText);
            text->SetSpeed(0);
            text->SetFontWeight(700);
        }
    if (n < s)
        ez->SetOrigin(mSelectionBitmapObject, 20, 30);
    // i runs over list entries and j over the rows that show them, so i - j stays equal to the
    // first visible index.
    for (int i = mFirstVisibleItemIndex, j = 0; i < mLastVisibleItemIndex; ++i, ++j) {
        CLCDStreamingText* text = row(j);
        if (!text)
            continue;
        if (i == s) {
            // The row the selection just left still streams in weight 800. Moving down, that is
            // the row above; moving up, the row below. The loop itself sets only the text of
            // unselected rows, so their speed and weight have to be put back here.
            if (mScrollDown && j > 0 && i > 0)
                setPlainRow(j - 1, i - 1);
            if (!mScrollDown && j < kRows - 1 && i < n - 1)
                setPlainRow(j + 1, i + 1);
            // A blank first, so that streaming starts over with the name.
            text->SetText(QStringLiteral(" "));
            text->SetFontWeight(800);
            ez->SetOrigin(mSelectionBitmapObject, 0, 30 + 24 * j);
            text->SetStartDelay(1000);
            text->SetSpeed(30);
        }
        text->SetText(fileName(movies[i]));
    }
    // ScrollDraw reads mIsInVisibleRange, so the flag may be cleared only after it. Cleared, it
    // lets the next reload move the thumb unless the caller sets it again.
    ScrollDraw();
    mIsInVisibleRange = false;
}

// Composes the background and, for more than nine files, the scroll bar into one picture. The
// thumb does not jump to its place: it moves at most one step per call towards the target, and
// only when mIsInVisibleRange is false. Selecting the first entry puts it back to the top at once.
void LCDMVPlaylistScreen::ScrollDraw()
{
    LCDMVAppController& controller = mStateMachine.appController();
    const int n = static_cast<int>(controller.movieFilesToBePlayed().size());
    const int s = controller.selectedMovieIndex();
    CEZLcdExt* ez = mStateMachine.lcdWrapper();
    ez->ModifyControlsOnPage(kPlaylistPage);
    if (s == 0)
        mScrollerStarty = 40;
    // Everything fits, so the plain background replaces a picture that may still hold a scroll bar
    // from a longer list.
    if (n <= kRows) {
        ez->SetBitmap(mBitmapObject, mBackground);
        mScrollBarDrawn = false;
        return;
    }
    // One entry's share of the 200 pixel track, in whole pixels. With 20 files the step is 10, the
    // thumb's middle part is 200 - 11 * 10 = 90 high, and entry 15 has its target at (15 - 9) * 10
    // + 40 = 100.
    const int g = 200 / n;
    const int h = 200 - (n - kRows) * g;
    const int target = s < kRows ? 40 : (s - kRows) * g + 40;
    int y = mScrollerStarty;
    if (!mIsInVisibleRange) {
        if (target > mScrollerStarty)
            y = mScrollerStarty + g;
        else if (target < mScrollerStarty)
            y = mScrollerStarty - g;
        mScrollerHeight = h;
        mScrollerStarty = y;
    }
    QImage composed(320, 240, QImage::Format_ARGB32_Premultiplied);
    composed.fill(Qt::black);
    {
        // The inner scope ends the painter before the picture is handed to SetBitmap; a QImage
        // should not be passed on while a painter is still active on it.
        QPainter painter(&composed);
        painter.drawImage(QRect(0, 0, 320, 240), mBackground);
        painter.drawImage(QRect(311, 30, 9, 210), mScrollbarBase);
        painter.drawImage(QRect(312, y, 7, 4), mTop);
        painter.drawImage(QRect(312, y + 4, 7, h), mMiddle);
        // The two end caps add 8 pixels to the middle part. With 20 files and the last entry
        // selected, the thumb runs from 140 to 140 + 4 + 90 + 4 = 238, just inside the 240 pixel
        // page.
        painter.drawImage(QRect(312, y + 4 + h, 7, 4), mBottom);
        painter.drawImage(QRect(311, 30, 9, 210), mHighlight);
    }
    ez->SetBitmap(mBitmapObject, composed);
    mScrollBarDrawn = true;
}

// Brings the selection and the rows in line with the controller's list. The rows are reloaded when
// the number of entries differs from the last one seen. The result is 1 in either case.
int LCDMVPlaylistScreen::UpdatePlayListForTrashedFiles()
{
    LCDMVAppController& controller = mStateMachine.appController();
    const int n = static_cast<int>(controller.movieFilesToBePlayed().size());
    // Vanished files reach the list through the search; a list that ends
    // before the selection puts it on the last entry.
    if (n > 0 && controller.selectedMovieIndex() > n - 1) {
        mScrollDown = false;
        controller.setSelectedMovieIndex(n - 1);
        // No list has -1 entries, so this forces the reload below even if the count itself did not
        // change.
        mLastMovieCount = -1;
    }
    if (n != mLastMovieCount) {
        reloadPlaylistScreen();
        mLastMovieCount = n;
    }
    return 1;
}

// Moves the selection one entry and shifts the window by one when the selection would leave it. A
// press also starts the auto-repeat, even at an end of the list where nothing moves. The repeat
// steps come back here with press false, so that they do not restart the timers that drive them.
bool LCDMVPlaylistScreen::moveSelection(bool down, bool press)
{
    LCDMVAppController& controller = mStateMachine.appController();
    const int n = static_cast<int>(controller.movieFilesToBePlayed().size());
    const int s = controller.selectedMovieIndex();
    mIsInVisibleRange = true;
    mScrollDown = down;
    // For a move down this is the index of the last row itself, not one past it. With the window
    // at 0 and entry 8 selected it is 8; the next entry, 9, lies beyond it, so the window moves to
    // 1. The reload then sets the usual exclusive end, 10.
    mLastVisibleItemIndex = std::min(mFirstVisibleItemIndex + (down ? kRows - 1 : kRows), n);
    if (press)
        startAutoRepeat();
    const int next = down ? s + 1 : s - 1;
    if (next < 0 || next >= n)
        return false;
    if (down && mLastVisibleItemIndex < next) {
        ++mFirstVisibleItemIndex;
        ++mLastVisibleItemIndex;
        mIsInVisibleRange = false;
    } else if (!down && next < mFirstVisibleItemIndex) {
        --mFirstVisibleItemIndex;
        --mLastVisibleItemIndex;
        // The window moved, so the scroll thumb has to follow; while the selection moves inside
        // the window the flag stays true and the thumb stands still.
        mIsInVisibleRange = false;
    }
    controller.setSelectedMovieIndex(next);
    reloadPlaylistScreen();
    return true;
}

void LCDMVPlaylistScreen::nextButtonClicked()
{
    moveSelection(true, true);
    updateScreen();
}

void LCDMVPlaylistScreen::previousButtonClicked()
{
    moveSelection(false, true);
    updateScreen();
}

// A true result means the popup took the press; only otherwise does play open the selected movie.
void LCDMVPlaylistScreen::playButtonClicked()
{
    if (popupOpensSettings(kPlaylistPage))
        return;
    mStateMachine.setCurrentState(mStateMachine.renderingInfoScreen());
}

// Auto-repeat: a step at the press, then every 0.3 s from 0.6 s, every
// 0.15 s from 1.2 s and every 0.07 s from 1.8 s until the release.

void LCDMVPlaylistScreen::startAutoRepeat()
{
    // Drops the step timer of an earlier press as well. If it went on, its steps would come on top
    // of the new press before the first delay is over.
    stopAutoRepeat();
    applet::AppletClock& clock = mStateMachine.clock();
    // The three timers repeat by nature but serve as one-shots, since each handler resets its own.
    // This one only starts the 300 ms stepping, which is why the first repeat step comes at 300 +
    // 300 = 600 ms.
    mZeroPoint3SecondsTimer = clock.repeat(300, [this] { point3SecondsTimer(); });
    mOePoint2SecondsTimer = clock.repeat(1200, [this] { onePoint2SecondsTimer(); });
    mOnePoint8SecondsTimer = clock.repeat(1800, [this] { onePoint8SecondsTimer(); });
}

void LCDMVPlaylistScreen::stopAutoRepeat()
{
    mZeroPoint3SecondsTimer.reset();
    mOePoint2SecondsTimer.reset();
    mOnePoint8SecondsTimer.reset();
    mPlayListScrollerTimer.reset();
}

bool LCDMVPlaylistScreen::isAutoRepeating() const
{
    return mZeroPoint3SecondsTimer || mOePoint2SecondsTimer || mOnePoint8SecondsTimer || mPlayListScrollerTimer;
}

// Assigning the new timer destroys the one before, so a faster pace replaces the slower one
// instead of adding to it.
void LCDMVPlaylistScreen::setStepTimer(int milliseconds)
{
    mPlayListScrollerTimer = mStateMachine.clock().repeat(milliseconds, [this] { scrollPlayListTimer(); });
}

void LCDMVPlaylistScreen::point3SecondsTimer()
{
    mZeroPoint3SecondsTimer.reset();
    setStepTimer(300);
}

// From here steps come every 150 ms, the first at 1200 + 150 = 1350 ms after the press. The 1.8 s
// timer is left running for the last change of pace.
void LCDMVPlaylistScreen::onePoint2SecondsTimer()
{
    mZeroPoint3SecondsTimer.reset();
    mOePoint2SecondsTimer.reset();
    setStepTimer(150);
}

void LCDMVPlaylistScreen::onePoint8SecondsTimer()
{
    mZeroPoint3SecondsTimer.reset();
    mOePoint2SecondsTimer.reset();
    mOnePoint8SecondsTimer.reset();
    setStepTimer(70);
}

// Goes on in the direction the press left in mScrollDown. At an end of the list nothing is
// redrawn, but the timer runs on until the release.
void LCDMVPlaylistScreen::scrollPlayListTimer()
{
    if (moveSelection(mScrollDown, false))
        updateScreen();
}

// The movie.

LCDMVMovieScreen::LCDMVMovieScreen(LCDMVStateMachine& machine) : LCDMVBaseScreen(machine)
{
    // The movie picture is added first and the volume overlay, seek overlay and pause picture
    // after it, as they are to be seen over it. The overlays start hidden and are shown by the
    // button handlers.
    CEZLcdExt* ez = machine.lcdWrapper();
    ez->AddNewPage();
    ez->ModifyControlsOnPage(kMoviePage);
    mBitmapObject = ez->AddBitmap(320, 240);
    ez->SetOrigin(mBitmapObject, 0, 0);
    mMuteControl = std::make_unique<LCDMVMuteUnmuteWrapper>(ez, picture("mute.png"),
                                                            picture("status_volumebar_left.png"),
                                                            picture("status_volumebar_mid.png"),
                                                            picture("status_volumebar_right.png"));
    mMuteControl->Show(false);
    mNavigateControl = std::make_unique<LCDMVForwardRewindWrapper>(
        ez, picture("scan_base.png"), QImage(), picture("scan_bar_left.png"), picture("scan_bar_mid.png"),
        picture("scan_bar_right.png"));
    mNavigateControl->SetHilightImage(ez, picture("scan_hilite.png"));
    mNavigateControl->Show(false);
    mPauseImage = ez->AddBitmap(88, 88);
    // Centres the 88 pixel picture: (320 - 88) / 2 = 116 and (240 - 88) / 2 = 76.
    ez->SetOrigin(mPauseImage, 116, 76);
    ez->SetBitmap(mPauseImage, picture("pause.png"));
    drawPauseImage(false);
}

// The timers' handlers hold a bare pointer to this screen, and the decoders hold it as their
// delegate. Both ties are cut here, before the members they would reach are destroyed.
LCDMVMovieScreen::~LCDMVMovieScreen()
{
    mVolumeTimer.reset();
    mNavigateTimer.reset();
    mMovieTimer.reset();
    mRetireTimer.reset();
    for (LCDMVMovieDecoder* decoder : {mMovieDecoder.get(), mRetiredDecoder.get()})
        if (decoder)
            decoder->setDelegate(nullptr);
}

void LCDMVMovieScreen::setMovieDecoder(std::unique_ptr<LCDMVMovieDecoder> decoder)
{
    // Two owning pointers compare equal here when both are null, so there is nothing to replace.
    if (decoder == mMovieDecoder)
        return;
    // A retired decoder still waiting for its turn of the event loop goes now, together with its
    // timer. The new one gets its delegate only in becomeActiveState, so this call has to come
    // before the change of state.
    mRetireTimer.reset();
    mRetiredDecoder.reset();
    mMovieDecoder = std::move(decoder);
    if (mMovieDecoder)
        mMovieDecoder->setMovieVolume(mMovieVolume);
}

bool LCDMVMovieScreen::isPauseImageShown() const
{
    const auto* pause = widget<CLCDBitmap>(mPauseImage);
    return pause && pause->IsVisible();
}

// Takes the foreground, attaches to the decoder set beforehand and starts it. The movie counts as
// corrupted until setIsMovieCorrupted clears the flag; until then the watchdog keeps the waiting
// page up and the buttons for play, stop and volume lead back to the playlist.
void LCDMVMovieScreen::becomeActiveState()
{
    mStateMachine.setAsForeground(true);
    if (mMovieDecoder) {
        mMovieDecoder->setDelegate(this);
        mMovieDecoder->resumeMovie();
    }
    mIsMovieInProgress = true;
    mIsMoviePaused = false;
    mIsMovieCorrupted = true;
    mInvalidMovieTimerCount = 0;
    mMovieTimer = mStateMachine.clock().repeat(kWatchdogInterval, [this] { timerFired(); });
}

void LCDMVMovieScreen::resignCurrentState()
{
    if (mMovieDecoder) {
        // movieEnded clears the flag before it changes the state, so a movie that ended by itself
        // is not told to exit again.
        if (mIsMovieInProgress)
            mMovieDecoder->exitMovie();
        // From here on the decoder no longer reports to this screen, although it lives on for a
        // moment as the retired one.
        mMovieDecoder->setDelegate(nullptr);
    }
    mIsMovieInProgress = false;
    // The decoder may be the caller (its end report leads here): it stays,
    // stopped and silent, until the event loop's next turn. Then it goes
    // with its pictures, codec and sound stream, and the heaps give their
    // pages back; they would otherwise hold some 8 MB until the next movie.
    mRetiredDecoder = std::move(mMovieDecoder);
    if (mRetiredDecoder)
        mRetireTimer = mStateMachine.clock().repeat(0, [this] {
            mRetiredDecoder.reset();
            platform::returnFreedHeapMemory();
            mRetireTimer.reset(); // last: it ends this handler's captures
        });
    mMovieTimer.reset();
    mTimer.reset();
}

void LCDMVMovieScreen::updateScreenTimerFired()
{
    updatePage(kMoviePage);
}

void LCDMVMovieScreen::updateScreen(const QImage& image)
{
    // A picture the decoder handed over just before the pause would move
    // the held movie on under the pause picture.
    if (image.isNull() || mIsMoviePaused)
        return;
    CEZLcdExt* ez = mStateMachine.lcdWrapper();
    if (ez->IsColorDevicesFound()) {
        ez->ModifyControlsOnPage(kMoviePage);
        // A picture of the page's size goes through without resampling. Others are stretched to
        // fill the page without keeping their proportions: 640 by 272 becomes 320 by 240.
        ez->SetBitmap(mBitmapObject, image.size() == QSize(320, 240)
                                         ? image
                                         : image.scaled(320, 240, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        if (ez->IsConnected())
            ez->ShowPage(kMoviePage);
    }
    ez->Update(1);
}

// The watchdog. It ends itself once the movie has proved playable. Until then firings 1 to 5 show
// the waiting page and raise the count to 5, and the sixth, 6 * 100 = 600 ms after the start,
// gives the movie up.
void LCDMVMovieScreen::timerFired()
{
    if (!mIsMovieCorrupted) {
        mMovieTimer.reset();
        return;
    }
    updatePage(kRenderingInfoPage);
    if (mInvalidMovieTimerCount == 5) {
        mMovieTimer.reset();
        mStateMachine.setCurrentState(mStateMachine.unsupportedInfoScreen());
        return;
    }
    ++mInvalidMovieTimerCount;
}

// The flag has to be cleared before the state changes, because resignCurrentState reads it. A
// movie that ends while still counted as corrupted goes to the unsupported page instead of the
// playlist.
void LCDMVMovieScreen::movieEnded()
{
    mStateMachine.setAsForeground(false);
    mIsMovieInProgress = false;
    // The cast gives both branches a common type; the two screen classes are unrelated pointers to
    // the conditional operator.
    mStateMachine.setCurrentState(mIsMovieCorrupted ? mStateMachine.unsupportedInfoScreen()
                                                    : static_cast<LCDMVBaseScreen*>(mStateMachine.playlistScreen()));
}

void LCDMVMovieScreen::playButtonClicked()
{
    if (mIsMovieCorrupted) {
        mStateMachine.setCurrentState(mStateMachine.playlistScreen());
        return;
    }
    if (mIsMoviePaused) {
        drawPauseImage(false);
        mStateMachine.setAsForeground(true);
        if (mMovieDecoder)
            mMovieDecoder->resumeMovie();
        mIsMoviePaused = false;
        // Pictures from the decoder refresh the page again, so the slow refresh used during the
        // pause is no longer needed.
        mTimer.reset();
        return;
    }
    mStateMachine.setAsForeground(false);
    if (mMovieDecoder)
        mMovieDecoder->pauseMovie();
    // Set before the page is sent: from here updateScreen(image) drops late pictures. As no
    // pictures drive the display during a pause, the refresh timer started below re-sends the page
    // each second.
    mIsMoviePaused = true;
    drawPauseImage(true);
    updateScreenTimerFired();
    startRefreshTimer(kPausedRefreshInterval);
}

// A paused movie is resumed before it is stopped, and the pause picture and its refresh go with
// it. After stopMovie no change of state is made here; leaving the page for an ended movie is
// movieEnded's part.
void LCDMVMovieScreen::stopButtonClicked()
{
    if (!mIsMovieInProgress)
        return;
    if (mIsMovieCorrupted) {
        mStateMachine.setCurrentState(mStateMachine.playlistScreen());
        return;
    }
    if (mIsMoviePaused) {
        if (mMovieDecoder)
            mMovieDecoder->resumeMovie();
        drawPauseImage(false);
        mIsMoviePaused = false;
        mTimer.reset();
    }
    mStateMachine.flushSoftButtonNotificationQueue();
    if (mMovieDecoder)
        mMovieDecoder->stopMovie();
}

void LCDMVMovieScreen::navigate(bool forward)
{
    if (!mIsMovieInProgress || !mMovieDecoder)
        return;
    if (forward)
        mMovieDecoder->forward();
    else
        mMovieDecoder->backward();
    // A jump past the end has ended the movie and left this screen.
    if (mStateMachine.currentState() != this || !mMovieDecoder)
        return;
    navigateMovie(forward);
}

// The bar takes a percentage: 30 s of 120 s gives 25. Without a length the bar keeps its position
// and the text is empty. The decoder can be gone here, since the overlay's timer is not stopped
// when the screen resigns.
QString LCDMVMovieScreen::updateSeekPosition()
{
    if (!mMovieDecoder)
        return {};
    const double duration = mMovieDecoder->movieDuration();
    const double current = mMovieDecoder->currentTime();
    if (duration > 0)
        mNavigateControl->SetProgressBarPosition(static_cast<float>(current / duration * 100.0));
    return formattedStringfromDuration(duration, current);
}

// Shows the seek overlay at full strength and starts its hold and fade over again, so repeated
// jumps keep it visible. The icon is set each time because the direction may have changed.
void LCDMVMovieScreen::navigateMovie(bool forward)
{
    mNavigateCounter = 0;
    mNavigateTimer.reset();
    CEZLcdExt* ez = mStateMachine.lcdWrapper();
    ez->ModifyControlsOnPage(kMoviePage);
    mNavigateControl->SetStateImage(ez, picture(forward ? "scan_icon_forward.png" : "scan_icon_backward.png"));
    mNavigateControl->SetAlphaValue(1.0f);
    const QString time = updateSeekPosition();
    if (!time.isEmpty())
        mNavigateControl->SetTimeInfo(time);
    mNavigateControl->Show(true);
    mNavigateTimer = mStateMachine.clock().repeat(kNavigateInterval, [this] { navigateTimerFired(); });
}

// Holds the overlay for five firings, 5 * 200 ms = 1 s, then takes 0.1 off its alpha per firing,
// so it is gone after roughly two more seconds. The bar follows the movie from the first firing;
// the time text is renewed only while fading.
void LCDMVMovieScreen::navigateTimerFired()
{
    const QString time = updateSeekPosition();
    const float alpha = mNavigateControl->GetAlphaValue();
    if (alpha >= 0 || std::isnan(alpha)) {
        if (mNavigateCounter == 5) {
            mNavigateControl->SetAlphaValue(alpha - 0.1f);
            if (!time.isEmpty())
                mNavigateControl->SetTimeInfo(time);
        } else {
            ++mNavigateCounter;
        }
        return;
    }
    mNavigateTimer.reset();
    // Hiding is done by Show; the alpha goes back to full so that the overlay is ready for its
    // next use.
    mNavigateControl->SetAlphaValue(1.0f);
    mNavigateControl->Show(false);
}

// Any change of volume also lifts the mute, which is why manipulateVolume can show the volume
// picture without asking. While paused the buttons do nothing.
void LCDMVMovieScreen::changeVolume(bool up)
{
    if (mIsMoviePaused)
        return;
    if (mIsMovieCorrupted) {
        mStateMachine.setCurrentState(mStateMachine.playlistScreen());
        return;
    }
    if (!mMovieDecoder)
        return;
    mMovieDecoder->muteVolume(false);
    if (up)
        mMovieDecoder->increaseVolume();
    else
        mMovieDecoder->decreaseVolume();
    const float volume = mMovieDecoder->movieVolume();
    // The decoder's volume is a fraction and the bar takes a percentage: 0.5 gives 50.
    mMuteControl->SetProgressBarPosition(volume * 100);
    manipulateVolume();
    // Turned down to silence, the next movie starts at the last audible volume.
    if (volume > 0)
        mMovieVolume = volume;
}

// Toggles the mute first and then picks the picture from the decoder's new state. The bar keeps
// showing the set volume, muted or not.
void LCDMVMovieScreen::configureButtonClicked()
{
    if (mIsMoviePaused || !mMovieDecoder)
        return;
    mVolumeCounter = 0;
    mVolumeTimer.reset();
    mMovieDecoder->muteVolume(!mMovieDecoder->isMovieMuted());
    CEZLcdExt* ez = mStateMachine.lcdWrapper();
    ez->ModifyControlsOnPage(kMoviePage);
    mMuteControl->SetBackgroundImage(ez, picture(mMovieDecoder->isMovieMuted() ? "mute.png" : "volume.png"));
    mMuteControl->SetAlphaValue(1.0f);
    mMuteControl->SetProgressBarPosition(mMovieDecoder->movieVolume() * 100);
    mMuteControl->Show(true);
    mVolumeTimer = mStateMachine.clock().repeat(kVolumeInterval, [this] { volumeTimerFired(); });
}

// Shows the volume overlay and restarts its hold and fade, so that it stays up while the buttons
// are being pressed.
void LCDMVMovieScreen::manipulateVolume()
{
    mVolumeCounter = 0;
    mVolumeTimer.reset();
    CEZLcdExt* ez = mStateMachine.lcdWrapper();
    ez->ModifyControlsOnPage(kMoviePage);
    mMuteControl->SetBackgroundImage(ez, picture("volume.png"));
    mMuteControl->SetAlphaValue(1.0f);
    mMuteControl->Show(true);
    mVolumeTimer = mStateMachine.clock().repeat(kVolumeInterval, [this] { volumeTimerFired(); });
}

// Same scheme as the seek overlay at twice the pace: ten firings of 100 ms hold it for 1 s, then
// about ten steps of 0.1 fade it within another second.
void LCDMVMovieScreen::volumeTimerFired()
{
    const float alpha = mMuteControl->GetAlphaValue();
    if (alpha >= 0 || std::isnan(alpha)) {
        if (mVolumeCounter == 10)
            mMuteControl->SetAlphaValue(alpha - 0.1f);
        else
            ++mVolumeCounter;
        return;
    }
    mVolumeTimer.reset();
    mMuteControl->SetAlphaValue(1.0f);
    mMuteControl->Show(false);
}

void LCDMVMovieScreen::drawPauseImage(bool shown)
{
    if (auto* pause = widget<CLCDBitmap>(mPauseImage))
        pause->Show(shown);
}

// The movie's length alone decides on hours, so both halves have the same form: 3725 s with 65 s
// played gives "00:01:05 / 01:02:05", and 125.9 s with 61.2 s gives "01:01 / 02:05". A negative
// elapsed time counts as 0.
QString LCDMVMovieScreen::formattedStringfromDuration(double duration, double elapsed)
{
    // Written as a negation so that a NaN duration is refused as well; the comparison duration <=
    // 0 would let it through.
    if (!(duration > 0) || std::isnan(elapsed))
        return {};
    const auto d = static_cast<long long>(duration);
    const auto e = static_cast<long long>(std::max(0.0, elapsed));
    if (d >= 3600)
        return QString::asprintf("%02lld:%02lld:%02lld / %02lld:%02lld:%02lld", e / 3600, e / 60 % 60, e % 60,
                                 d / 3600, d / 60 % 60, d % 60);
    return QString::asprintf("%02lld:%02lld / %02lld:%02lld", e / 60 % 60, e % 60, d / 60 % 60, d % 60);
}

// The information screens.

namespace {

// A language that has no entry keeps Verdana at 18 points. The match is on the exact string, so a
// code with a region added would not be found.
struct LanguageFont {
    const char* language;
    const char* face;
    int points;
};

constexpr LanguageFont kLanguageFonts[] = {
    {"ja", "Osaka", 22},
    {"zh-Hans", "STFangsong", 22},
    {"zh-Hant", "Apple LiSung", 22},
    {"ko", "AppleMyungjo", 17},
};

} // namespace

LCDMVInfoScreen::LCDMVInfoScreen(LCDMVStateMachine& machine, const Layout& layout)
    : LCDMVBaseScreen(machine), m_layout(layout)
{
    CEZLcdExt* ez = machine.lcdWrapper();
    // Page 0 is taken as already there; the other information pages are each added here, so the
    // order of construction has to agree with their page numbers.
    if (layout.page != kSearchPage)
        ez->AddNewPage();
    ez->ModifyControlsOnPage(layout.page);
    mBackground = ez->AddBitmap(320, 240);
    ez->SetOrigin(mBackground, 0, 0);
    ez->SetBitmap(mBackground, picture("Background_New.tiff"));

    mInfoString = ez->AddText(kEzStaticText, QV_TEXT_SIZE_1, 0, 2, 1, 700);
    if (CLCDText* text = message()) {
        text->SetOrigin(layout.text.x(), layout.text.y());
        text->SetSize(layout.text.width(), layout.text.height());
        text->SetForegroundColor(Qt::white);
        text->SetFontColor(Qt::white);
        text->SetFontPointSize(18);
        text->SetAlignment(2);
        text->SetWordWrap(layout.wordWrap);
        QString face = QStringLiteral("Verdana");
        int points = 18;
        const QString language = platform::GetCurrentLanguage();
        for (const LanguageFont& font : kLanguageFonts)
            if (language == QLatin1String(font.language)) {
                face = QString::fromLatin1(font.face);
                points = font.points;
            }
        // The Korean face lacks the glyphs of the cannot-play message.
        if (language == QLatin1String("ko") && layout.page == kUnsupportedPage)
            face = QStringLiteral("Verdana");
        // The size stays that of the table even where the face was put back: the Korean
        // cannot-play message is set in Verdana at 17 points.
        text->SetFontFaceName(face);
        text->SetFontPointSize(points);
        text->SetText(LCDMVStateMachine::localized(layout.messageKey));
    }

    // The icon's handle stays kNoWidget on the still pages. The 100 pixel wide picture is centred
    // across the page: (320 - 100) / 2 = 110.
    if (layout.animation) {
        mSearchingIcon = ez->AddAnimatedBitmap(320, 240);
        ez->SetAnimatedBitmap(mSearchingIcon, picture("framestrip_loading.png"));
        ez->SetOrigin(mSearchingIcon, 110, 100);
        if (auto* animation = widget<CLCDAnimatedBitmap>(mSearchingIcon)) {
            animation->SetAnimationRate(30);
            animation->SetSubpicWidth(100);
            animation->SetSize(100, 100);
        }
    }

    // Page 0's header and popup are added by the machine, above all of this.
    if (layout.page == kSearchPage)
        return;
    LCDMVPageHeaderWrapper* header = machine.pageHeader();
    if (header) {
        header->SetHeaderInfo(QString());
        header->AddObjectsToActivePage(ez);
    }
    if (layout.popup)
        ez->AddExistingObject(machine.popupMenu());
}

CLCDText* LCDMVInfoScreen::message() const
{
    return widget<CLCDText>(mInfoString);
}

void LCDMVInfoScreen::updateScreenTimerFired()
{
    CEZLcdExt* ez = mStateMachine.lcdWrapper();
    // The still pages are only re-sent; the animated ones are shown too.
    if (m_layout.animation && ez->IsColorDevicesFound() && ez->IsConnected())
        ez->ShowPage(m_layout.page);
    showPageOnceLCDIsThere(m_layout.page);
    ez->Update(1);
}

void LCDMVInfoScreen::showScreen()
{
    updateScreen();
    startRefreshTimer(m_layout.refreshInterval);
}

// Layout is filled by position. The four flags are wordWrap, animation, popup and
// popupBeforeHeader, so a new field in the middle of the struct would shift the values of all four
// derived screens.
LCDMVSearchScreen::LCDMVSearchScreen(LCDMVStateMachine& machine)
    : LCDMVInfoScreen(machine, {kSearchPage, "IDS_MSG_SEARCH", QRect(60, 50, 200, 140), false, true, true, true,
                                kAnimationInterval})
{
}

void LCDMVSearchScreen::becomeActiveState()
{
    setHeaderToFolderName();
    showScreen();
}

LCDMVRenderingInfoScreen::LCDMVRenderingInfoScreen(LCDMVStateMachine& machine)
    : LCDMVInfoScreen(machine, {kRenderingInfoPage, "IDS_MSG_WAIT", QRect(60, 50, 200, 100), false, true, false,
                                false, kAnimationInterval})
{
}

// Shows the waiting page first, because the decoder is then opened within this same call. With no
// selected path the waiting page simply stays, and a button leads back to the playlist.
void LCDMVRenderingInfoScreen::becomeActiveState()
{
    showScreen();
    const QString path = selectedMoviePath();
    if (path.isEmpty())
        return;
    setHeaderToFileName(path);
    QString error;
    auto decoder = std::make_unique<LCDMVMovieDecoder>(path, &error, mStateMachine.options().decoder);
    // A decoder without a movie is dropped when this method returns. The reason is logged only if
    // the decoder gave one.
    if (!decoder->hasMovie()) {
        if (!error.isEmpty())
            qWarning("Movieglance: cannot play \"%s\": %s", qUtf8Printable(path), qUtf8Printable(error));
        mStateMachine.setCurrentState(mStateMachine.unsupportedInfoScreen());
        return;
    }
    // The decoder has to be in place before the change of state, as the movie screen attaches to
    // it and starts it on becoming active. The change happens inside this screen's own activation,
    // so nothing may follow it that relies on this screen being current.
    mStateMachine.movieScreen()->setMovieDecoder(std::move(decoder));
    mStateMachine.setCurrentState(mStateMachine.movieScreen());
}

void LCDMVRenderingInfoScreen::backToPlaylist()
{
    mStateMachine.setCurrentState(mStateMachine.playlistScreen());
}

LCDMVUnsupportedInfoScreen::LCDMVUnsupportedInfoScreen(LCDMVStateMachine& machine)
    : LCDMVInfoScreen(machine, {kUnsupportedPage, "IDS_MSG_CANNOT_RENDER", QRect(60, 50, 220, 150), false, false,
                                true, false, kStillInterval})
{
}

void LCDMVUnsupportedInfoScreen::becomeActiveState()
{
    const QString path = selectedMoviePath();
    // Set before showScreen, so that the first page sent already names the movie.
    if (!path.isEmpty())
        setHeaderToFileName(path);
    showScreen();
}

void LCDMVUnsupportedInfoScreen::backToPlaylist()
{
    mStateMachine.setCurrentState(mStateMachine.playlistScreen());
}

// An open popup gets the press first; if it has no use for it, play leads back to the playlist
// like the arrow buttons.
void LCDMVUnsupportedInfoScreen::playButtonClicked()
{
    if (!popupOpensSettings(kUnsupportedPage))
        backToPlaylist();
}

// With the popup open, the first press only closes it and a second one returns to the playlist.
void LCDMVUnsupportedInfoScreen::stopButtonClicked()
{
    CLCDPopup* popup = mStateMachine.popupMenu();
    if (popup && popup->IsVisible())
        hidePopup(kUnsupportedPage);
    else
        backToPlaylist();
}

// The one information page with word wrap, and with the widest text area: 240 pixels from x = 40,
// which leaves 40 on either side.
LCDMVNoMoviesInfoScreen::LCDMVNoMoviesInfoScreen(LCDMVStateMachine& machine)
    : LCDMVInfoScreen(machine, {kNoMoviesPage, "IDS_MSG_NO_MOVIE", QRect(40, 50, 240, 160), true, false, true, false,
                                kStillInterval})
{
}

void LCDMVNoMoviesInfoScreen::becomeActiveState()
{
    setHeaderToFolderName();
    showScreen();
}
