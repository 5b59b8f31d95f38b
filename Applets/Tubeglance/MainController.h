#pragma once

#include "AppletClock.h"
#include "Tubeglance/AppletDialog.h"
#include "Tubeglance/VideoService.h"

#include "Movieglance/LCDMVMovieDecoder.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class CEzLcd;
class QClipboard;
class TubeglanceSettingsWindow;
namespace platform {
class UserDefaults;
}

// Tubeglance's settings keys beside the video service's.
namespace TubeglanceKeys {
inline constexpr char kLoadMultipleThumbnails[] = "LoadMultipleThumbnails";
inline constexpr char kSmoothThumbnailBlending[] = "SmoothThumbnailBlending";
inline constexpr char kThumbnailCacheSize[] = "ThumbnailCacheSize";
inline constexpr char kFeedFilterValue[] = "FeedFilterValue";
inline constexpr char kPlayClipboardURLs[] = "PlayClipboardURLs";
// The address of a video's media file, "%@" standing for its id.
inline constexpr char kMediaAddress[] = "VideoServiceMediaAddress";
} // namespace TubeglanceKeys

// Tubeglance's application controller: starts the LCD dialog, reads the
// settings, plays the chosen video with the movie decoder (its picture on
// the LCD, its sound on the computer), watches the clipboard for watch
// addresses, and drives everything with two timers on the applet clock: the
// device timer (every 0.033 s) runs the dialog's frame step, the
// information timer (every 3 s until the first feed is ready, then every
// 1 s) finishes start-up, watches the clipboard and polls the player.
class MainController final : public QObject, public TubeglanceGuiController, private LCDMVMovieDecoderDelegate {
    Q_OBJECT

public:
    static constexpr int kDeviceInterval = 33; // milliseconds
    static constexpr int kSeekStep = 15;       // seconds
    static constexpr int kSeekWait = 3000;     // milliseconds

    struct Options {
        // The applet ends when Vistrel does (off in tests that own the process).
        bool quitWithVistrel = true;
        // The sound sink and clock of the player (the desktop's otherwise).
        MovieDecoderOptions decoder;
    };

    MainController(platform::UserDefaults& defaults, applet::AppletClock& clock, Options options);
    ~MainController() override;

    // Connects and starts; false (with the message logged) when the LCD
    // cannot be reached.
    bool awakeFromNib();

    void initDeviceTimer(double seconds);
    void initVideoInfoTimer(int seconds);
    void deviceTimerFired();
    void infoTimerFired();

    // What the LCD dialog asks.
    void quitApp() override;
    void openConfigWindow() override;
    bool videoIsPlaying() override { return isPlaying; }
    void videoStopPlay() override;
    void loadVideo(const QString& videoID) override;
    void videoTogglePlay() override;
    void videoVolumeUp() override;
    void videoVolumeDown() override;
    void videoPositionFwd() override;
    void videoPositionRwd() override;
    bool writeToPasteboardVideoID(const QString& videoID) override;
    void setFeedTimeFilter(int filter) override;

    void videoStartPlay();
    void videoPausePlay();
    void updateVideoVolume();
    float getDuration() const;
    float getCurrentTime() const;
    int getTotalVideoBytes() const;
    int getLoadedVideoBytes() const;
    // A new watch address's video id on the clipboard, else empty.
    QString readURLStringFromPasteboard();
    // The player's latest picture centred on a black LCD-sized canvas.
    QImage snapshot() const;

    // Settings.
    bool readPrefs();
    bool writePrefs();
    void applyPrefs();
    // The settings window's OK, Apply and Cancel; other senders do nothing.
    void buttonAction(const QObject* sender);

    // Whether a clipboard video id may be used: letters, digits, '-' and
    // '_', at most 64 of them.
    static bool IsVideoID(const QString& text);

    AppletDialog* dialog() const { return ytLCDDialog.get(); }
    TubeglanceSettingsWindow* window() const { return m_window.get(); }
    LCDMVMovieDecoder* player() const { return m_player.get(); }
    bool deviceTimerRunning() const { return deviceTimer != nullptr; }
    bool infoTimerRunning() const { return videoInfoTimer != nullptr; }
    int infoInterval() const { return m_infoSeconds; }
    bool primaryInitDone() const { return m_primaryInitDone; }
    bool appShouldTerminate() const { return m_appShouldTerminate; }
    bool playing() const { return isPlaying; }
    bool paused() const { return isPaused; }
    int currentVolume() const { return volume; }
    bool loaded() const { return m_finishedLoadingVideoFlag; }
    bool thumbnailsLoadMultiple() const { return thumbsLoadMultiple; }
    bool thumbnailsBlendSmooth() const { return thumbsBlendSmooth; }
    bool playsClipboardURLs() const { return playClipboardURLs; }
    unsigned thumbnailCacheSize() const { return thumbsCacheSize; }
    int timeFilter() const { return feedTimeFilter; }
    const VideoServiceSettings& serviceSettings() const { return m_service; }
    QString mediaAddress() const { return m_mediaAddress; }

private:
    // The player's reports.
    bool isMovieCorrupted() const override { return false; }
    void setIsMovieCorrupted(bool) override {}
    bool isMovieInProgress() const override { return true; }
    void setIsMovieInProgress(bool) override {}
    void updateScreen(const QImage& picture) override { m_picture = picture; }
    void playButtonClicked() override {}
    void movieEnded() override;
    void videoLoaded();
    void videoFailed(const QString& why);

    // A seek to `seconds` now or after the wait, unless one of its
    // direction waits already.
    void seekAfter(double seconds, bool forward);
    void seekNow(double seconds, bool forward);
    void reportVideoInfos(float current);
    void readServiceSettings();
    QClipboard* clipboard() const;

    platform::UserDefaults& m_defaults;
    applet::AppletClock& m_clock;
    Options m_options;
    std::unique_ptr<CEzLcd> m_quitWatcher;
    std::unique_ptr<AppletDialog> ytLCDDialog;
    std::unique_ptr<TubeglanceSettingsWindow> m_window;
    std::unique_ptr<LCDMVMovieDecoder> m_player;
    QImage m_picture;
    std::unique_ptr<applet::AppletTimer> deviceTimer;
    std::unique_ptr<applet::AppletTimer> videoInfoTimer;
    std::unique_ptr<applet::AppletTimer> m_forwardTimer;
    std::unique_ptr<applet::AppletTimer> m_rewindTimer;
    int m_infoSeconds = 0;
    VideoServiceSettings m_service;
    QString m_mediaAddress;

    QString stringVideoIDOnPasteboard;
    bool changedAtLeastOnceWeRun = false;
    bool m_pasteboardWatched = false;
    bool mCanForward = true;
    bool mCanRewind = true;
    bool thumbsLoadMultiple = false;
    bool thumbsBlendSmooth = false;
    bool playClipboardURLs = false;
    unsigned thumbsCacheSize = 0;
    int feedTimeFilter = 8;
    bool isPlaying = false;
    bool isPaused = false;
    int volume = 50;
    float videoDuration = 0;
    int videoTotalBytes = 0;
    int videoLoadedBytes = 0;
    float currentTime = 0;
    bool m_appShouldTerminate = false;
    bool m_finishedLoadingVideoFlag = false;
    std::optional<QString> m_finishedLoadingVideoID;
    bool m_primaryInitDone = false;
};
