#pragma once

#include "LCDMVStateMachine.h"
#include "Movieglance/LCDMVMovieDecoder.h"

#include <QImage>
#include <QString>

#include <array>
#include <memory>

class CLCDStreamingText;
class CLCDText;
class LCDMVForwardRewindWrapper;
class LCDMVMuteUnmuteWrapper;

// Page numbers of the screens.
enum LCDMVPage : int {
    kSearchPage = 0,
    kPlaylistPage = 1,
    kMoviePage = 2,
    kRenderingInfoPage = 3,
    kUnsupportedPage = 4,
    kNoMoviesPage = 5
};

// Page 1: nine rows of file names, the selected one on a translucent bar and
// streaming when too long, and a scroll bar when more than nine are listed.
// Up and down move the selection, repeating faster while held.
class LCDMVPlaylistScreen final : public LCDMVBaseScreen {
public:
    static constexpr int kRows = 9;
    static constexpr int kRefreshInterval = 600;

    explicit LCDMVPlaylistScreen(LCDMVStateMachine& machine);
    ~LCDMVPlaylistScreen() override;

    void becomeActiveState() override;
    void resignCurrentState() override;
    void updateScreenTimerFired() override;
    void nextButtonClicked() override;
    void previousButtonClicked() override;
    void nextButtonReleased() override { stopAutoRepeat(); }
    void previousButtonReleased() override { stopAutoRepeat(); }
    void playButtonClicked() override;
    void stopButtonClicked() override { hidePopup(kPlaylistPage); }
    void configureButtonClicked() override { togglePopup(kPlaylistPage); }

    void updateScreen() { updatePage(kPlaylistPage); }
    void reloadPlaylistScreen();
    void ScrollDraw();
    int UpdatePlayListForTrashedFiles();

    int firstVisibleItemIndex() const { return mFirstVisibleItemIndex; }
    int lastVisibleItemIndex() const { return mLastVisibleItemIndex; }
    int scrollerStarty() const { return mScrollerStarty; }
    int scrollerHeight() const { return mScrollerHeight; }
    bool scrollBarDrawn() const { return mScrollBarDrawn; }
    bool isAutoRepeating() const;
    CLCDStreamingText* row(int index) const;

private:
    // One move of the selection (a press or a repeat step); false when it
    // could not move.
    bool moveSelection(bool down, bool press);
    void startAutoRepeat();
    void stopAutoRepeat();
    void setStepTimer(int milliseconds);
    void point3SecondsTimer();
    void onePoint2SecondsTimer();
    void onePoint8SecondsTimer();
    void scrollPlayListTimer();
    // The row shows that entry's name, standing still in weight 700.
    void setPlainRow(int row, int entry);

    std::array<EzWidgetHandle, kRows> mTextObjects{};
    EzWidgetHandle mSelectionBitmapObject = kNoWidget;
    EzWidgetHandle mBitmapObject = kNoWidget;
    std::unique_ptr<applet::AppletTimer> mZeroPoint3SecondsTimer;
    std::unique_ptr<applet::AppletTimer> mOePoint2SecondsTimer;
    std::unique_ptr<applet::AppletTimer> mOnePoint8SecondsTimer;
    std::unique_ptr<applet::AppletTimer> mPlayListScrollerTimer;
    bool mScrollDown = true;
    bool mIsInVisibleRange = true;
    int mFirstVisibleItemIndex = 0;
    int mLastVisibleItemIndex = 0;
    int mScrollerStarty = 40;
    int mScrollerHeight = 0;
    int mLastMovieCount = 0;
    bool mScrollBarDrawn = false;
    QImage mBackground, mTop, mMiddle, mBottom, mHighlight, mScrollbarBase;
};

// Page 2: the playing movie over the whole screen, with the pause picture,
// the volume overlay and the seek overlay drawn over it. The decoder's
// delegate; asks for the LCD's foreground while a movie plays, and gives a
// movie up that shows no picture within 0.6 s.
class LCDMVMovieScreen final : public LCDMVBaseScreen, public LCDMVMovieDecoderDelegate {
public:
    static constexpr int kWatchdogInterval = 100;
    static constexpr int kPausedRefreshInterval = 1000;
    static constexpr int kVolumeInterval = 100;
    static constexpr int kNavigateInterval = 200;

    explicit LCDMVMovieScreen(LCDMVStateMachine& machine);
    ~LCDMVMovieScreen() override;

    LCDMVMovieDecoder* movieDecoder() const { return mMovieDecoder.get(); }
    // Takes the decoder of the next movie and gives it the remembered volume.
    void setMovieDecoder(std::unique_ptr<LCDMVMovieDecoder> decoder);
    float movieVolume() const { return mMovieVolume; }
    void setMovieVolume(float volume) { mMovieVolume = volume; }
    bool isMoviePaused() const { return mIsMoviePaused; }
    void setIsMoviePaused(bool paused) { mIsMoviePaused = paused; }

    void becomeActiveState() override;
    void resignCurrentState() override;
    void updateScreenTimerFired() override;
    void nextButtonClicked() override { changeVolume(false); }
    void previousButtonClicked() override { changeVolume(true); }
    void stopButtonClicked() override;
    void lefttButtonClicked() override { navigate(false); }
    void rightButtonClicked() override { navigate(true); }
    void configureButtonClicked() override;

    // The decoder's delegate.
    bool isMovieCorrupted() const override { return mIsMovieCorrupted; }
    void setIsMovieCorrupted(bool corrupted) override { mIsMovieCorrupted = corrupted; }
    bool isMovieInProgress() const override { return mIsMovieInProgress; }
    void setIsMovieInProgress(bool inProgress) override { mIsMovieInProgress = inProgress; }
    void updateScreen(const QImage& picture) override;
    void playButtonClicked() override;
    void movieEnded() override;

    // "mm:ss / mm:ss", or with hours when the movie lasts an hour or more;
    // whole seconds. Empty for a movie without a length.
    static QString formattedStringfromDuration(double duration, double elapsed);

    LCDMVMuteUnmuteWrapper* muteControl() const { return mMuteControl.get(); }
    LCDMVForwardRewindWrapper* navigateControl() const { return mNavigateControl.get(); }
    bool isPauseImageShown() const;
    bool hasWatchdog() const { return mMovieTimer != nullptr; }

private:
    void timerFired();
    void navigate(bool forward);
    void navigateMovie(bool forward);
    void navigateTimerFired();
    void changeVolume(bool up);
    void manipulateVolume();
    void volumeTimerFired();
    void drawPauseImage(bool shown);
    // The seek bar and time text from the decoder's times; empty text when
    // the movie has no length.
    QString updateSeekPosition();

    EzWidgetHandle mBitmapObject = kNoWidget;
    EzWidgetHandle mPauseImage = kNoWidget;
    std::unique_ptr<LCDMVMuteUnmuteWrapper> mMuteControl;
    std::unique_ptr<LCDMVForwardRewindWrapper> mNavigateControl;
    std::unique_ptr<LCDMVMovieDecoder> mMovieDecoder;
    std::unique_ptr<LCDMVMovieDecoder> mRetiredDecoder;
    // Lets the retired decoder go on the event loop's next turn.
    std::unique_ptr<applet::AppletTimer> mRetireTimer;
    float mMovieVolume = 1.0f;
    bool mIsMovieInProgress = false;
    bool mIsMoviePaused = false;
    bool mIsMovieCorrupted = false;
    int mInvalidMovieTimerCount = 0;
    std::unique_ptr<applet::AppletTimer> mMovieTimer;
    std::unique_ptr<applet::AppletTimer> mVolumeTimer;
    std::unique_ptr<applet::AppletTimer> mNavigateTimer;
    int mVolumeCounter = 0;
    int mNavigateCounter = 0;
};

// The pages that show a centred message: a background, the message in a
// font chosen by the user's language, for two of them a busy animation, the
// header and for three the configuration popup.
class LCDMVInfoScreen : public LCDMVBaseScreen {
public:
    struct Layout {
        int page;
        const char* messageKey;
        QRect text;
        bool wordWrap;
        bool animation;
        bool popup;
        bool popupBeforeHeader;
        int refreshInterval;
    };
    static constexpr int kAnimationInterval = 200;
    static constexpr int kStillInterval = 3000;

    LCDMVInfoScreen(LCDMVStateMachine& machine, const Layout& layout);

    void resignCurrentState() override { mTimer.reset(); }
    void updateScreenTimerFired() override;
    void updateScreen() { updatePage(m_layout.page); }

    CLCDText* message() const;
    int page() const { return m_layout.page; }

protected:
    // Redraws and starts the refresh timer.
    void showScreen();

    Layout m_layout;
    EzWidgetHandle mBackground = kNoWidget;
    EzWidgetHandle mInfoString = kNoWidget;
    EzWidgetHandle mSearchingIcon = kNoWidget;
};

// Page 0, while the folder is searched.
class LCDMVSearchScreen final : public LCDMVInfoScreen {
public:
    explicit LCDMVSearchScreen(LCDMVStateMachine& machine);
    void becomeActiveState() override;
    void playButtonClicked() override { popupOpensSettings(kSearchPage); }
    void stopButtonClicked() override { hidePopup(kSearchPage); }
    void configureButtonClicked() override { togglePopup(kSearchPage); }
};

// Page 3, while the selected movie is opened; hands over to the movie
// screen, or to the unsupported-movie screen.
class LCDMVRenderingInfoScreen final : public LCDMVInfoScreen {
public:
    explicit LCDMVRenderingInfoScreen(LCDMVStateMachine& machine);
    void becomeActiveState() override;
    void nextButtonClicked() override { backToPlaylist(); }
    void previousButtonClicked() override { backToPlaylist(); }
    void lefttButtonClicked() override { backToPlaylist(); }
    void rightButtonClicked() override { backToPlaylist(); }
    void stopButtonClicked() override { backToPlaylist(); }

private:
    void backToPlaylist();
};

// Page 4: the selected movie cannot be played.
class LCDMVUnsupportedInfoScreen final : public LCDMVInfoScreen {
public:
    explicit LCDMVUnsupportedInfoScreen(LCDMVStateMachine& machine);
    void becomeActiveState() override;
    void nextButtonClicked() override { backToPlaylist(); }
    void previousButtonClicked() override { backToPlaylist(); }
    void lefttButtonClicked() override { backToPlaylist(); }
    void rightButtonClicked() override { backToPlaylist(); }
    void playButtonClicked() override;
    void stopButtonClicked() override;
    void configureButtonClicked() override { togglePopup(kUnsupportedPage); }

private:
    void backToPlaylist();
};

// Page 5: the search found no movie.
class LCDMVNoMoviesInfoScreen final : public LCDMVInfoScreen {
public:
    explicit LCDMVNoMoviesInfoScreen(LCDMVStateMachine& machine);
    void becomeActiveState() override;
    void playButtonClicked() override { popupOpensSettings(kNoMoviesPage); }
    void stopButtonClicked() override { hidePopup(kNoMoviesPage); }
    void configureButtonClicked() override { togglePopup(kNoMoviesPage); }
};
