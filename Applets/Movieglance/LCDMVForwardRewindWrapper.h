#pragma once

#include <QImage>
#include <QString>

#include <memory>

class CEZLcdExt;
class CLCDBitmap;
class CLCDSkinnedProgressBar;
class CLCDText;

// The panel laid over the lower part of a playing movie while it jumps: a
// background plate, a highlight plate, a direction icon, the position as a
// bar and the time as text. Shown, hidden and faded together. The wrapper
// and the page holding the widgets each keep a share of them; whichever
// goes last frees them, once.
class LCDMVForwardRewindWrapper {
public:
    static constexpr int kPlateWidth = 288;
    static constexpr int kPlateHeight = 58;

    // Makes the widgets on the page being modified. Without a background the
    // plate is 288 by 58, without a state picture the icon 43 by 36; the bar
    // gets a cursor only with all three pieces. No widgets with a null EZ
    // wrapper.
    LCDMVForwardRewindWrapper(CEZLcdExt* ez, const QImage& background, const QImage& state, const QImage& cursorLeft,
                              const QImage& cursorMiddle, const QImage& cursorRight);
    ~LCDMVForwardRewindWrapper();
    LCDMVForwardRewindWrapper(const LCDMVForwardRewindWrapper&) = delete;
    LCDMVForwardRewindWrapper& operator=(const LCDMVForwardRewindWrapper&) = delete;

    // Through the EZ wrapper: only while the page being modified holds the
    // widget.
    void SetHilightImage(CEZLcdExt* ez, const QImage& picture);
    void SetStateImage(CEZLcdExt* ez, const QImage& picture);
    // 0 to 100.
    void SetProgressBarPosition(float position);
    void SetTimeInfo(const QString& text);
    void Show(bool visible);
    bool IsVisible() const;
    // The background's opacity; setting it sets every widget's, the text
    // white at that opacity. Not clamped: a value below 0 ends a fade.
    float GetAlphaValue() const;
    void SetAlphaValue(float alpha);

    CLCDBitmap* Background() const { return m_background.get(); }
    CLCDBitmap* Highlight() const { return m_highlight.get(); }
    CLCDBitmap* StateIcon() const { return m_state.get(); }
    CLCDSkinnedProgressBar* ProgressBar() const { return m_bar.get(); }
    CLCDText* TimeText() const { return m_time.get(); }

private:
    std::shared_ptr<CLCDBitmap> m_background;
    std::shared_ptr<CLCDBitmap> m_highlight;
    std::shared_ptr<CLCDBitmap> m_state;
    std::shared_ptr<CLCDSkinnedProgressBar> m_bar;
    std::shared_ptr<CLCDText> m_time;
};
