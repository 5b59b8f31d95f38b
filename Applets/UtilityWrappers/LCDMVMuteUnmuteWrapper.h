#pragma once

#include <QImage>

#include <memory>

class CEZLcdExt;
class CLCDBitmap;
class CLCDSkinnedProgressBar;

// The mute and volume overlay of a colour page: a picture centred on the
// 320 by 240 screen and a 75 by 5 volume bar drawn from pictures below the
// centre, faded in and out together by one opacity. The owner decides when
// it shows and what it carries. Like the header strip, the two widgets are
// shared by the wrapper and by every page holding them; whichever goes last
// frees them, once.
class LCDMVMuteUnmuteWrapper {
public:
    // Makes both widgets on the active page of the current output, which
    // must be the colour output. Without a picture the centre widget is 88
    // by 88 and empty; without all three cursor pieces the bar has no
    // cursor. No widgets with a null EZ wrapper.
    LCDMVMuteUnmuteWrapper(CEZLcdExt* ez, const QImage& picture, const QImage& cursorLeft,
                           const QImage& cursorMiddle, const QImage& cursorRight);
    ~LCDMVMuteUnmuteWrapper();
    LCDMVMuteUnmuteWrapper(const LCDMVMuteUnmuteWrapper&) = delete;
    LCDMVMuteUnmuteWrapper& operator=(const LCDMVMuteUnmuteWrapper&) = delete;

    QImage BackgroundImage() const;
    // Only the picture changes; size and place stay as built.
    void SetBackgroundImage(CEZLcdExt* ez, const QImage& picture);
    // Nothing unless all three pieces are given.
    void SetProgressIndicatorImages(CEZLcdExt* ez, const QImage& left, const QImage& middle, const QImage& right);
    // Clamped to 0 to 100 by the bar.
    void SetProgressBarPosition(float position);
    void Show(bool visible);
    bool IsVisible() const;
    // Adds the picture, then the bar, to the active page.
    void AddObjectsToActivePage(CEZLcdExt* ez);
    // The picture's opacity; setting it sets both widgets'.
    float GetAlphaValue() const;
    void SetAlphaValue(float alpha);

    CLCDBitmap* CentrePicture() const { return m_picture.get(); }
    CLCDSkinnedProgressBar* VolumeBar() const { return m_bar.get(); }

private:
    std::shared_ptr<CLCDBitmap> m_picture;
    std::shared_ptr<CLCDSkinnedProgressBar> m_bar;
};
