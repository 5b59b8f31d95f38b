#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

class CLCDGfxBase;

// A text drawn once into a picture of its own and copied onto the target at
// every later pass, until its text, font, rectangle size, flags or colour
// change or its place moves by a fraction of a pixel. A text widget keeps one
// per text it shows; both copies of a scrolling text share one. What it
// copies is what CLCDGfxBase::DrawText draws. A text more than twice as long
// or as high as the surface keeps only the part of its picture around what
// the surface shows, and is drawn again once it moves past that part.
class CLCDTextPicture {
public:
    // How often the text was laid out and drawn into the picture, and how
    // often the picture was copied onto a target.
    int Layouts() const { return m_layouts; }
    int Copies() const { return m_copies; }
    // The size of the picture kept.
    QSize Size() const { return m_image.size(); }

private:
    friend class CLCDGfxBase;
    struct Key {
        QSizeF size;
        QPointF fraction;
        int flags = 0;
        QString text;
        QFont font;
        QColor color;
        bool monochrome = false;
        bool operator==(const Key&) const = default;
    };
    // The part of the whole picture kept for what the surface shows
    // (shown, both from the rectangle's whole-pixel place) on a surface of
    // that size; empty where nothing is shown and the text is too long to
    // keep whole.
    static QRect Part(const QRect& whole, const QRect& shown, int width, int height);
    bool Holds(const QRect& shown) const { return !m_image.isNull() && QRect(m_offset, m_image.size()).contains(shown); }

    Key m_key;
    bool m_laidOut = false;
    // The whole picture's place from the whole-pixel place of the
    // rectangle's top-left corner: the laid-out text and its glyphs' reach.
    QRect m_whole;
    QImage m_image;
    // Where the kept picture's top-left pixel lies from that place.
    QPoint m_offset;
    int m_layouts = 0;
    int m_copies = 0;
};

// A picture scaled once to the size it is drawn at, and copied at every
// later pass until the picture, the size or the target kind change.
class CLCDScaledPicture {
public:
    int Scalings() const { return m_scalings; }

private:
    friend class CLCDGfxBase;
    qint64 m_pictureKey = 0;
    QSize m_size;
    bool m_monochrome = false;
    QImage m_image;
    int m_scalings = 0;
};

// Offscreen drawing surfaces of the two LCD kinds. A target owns its pixel
// buffer and the bitmap record it hands out: a 32-bit format word in host
// byte order, then the pixels, rows from the top.
//
//   format 1: 160 x 43, one grey byte per pixel (0 black, 255 white)
//   format 3: 320 x 240, four bytes per pixel in memory order red, green,
//             blue, alpha, colour premultiplied by alpha
//
// A drawing pass is BeginDraw(), ClearScreen(), the root widget's OnDraw,
// EndDraw(), GetLCDScreen(); or, where the widgets paint every pixel
// opaquely, BeginCoveringDraw(), OnDraw, EndDraw(), GetLCDScreen(). Between BeginDraw() and EndDraw() the widgets
// draw through the services below; (0, 0) is the top-left pixel and y grows
// downward. The target keeps one current colour (used for fills, frames and
// strokes alike) that SaveState()/RestoreState() keep with the clip and the
// translation.
class CLCDGfxBase {
public:
    enum : uint32_t { kFormatMonochrome = 1, kFormatColor = 3 };

    CLCDGfxBase() = default;
    CLCDGfxBase(const CLCDGfxBase&) = delete;
    CLCDGfxBase& operator=(const CLCDGfxBase&) = delete;
    virtual ~CLCDGfxBase() = default;

    virtual int32_t Initialize() = 0;
    virtual void Shutdown() = 0;
    virtual void ClearScreen() = 0;
    virtual void BeginDraw() = 0;
    // Begins a pass whose widgets paint every pixel opaquely, in place of
    // BeginDraw() and ClearScreen(); the current colour is black, as a
    // clearing leaves it. The colour target draws such a pass straight into
    // the record, so that GetLCDScreen() hands it on without converting it.
    virtual void BeginCoveringDraw();
    virtual void EndDraw() = 0;
    // The record (format word, then the pixels), overwritten by each call and
    // owned by the target; none before Initialize() and after Shutdown().
    virtual const uint8_t* GetLCDScreen() = 0;
    virtual int GetFamily() const = 0;
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;

    // Byte length of the record GetLCDScreen() hands out (0 without one).
    virtual int GetLCDScreenLength() const = 0;
    // Lets go of the buffers drawn into (not during a pass); the target
    // keeps its size and kind, and the next pass or record makes them
    // again, blank. For a target drawn on only now and then (a menu while
    // it is open).
    virtual void ReleaseBuffers() {}

    bool IsDrawing() const { return m_painter.isActive(); }
    bool IsMonochrome() const { return GetFamily() == 1; }
    // The font text of that font is drawn with here.
    QFont DrawnFont(const QFont& font) const;

    // Drawing services, valid only during a pass (outside one they do nothing).
    void SaveState();
    void RestoreState();
    void ClipToRect(const QRectF& rect);
    void ClipToPath(const QPainterPath& path);
    void Translate(qreal dx, qreal dy);
    void SetColor(const QColor& color);
    QColor CurrentColor() const;
    void FillRect(const QRectF& rect);
    // Fills a closed path with the current colour.
    void FillPath(const QPainterPath& path);
    // A one-pixel frame drawn inside the rectangle.
    void FrameRect(const QRectF& rect);
    // Draws the source part of a picture into the destination with
    // source-over compositing and an opacity fraction.
    void DrawImage(const QImage& image, const QRectF& source, const QRectF& destination,
                   qreal opacity);
    // The whole picture into the destination, as DrawImage draws it, through
    // a scaled copy kept from an earlier pass where the destination lies on
    // whole pixels.
    void DrawImage(CLCDScaledPicture& scaled, const QImage& image, const QRectF& destination, qreal opacity);
    // Draws text with QPainter's rectangle flags in the given colour; the
    // monochrome target draws it without antialiasing.
    void DrawText(const QRectF& rect, int flags, const QString& text, const QFont& font,
                  const QColor& color);
    // The same, through a picture kept from an earlier pass when nothing
    // that shapes the text changed.
    void DrawText(CLCDTextPicture& picture, const QRectF& rect, int flags, const QString& text,
                  const QFont& font, const QColor& color);
    QPainter* Painter() { return m_painter.isActive() ? &m_painter : nullptr; }

protected:
    QPainter m_painter;
    // Held from BeginDraw() to EndDraw(): a pass started on another thread
    // (a button's handler beside a timer's redraw) waits for the one under
    // way instead of beginning on its painter.
    std::recursive_mutex m_passLock;

private:
    // See lcdfonts::monochromeDrop; text aligned other than to the top of
    // its rectangle is left where its alignment puts it.
    int MonochromeDrop(const QRectF& rect, int flags, const QFont& drawn) const;
};

// Shared machinery of both targets: the pixel buffer, the record, and the
// QImage drawn into the buffer.
class CLCDGfxImageTarget : public CLCDGfxBase {
public:
    ~CLCDGfxImageTarget() override;
    void Shutdown() override;
    void ClearScreen() override;
    void BeginDraw() override;
    void BeginCoveringDraw() override;
    void EndDraw() override;
    const uint8_t* GetLCDScreen() override;
    int GetWidth() const override { return m_width; }
    int GetHeight() const override { return m_height; }
    int GetLCDScreenLength() const override;
    void ReleaseBuffers() override;

protected:
    // Bytes of a buffer in a mapping of their own (a colour buffer is 300
    // KB): let go of, they go back to the system at once instead of staying
    // in the heap of the thread that drew.
    class Buffer {
    public:
        Buffer() = default;
        // `length` bytes, all zero.
        explicit Buffer(size_t length);
        uint8_t* data() const { return m_bytes.get(); }
        size_t size() const { return m_length; }
        bool empty() const { return m_length == 0; }

    private:
        std::shared_ptr<uint8_t[]> m_bytes;
        size_t m_length = 0;
    };

    // Sets the size and kind; the buffers come with the first pass or record.
    void Allocate(int width, int height, uint32_t format);
    int BytesPerPixel() const { return m_format == kFormatColor ? 4 : 1; }
    QImage::Format ImageFormat() const;

    int m_width = 0;
    int m_height = 0;
    uint32_t m_format = 0;
    bool m_initialized = false;
    Buffer m_record;
    Buffer m_pixels;
    QImage m_image;

private:
    // A colour target holds two 300 KB buffers; many targets (a menu's
    // pages, a screen saver) are made at start and never drawn on.
    void EnsureBuffers();
    // The screen lies in the pixel buffer, or in the record after a
    // covering pass of the colour target; a pass on the other one takes it
    // over first, so that the screen is one whichever is drawn on.
    void MoveScreenToRecord();
    void MoveScreenToPixels();

    // The record's pixels as a picture of its own byte order (colour only).
    QImage m_recordImage;
    // The pass under way draws into the record.
    bool m_inPlace = false;
    // Which of the colour target's buffers hold the screen as it stands.
    bool m_screenInPixels = true;
    bool m_screenInRecord = true;
};

class CLCDGfxMono final : public CLCDGfxImageTarget {
public:
    CLCDGfxMono() = default;
    ~CLCDGfxMono() override = default;
    int32_t Initialize() override;
    void Shutdown() override;
    void BeginDraw() override;
    int GetFamily() const override { return 1; }
};

class CLCDGfxColor final : public CLCDGfxImageTarget {
public:
    CLCDGfxColor();
    ~CLCDGfxColor() override = default;
    int32_t Initialize() override;
    void BeginDraw() override;
    int GetFamily() const override { return 32; }

private:
    void SetDimensions(int width, int height);
};
