#pragma once

#include "LCDBase.h"
#include "LCDGfx.h"

#include <QFont>
#include <QRectF>
#include <QString>

#include <optional>

// A string drawn in a rectangle with one font, colour, paragraph style and
// optional word wrap. The text is measured again only after a change of
// text, font, word wrap or line-break mode; alignment and margins take
// effect at the next measuring.
//
// Fonts are named by face; the face goes through the LCD font substitution
// (LCDFonts.h). Sizes are in points, which are pixels on the LCD.
class CLCDText : public CLCDBase {
public:
    // Paragraph alignment, numbered as the pages give it.
    enum Alignment : int { kAlignLeft = 0, kAlignRight = 1, kAlignCenter = 2,
                           kAlignJustified = 3, kAlignNatural = 4 };
    // Line-break modes, numbered as the pages give them.
    enum LineBreakMode : int { kBreakByWordWrapping = 0, kBreakByCharWrapping = 1,
                               kBreakByClipping = 2, kBreakByTruncatingHead = 3,
                               kBreakByTruncatingTail = 4, kBreakByTruncatingMiddle = 5 };

    static constexpr int kDefaultWeight = 400; // the font manager's weight 5
    static constexpr int kDefaultPointSize = 9;

    CLCDText();

    using CLCDBase::SetSize;
    using CLCDBase::SetLogicalOrigin;

    // 0 when the face was found, -1 when the default font stands in.
    int32_t Initialize() override;
    void OnDraw(CLCDGfxBase& gfx) override;

    virtual void SetFont(const QFont& font);
    virtual void SetFontFaceName(const QString& faceName);
    virtual void SetFontPointSize(int points);
    // 100 to 900, divided by 100 onto the font manager's scale: 500 and 600
    // draw regular, 700 bold (see lcdfonts::weightFromFontWeightArgument).
    virtual void SetFontWeight(int weight);
    virtual void SetFontColor(const QColor& color);
    virtual QFont GetFont() const { return m_font; }
    // A null string is ignored, as is the text already held.
    virtual void SetText(const QString& text);
    virtual QString GetText() const { return m_text; }
    virtual void SetWordWrap(bool wrap);
    virtual QSizeF GetVExtent() const { return m_vExtent; }
    virtual QSizeF GetHExtent() const { return m_hExtent; }
    // Measures now: true -> the one-line (horizontal) extent, false -> the
    // extent within the widget width (vertical).
    virtual void CalculateExtent(bool horizontal);
    virtual void SetLeftMargin(int margin);
    virtual int GetLeftMargin() const;
    virtual void SetRightMargin(int margin);
    virtual int GetRightMargin() const;
    virtual void SetAlignment(int alignment);

    void SetLineBreakMode(int mode);
    int GetLineBreakMode() const { return m_lineBreakMode; }
    QRectF GetBoundRect() const { return m_boundRect; }

    QString GetFontFaceName() const { return m_faceName; }
    const CLCDTextPicture& GetTextPicture() const { return m_picture; }
    bool NeedsLayout() const { return m_relayout; }
    int GetAlignment() const { return m_alignment; }
    bool GetWordWrap() const { return m_wordWrap; }

protected:
    // Every change of text, font, word wrap or line-break mode comes here;
    // subclasses that lay out more than the text follow the generation.
    void MarkRelayout()
    {
        m_relayout = true;
        ++m_layoutGeneration;
    }
    uint64_t LayoutGeneration() const { return m_layoutGeneration; }

    // Size of the laid-out text for a width limit (0 = one line per
    // paragraph), margins included.
    QSizeF MeasureText(qreal widthLimit) const;
    // Measures both extents; the horizontal one keeps the measured height
    // when asked to (otherwise it takes the widget height).
    void MeasureExtents(bool keepLineHeight);
    // Whether the drawing step lays the text out within the widget width.
    virtual bool DrawsWrapped() const { return m_wordWrap; }
    // The text widget's drawing step: measure when marked, then draw.
    void DrawTextStep(CLCDGfxBase& gfx);
    int TextFlags(bool wrap) const;
    // The text as drawn in that width: elided when the line-break mode
    // truncates; kept until the layout or the width changes.
    const QString& TextToDraw(qreal width);

    QString m_text;
    int m_alignment = kAlignLeft;
    int m_lineBreakMode = kBreakByWordWrapping;
    std::optional<qreal> m_leftMargin;
    std::optional<qreal> m_rightMargin;
    QFont m_font;
    QString m_faceName = QStringLiteral("Verdana");
    int m_textLength = 0;
    bool m_relayout = true;
    QSizeF m_vExtent{0, 0};
    QSizeF m_hExtent{0, 0};
    QRectF m_drawRect;
    // How far above the widget's top the text is drawn (half its descent).
    qreal m_drawRectRise = 0;
    QRectF m_boundRect;
    bool m_wordWrap = false;
    uint64_t m_layoutGeneration = 0;
    QString m_textToDraw;
    qreal m_textToDrawWidth = -1;
    uint64_t m_textToDrawGeneration = UINT64_MAX;
    int m_textToDrawMode = -1;
    // The text as last drawn, kept for the next pass.
    CLCDTextPicture m_picture;
};

// A text for the colour LCD with its own background colour, an opaque
// background mode and a sideways scroll that jumps once a second: two copies
// of the text follow each other at a fixed distance.
class CLCDColorText : public CLCDText {
public:
    CLCDColorText();

    using CLCDText::SetBackgroundMode;

    void OnDraw(CLCDGfxBase& gfx) override;
    void OnUpdate(uint32_t timestamp) override;
    void SetFontColor(const QColor& color) override;
    virtual void SetBackgroundMode(int mode, std::optional<QColor> color);

    // Pixels per second, negative to the left; replaced by the automatic
    // choice at the next re-layout while automatic scrolling is on.
    void SetScrollRate(int rate);

    int GetScrollRate() const { return m_scrollRate; }
    int GetFirstPosition() const { return m_firstPosition; }
    int GetSecondPosition() const { return m_secondPosition; }
    int GetWrapDistance() const { return m_wrapDistance; }
    int GetTextWidth() const { return m_textWidth; }

private:
    QColor m_ownBackgroundColor = QColor::fromRgbF(1, 1, 1, 1);
    uint32_t m_lastStepTime = 0;
    int m_firstPosition = 0;
    int m_secondPosition = 0;
    int m_scrollRate = 0;
    int m_textWidth = 0;
    int m_gap = 20;
    int m_wrapDistance = 0;
    bool m_automaticScroll = true;
};
