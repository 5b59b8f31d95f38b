#pragma once

#include "LCDButtonDialog.h"
#include "LCDConnection.h"
#include "Tubeglance/VideoService.h"
#include "Tubeglance/YTFeed.h"
#include "Tubeglance/YTScreens.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

// What the LCD side asks of the applet's controller, which owns the player,
// the clipboard and the settings window.
class TubeglanceGuiController {
public:
    virtual ~TubeglanceGuiController() = default;
    virtual void quitApp() = 0;
    virtual void openConfigWindow() = 0;
    virtual bool videoIsPlaying() = 0;
    virtual void videoStopPlay() = 0;
    virtual void loadVideo(const QString& videoID) = 0;
    virtual void videoTogglePlay() = 0;
    virtual void videoVolumeUp() = 0;
    virtual void videoVolumeDown() = 0;
    virtual void videoPositionFwd() = 0;
    virtual void videoPositionRwd() = 0;
    virtual bool writeToPasteboardVideoID(const QString& videoID) = 0;
    virtual void setFeedTimeFilter(int filter) = 0;
};

// Tubeglance's LCD side: the connection to Vistrel with the colour LCD, the
// three pages (standard feeds, a feed's videos, the playing video), the feed
// list, and the soft buttons. Presses are queued by the client library's
// thread; each frame step (OnTimer, on the main thread) handles them, then
// moves the page shown.
class AppletDialog : public LCDButtonDialog {
public:
    enum Page { kStandardFeedsPage = 0, kFeedViewPage = 1, kVideoPage = 2 };

    explicit AppletDialog(VideoServiceAddresses service);
    ~AppletDialog() override;

    // Connects and builds the pages; false without a controller, the client
    // library or Vistrel (with a message on standard error).
    bool OnInitDialog(TubeglanceGuiController* controller);
    // The first display, once the first feed is ready.
    bool primaryInit();
    bool firstFeedReady() const;
    // One frame step; `snapshot` is the player's latest picture or null.
    void OnTimer(const QImage& snapshot = {});
    void checkButtonPresses(uint32_t button);
    // A time filter's key (1 today, 2 this week, 4 this month, else all
    // time): the standard feeds are made anew when it changed.
    void setFeedFilter(unsigned key);
    void getStandardFeedsWithFilterKey(unsigned filter);
    // Starts play-all of a feed, or (null) starts its next video once the
    // current one has ended.
    void playAllVideosOfFeed(YTFeed* feed);
    bool playVideoFromPasteboardURL(const QString& videoID);
    // Only http and https addresses go to the browser.
    void openBrowserWithVideoURL(const QUrl& address);
    void updateVideoInfos(float duration, float currentTime, int totalBytes, int loadedBytes, int volume);
    void setThumbnailOptions(bool loadMultiple, bool smoothBlending);
    // Another service: the next setFeedFilter makes the standard feeds
    // anew from it, whatever the key.
    void setVideoService(VideoServiceAddresses service);
    // Vistrel's notices, on the main thread: its end (3) and a request to
    // quit (6) end the applet.
    void OnNotificationCB(uint32_t code);

    int selectedPage() const { return m_selectedPage; }
    YTFeedManager* feedManager() const { return m_FeedManager.get(); }
    CLCDConnection& connection() { return m_LCDConnection; }
    CLCDOutput* output() const { return m_pLCDOutputCL; }
    CLCDScreenYTStandardFeeds* standardFeedsPage() const { return m_pStdFeedsPage.get(); }
    CLCDScreenYTFeedView* feedViewPage() const { return m_pFeedViewPage.get(); }
    CLCDScreenYTVideoView* videoPage() const { return m_pVideoPage.get(); }
    YTFeed* pasteboardFeed() const { return m_PasteboardFeed.get(); }
    bool playAll() const { return m_bPlayAll; }
    bool feedPending() const { return m_bFeedPending; }
    bool deviceOpened() const { return m_bDeviceOpened; }
    const VideoServiceAddresses& service() const { return m_service; }

protected:
    void OnConfigure() override;

private:
    void show(CLCDPage* page);
    // The selected feed's selected entry; null without one.
    const YTItem* selectedEntry() const;
    void openSelectedFeed();
    void playSelectedEntry();
    void addAuthorFeed();
    void addRelatedFeed();
    void addCustomFeed(const QUrl& address, const QString& title);
    void copySelectedEntry();
    void openSelectedEntryInBrowser();
    void goBackFromFeedView();
    void startVideo(const QString& videoID);

    VideoServiceAddresses m_service;
    TubeglanceGuiController* guiControllerID = nullptr;
    CLCDConnection m_LCDConnection;
    CLCDOutput* m_pLCDOutputCL = nullptr;
    std::unique_ptr<CLCDScreenYTStandardFeeds> m_pStdFeedsPage;
    std::unique_ptr<CLCDScreenYTFeedView> m_pFeedViewPage;
    std::unique_ptr<CLCDScreenYTVideoView> m_pVideoPage;
    std::unique_ptr<YTFeedManager> m_FeedManager;
    std::unique_ptr<YTFeed> m_PasteboardFeed;
    bool m_bFeedPending = false;
    bool m_bPlayAll = false;
    bool m_bDeviceOpened = false;
    // The colour LCD arrived: the next frame step sends the page.
    bool m_bRedrawPending = false;
    int m_selectedPage = kStandardFeedsPage;
    long long m_usedKey = -1;
    // The entries play-all has still to start; none while it does not run.
    std::optional<QList<YTItem>> m_videosToPlay;
    // Lives on the main thread: quit requests are handed to it.
    std::unique_ptr<QObject> m_mainThread;
};
