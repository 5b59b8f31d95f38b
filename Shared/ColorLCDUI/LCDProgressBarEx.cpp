/*
 * Shows a position as a row of block pictures over a stretched background. Range, position and
 * style are passed on to an inner bar, so its values count and not the fields inherited from the
 * base class. Setting the origin or size also places the label and the inner bar, though OnDraw
 * paints just the pictures, from this widget's own origin and size. The origin has to be set
 * before the size, because the inner bar's size is worked out from its place.
 */
#include "LCDProgressBarEx.h"

#include "LCDBitmap.h"
#include "LCDGfx.h"

#include <algorithm>
#include <cmath>

namespace {

// The row of blocks starts this far from the bar's left edge and leaves
// about ten pixels free at the right.
constexpr int kBlocksLeft = 40;
constexpr int kBlocksSpare = 50;
constexpr int kBlocksTop = 2;

} // namespace

CLCDProgressBarEx::CLCDProgressBarEx()
    : m_impl(std::make_unique<CLCDProgressBarExImpl>())
{
}

CLCDProgressBarEx::~CLCDProgressBarEx() = default;

int32_t CLCDProgressBarEx::Initialize()
{
    m_impl->label.Initialize();
    m_impl->bar.Initialize();
    return 0;
}

void CLCDProgressBarEx::SetBitmapBlock(const QString& blockName, const QString& secondBlockName,
                                       const QString& /*type*/)
{
    // Without a block picture the row vanishes too, since BlockCount then finds a width of 0.
    m_impl->block = blockName.isNull() ? QImage() : LCDNamedPicture(blockName);
    m_impl->secondBlock = secondBlockName.isNull() ? QImage() : LCDNamedPicture(secondBlockName);
}

void CLCDProgressBarEx::SetBitmapBackground(const QString& name, const QString& /*type*/)
{
    m_impl->background = name.isNull() ? QImage() : LCDNamedPicture(name);
}

void CLCDProgressBarEx::SetText(const QString& text)
{
    // The inner bar's place depends on the label's width but is worked out only in
    // UpdateChildOrigin and UpdateChildSize, so a new text shifts it at the next SetOrigin and
    // SetSize.
    m_impl->label.SetText(text);
    m_impl->textChanged = true;
}

void CLCDProgressBarEx::SetRange(int minimum, int maximum)
{
    m_impl->bar.SetRange(minimum, maximum);
}

void CLCDProgressBarEx::SetRange(const RANGE& range)
{
    m_impl->bar.SetRange(range);
}

RANGE CLCDProgressBarEx::GetRange() const
{
    return m_impl->bar.GetRange();
}

float CLCDProgressBarEx::SetPos(float position)
{
    return m_impl->bar.SetPos(position);
}

float CLCDProgressBarEx::GetPos() const
{
    return m_impl->bar.GetPos();
}

void CLCDProgressBarEx::EnableCursor(bool cursor)
{
    m_impl->bar.EnableCursor(cursor);
}

void CLCDProgressBarEx::SetProgressStyle(ePROGRESS_STYLE style)
{
    // Both enums use the same numbers, so the cast keeps the style.
    m_impl->bar.SetProgressStyle(static_cast<CLCDProgressBar::ePROGRESS_STYLE>(style));
}

void CLCDProgressBarEx::SetBorderColor(std::optional<QColor> color)
{
    if (color != m_borderColor)
        m_borderColor = color;
}

void CLCDProgressBarEx::SetOrigin(QPointF origin)
{
    m_origin = origin;
    // The children are placed on whole pixels, while the widget keeps the fraction for its own
    // drawing.
    UpdateChildOrigin(static_cast<int>(origin.x()), static_cast<int>(origin.y()));
}

void CLCDProgressBarEx::SetOrigin(int x, int y)
{
    m_origin = QPointF(x, y);
    UpdateChildOrigin(x, y);
}

void CLCDProgressBarEx::SetSize(QSizeF size)
{
    m_size = size;
    m_logicalSize = size;
    UpdateChildSize(static_cast<int>(size.width()), static_cast<int>(size.height()));
}

void CLCDProgressBarEx::SetSize(int width, int height)
{
    SetSize(QSizeF(width, height));
}

void CLCDProgressBarEx::UpdateChildOrigin(int x, int y)
{
    CLCDText& label = m_impl->label;
    label.SetOrigin(x + 5, y + 5);
    const int labelRight = static_cast<int>(x + 5 + label.GetHExtent().width());
    // With x = 10 and a label 60 wide, the label runs from 15 to 75 and the bar starts at 78.
    m_impl->bar.SetOrigin(labelRight + 3, y + 3);
}

void CLCDProgressBarEx::UpdateChildSize(int width, int height)
{
    CLCDText& label = m_impl->label;
    label.SetSize(static_cast<int>(label.GetHExtent().width() + 10), height - 10);
    CLCDProgressBar& bar = m_impl->bar;
    // Relies on the origin that UpdateChildOrigin left. In the same example a width of 300 gives
    // 300 - 68 - 3 = 229, so the bar ends 3 pixels before the widget's right edge at 310.
    const QPointF inner = bar.GetOrigin();
    bar.SetSize(static_cast<int>(width - (inner.x() - m_origin.x()) - 3),
                static_cast<int>(height - (inner.y() - m_origin.y()) - 3));
}

QRectF CLCDProgressBarEx::GetImageRectforImgAspRatio(float aspectRatio, const QRectF& rect)
{
    return CLCDBitmap::getImageRectforImgAspRatio(aspectRatio, rect);
}

int CLCDProgressBarEx::BlockCount() const
{
    // Without a block picture there is no block width to divide by.
    const int blockWidth = m_impl->block.width();
    if (blockWidth <= 0)
        return 0;
    // Rounding up lets the last block run into the spare pixels: 300 wide with blocks of 20 gives
    // 12.5, hence 13 blocks that end at 300. A widget of 50 pixels or less has none.
    const double count = std::ceil((static_cast<double>(m_size.width()) - kBlocksSpare) / blockWidth);
    return count > 0 ? static_cast<int>(std::min(count, 1.0e6)) : 0;
}

int CLCDProgressBarEx::FilledBlockCount() const
{
    const float position = GetPos();
    // The cast drops fractions of a percent; the limits keep it within what int can hold.
    const int percent = std::isfinite(position) ? static_cast<int>(std::clamp(position, -1.0e6f, 1.0e6f)) : 0;
    // A range wider than 0 to 100 would otherwise ask for more blocks than
    // the row holds.
    const int count = BlockCount();
    // Multiplied in 64 bits, as both factors may reach a million. 13 blocks at position 50 give
    // 650 / 100 = 6, and position 150 would give 19 but is held at 13.
    return static_cast<int>(std::clamp<int64_t>(int64_t{count} * percent / 100, 0, count));
}

void CLCDProgressBarEx::OnDraw(CLCDGfxBase& gfx)
{
    const QRectF r(m_origin, m_size);
    const QImage& background = m_impl->background;
    if (!background.isNull())
        gfx.DrawImage(background, QRectF(background.rect()), r, m_opacity);

    const QImage& block = m_impl->block;
    const int count = BlockCount();
    const int filled = FilledBlockCount();
    // The whole row is drawn even at position 0, so the faded blocks show how far the bar can go.
    for (int i = 0; i < count; ++i) {
        const QRectF place(r.x() + kBlocksLeft + i * block.width(), r.y() + kBlocksTop, block.width(),
                           block.height());
        gfx.DrawImage(block, QRectF(block.rect()), place, i < filled ? m_opacity : kFadedOpacity);
    }
}
