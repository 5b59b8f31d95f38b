#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <optional>

class CLCDGfxBase;

// Kind tag that the EZ layer reads to check a widget handle.
enum QVObjectType : int32_t {
    QV_OBJECT_STREAMING_TEXT = 2,
    QV_OBJECT_TEXT = 3,
    QV_OBJECT_ICON = 4,
    QV_OBJECT_PROGRESS_BAR = 5,
    QV_OBJECT_NONE = 6,
};

// Root of every LCD widget. A screen is a tree of widgets: once per frame its
// owner hands the widget clock to the root (OnUpdate), then opens a drawing
// pass on a graphics target and asks the root to draw (OnDraw). The parent
// clips each child to the child's origin and integer size and shifts its
// drawing by the child's logical origin; a widget draws itself at its own
// origin in its parent's drawing space.
//
// A widget tree is updated and drawn by one thread at a time. Colours are
// values; a widget without a background colour paints no background.
class CLCDBase {
public:
    enum BackgroundMode : int32_t { kTransparent = 1, kOpaque = 2 };

    CLCDBase() = default;
    CLCDBase(const CLCDBase&) = delete;
    CLCDBase& operator=(const CLCDBase&) = delete;
    virtual ~CLCDBase() = default;

    virtual int32_t Initialize() { return 0; }
    virtual void Shutdown() {}

    virtual void SetOrigin(QPointF origin) { m_origin = origin; }
    // Goes through the point form, so an override of it serves both.
    virtual void SetOrigin(int x, int y) { SetOrigin(QPointF(x, y)); }
    virtual QPointF GetOrigin() const { return m_origin; }

    // The logical size follows the size.
    virtual void SetSize(QSizeF size)
    {
        m_size = size;
        SetLogicalSize(size);
    }
    virtual void SetSize(int width, int height) { SetSize(QSizeF(width, height)); }
    virtual QSizeF GetSize() const { return m_size; }
    virtual int GetWidth() const { return static_cast<int>(m_size.width()); }
    virtual int GetHeight() const { return static_cast<int>(m_size.height()); }

    virtual void Show(bool visible) { m_visible = visible; }
    virtual bool IsVisible() const { return m_visible; }
    virtual void Invert(bool inverted) { m_inverted = inverted; }
    bool IsInverted() const { return m_inverted; }
    // Animated widgets restart their animation here.
    virtual void ResetUpdate() {}

    virtual void SetLogicalOrigin(QPointF origin) { m_logicalOrigin = origin; }
    virtual void SetLogicalOrigin(int x, int y) { m_logicalOrigin = QPointF(x, y); }
    virtual QPointF GetLogicalOrigin() const { return m_logicalOrigin; }
    virtual void SetLogicalSize(QSizeF size) { m_logicalSize = size; }
    virtual void SetLogicalSize(int width, int height) { m_logicalSize = QSizeF(width, height); }
    virtual QSizeF GetLogicalSize() const { return m_logicalSize; }

    virtual void SetBackgroundMode(int mode) { m_backgroundMode = mode; }
    virtual int GetBackgroundMode() const { return m_backgroundMode; }
    virtual QVObjectType GetObjectType() const { return m_objectType; }
    virtual void SetObjectType(QVObjectType type) { m_objectType = type; }

    virtual void SetForegroundColor(const QColor& color) { m_foregroundColor = color; }
    // None is allowed: then no background is painted.
    virtual void SetBackgroundColor(std::optional<QColor> color) { m_backgroundColor = color; }
    QColor GetForegroundColor() const { return m_foregroundColor; }
    std::optional<QColor> GetBackgroundColor() const { return m_backgroundColor; }

    // Called only between the target's BeginDraw() and EndDraw(), after the
    // OnUpdate of the same frame.
    virtual void OnDraw(CLCDGfxBase& gfx) = 0;
    // Whether drawing this object paints every pixel of `area` (in its
    // parent's coordinates) opaquely, so that nothing under it needs drawing.
    virtual bool CoversOpaquely(const QRectF& area) const
    {
        (void)area;
        return false;
    }
    // The widget clock of this frame (milliseconds, wraps around).
    virtual void OnUpdate(uint32_t timestamp) {}

protected:
    QSizeF m_size{0, 0};
    QPointF m_origin{0, 0};
    bool m_visible = true;
    bool m_inverted = false;
    QPointF m_logicalOrigin{0, 0};
    QSizeF m_logicalSize{0, 0};
    int m_backgroundMode = kTransparent;
    QVObjectType m_objectType = QV_OBJECT_NONE;
    std::optional<QColor> m_backgroundColor;
    QColor m_foregroundColor = QColor::fromRgbF(1, 1, 1, 1);
};
