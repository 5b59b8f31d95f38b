#pragma once

#include "Tubeglance/CLCDOverlayMenu.h"

#include "LCDBitmap.h"
#include "LCDCollection.h"
#include "LCDText.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

class YTFeed;
class YTFeedManager;

// Command codes the pages answer for a button (0: nothing to do).
namespace YTCommand {
inline constexpr int kNone = 0;
// The standard-feeds menu's time filters.
inline constexpr int kFilterToday = 1, kFilterThisWeek = 2, kFilterThisMonth = 4, kFilterAllTime = 8;
// The entry menus.
inline constexpr int kMoreFromThis = 0x101, kRelated = 0x102, kCopyToClipboard = 0x104, kOpenInBrowser = 0x108,
                     kPlayAll = 0x110, kConfigure = 0x1F0;
// The pages' own answers.
inline constexpr int kOpenFeed = 0x201, kFeedDown = 0x202, kFeedUp = 0x204, kFeedViewBack = 0x208,
                     kPlayEntry = 0x210, kVideoBack = 0x214, kTogglePlay = 0x218, kVolumeUp = 0x220,
                     kVolumeDown = 0x221, kForward = 0x222, kRewind = 0x224;
} // namespace YTCommand

// The first page: the nine standard feeds under a header with the active
// time filter, one line highlighted, and a menu of the time filters and the
// settings.
class CLCDScreenYTStandardFeeds : public CLCDPage {
public:
    static constexpr int kRows = 9;

    CLCDScreenYTStandardFeeds();
    ~CLCDScreenYTStandardFeeds() override;

    int32_t Initialize() override;
    // The header names the filter; the lines the first nine feeds of the
    // list. True when the header is wider than its 250 pixels.
    bool SetChannel(const YTFeedManager* feeds, const QString& filterName);
    // Without a video service the lines give way to a message that says
    // where to set one up; only the menu answers then.
    void SetServiceMissing(bool missing);
    bool serviceMissing() const { return m_bServiceMissing; }
    void UpdateScreen() {}
    int OnButton(uint32_t button);
    static QString GetCurrentLanguage();

    CLCDOverlayMenu* menu() const { return m_pMenu.get(); }
    int selectedRow() const { return m_nSelectedRow; }
    const CLCDBitmap& rowHighlight() const { return m_RowHighlight; }
    const CLCDText& feedTitle(int row) const { return *m_ppFeedTitles[static_cast<size_t>(row)]; }
    const CLCDText& titleText() const { return m_TitleText; }
    const CLCDText& messageText() const { return m_MessageText; }

private:
    std::unique_ptr<CLCDOverlayMenu> m_pMenu;
    CLCDBitmap m_BackgroundBitmap;
    CLCDBitmap m_HeaderBitmap;
    CLCDBitmap m_LogoBitmap;
    CLCDBitmap m_RowHighlight;
    CLCDText m_TitleText;
    CLCDText m_TitleShadowText;
    std::array<std::unique_ptr<CLCDText>, kRows> m_ppFeedTitles;
    CLCDText m_MessageText;
    int m_nSelectedRow = 0;
    bool m_bServiceMissing = false;
};

// One feed: three rows of entries with their thumbnails, title, length,
// views and author, a highlight on the chosen entry, a scroll bar, and a
// menu of the entry's and the feed's actions. Each row may swap between the
// entry's two thumbnails, switching or fading.
class CLCDScreenYTFeedView : public CLCDPage {
public:
    static constexpr int kRows = 3;

    CLCDScreenYTFeedView();
    ~CLCDScreenYTFeedView() override;

    int32_t Initialize() override;
    // Shows the feed from its first entry; null shows nothing. True when the
    // header is wider than its 250 pixels.
    bool SetChannel(YTFeed* feed);
    // One frame: true when the rows were drawn anew (forced, a thumbnail
    // turn, or a thumbnail shown arrived).
    bool UpdateScreen(bool force);
    bool displayEntries(unsigned first, bool force);
    // Moves the highlight and the scroll thumb to the selected entry;
    // answers the entry in the top row.
    unsigned updateScrollbarAndEntries(unsigned selected, unsigned count);
    void setThumbnailOptions(bool loadMultiple, bool smoothBlending);
    int OnButton(uint32_t button);

    CLCDOverlayMenu* menu() const { return m_pMenu.get(); }
    YTFeed* feed() const { return m_pFeed; }
    unsigned firstRow() const { return m_nFirstRow; }
    int highlightRow() const { return m_nHighlightRow; }
    const CLCDBitmap& entryHighlight() const { return m_EntryHighlight; }
    const CLCDBitmap& scrollThumbTop() const { return m_ScrollThumbTop; }
    const CLCDBitmap& scrollThumbMid() const { return m_ScrollThumbMid; }
    const CLCDBitmap& scrollThumbBottom() const { return m_ScrollThumbBottom; }
    const CLCDBitmap& thumb1(int row) const { return m_Thumb1[static_cast<size_t>(row)]; }
    const CLCDBitmap& thumb2(int row) const { return m_Thumb2[static_cast<size_t>(row)]; }
    const CLCDText& entryTitle(int row) const { return m_EntryTitle[static_cast<size_t>(row)]; }
    const CLCDText& entryDuration(int row) const { return m_EntryDuration[static_cast<size_t>(row)]; }
    const CLCDText& entryViews(int row) const { return m_EntryViews[static_cast<size_t>(row)]; }
    const CLCDText& entryAuthor(int row) const { return m_EntryAuthor[static_cast<size_t>(row)]; }
    const CLCDText& titleText() const { return m_TitleText; }
    bool useImg1() const { return m_bUseImg1; }
    float blend() const { return m_fBlend; }

private:
    void showRow(size_t row, bool shown);
    void showScrollbar(bool shown);
    // Hides the rows and the scroll bar; true when any was shown.
    bool hideEntries();
    // Whether a thumbnail that just arrived is one the rows show.
    bool showsThumbnail(const QString& address) const;

    std::unique_ptr<CLCDOverlayMenu> m_pMenu;
    CLCDBitmap m_BackgroundBitmap, m_HeaderBitmap, m_LogoBitmap;
    std::array<CLCDBitmap, kRows> m_Thumb1;
    std::array<CLCDBitmap, kRows> m_Thumb2;
    std::array<CLCDText, kRows> m_EntryTitle;
    std::array<CLCDText, kRows> m_EntryDuration;
    std::array<CLCDText, kRows> m_EntryViews;
    std::array<CLCDText, kRows> m_EntryAuthor;
    CLCDBitmap m_EntryHighlight;
    CLCDText m_TitleText, m_TitleShadowText;
    YTFeed* m_pFeed = nullptr;
    CLCDBitmap m_ScrollBase, m_ScrollHilite;
    CLCDBitmap m_ScrollThumbTop, m_ScrollThumbMid, m_ScrollThumbBottom;
    unsigned m_nFirstRow = 0;
    unsigned m_nPrevSelected = 0;
    int m_nHighlightRow = 0;
    int m_nThumbTicks = 0;
    float m_fBlend = 0;
    bool m_bLoadMultiple = true;
    bool m_bSmoothBlending = false;
    // Which thumbnail lies underneath, for every row.
    bool m_bUseImg1 = true;
    bool m_bThumbnailArrived = false;
    // Hears the picture cache while the page lives.
    std::unique_ptr<QObject> m_pictureWatch;
};

// The playing video: the player's latest picture on the whole screen, with
// a control panel (loading and play bars, the time) sliding up from below, a
// volume panel at the right and a fading play or pause symbol.
class CLCDScreenYTVideoView : public CLCDPage {
public:
    // Frames a panel stays up after the last button that touched it.
    static constexpr int kControlFrames = 180;
    static constexpr int kVolumeFrames = 120;

    CLCDScreenYTVideoView();
    ~CLCDScreenYTVideoView() override;

    int32_t Initialize() override;
    // One frame: the picture (when given), then the three animations.
    void UpdateScreen(const QImage& picture);
    void startPlayback();
    // Times in seconds, volume 0 to 100. Nothing loaded yet (a zero total
    // or duration) shows empty bars.
    void updateVideoInfos(float duration, float currentTime, int totalBytes, int loadedBytes, int volume);
    void updateMenu() {}
    int OnButton(uint32_t button);

    CLCDOverlayMenu* menu() const { return m_pMenu.get(); }
    int controlOffset() const { return m_nControlOffset; }
    int volumeOffset() const { return m_nVolumeOffset; }
    bool controlShown() const { return m_bControlShown; }
    bool controlMoving() const { return m_bControlMoving; }
    bool volumeShown() const { return m_bVolumeShown; }
    bool volumeMoving() const { return m_bVolumeMoving; }
    bool paused() const { return m_bPaused; }
    bool statusFading() const { return m_bStatusFading; }
    const CLCDBitmap& videoPicture() const { return m_VideoPicture; }
    const CLCDBitmap& statusPlaying() const { return m_StatusPlaying; }
    const CLCDBitmap& statusPaused() const { return m_StatusPaused; }
    const CLCDBitmap& panelMain() const { return m_PanelMain; }
    const CLCDBitmap& panelVolume() const { return m_PanelVolume; }
    const CLCDBitmap& barVolume() const { return m_BarVolume; }
    const CLCDBitmap& blacktopVolume() const { return m_BlacktopVolume; }
    const CLCDBitmap& barPlaying() const { return m_BarPlaying; }
    const CLCDBitmap& barLoading() const { return m_BarLoading; }
    const CLCDText& timeText() const { return m_TimeText; }

private:
    void fadeVideoControl();
    void fadeVolumeControl();
    void fadePlayStatus();
    void raiseControl();
    void showVolume(bool shown);

    std::unique_ptr<CLCDOverlayMenu> m_pMenu;
    CLCDBitmap m_VideoPicture;
    CLCDBitmap m_StatusPlaying;
    CLCDBitmap m_StatusPaused;
    CLCDBitmap m_PanelMain, m_HiliteMain;
    CLCDBitmap m_BarPlaying;
    CLCDBitmap m_BarLoading;
    CLCDBitmap m_PanelVolume, m_HiliteVolume;
    CLCDBitmap m_BarVolume;
    CLCDBitmap m_BlacktopVolume;
    CLCDText m_TimeText;
    bool m_bControlShown = false, m_bControlMoving = false;
    bool m_bVolumeShown = false, m_bVolumeMoving = false;
    int m_nControlDirection = -1, m_nVolumeDirection = -1;
    bool m_bPaused = true;
    float m_fLoadedFraction = 0, m_fPlayedFraction = 0;
    float m_fVolumePixels = 50.0f;
    float m_fPlayingAlpha = 1.0f, m_fPausedAlpha = 1.0f;
    bool m_bStatusFading = false;
    int m_nVolumeTicks = 0, m_nControlTicks = 0;
    // How far each panel stands above its resting place (negative: up).
    int m_nControlOffset = 0;
    int m_nVolumeOffset = 0;
};

// The entries' length as minutes and seconds, "12:34".
QString FormatMinutesSeconds(unsigned long seconds);
