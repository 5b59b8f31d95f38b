#pragma once

#include "EZ_LCD_Extended.h"

#include <QImage>
#include <QString>

#include <array>
#include <memory>

class LCDMVPageHeaderWrapper;

// Tuneglance's LCD connection and its two pages: page 0 of the monochrome
// output (160 by 43) and page 0 of the colour output (320 by 240). Most
// setters change the matching control on both pages in one call, so that
// the player controller never has to know which LCD is attached; each of
// those leaves whichever output was current before it current again.
class CLCDMediaScreen {
public:
    // The controls of both pages, in the order they are kept.
    enum Control : int {
        kMonoTitle,
        kMonoArtist,
        kMonoSong,
        kMonoElapsedTime,
        kMonoTotalTime,
        kMonoMute,
        kMonoLowVolume,
        kMonoHighVolume,
        kMonoTimeBar,
        kMonoVolumeBar,
        kMonoRadio,
        kMonoPlay,
        kMonoPause,
        kMonoScanForward,
        kMonoScanBackward,
        kMonoPresetText,
        kColorTitle,
        kColorArtist,
        kColorSong,
        kColorElapsedTime,
        kColorTotalTime,
        kColorMute,
        kColorLowVolume,
        kColorHighVolume,
        kColorTimeBar,
        kColorVolumeBar,
        kColorPlay,
        kColorPause,
        kColorArtwork,
        kControlCount
    };
    static constexpr int kNormalPriority = 128;
    // The time bar's range: a position is a share of 25.
    static constexpr int kTimeBarRange = 25;

    CLCDMediaScreen();
    ~CLCDMediaScreen();
    CLCDMediaScreen(const CLCDMediaScreen&) = delete;
    CLCDMediaScreen& operator=(const CLCDMediaScreen&) = delete;

    // Connects for both LCD kinds and builds both pages; the colour output
    // stays current. With `quitWithVistrel` the program ends when Vistrel
    // does, or on SIGTERM. Returns 0.
    int Initialize(const QString& appletName, bool quitWithVistrel = true);
    // One frame, redrawn whether or not anything changed.
    void Update();
    // Both outputs: 0 keeps the applet off the LCDs, 128 is normal.
    void SetScreenPriority(unsigned long priority);

    void SetTitleNameVisible(bool visible);
    void SetArtistName(const QString& artist);
    void SetSongName(const QString& song);
    void SetElapsedTime(const QString& time);
    void SetTotalTime(const QString& time);
    void SetTimeProgressBar(float position);
    void SetVolumeBar(float volume);
    void SetArtistSongVisible(bool visible);
    void SetElapsedTimeVisible(bool visible);
    void SetTotalTimeVisible(bool visible);
    void SetTimeProgressBarVisible(bool visible);
    // The two volume signs and the volume bar.
    void SetVolumeVisible(bool visible);
    void SetMuteVisible(bool visible);
    void SetPlayVisible(bool visible);
    void SetPauseVisible(bool visible);

    void SetPlayVisibleColor(bool visible);
    void SetSongNameOrigin(int x, int y);
    void SetSongNameOriginColor(int x, int y);
    void SetAlbumArtworkImage(const QImage& artwork);
    void SetElapsedTimeOrigin(int x, int y);
    void SetMuteOrigin(int x, int y);
    void SetElapsedTimeOriginColor(int x, int y);
    void SetMuteOriginColor(int x, int y);
    void SetAlbumArtworkVisible(bool visible);
    void SetAlbumArtworkImageVisible(bool visible);
    void SetScanForwardVisible(bool visible);
    void SetScanBackwardVisible(bool visible);
    // The monochrome radio sign and preset text, which nothing shows yet.
    void SetRadioVisible(bool visible);
    void SetRadioOrigin(int x, int y);
    void SetPresetTextVisible(bool visible);
    void SetPresetTextOrigin(int x, int y);
    void SetPresetText(const QString& text);

    CEZLcdExt& ez() { return *mEzLcd; }
    EzWidgetHandle control(Control which) const { return mControls[which]; }
    LCDMVPageHeaderWrapper* header() const { return mHeader.get(); }

private:
    // Applies `change` with the monochrome output current, then with the
    // colour output current, then makes the output current again that was.
    template <typename Change>
    void OnBothPages(Change change);
    // Applies `change` with that output current, then restores the output.
    template <typename Change>
    void OnOnePage(bool monochrome, Change change);
    void RestoreOutput();
    void SetVisible(std::initializer_list<Control> controls, bool visible);
    void BuildMonochromePage(const QString& title);
    void BuildColorPage(const QString& title);

    std::unique_ptr<CEZLcdExt> mEzLcd;
    bool mSavedOutputMono = false;
    std::unique_ptr<LCDMVPageHeaderWrapper> mHeader;
    std::array<EzWidgetHandle, kControlCount> mControls{};
};
