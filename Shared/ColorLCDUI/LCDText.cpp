/*
 * Measures a string and draws it with wrapping, eliding and margins, or as two copies that scroll.
 * Setters of text, font, wrap and line-break mode mark the layout stale and raise a generation;
 * the next drawing pass measures, clears the mark and draws from the stored sizes. The generation
 * also tells TextToDraw when its kept string is out of date. CLCDColorText has its own drawing
 * step but shares the measuring: its OnDraw sets the two scroll positions, and OnUpdate moves them
 * only after that layout.
 */
#include "LCDText.h"

#include "LCDFonts.h"
#include "LCDGfx.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Layout height used when the height is not limited.
constexpr qreal kUnlimited = 1.0e6;

// How far a glyph's ink may reach beyond the text's advance on either side.
constexpr int kInkOverhang = 2;

} // namespace

CLCDText::CLCDText()
{
    m_objectType = QV_OBJECT_TEXT;
    m_backgroundMode = kTransparent;
    m_faceName = QStringLiteral("Verdana");
    CLCDText::Initialize();
}

int32_t CLCDText::Initialize()
{
    const std::optional<QFont> font = lcdfonts::makeFont(m_faceName, kDefaultWeight, kDefaultPointSize);
    SetFont(font ? *font : lcdfonts::defaultFont(kDefaultWeight, kDefaultPointSize));
    m_alignment = kAlignLeft;
    m_lineBreakMode = kBreakByWordWrapping;
    m_leftMargin.reset();
    m_rightMargin.reset();
    m_text.clear();
    m_textLength = 0;
    SetForegroundColor(QColor::fromRgbF(1, 1, 1, 1));
    return font ? 0 : -1;
}

// Marks the layout even for an equal font, so passing the current font forces a new measuring.
void CLCDText::SetFont(const QFont& font)
{
    if (font != m_font)
        m_font = font;
    MarkRelayout();
}

void CLCDText::SetFontFaceName(const QString& faceName)
{
    if (!faceName.isNull() && faceName != m_faceName)
        m_faceName = faceName;
    SetFont(lcdfonts::makeFontOrDefault(m_faceName, m_font.weight(), lcdfonts::pointSize(m_font)));
}

void CLCDText::SetFontPointSize(int points)
{
    SetFont(lcdfonts::makeFontOrDefault(m_faceName, m_font.weight(), points));
}

void CLCDText::SetFontWeight(int weight)
{
    SetFont(lcdfonts::makeFontOrDefault(m_font.family(), lcdfonts::weightFromFontWeightArgument(weight),
                          lcdfonts::pointSize(m_font)));
}

void CLCDText::SetFontColor(const QColor& color)
{
    SetForegroundColor(color);
}

void CLCDText::SetText(const QString& text)
{
    if (text.isNull() || text == m_text)
        return;
    m_text = text;
    m_textLength = static_cast<int>(text.size());
    MarkRelayout();
}

// Turning wrap on also overwrites the line-break mode, so wrapping by character needs
// SetLineBreakMode after this call. Turning it off leaves the mode as it is.
void CLCDText::SetWordWrap(bool wrap)
{
    if (wrap)
        m_lineBreakMode = kBreakByWordWrapping;
    m_wordWrap = wrap;
    MarkRelayout();
}

void CLCDText::SetLineBreakMode(int mode)
{
    m_lineBreakMode = mode;
    MarkRelayout();
}

void CLCDText::SetAlignment(int alignment)
{
    m_alignment = alignment;
}

// Sets no re-layout mark: drawing insets the text from the next pass on, while the extents keep
// the old margins until they are next measured.
void CLCDText::SetLeftMargin(int margin)
{
    m_leftMargin = static_cast<qreal>(margin);
}

int CLCDText::GetLeftMargin() const
{
    return static_cast<int>(m_leftMargin.value_or(0));
}

void CLCDText::SetRightMargin(int margin)
{
    m_rightMargin = static_cast<qreal>(margin);
}

int CLCDText::GetRightMargin() const
{
    return static_cast<int>(m_rightMargin.value_or(0));
}

// Only the word and character modes wrap; with the clipping and truncating modes the text stays on
// one line per paragraph even when wrap is true. Natural alignment is treated as left.
int CLCDText::TextFlags(bool wrap) const
{
    int flags = Qt::AlignTop | Qt::TextIncludeTrailingSpaces;
    switch (m_alignment) {
    case kAlignRight: flags |= Qt::AlignRight; break;
    case kAlignCenter: flags |= Qt::AlignHCenter; break;
    case kAlignJustified: flags |= Qt::AlignJustify; break;
    default: flags |= Qt::AlignLeft; break;
    }
    if (wrap && m_lineBreakMode == kBreakByWordWrapping)
        flags |= Qt::TextWordWrap;
    else if (wrap && m_lineBreakMode == kBreakByCharWrapping)
        flags |= Qt::TextWrapAnywhere;
    return flags;
}

QSizeF CLCDText::MeasureText(qreal widthLimit) const
{
    const qreal margins = m_leftMargin.value_or(0) + m_rightMargin.value_or(0);
    const QFontMetricsF metrics = lcdfonts::metrics(m_font);
    QSizeF size;
    if (widthLimit > 0) {
        const qreal available = std::max<qreal>(widthLimit - margins, 1);
        size = metrics.boundingRect(QRectF(0, 0, available, kUnlimited), TextFlags(true), m_text).size();
    } else {
        size = metrics.size(TextFlags(false), m_text);
    }
    // Lines of hinted text are laid out a whole number of pixels apart, but
    // the last line measures only its ink height; rounding up makes every
    // height a whole number of line pitches, so pages hold whole lines.
    return QSizeF(size.width() + margins, std::ceil(size.height() - 1.0e-6));
}

void CLCDText::MeasureExtents(bool keepLineHeight)
{
    const QSizeF oneLine = MeasureText(0);
    m_hExtent = QSizeF(oneLine.width(), keepLineHeight ? oneLine.height() : m_size.height());
    m_vExtent = MeasureText(m_size.width());
}

// Gives a size before any drawing, which the ticker needs to decide whether its text fits.
// m_relayout is not cleared, so a pending layout is still done by the next pass.
void CLCDText::CalculateExtent(bool horizontal)
{
    if (horizontal)
        m_hExtent = QSizeF(MeasureText(0).width(), m_size.height());
    else
        m_vExtent = MeasureText(m_size.width());
}

// The kept string is reused while generation, width and mode all match. The stored generation
// starts at a value the counter does not begin with, so the first call fills it.
const QString& CLCDText::TextToDraw(qreal width)
{
    if (m_textToDrawGeneration == m_layoutGeneration && m_textToDrawWidth == width
        && m_textToDrawMode == m_lineBreakMode)
        return m_textToDraw;
    m_textToDrawGeneration = m_layoutGeneration;
    m_textToDrawWidth = width;
    m_textToDrawMode = m_lineBreakMode;
    Qt::TextElideMode elide = Qt::ElideNone;
    switch (m_lineBreakMode) {
    case kBreakByTruncatingHead: elide = Qt::ElideLeft; break;
    case kBreakByTruncatingTail: elide = Qt::ElideRight; break;
    case kBreakByTruncatingMiddle: elide = Qt::ElideMiddle; break;
    default: break;
    }
    // Eliding treats the text as a single line, so a text with line breaks is drawn whole.
    if (elide == Qt::ElideNone || m_text.contains(QLatin1Char('\n')))
        m_textToDraw = m_text;
    else
        m_textToDraw = lcdfonts::metrics(m_font).elidedText(m_text, elide, width);
    return m_textToDraw;
}

// Measuring comes before the visibility test, so a hidden widget still gets its extents. An empty
// text returns earlier still: nothing is painted, background included, and the re-layout mark
// stays set.
void CLCDText::DrawTextStep(CLCDGfxBase& gfx)
{
    if (m_textLength == 0)
        return;
    const QRectF box(m_origin, m_logicalSize);
    const bool wrap = DrawsWrapped();
    if (m_relayout) {
        MeasureExtents(false);
        const QSizeF laidOut = MeasureText(wrap ? m_size.width() : 0);
        m_boundRect = QRectF(QPointF(0, 0), laidOut);
        m_drawRect.setHeight(laidOut.height());
        m_boundRect.setHeight(std::min(m_boundRect.height(), box.height()));
        // Text that descends below its baseline moves up by half the descent.
        m_drawRectRise = 0.5 * lcdfonts::metrics(m_font).descent();
        m_relayout = false;
    }
    // Both rectangles follow the widget when it moves, as x does below.
    m_boundRect.moveTop(box.y());
    // With the origin at y 10 and a descent of 4, the rise is 2 and the text rectangle starts at
    // 8.
    m_drawRect.moveTop(box.y() - m_drawRectRise);
    if (!m_visible)
        return;

    const int flags = TextFlags(wrap) | Qt::TextDontClip;
    const qreal left = m_leftMargin.value_or(0);
    const qreal right = m_rightMargin.value_or(0);
    if (m_inverted) {
        gfx.SetColor(m_foregroundColor);
        gfx.FillRect(box);
        const QRectF textRect = box.adjusted(left, 0, -right, 0);
        gfx.DrawText(m_picture, textRect, flags, TextToDraw(textRect.width()), m_font,
                     m_backgroundColor.value_or(QColor(Qt::black)));
        return;
    }
    m_drawRect.moveLeft(m_origin.x());
    // Wrapped text is drawn within the width it was laid out in: a logical
    // width cut down to whole pixels would break its widest line again.
    m_drawRect.setWidth(wrap ? std::max(m_size.width(), m_logicalSize.width()) : m_logicalSize.width());
    if (m_backgroundColor) {
        gfx.SetColor(*m_backgroundColor);
        gfx.FillRect(m_drawRect);
    }
    const QRectF textRect = m_drawRect.adjusted(left, 0, -right, 0);
    gfx.DrawText(m_picture, textRect, flags, TextToDraw(textRect.width()), m_font, m_foregroundColor);
}

void CLCDText::OnDraw(CLCDGfxBase& gfx)
{
    DrawTextStep(gfx);
}

CLCDColorText::CLCDColorText()
{
    m_textLength = 0;
    m_foregroundColor = QColor::fromRgbF(1, 0, 1, 1);
    MarkRelayout();
    SetFont(lcdfonts::makeFontOrDefault(m_faceName, kDefaultWeight, 12));
}

void CLCDColorText::SetBackgroundMode(int mode, std::optional<QColor> color)
{
    m_backgroundMode = mode;
    if (color)
        m_ownBackgroundColor = *color;
}

void CLCDColorText::SetScrollRate(int rate)
{
    m_scrollRate = rate;
    m_firstPosition = 0;
    MarkRelayout();
}

void CLCDColorText::SetFontColor(const QColor& color)
{
    m_foregroundColor = color;
}

void CLCDColorText::OnDraw(CLCDGfxBase& gfx)
{
    // Positions are taken from the widget's origin, so that a colour text
    // placed anywhere but the top-left corner still shows inside its own
    // rectangle.
    const qreal x0 = m_origin.x();
    const qreal y0 = m_origin.y();
    // Painted before the checks on text and visibility, so neither an empty text nor a cleared
    // m_visible holds the background back here. Black remains wherever the logical size does not
    // cover the widget.
    if (m_backgroundMode == kOpaque) {
        gfx.SetColor(Qt::black);
        gfx.FillRect(QRectF(x0, y0, m_size.width(), m_size.height()));
        gfx.SetColor(m_ownBackgroundColor);
        gfx.FillRect(QRectF(x0, y0, m_logicalSize.width(), m_logicalSize.height()));
    }
    if (m_textLength == 0)
        return;
    if (m_relayout) {
        MeasureExtents(true);
        m_relayout = false;
        m_textWidth = static_cast<int>(m_hExtent.width());
        m_firstPosition = 0;
        if (m_automaticScroll)
            m_scrollRate = m_textWidth > GetWidth() ? -GetHeight() : 0;
        // The copies stand one wrap distance apart. With a width of 100, a height of 16 and a text
        // 150 wide, the automatic rate is -16 and the distance max(100, 150 + 20) = 170, so the
        // second copy starts at 170. For a rightward scroll the sign flips and it starts at -170.
        const int distance = std::max(GetWidth(), m_textWidth + m_gap);
        if (m_scrollRate > 0)
            m_wrapDistance = -distance;
        else if (m_scrollRate < 0)
            m_wrapDistance = distance;
        m_secondPosition = m_wrapDistance;
    }
    if (!m_visible)
        return;
    const QSizeF size = m_logicalSize;
    if (m_scrollRate == 0) {
        gfx.DrawText(m_picture, QRectF(QPointF(x0, y0), size), TextFlags(m_wordWrap) | Qt::TextDontClip,
                     m_text, m_font, m_foregroundColor);
        return;
    }
    // Both copies share one picture; the parent cuts them at the widget, and
    // a copy wholly outside it is not drawn at all.
    const int flags = TextFlags(false) | Qt::TextDontClip;
    for (const int position : {m_firstPosition, m_secondPosition}) {
        // In a widget 100 wide, a copy at 102 or beyond is skipped, as is a 150-wide copy at -152
        // or less.
        if (position - kInkOverhang >= GetWidth() || position + m_textWidth + kInkOverhang <= 0)
            continue;
        gfx.DrawText(m_picture, QRectF(QPointF(x0 + position, y0), size), flags, m_text, m_font,
                     m_foregroundColor);
    }
}

void CLCDColorText::OnUpdate(uint32_t timestamp)
{
    if (m_scrollRate == 0 || m_relayout)
        return;
    if (m_lastStepTime == 0)
        m_lastStepTime = timestamp;
    const uint32_t elapsed = timestamp - m_lastStepTime;
    // Returning without storing the timestamp lets short intervals add up to a full second.
    if (elapsed < 1000)
        return;
    const float exact = 0.5f + static_cast<float>(m_scrollRate) * static_cast<float>(elapsed) / 1000.0f;
    const int step = static_cast<int>(exact);
    m_firstPosition += step;
    m_secondPosition += step;
    // Once the second copy reaches or passes the origin it becomes the first and keeps its
    // overshoot: with the second at -4 and a wrap distance of 170, the first takes -4 and the new
    // second 166, so the spacing holds.
    if ((m_scrollRate > 0 && m_secondPosition >= 0) || (m_scrollRate < 0 && m_secondPosition <= 0)) {
        m_firstPosition = m_secondPosition;
        m_secondPosition += m_wrapDistance;
    }
    m_lastStepTime = timestamp;
}
