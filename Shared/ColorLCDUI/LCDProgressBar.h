#pragma once

#include "LCDBase.h"

#include <QImage>

struct RANGE {
    int32_t nMin = 0;
    int32_t nMax = 100;
};

// A position within a range shown as a horizontal bar. The monochrome bar is
// framed and drawn in one of three styles; a maximum of 0 or below draws the
// frame only.
class CLCDProgressBar : public CLCDBase {
public:
    enum ePROGRESS_STYLE : int32_t { STYLE_FILLED = 0, STYLE_CURSOR = 1, STYLE_DASHED_CURSOR = 2 };

    int32_t Initialize() override { return 0; }
    void ResetUpdate() override {}
    void OnDraw(CLCDGfxBase& gfx) override;

    // The position is not clamped again.
    virtual void SetRange(int minimum, int maximum);
    virtual void SetRange(const RANGE& range);
    virtual RANGE GetRange() const { return m_range; }
    // Limits the position to the range and returns what it stored.
    virtual float SetPos(float position);
    virtual float GetPos() const { return m_position; }
    // On: a cursor block; off: a filled bar.
    virtual void EnableCursor(bool cursor);
    virtual void SetProgressStyle(ePROGRESS_STYLE style) { m_style = style; }

    ePROGRESS_STYLE GetProgressStyle() const { return m_style; }

    // (v - a0) / (a1 - a0) * (b1 - b0) + b0; an empty range a0 = a1 maps to b0.
    static float Scalef(float a0, float a1, float b0, float b1, float value);
    static int Scale(int a0, int a1, int b0, int b1, int value);

protected:
    RANGE m_range;
    float m_position = 0;
    ePROGRESS_STYLE m_style = STYLE_CURSOR;
    int32_t m_cursorWidth = 5;
};

// A bordered bar with its own colours for the colour LCD.
class CLCDColorProgressBar : public CLCDProgressBar {
public:
    CLCDColorProgressBar();

    void OnDraw(CLCDGfxBase& gfx) override;

    virtual void SetCursorColor(const QColor& color) { SetForegroundColor(color); }
    virtual void EnableBorder(bool border) { m_border = border; }
    virtual void SetBorderColor(const QColor& color) { m_borderColor = color; }
    virtual void SetBorderThickness(int thickness) { m_borderThickness = thickness; }
    virtual void SetCursorWidth(int width) { m_cursorWidth = width; }

private:
    bool m_border = false;
    int32_t m_borderThickness = 5;
    QColor m_borderColor = QColor::fromRgbF(0, 100 / 255.0f, 150 / 255.0f, 1);
};

// A bar built from pictures: background, filler or cursor (or a cursor of
// three pieces), and a highlight over everything.
class CLCDSkinnedProgressBar : public CLCDProgressBar {
public:
    void OnDraw(CLCDGfxBase& gfx) override;

    void SetBackground(const QImage& picture, int width, int height);
    void SetFiller(const QImage& picture, int width, int height);
    void SetCursor(const QImage& picture, int width, int height);
    void SetThreePieceCursor(const QImage& left, int leftWidth, int leftHeight,
                             const QImage& middle, int middleWidth, int middleHeight,
                             const QImage& right, int rightWidth, int rightHeight);
    void AddHighlight(const QImage& picture, int width, int height);
    void SetAlphaValue(float alpha) { m_alphaValue = alpha; }
    float GetAlphaValue() const { return m_alphaValue; }
    // The whole picture into (origin + x, origin + y, w, h) with the alpha
    // value; a missing picture draws nothing.
    void DrawImage(CLCDGfxBase& gfx, const QImage& picture, int x, int y, int w, int h);

private:
    struct Piece {
        QImage picture;
        int32_t height = 0;
        int32_t width = 0;
    };
    Piece m_background;
    Piece m_filler;
    Piece m_cursor;
    Piece m_highlight;
    bool m_threePiece = false;
    Piece m_left;
    Piece m_middle;
    Piece m_right;
    float m_alphaValue = 1.0f;
};
