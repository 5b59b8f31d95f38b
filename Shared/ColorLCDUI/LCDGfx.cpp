#include "LCDGfx.h"

#include "LCDFonts.h"
#include "platform/Assert.h"
#include "platform/HeapHeadroom.h"

#include <QFontInfo>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {
constexpr int kDotsPerMeterAt72Dpi = 2835;

// Qt hands a fill or blend of more than about 96 rows to its thread pool
// and waits for it; on a busy machine that wait costs far more than the
// fill. Bands of this many rows keep every fill on the drawing thread.
constexpr qreal kRowsPerBand = 64;

// Colour pixels between QPainter's 0xAARRGGBB words (the pixel buffer) and
// the record's bytes red, green, blue, alpha, `toRecord` saying which way.
void ConvertColourPixels(const uint8_t* from, uint8_t* to, size_t count, bool toRecord)
{
    if constexpr (std::endian::native == std::endian::little) {
        // Either way, word by word, red and blue change places; in blocks of
        // a fixed count, which the compiler turns into vector code.
        (void)toRecord;
        const auto swapRedBlue = [](uint32_t pixel) {
            return (pixel & 0xff00ff00u) | ((pixel >> 16) & 0xffu) | ((pixel & 0xffu) << 16);
        };
        constexpr size_t kBlock = 16;
        size_t i = 0;
        for (; i + kBlock <= count; i += kBlock) {
            uint32_t words[kBlock];
            std::memcpy(words, from + 4 * i, sizeof words);
            for (uint32_t& word : words)
                word = swapRedBlue(word);
            std::memcpy(to + 4 * i, words, sizeof words);
        }
        for (; i < count; ++i) {
            uint32_t word;
            std::memcpy(&word, from + 4 * i, sizeof word);
            word = swapRedBlue(word);
            std::memcpy(to + 4 * i, &word, sizeof word);
        }
    } else if (toRecord) {
        for (size_t i = 0; i < count; ++i) {
            uint32_t pixel;
            std::memcpy(&pixel, from + 4 * i, sizeof pixel);
            to[4 * i] = static_cast<uint8_t>(pixel >> 16);
            to[4 * i + 1] = static_cast<uint8_t>(pixel >> 8);
            to[4 * i + 2] = static_cast<uint8_t>(pixel);
            to[4 * i + 3] = static_cast<uint8_t>(pixel >> 24);
        }
    } else {
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* bytes = from + 4 * i;
            const uint32_t pixel = (uint32_t{bytes[3]} << 24) | (uint32_t{bytes[0]} << 16) | (uint32_t{bytes[1]} << 8)
                                   | uint32_t{bytes[2]};
            std::memcpy(to + 4 * i, &pixel, sizeof pixel);
        }
    }
}
} // namespace

void CLCDGfxBase::BeginCoveringDraw()
{
    BeginDraw();
    SetColor(Qt::black);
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

void CLCDGfxBase::ClipToPath(const QPainterPath& path)
{
    if (m_painter.isActive())
        m_painter.setClipPath(path, Qt::IntersectClip);
}

void CLCDGfxBase::FillPath(const QPainterPath& path)
{
    if (m_painter.isActive())
        m_painter.fillPath(path, m_painter.brush().color());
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
    if (!m_painter.isActive() || rect.width() <= 0 || rect.height() <= 0)
        return;
    const QColor color = m_painter.brush().color();
    // Bands meet at whole rows, so a fractional top or bottom edge blends
    // as it would in one fill.
    qreal top = rect.top();
    while (rect.bottom() - top > kRowsPerBand) {
        const qreal next = std::floor(top) + kRowsPerBand;
        m_painter.fillRect(QRectF(rect.left(), top, rect.width(), next - top), color);
        top = next;
    }
    m_painter.fillRect(QRectF(rect.left(), top, rect.width(), rect.bottom() - top), color);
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
    // A picture copied pixel for pixel (a page's background) goes in bands,
    // as fills do, to stay off Qt's thread pool; each pixel is blended as in
    // one copy. A scaled one is drawn whole: its samples reach across rows.
    const QPointF place = m_painter.transform().map(destination.topLeft());
    const bool pixelForPixel = m_painter.transform().type() <= QTransform::TxTranslate
                               && source.size() == destination.size() && source.topLeft().toPoint() == source.topLeft()
                               && source.size().toSize() == source.size() && place.toPoint() == place;
    if (pixelForPixel && source.height() > kRowsPerBand) {
        for (qreal top = 0; top < source.height(); top += kRowsPerBand) {
            const qreal rows = std::min(kRowsPerBand, source.height() - top);
            m_painter.drawImage(QRectF(destination.left(), destination.top() + top, destination.width(), rows), image,
                                QRectF(source.left(), source.top() + top, source.width(), rows));
        }
    } else {
        m_painter.drawImage(destination, image, source);
    }
    m_painter.setOpacity(held);
}

void CLCDGfxBase::DrawImage(CLCDScaledPicture& scaled, const QImage& image, const QRectF& destination,
                            qreal opacity)
{
    const QRectF source(0, 0, image.width(), image.height());
    if (!m_painter.isActive() || image.isNull() || destination.isEmpty())
        return;
    const QTransform transform = m_painter.transform();
    const QRectF placed = destination.translated(transform.dx(), transform.dy());
    const QRect whole = placed.toRect();
    // Unscaled, or not on whole pixels: drawn as it is.
    if (transform.type() > QTransform::TxTranslate || QRectF(whole) != placed || whole.size() == image.size()) {
        DrawImage(image, source, destination, opacity);
        return;
    }
    if (scaled.m_image.isNull() || scaled.m_pictureKey != image.cacheKey() || scaled.m_size != whole.size()
        || scaled.m_monochrome != IsMonochrome()) {
        QImage copy(whole.size(), QImage::Format_ARGB32_Premultiplied);
        copy.fill(Qt::transparent);
        QPainter painter(&copy);
        painter.setRenderHints(m_painter.renderHints());
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(whole.size())), image, source);
        painter.end();
        scaled.m_image = std::move(copy);
        scaled.m_pictureKey = image.cacheKey();
        scaled.m_size = whole.size();
        scaled.m_monochrome = IsMonochrome();
        ++scaled.m_scalings;
    }
    DrawImage(scaled.m_image, QRectF(scaled.m_image.rect()), destination, opacity);
}

QFont CLCDGfxBase::DrawnFont(const QFont& font) const
{
    if (!IsMonochrome())
        return font;
    QFont drawn = font;
    drawn.setStyleStrategy(QFont::StyleStrategy(drawn.styleStrategy() | QFont::NoAntialias));
    return drawn;
}

void CLCDGfxBase::DrawText(const QRectF& rect, int flags, const QString& text, const QFont& font,
                           const QColor& color)
{
    if (!m_painter.isActive() || text.isEmpty())
        return;
    m_painter.save();
    const QFont drawn = DrawnFont(font);
    m_painter.setFont(drawn);
    m_painter.setPen(color);
    m_painter.drawText(rect.translated(0, MonochromeDrop(rect, flags, drawn)), flags, text);
    m_painter.restore();
}

int CLCDGfxBase::MonochromeDrop(const QRectF& rect, int flags, const QFont& drawn) const
{
    const int vertical = flags & Qt::AlignVertical_Mask;
    if (!IsMonochrome() || (vertical != 0 && vertical != Qt::AlignTop))
        return 0;
    // The LCD's own top edge, or the widget's clip where that lies lower.
    qreal visibleTop = m_painter.transform().inverted().map(QPointF(0, 0)).y();
    if (m_painter.hasClipping())
        visibleTop = std::max(visibleTop, m_painter.clipBoundingRect().top());
    return lcdfonts::monochromeDrop(drawn, rect.top(), visibleTop);
}

void CLCDGfxBase::DrawText(CLCDTextPicture& picture, const QRectF& laidOutRect, int flags,
                           const QString& text, const QFont& font, const QColor& color)
{
    if (!m_painter.isActive() || text.isEmpty())
        return;
    const QRectF rect = laidOutRect.translated(0, MonochromeDrop(laidOutRect, flags, DrawnFont(font)));
    // Only translations are ever applied, so the rectangle keeps its size
    // on the surface; glyphs land on the same pixels as long as the
    // fraction of a pixel at which the text starts stays the same.
    const QTransform transform = m_painter.transform();
    const QPointF place = transform.map(rect.topLeft());
    const QPointF whole(std::floor(place.x()), std::floor(place.y()));
    CLCDTextPicture::Key key{rect.size(), place - whole, flags, text, font, color, IsMonochrome()};
    const QFont drawn = DrawnFont(font);
    const bool sameText = picture.m_laidOut && picture.m_key == key;
    if (!sameText) {
        const QRectF laidOut = lcdfonts::metrics(drawn).boundingRect(QRectF(QPointF(0, 0), rect.size()), flags, text);
        // Glyphs may reach beyond the laid-out box (overhangs, descents).
        const int margin = static_cast<int>(std::ceil(QFontInfo(drawn).pixelSize() * 0.5)) + 2;
        const QPoint topLeft(static_cast<int>(std::floor(laidOut.left())) - margin,
                             static_cast<int>(std::floor(laidOut.top())) - margin);
        const QPoint bottomRight(static_cast<int>(std::ceil(laidOut.right())) + margin,
                                 static_cast<int>(std::ceil(laidOut.bottom())) + margin);
        picture.m_whole = QRect(topLeft, bottomRight);
    }
    // The part of the whole picture the surface can show here, from the
    // rectangle's whole-pixel place: the target, cut by the clip.
    QRectF surface(0, 0, m_painter.device()->width(), m_painter.device()->height());
    if (m_painter.hasClipping())
        surface &= transform.mapRect(m_painter.clipBoundingRect());
    const QRect shown = surface.translated(-whole).toAlignedRect() & picture.m_whole;
    if (!sameText || (!shown.isEmpty() && !picture.Holds(shown))) {
        // A picture as long as the text would cost memory in proportion to
        // it (a kilobyte of characters is megabytes of pixels); along a side
        // longer than twice the surface's, only the part shown and half the
        // surface's length on either side is drawn, and a scroll past that
        // draws it again.
        const QRect part = CLCDTextPicture::Part(picture.m_whole, shown, m_painter.device()->width(),
                                                 m_painter.device()->height());
        QImage image;
        if (!part.isEmpty()) {
            image = QImage(part.size(), QImage::Format_ARGB32_Premultiplied);
            image.setDotsPerMeterX(kDotsPerMeterAt72Dpi);
            image.setDotsPerMeterY(kDotsPerMeterAt72Dpi);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHints(m_painter.renderHints());
            painter.setFont(drawn);
            painter.setPen(color);
            painter.drawText(QRectF(key.fraction - QPointF(part.topLeft()), rect.size()), flags, text);
            painter.end();
        }
        picture.m_key = std::move(key);
        picture.m_image = std::move(image);
        picture.m_offset = part.topLeft();
        picture.m_laidOut = true;
        ++picture.m_layouts;
    }
    ++picture.m_copies;
    // Copied at a whole pixel of the surface, so nothing is resampled; in
    // bands, as fills are.
    const QPointF at = QPointF(whole + QPointF(picture.m_offset)) - QPointF(transform.dx(), transform.dy());
    const QImage& image = picture.m_image;
    const int band = static_cast<int>(kRowsPerBand);
    for (int top = 0; top < image.height(); top += band) {
        const QRect rows(0, top, image.width(), std::min(band, image.height() - top));
        m_painter.drawImage(at + QPointF(0, top), image, rows);
    }
}

QRect CLCDTextPicture::Part(const QRect& whole, const QRect& shown, int width, int height)
{
    // Along one side: the whole length where it is at most twice the
    // surface's, else what is shown and half the surface's length beyond it
    // on either end.
    const auto cut = [](int& first, int& last, int shownFirst, int shownLast, int length) {
        if (last - first + 1 <= 2 * length)
            return true;
        if (shownFirst > shownLast)
            return false;
        first = std::max(first, shownFirst - length / 2);
        last = std::min(last, shownLast + length / 2);
        return true;
    };
    int left = whole.left(), right = whole.right(), top = whole.top(), bottom = whole.bottom();
    if (!cut(left, right, shown.left(), shown.right(), width) || !cut(top, bottom, shown.top(), shown.bottom(), height))
        return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

CLCDGfxImageTarget::~CLCDGfxImageTarget()
{
    CLCDGfxImageTarget::Shutdown();
}

QImage::Format CLCDGfxImageTarget::ImageFormat() const
{
    // Colour is drawn in QPainter's own pixel format, which it blends
    // without converting every pixel it touches; the record's byte order is
    // made while copying (see GetLCDScreen). A covering pass (a movie's
    // picture over the whole screen) is drawn in the record's own order.
    return m_format == kFormatColor ? QImage::Format_ARGB32_Premultiplied
                                    : QImage::Format_Grayscale8;
}

void CLCDGfxImageTarget::Allocate(int width, int height, uint32_t format)
{
    std::lock_guard lock(m_passLock);
    m_width = width;
    m_height = height;
    m_format = format;
    m_initialized = true;
}

CLCDGfxImageTarget::Buffer::Buffer(size_t length)
    : m_bytes(platform::makeSharedMappedBlock(length)), m_length(length)
{
    // A fresh mapping is blank already; the sanitizers' allocator, standing
    // in for it there, hands out bytes that are not.
    std::memset(m_bytes.get(), 0, length);
}

void CLCDGfxImageTarget::EnsureBuffers()
{
    std::lock_guard lock(m_passLock);
    if (!m_initialized || !m_record.empty())
        return;
    const size_t pixelBytes = static_cast<size_t>(m_width) * m_height * BytesPerPixel();
    m_record = Buffer(sizeof(uint32_t) + pixelBytes);
    std::memcpy(m_record.data(), &m_format, sizeof m_format);
    m_pixels = Buffer(pixelBytes);
    m_image = QImage(m_pixels.data(), m_width, m_height, m_width * BytesPerPixel(), ImageFormat());
    m_image.setDotsPerMeterX(kDotsPerMeterAt72Dpi);
    m_image.setDotsPerMeterY(kDotsPerMeterAt72Dpi);
    m_screenInPixels = m_screenInRecord = true; // both all zero
    if (m_format != kFormatColor)
        return;
    // The record's pixels are QImage's RGBA8888_Premultiplied byte for byte.
    m_recordImage = QImage(m_record.data() + sizeof m_format, m_width, m_height, m_width * 4,
                           QImage::Format_RGBA8888_Premultiplied);
    m_recordImage.setDotsPerMeterX(kDotsPerMeterAt72Dpi);
    m_recordImage.setDotsPerMeterY(kDotsPerMeterAt72Dpi);
}

void CLCDGfxImageTarget::MoveScreenToRecord()
{
    if (!m_screenInRecord)
        ConvertColourPixels(m_pixels.data(), m_record.data() + sizeof m_format, m_pixels.size() / 4, true);
    m_screenInRecord = true;
}

void CLCDGfxImageTarget::MoveScreenToPixels()
{
    if (!m_screenInPixels)
        ConvertColourPixels(m_record.data() + sizeof m_format, m_pixels.data(), m_pixels.size() / 4, false);
    m_screenInPixels = true;
}

int CLCDGfxImageTarget::GetLCDScreenLength() const
{
    if (!m_initialized)
        return 0;
    return static_cast<int>(sizeof(uint32_t) + static_cast<size_t>(m_width) * m_height * BytesPerPixel());
}

void CLCDGfxImageTarget::Shutdown()
{
    std::lock_guard lock(m_passLock);
    if (m_painter.isActive())
        m_painter.end();
    m_initialized = false;
    ReleaseBuffers();
}

void CLCDGfxImageTarget::ReleaseBuffers()
{
    std::lock_guard lock(m_passLock);
    // The painter of a pass draws into the buffers.
    QVD_ASSERT(!m_painter.isActive());
    if (m_painter.isActive())
        return;
    m_inPlace = false;
    m_recordImage = QImage();
    m_image = QImage();
    m_record = Buffer();
    m_pixels = Buffer();
}

void CLCDGfxImageTarget::ClearScreen()
{
    EnsureBuffers();
    if (m_painter.isActive()) {
        SetColor(Qt::black);
        // Unclipped and unmoved, as at the start of a pass, the buffer is
        // filled directly: far quicker than QPainter's fill of a surface.
        if (m_painter.hasClipping() || !m_painter.transform().isIdentity()) {
            FillRect(QRectF(0, 0, m_width, m_height));
            return;
        }
    }
    if (m_pixels.empty())
        return;
    if (m_format != kFormatColor) {
        std::memset(m_pixels.data(), 0, m_pixels.size());
        return;
    }
    // Opaque black, in the byte order of the buffer drawn on.
    const bool inRecord = m_painter.isActive() && m_inPlace;
    const uint8_t recordBlack[4] = {0, 0, 0, 255};
    uint32_t black = qRgba(0, 0, 0, 255);
    if (inRecord)
        std::memcpy(&black, recordBlack, sizeof black);
    auto* pixels = reinterpret_cast<uint32_t*>(inRecord ? m_record.data() + sizeof m_format : m_pixels.data());
    std::fill(pixels, pixels + m_pixels.size() / 4, black);
    m_screenInRecord = inRecord;
    m_screenInPixels = !inRecord;
}

void CLCDGfxImageTarget::BeginCoveringDraw()
{
    // Under the pass's lock, so that a pass of another thread does not
    // take the choice of buffer.
    std::lock_guard lock(m_passLock);
    m_inPlace = m_format == kFormatColor;
    BeginDraw();
    SetColor(Qt::black);
}

void CLCDGfxImageTarget::BeginDraw()
{
    m_passLock.lock();
    // A pass is never nested in another one on the same target.
    QVD_ASSERT(!m_painter.isActive());
    EnsureBuffers();
    if (m_image.isNull()) {
        m_inPlace = false;
        return;
    }
    if (m_inPlace && !m_recordImage.isNull()) {
        MoveScreenToRecord();
        m_screenInPixels = false;
        m_painter.begin(&m_recordImage);
    } else {
        m_inPlace = false;
        if (m_format == kFormatColor) {
            MoveScreenToPixels();
            m_screenInRecord = false;
        }
        m_painter.begin(&m_image);
    }
    m_painter.setPen(QPen(Qt::white, 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    m_painter.setBrush(Qt::black);
}

void CLCDGfxImageTarget::EndDraw()
{
    if (m_painter.isActive())
        m_painter.end();
    m_inPlace = false;
    m_passLock.unlock();
}

const uint8_t* CLCDGfxImageTarget::GetLCDScreen()
{
    EnsureBuffers();
    if (m_record.empty())
        return nullptr;
    std::memcpy(m_record.data(), &m_format, sizeof m_format);
    if (m_format != kFormatColor)
        std::memcpy(m_record.data() + sizeof m_format, m_pixels.data(), m_pixels.size());
    else
        MoveScreenToRecord();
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
