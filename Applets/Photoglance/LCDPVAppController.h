#pragma once

#include "AppletClock.h"
#include "EZ_LCD_Extended.h"
#include "LCDPVConfigureModel.h"
#include "SoftButtonHost.h"

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

class LCDMVSearchThread;
class LCDPVStateMachine;
class LCDPVTransition;
class PhotoglanceSettingsWindow;
namespace platform {
class UserDefaults;
}

// Photoglance's central object: the colour LCD page (the picture, a message,
// a header title, the menu popup and the play/pause indicator), the picture
// list a folder search keeps current, the current index and transition, the
// soft buttons, and the settings window's actions. The slide show's states
// call back into it to load pictures and put them on the LCD.
class LCDPVAppController : public SoftButtonHost {
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr int kRefreshInterval = 3000;
    static constexpr int kIndicatorWait = 1000;
    static constexpr int kIndicatorFadeTick = 50;
    // The indicator's alpha falls by 0.05 a tick; the tick after it reaches
    // 0 hides it.
    static constexpr int kIndicatorFadeSteps = 20;

    struct Options {
        // Seeds the order and transition shuffles; a fresh seed per run
        // without one.
        std::optional<uint32_t> seed;
        // The applet ends when Vistrel does (off in tests that own the process).
        bool quitWithVistrel = true;
    };

    LCDPVAppController(platform::UserDefaults& defaults, applet::AppletClock& clock, Options options);
    ~LCDPVAppController() override;

    // Connects, builds the colour page, reads the settings and searches.
    void awakeFromNib();

    // For the slide show's states.
    int currentItemIndex() const { return mItemIndex; }
    void setCurrentItemIndex(int index);
    int numberOfItems() const { return static_cast<int>(mConfigureModel.imageFilesForSlideShow().size()); }
    // The picture prepared for the LCD; null for an index out of range or a
    // file that is gone. The last two prepared are kept, so that a slide-show
    // step reads its new picture once: the old one is still at hand for the
    // transition, the new one for the still picture after it.
    QImage itemAtIndex(int index) const;
    // Pictures read from their files so far (for tests and benchmarks).
    int picturesDecoded() const { return mPicturesDecoded; }
    int slideDuration() const { return mConfigureModel.displayInterval(); }
    void updateBitmap(const QImage& picture);
    void updateLCD();
    bool IsColorDeviceAvailable() const { return mEzLcd.IsColorDeviceAvailable(); }
    LCDPVTransition* currentTransition() const { return mCurrentTransition; }
    void selectTransitionAtIndex(int index);
    int transitionIndexToSelect();
    const std::vector<std::unique_ptr<LCDPVTransition>>& transitions() const { return mTransitions; }

    // Show commands.
    void showPreviousImage();
    void showNextImage();
    void pauseSlideShow();
    void playSlideShow();
    void displayPopupMenu();
    void hidePopupMenu();

    // The search.
    static QStringList validFileTypes();
    // A new list of full paths from the search (main thread).
    void updatePictureDataSource(const QStringList& paths);
    void searchForPictureFiles();

    // Vistrel's calls.
    void onConfigure() { configure(); }
    void onNotificationCallBack(uint32_t code);
    void lcdButtonDown(int mask);

    // The settings window.
    void configure();
    void ok();
    void cancel();
    void help() {}
    void chooseImageFolder();
    // The interval field's text changed to `typed`.
    void validateDisplayIntervalField(const QString& typed);
    // Stores the settings last confirmed.
    void applicationWillTerminate();

    LCDPVConfigureModel& model() { return mConfigureModel; }
    LCDPVStateMachine& stateMachine() const { return *m_stateMachine; }
    PhotoglanceSettingsWindow* window() const { return mConfigueWindow.get(); }
    LCDMVSearchThread* search() const { return m_search.get(); }
    CEZLcdExt& ez() { return mEzLcd; }
    bool isPaused() const { return mPaused; }
    bool shouldLoadSlideshow() const { return mShouldLoadSlideshow; }
    const QStringList& pendingList() const { return mIntermediateArray; }
    bool isPopupShown() const;
    bool isIndicatorShown() const;
    float indicatorAlpha() const;
    QString headerTitle() const;
    QString message() const;
    QString messageFont() const;
    int messageFontSize() const;
    bool hasRefreshTimer() const { return mUpdateTimer != nullptr; }

protected:
    void OnLCDButtonDown(int mask) override { lcdButtonDown(mask); }
    void OnLCDButtonUp(int) override {}

private:
    void setUpAndRunSlideShow();
    void setUpTransitions();
    void loadSlideShowImages();
    void randomizeImages();
    void doArtWork();
    void waitTimerFired();
    void playPauseTimer();
    void startRefreshTimer();
    // The pending list becomes the picture list.
    void takePendingList();
    // The order a new list is shown in: shuffled in random mode, else by
    // whole path without case.
    QStringList arrangedList(const QStringList& paths);
    QImage picture(const QString& name) const;

    // A picture prepared for the LCD, and the file it was read from as it
    // was then.
    struct FittedPicture {
        QString path;
        QDateTime modified;
        qint64 size = -1;
        QImage picture;
    };

    platform::UserDefaults& m_defaults;
    applet::AppletClock& m_clock;
    Options m_options;
    std::mt19937 m_random;

    LCDPVConfigureModel mConfigureModel;
    std::unique_ptr<PhotoglanceSettingsWindow> mConfigueWindow;
    std::vector<std::unique_ptr<LCDPVTransition>> mTransitions;
    LCDPVTransition* mCurrentTransition = nullptr;
    std::unique_ptr<LCDPVStateMachine> m_stateMachine;
    std::unique_ptr<LCDMVSearchThread> m_search;

    // The newest first.
    mutable std::array<FittedPicture, 2> mFitted;
    mutable int mPicturesDecoded = 0;
    bool mPaused = false;
    QStringList mIntermediateArray;
    bool mShouldLoadSlideshow = true;
    int mItemIndex = 0;
    bool m_connected = false;

    CEZLcdExt mEzLcd;
    EzWidgetHandle mBitmapObject = kNoWidget;
    EzWidgetHandle mTextObject = kNoWidget;
    EzWidgetHandle mHearderTitle = kNoWidget;
    EzWidgetHandle mPopupMenu = kNoWidget;
    EzWidgetHandle mPlayPauseImage = kNoWidget;
    int m_fadeSteps = 0;
    std::unique_ptr<applet::AppletTimer> mPlayPauseTimer;
    std::unique_ptr<applet::AppletTimer> mWaitTimer;
    std::unique_ptr<applet::AppletTimer> mUpdateTimer;
};
