/*
 * Draws a position within a range as a horizontal bar in three forms: framed, bordered with its
 * own colours, or put together from pictures. The setters store the range, position, style and
 * cursor width, and each OnDraw works out its geometry from them afresh. SetPos limits against the
 * range held at that moment, so the range has to be set before the position. The first two forms
 * count pixels from position 0, while the picture form maps the stretch from minimum to maximum.
 */
#include "LCDProgressBar.h"

#include "LCDGfx.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Rounding slack for "k x unit <= F" when F was itself computed as a
// multiple of unit.
constexpr double kSlack = 1.0e-6;

// Cuts towards zero. NaN and the infinities give 0, and larger values are pinned to the limits of
// int (1e12 gives 2147483647), because casting a double that int cannot hold is undefined.
int truncated(double value)
{
    if (!std::isfinite(value))
        return 0;
    return static_cast<int>(std::clamp<double>(value, std::numeric_limits<int>::min(),
                                               std::numeric_limits<int>::max()));
}

// Beyond this many steps per pixel the dots of the dotted style are too thin
// to draw one by one; only the cursor block is drawn.
constexpr double kMostDotsPerPixel = 4.0;

} // namespace

void CLCDProgressBar::SetRange(int minimum, int maximum)
{
    m_range.nMin = minimum;
    m_range.nMax = maximum;
}

void CLCDProgressBar::SetRange(const RANGE& range)
{
    // Goes through the virtual two-number overload, so a subclass that overrides that one sees
    // both forms.
    SetRange(range.nMin, range.nMax);
}

float CLCDProgressBar::SetPos(float position)
{
    float value = std::min(position, static_cast<float>(m_range.nMax));
    // The minimum is tested last and therefore wins when the range is inverted: with 10 to 5,
    // position 7 is first cut to 5 and then raised to 10. NaN fails every comparison, so it needs
    // its own test to end up at the minimum.
    if (std::isnan(position) || value <= static_cast<float>(m_range.nMin))
        value = static_cast<float>(m_range.nMin);
    m_position = value;
    return m_position;
}

void CLCDProgressBar::EnableCursor(bool cursor)
{
    m_style = cursor ? STYLE_CURSOR : STYLE_FILLED;
}

// Does not clamp: 150 in 0 to 100 maps to 300 on 0 to 200. Callers that need a bounded result
// limit the value first.
float CLCDProgressBar::Scalef(float a0, float a1, float b0, float b1, float value)
{
    if (a1 == a0)
        return b0;
    return (value - a0) / (a1 - a0) * (b1 - b0) + b0;
}

int CLCDProgressBar::Scale(int a0, int a1, int b0, int b1, int value)
{
    // The sum runs in float and is then cut, so 1 in 0 to 3 maps to 3 on 0 to 10. Integers beyond
    // 16777216 may lose their last digits on the way.
    return truncated(Scalef(static_cast<float>(a0), static_cast<float>(a1), static_cast<float>(b0),
                            static_cast<float>(b1), static_cast<float>(value)));
}

void CLCDProgressBar::OnDraw(CLCDGfxBase& gfx)
{
    const QRectF r(m_origin, m_size);
    // Without a background colour the bar fills with the colour current at
    // page level: black after the clear, or the page's background.
    if (m_backgroundColor)
        gfx.SetColor(*m_backgroundColor);
    gfx.FillRect(r);
    gfx.SetColor(m_foregroundColor);
    gfx.FrameRect(r);
    // An empty or inverted range has no position to show.
    if (m_range.nMax <= 0)
        return;

    const double unit = r.width() / m_range.nMax;
    // The cap matters when the range shrank after SetPos and the stored position now lies beyond
    // the maximum.
    const double filled = std::min(unit * m_position, r.width());
    switch (m_style) {
    case STYLE_FILLED:
        if (filled > 0)
            gfx.FillRect(QRectF(r.x(), r.y(), filled, r.height()));
        // The filling has just covered the frame's left, top and bottom edges, so the frame is
        // drawn again.
        gfx.FrameRect(r);
        break;
    case STYLE_CURSOR: {
        // A bar without width has a unit of 0, which must not reach the division below.
        if (filled < 0 || unit <= 0)
            break;
        // The one block at k x unit with k x unit <= F < (k + 1) x unit.
        const double k = std::floor(filled / unit + kSlack);
        // The block moves in whole steps: 200 pixels for a maximum of 100 make a unit of 2, so
        // position 30.6 gives F = 61.2, k = 30 and an offset of 60.
        gfx.FillRect(QRectF(r.x() + k * unit, r.y(), m_cursorWidth, r.height()));
        break;
    }
    case STYLE_DASHED_CURSOR: {
        if (filled < 0)
            break;
        // Steps of one pixel: strokes from the left edge to each whole pixel
        // before F (dashed 2 on, 2 off from the edge), then the cursor block
        // at the last whole pixel not beyond F.
        const int last = static_cast<int>(std::floor(filled + kSlack));
        const double fromY = r.y() + r.height() / 2;
        const double toY = r.y() + 2 * r.height() / 5;
        const int firstColumn = static_cast<int>(std::floor(r.x()));
        for (int column = firstColumn; column < firstColumn + last + 1; ++column) {
            // Sampled at the pixel's centre: 0.5 and 1.5 fall in the drawn half of a dash, 2.5 and
            // 3.5 in the gap. With a fractional left edge the first column can lie before the
            // start and is skipped.
            const double along = column + 0.5 - r.x(); // from the start of every stroke
            if (along <= 0 || std::fmod(along, 4.0) >= 2.0)
                continue;
            // Strokes t = 1 .. last - 1 reach this column when t > along; each
            // crosses it at a slightly different height.
            const int shortest = static_cast<int>(std::floor(along)) + 1;
            const int longest = last - 1;
            if (shortest > longest)
                continue;
            // At a fixed column the height changes steadily with t, so the shortest and the
            // longest stroke enclose all the others and one rectangle replaces them. With last =
            // 10, a bar 20 high at the origin and column 4, t runs from 5 to 9, the rows are 8 and
            // 9, and the rectangle is 2 high.
            const int rowA = static_cast<int>(std::floor(fromY + (toY - fromY) * along / shortest));
            const int rowB = static_cast<int>(std::floor(fromY + (toY - fromY) * along / longest));
            const int top = std::min(rowA, rowB);
            gfx.FillRect(QRectF(column, top, 1, std::abs(rowA - rowB) + 1));
        }
        gfx.FillRect(QRectF(r.x() + last, r.y(), m_cursorWidth, r.height()));
        break;
    }
    default:
        break;
    }
}

CLCDColorProgressBar::CLCDColorProgressBar()
{
    m_style = STYLE_FILLED;
    m_cursorWidth = 25;
    m_backgroundColor = QColor::fromRgbF(0, 1, 100 / 255.0f, 1);
}

void CLCDColorProgressBar::OnDraw(CLCDGfxBase& gfx)
{
    const QRectF r(m_origin, m_size);
    gfx.SetColor(m_borderColor);
    gfx.FillRect(r);
    // What stays uncovered of the first fill is the border: 200 by 30 with a thickness of 5 leaves
    // 190 by 20 inside.
    const QRectF inner = r.adjusted(m_borderThickness, m_borderThickness, -m_borderThickness, -m_borderThickness);
    if (m_backgroundColor)
        gfx.SetColor(*m_backgroundColor);
    gfx.FillRect(inner);
    gfx.SetColor(m_foregroundColor);
    // A thick border can use up the whole bar; leaving here also keeps the divisions below away
    // from a zero maximum or width.
    if (m_range.nMax <= 0 || inner.width() <= 0 || inner.height() <= 0)
        return;

    switch (m_style) {
    case STYLE_FILLED: {
        const double filled = std::min(inner.width() / m_range.nMax * m_position, inner.width());
        if (filled > 0)
            gfx.FillRect(QRectF(inner.x(), inner.y(), filled, inner.height()));
        break;
    }
    case STYLE_DASHED_CURSOR: {
        const double unit = inner.width() / m_range.nMax;
        const double filled = std::min(unit * m_position, inner.width());
        if (filled < 0)
            break;
        const double last = std::floor(filled / unit + kSlack);
        if (last <= kMostDotsPerPixel * inner.width()) {
            const double dotY = inner.y() + 2 * inner.height() / 5;
            // Each dot takes half a step, so dots and gaps are equally wide. With 190 pixels
            // inside, a maximum of 100 and position 30, 30 dots of 0.95 lead up to the block at
            // 57.
            for (int k = 0; k < static_cast<int>(last); ++k)
                gfx.FillRect(QRectF(inner.x() + k * unit, dotY, unit / 2, inner.height() / 5));
        }
        gfx.FillRect(QRectF(inner.x() + last * unit, inner.y(), m_cursorWidth, inner.height()));
        break;
    }
    case STYLE_CURSOR: {
        // Position and steps use different scales. With 190 pixels, a maximum of 100 and a cursor
        // of 25 they are 112 and 125, so position 50 lies at 84.8, the unit is 1.52, and the block
        // lands on step 55 at 83.6.
        const int positionScale = m_range.nMax + m_cursorWidth / 2;
        const int stepScale = m_range.nMax + m_cursorWidth;
        if (positionScale <= 0 || stepScale <= 0)
            break;
        const double filled = inner.width() / positionScale * m_position;
        const double unit = inner.width() / stepScale;
        if (filled < 0)
            break;
        double k = std::floor(filled / unit + kSlack);
        // The block stops at the first step where it would pass the right edge.
        const double room = inner.width() - m_cursorWidth;
        // A cursor wider than the bar stays at step 0. In the example above room is 165, so the
        // limit is step 109, and position 100, which asks for step 111, is held there.
        const double firstPastEdge = room < 0 ? 0 : std::floor(room / unit) + 1;
        k = std::min(k, firstPastEdge);
        gfx.FillRect(QRectF(inner.x() + k * unit, inner.y(), m_cursorWidth, inner.height()));
        break;
    }
    default:
        break;
    }
}

void CLCDSkinnedProgressBar::SetBackground(const QImage& picture, int width, int height)
{
    // Piece keeps the height before the width, the reverse of the parameter order here and in the
    // setters below.
    m_background = {picture, height, width};
}

void CLCDSkinnedProgressBar::SetFiller(const QImage& picture, int width, int height)
{
    m_filler = {picture, height, width};
    m_threePiece = false;
}

void CLCDSkinnedProgressBar::SetCursor(const QImage& picture, int width, int height)
{
    m_cursor = {picture, height, width};
    m_threePiece = false;
    m_cursorWidth = width;
}

void CLCDSkinnedProgressBar::SetThreePieceCursor(const QImage& left, int leftWidth, int leftHeight,
                                                 const QImage& middle, int middleWidth, int middleHeight,
                                                 const QImage& right, int rightWidth, int rightHeight)
{
    m_left = {left, leftHeight, leftWidth};
    m_middle = {middle, middleHeight, middleWidth};
    m_right = {right, rightHeight, rightWidth};
    // OnDraw picks between the single picture and the three pieces by this flag, so the latest of
    // SetFiller, SetCursor and this call decides.
    m_threePiece = true;
    m_cursorWidth = leftWidth + middleWidth + rightWidth;
}

void CLCDSkinnedProgressBar::AddHighlight(const QImage& picture, int width, int height)
{
    m_highlight = {picture, height, width};
}

void CLCDSkinnedProgressBar::DrawImage(CLCDGfxBase& gfx, const QImage& picture, int x, int y, int w, int h)
{
    if (picture.isNull())
        return;
    gfx.DrawImage(picture, QRectF(0, 0, picture.width(), picture.height()),
                  QRectF(m_origin.x() + x, m_origin.y() + y, w, h), m_alphaValue);
}

void CLCDSkinnedProgressBar::OnDraw(CLCDGfxBase& gfx)
{
    if (!m_visible)
        return;
    const int w = GetWidth();
    const int h = GetHeight();
    const float minimum = static_cast<float>(m_range.nMin);
    const float maximum = static_cast<float>(m_range.nMax);
    DrawImage(gfx, m_background.picture, 0, 0, w, h);
    switch (m_style) {
    case STYLE_FILLED: {
        // The end pieces keep their size and only the middle stretches: a bar of 200 with ends of
        // 10 has a span of 180, so half way the middle covers 10 to 100 and the right end follows
        // at 100.
        const float span = static_cast<float>(w - m_right.width - m_left.width);
        const int filled = truncated(Scalef(minimum, maximum, 0, span, m_position));
        if (m_threePiece) {
            DrawImage(gfx, m_left.picture, 0, 0, m_left.width, m_left.height);
            DrawImage(gfx, m_middle.picture, m_left.width, 0, filled, m_middle.height);
            DrawImage(gfx, m_right.picture, m_left.width + filled, 0, m_right.width, m_right.height);
        } else {
            DrawImage(gfx, m_filler.picture, 0, 0, filled, m_filler.height);
        }
        break;
    }
    case STYLE_CURSOR:
    case STYLE_DASHED_CURSOR: {
        // Taking off the cursor's width keeps it inside the bar at both limits: 20 wide on 200, it
        // travels from 0 to 180.
        const int x = truncated(Scalef(minimum, maximum, 0, static_cast<float>(w - m_cursorWidth), m_position));
        if (m_threePiece) {
            DrawImage(gfx, m_left.picture, x, 0, m_left.width, m_left.height);
            DrawImage(gfx, m_middle.picture, x + m_left.width, 0, m_middle.width, m_middle.height);
            DrawImage(gfx, m_right.picture, x + m_left.width + m_middle.width, 0, m_right.width, m_right.height);
        } else {
            DrawImage(gfx, m_cursor.picture, x, 0, m_cursorWidth, m_cursor.height);
        }
        break;
    }
    default:
        break;
    }
    DrawImage(gfx, m_highlight.picture, 0, 0, w, m_highlight.height);
}
