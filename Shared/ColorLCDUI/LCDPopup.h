#pragma once

#include "LCDBitmap.h"
#include "LCDCollection.h"
#include "LCDText.h"

#include <QPainterPath>

#include <cstdint>
#include <optional>

// The box of a popup: a rectangle with rounded corners, filled with one
// colour. The alpha levels and the gradient mode are kept for callers that
// set them; the box is drawn flat in its colour (which carries its own
// opacity).
class CLCDPopupBackground : public CLCDBase {
public:
    using CLCDBase::SetSize;
    // Rebuilds the rounded rectangle; nothing is drawn before the first call.
    void SetSize(int width, int height) override;
    void OnDraw(CLCDGfxBase& gfx) override;

    void SetAlphaLevel(uint8_t start, uint8_t end);
    void SetGradientMode(bool gradient) { m_bUseGradient = gradient; }
    // Without a colour the box is filled with the colour current when it is
    // drawn.
    void SetColor(std::optional<QColor> color) { m_cfColor = color; }
    void SetRoundedRecteRadius(int radius);

    uint8_t GetAlphaStart() const { return m_cAlphaStart; }
    uint8_t GetAlphaEnd() const { return m_cAlphaEnd; }
    int GetRadius() const { return m_nRectRadius; }

private:
    void RecalcRoundedRectangle();

    uint8_t m_cAlphaStart = 159;
    uint8_t m_cAlphaEnd = 159 / 2;
    std::optional<QColor> m_cfColor;
    bool m_bUseGradient = false;
    int32_t m_nRectRadius = 8;
    std::optional<QPainterPath> m_pGraphicsPath;
};

// A small menu box over a colour page: a rounded box centred on the 320 by
// 240 screen with an optional message and up to two rows of a picture and
// its label. It lays itself out again whenever its content changes.
//
// Layout types: 0 the message only, 1 the message and the first picture,
// 2 the message and both pictures, 3 the message and both rows with their
// labels (the suite's menus).
class CLCDPopup : public CLCDPage {
public:
    enum PB_TYPE : int32_t { PB_MESSAGE = 0, PB_ONE_PICTURE = 1, PB_TWO_PICTURES = 2, PB_TWO_ROWS = 3 };

    static constexpr int kDefaultMaxWidth = 160;

    CLCDPopup();

    using CLCDPage::Initialize;
    using CLCDPage::SetSize;
    // The widest message box before the message wraps (0: 160); adds the
    // parts as children. Returns 0.
    virtual int32_t Initialize(int maxWidth);

    void SetAlpha(uint8_t start, uint8_t end) { m_Background.SetAlphaLevel(start, end); }
    void SetGradientMode(bool gradient) { m_Background.SetGradientMode(gradient); }
    void SetColor(std::optional<QColor> color) { m_Background.SetColor(color); }
    void SetBitmaps(const QImage& okPicture, const QImage& cancelPicture);
    // A null string keeps that text.
    void SetText(const QString& message, const QString& okLabel, const QString& cancelLabel);
    void SetPopupType(PB_TYPE type);
    void RecalcLayout();

    PB_TYPE GetPopupType() const { return m_pbType; }
    int GetMaxPopupWidth() const { return m_nMaxPopupWidth; }
    const CLCDPopupBackground& Background() const { return m_Background; }
    const CLCDText& MessageText() const { return m_MessageText; }
    const CLCDText& OKText() const { return m_OKText; }
    const CLCDText& CancelText() const { return m_CancelText; }
    const CLCDBitmap& OKBitmap() const { return m_OKBitmap; }
    const CLCDBitmap& CancelBitmap() const { return m_CancelBitmap; }

private:
    // Measures a text within a box and gives it its measured size.
    static QSize FitText(CLCDText& text, int boxWidth);
    int PlaceRow(CLCDText& label, CLCDBitmap& picture, int messageWidth, int* width);

    int32_t m_nMaxPopupWidth = kDefaultMaxWidth;
    CLCDPopupBackground m_Background;
    CLCDText m_MessageText;
    CLCDText m_OKText;
    CLCDText m_CancelText;
    CLCDBitmap m_OKBitmap;
    CLCDBitmap m_CancelBitmap;
    PB_TYPE m_pbType = PB_MESSAGE;
};
