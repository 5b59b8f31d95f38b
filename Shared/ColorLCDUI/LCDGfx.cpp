#include "LCDGfx.h"

#include "platform/Assert.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int kDotsPerMeterAt72Dpi = 2835;
}

void CLCDGfxBase::SaveState()
{
    if (m_painter.isActive())
        m_painter.save();
}

void CLCDGfxBase::RestoreState()
{
    if (m_painter.isActive())
        m_painter.restore();
}

void CLCDGfxBase::ClipToRect(const QRectF& rect)
{
    if (m_painter.isActive())
        m_painter.setClipRect(rect, Qt::IntersectClip);
}

void CLCDGfxBase::Translate(qreal dx, qreal dy)
{
    if (m_painter.isActive())
        m_painter.translate(dx, dy);
}

void CLCDGfxBase::SetColor(const QColor& color)
{
    if (!m_painter.isActive())
        return;
    m_painter.setBrush(color);
    QPen pen = m_painter.pen();
    pen.setColor(color);
    m_painter.setPen(pen);
}

QColor CLCDGfxBase::CurrentColor() const
{
    return m_painter.isActive() ? m_painter.brush().color() : QColor(Qt::black);
}

void CLCDGfxBase::FillRect(const QRectF& rect)
{
    if (m_painter.isActive() && rect.width() > 0 && rect.height() > 0)
        m_painter.fillRect(rect, m_painter.brush().color());
}

void CLCDGfxBase::FrameRect(const QRectF& rect)
{
    if (!m_painter.isActive() || rect.width() <= 0 || rect.height() <= 0)
        return;
    // QPainter's one-pixel outline covers one pixel more than the rectangle
    // in each direction; a frame must stay inside it, so it is four fills.
    if (rect.width() <= 2 || rect.height() <= 2) {
        FillRect(rect);
        return;
    }
    const qreal x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    FillRect(QRectF(x, y, w, 1));
    FillRect(QRectF(x, y + h - 1, w, 1));
    FillRect(QRectF(x, y + 1, 1, h - 2));
    FillRect(QRectF(x + w - 1, y + 1, 1, h - 2));
}

void CLCDGfxBase::DrawImage(const QImage& image, const QRectF& source, const QRectF& destination,
                            qreal opacity)
{
    if (!m_painter.isActive() || image.isNull() || destination.isEmpty() || source.isEmpty())
        return;
    const qreal held = m_painter.opacity();
    m_painter.setOpacity(std::clamp(opacity, 0.0, 1.0) * held);
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    m_painter.drawImage(destination, image, source);
    m_painter.setOpacity(held);
}

void CLCDGfxBase::DrawText(const QRectF& rect, int flags, const QString& text, const QFont& font,
                           const QColor& color)
{
    if (!m_painter.isActive() || text.isEmpty())
        return;
    QFont drawn = font;
    if (IsMonochrome())
        drawn.setStyleStrategy(QFont::StyleStrategy(drawn.styleStrategy() | QFont::NoAntialias));
    m_painter.save();
    m_painter.setFont(drawn);
    m_painter.setPen(color);
    m_painter.drawText(rect, flags, text);
    m_painter.restore();
}

CLCDGfxImageTarget::~CLCDGfxImageTarget()
{
    CLCDGfxImageTarget::Shutdown();
}

QImage::Format CLCDGfxImageTarget::ImageFormat() const
{
    return m_format == kFormatColor ? QImage::Format_RGBA8888_Premultiplied
                                    : QImage::Format_Grayscale8;
}

void CLCDGfxImageTarget::Allocate(int width, int height, uint32_t format)
{
    m_width = width;
    m_height = height;
    m_format = format;
    const size_t pixelBytes = static_cast<size_t>(width) * height * BytesPerPixel();
    m_record.assign(sizeof(uint32_t) + pixelBytes, 0);
    std::memcpy(m_record.data(), &m_format, sizeof m_format);
    m_pixels.assign(pixelBytes, 0);
    m_image = QImage(m_pixels.data(), width, height, width * BytesPerPixel(), ImageFormat());
    m_image.setDotsPerMeterX(kDotsPerMeterAt72Dpi);
    m_image.setDotsPerMeterY(kDotsPerMeterAt72Dpi);
}

void CLCDGfxImageTarget::Shutdown()
{
    if (m_painter.isActive())
        m_painter.end();
    m_record.clear();
    m_record.shrink_to_fit();
    m_image = QImage();
    m_pixels.clear();
    m_pixels.shrink_to_fit();
}

void CLCDGfxImageTarget::ClearScreen()
{
    if (m_painter.isActive()) {
        SetColor(Qt::black);
        FillRect(QRectF(0, 0, m_width, m_height));
        return;
    }
    // Outside a pass the buffer is cleared directly, to the same black.
    if (m_format == kFormatColor) {
        for (size_t i = 0; i + 3 < m_pixels.size(); i += 4) {
            m_pixels[i] = m_pixels[i + 1] = m_pixels[i + 2] = 0;
            m_pixels[i + 3] = 255;
        }
    } else {
        std::fill(m_pixels.begin(), m_pixels.end(), uint8_t{0});
    }
}

void CLCDGfxImageTarget::BeginDraw()
{
    // A pass is never nested in another one on the same target.
    QVD_ASSERT(!m_painter.isActive());
    if (m_image.isNull())
        return;
    m_painter.begin(&m_image);
    m_painter.setPen(QPen(Qt::white, 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    m_painter.setBrush(Qt::black);
}

void CLCDGfxImageTarget::EndDraw()
{
    if (m_painter.isActive())
        m_painter.end();
}

const uint8_t* CLCDGfxImageTarget::GetLCDScreen()
{
    if (m_record.empty())
        return nullptr;
    std::memcpy(m_record.data(), &m_format, sizeof m_format);
    std::memcpy(m_record.data() + sizeof m_format, m_pixels.data(), m_pixels.size());
    return m_record.data();
}

int32_t CLCDGfxMono::Initialize()
{
    // Repeating Initialize() must not leave a painter on a freed buffer.
    CLCDGfxImageTarget::Shutdown();
    Allocate(160, 43, kFormatMonochrome);
    return 0;
}

void CLCDGfxMono::Shutdown()
{
    CLCDGfxImageTarget::Shutdown();
    m_width = 0;
    m_height = 0;
}

void CLCDGfxMono::BeginDraw()
{
    CLCDGfxImageTarget::BeginDraw();
    if (!m_painter.isActive())
        return;
    // Drawing in one colour yields only that colour's grey level.
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    m_painter.setRenderHint(QPainter::TextAntialiasing, false);
    m_painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

CLCDGfxColor::CLCDGfxColor()
{
    SetDimensions(320, 240);
}

void CLCDGfxColor::SetDimensions(int width, int height)
{
    m_width = width;
    m_height = height;
}

int32_t CLCDGfxColor::Initialize()
{
    Shutdown();
    Allocate(320, 240, kFormatColor);
    return 0;
}

void CLCDGfxColor::BeginDraw()
{
    CLCDGfxImageTarget::BeginDraw();
    if (!m_painter.isActive())
        return;
    // Shapes at fractional places (the bars' ends and dots) blend their
    // edge pixels, as text and scaled pictures do.
    m_painter.setRenderHint(QPainter::Antialiasing, true);
    m_painter.setRenderHint(QPainter::TextAntialiasing, true);
    m_painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
}
