#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>

// The balloon the popovers show in: a frameless, translucent tool window
// that sizes itself to a content view, sits on the side of an anchor point
// where it fits on screen, and paints a rounded outline with an arrow
// pointing at the anchor.
//
// The geometry is worked out in a y-up frame (origin bottom-left, as the
// layout rules are written) by the pure functions below; the window converts
// to Qt's top-left frame once, when it places itself.
class ZKAttachedWindow : public QWidget
{
public:
    // Where the balloon lies relative to the anchor point.
    enum Side { kLeft = 0, kBelow = 1, kRight = 2, kAbove = 3 };

    // --- geometry, y-up ---
    // The side on which a view of `view` size fits within `visibleFrame`
    // when the arrow of `arrowLength` points at `anchor`.
    static int positionToDisplay(QPointF anchor, QSizeF view, const QRectF& visibleFrame, qreal arrowLength);

    struct Layout
    {
        QRectF window;  // on screen
        QRectF content; // inside the window
    };
    // The window's frame and the content view's frame inside it for a side.
    static Layout prepareToDisplay(int side, QPointF anchor, QSizeF view, qreal arrowLength);
    // How far a window centred on its anchor moves along the arrow's edge
    // (x for a balloon above or below, y beside) to lie within
    // `visibleFrame`; a window larger than the frame keeps its left or top
    // edge inside. The arrow moves back by as much to go on pointing at the
    // anchor.
    static QPointF shiftIntoFrame(int side, const QRectF& window, const QRectF& visibleFrame);

    struct Outline
    {
        int side = kBelow;
        QRectF content;
        qreal cornerRadius = 8;
        qreal arrowBaseWidth = 20;
        qreal arrowLength = 15;
        bool hasArrow = true;
        // The arrow's distance from the middle of its edge, y-up; kept
        // within the edge's straight part.
        qreal arrowOffset = 0;
    };
    // The balloon's outline in window coordinates.
    static QPainterPath backgroundPath(const Outline& outline);

    // The limits the setters keep: the base no wider than the view's smaller
    // side less the radius, the radius no more than half of what the base
    // leaves of that side (and never negative).
    static qreal clampArrowBaseWidth(qreal width, QSizeF view, qreal cornerRadius);
    static qreal clampCornerRadius(qreal radius, QSizeF view, qreal arrowBaseWidth);

    // Converts a rectangle between the y-up frame and Qt's frame of the same
    // height span (`top` is Qt's y of the y-up frame's origin line).
    static QRectF flipped(const QRectF& rect, qreal originLine);

    // --- the window ---
    ZKAttachedWindow();
    // `parent` is the window the balloon stays above (none: free on the
    // screen); `anchor` is in the parent's coordinates (screen coordinates
    // without a parent).
    ZKAttachedWindow(QWidget* parent, QWidget* view, bool movable, QPoint anchor);
    ~ZKAttachedWindow() override;

    // Places the balloon for its view and anchor, paints its background and
    // shows the view in it above the parent.
    void attachWindow();
    // Hides the balloon; it keeps its view until another is set.
    void detachWindow();

    int positionToDisplay() const;
    void prepareToDisplay();
    void updateBackground();
    QPainterPath backgroundPath() const;
    int side() const { return mSide; }

    // What a close of the balloon by the user (Alt+F4, the window system's
    // close) does: the popover's Cancel. Without it the balloon only hides;
    // the parent window is never closed with it.
    void setCloseHandler(std::function<void()> handler) { mCloseHandler = std::move(handler); }

    void setParentWindow(QWidget* parent) { mParentWindow = parent; }
    QWidget* parentWindow() const { return mParentWindow; }
    void setDisplayPoint(QPoint point) { mDisplayPoint = point; }
    QPoint displayPoint() const { return mDisplayPoint; }
    // Takes the previous view out of the balloon first.
    void setContainerView(QWidget* view);
    QWidget* containerView() const { return mContentView; }

    bool hasArrow() const { return mHasArrow; }
    void setHasArrow(bool hasArrow) { mHasArrow = hasArrow; }
    qreal arrowBaseWidth() const { return mArrowBaseWidth; }
    void setArrowBaseWidth(qreal width);
    qreal arrowLength() const { return mArrowLength; }
    void setArrowLength(qreal length) { mArrowLength = length; }
    qreal cornerRadius() const { return mCornerRadius; }
    void setCornerRadius(qreal radius);

    // The balloon's fill; shows from the next attach on.
    void setBackgroundColor(const QColor& color) { mBGColor = color; }
    QColor windowBackgroundColor() const { return mBGColor; }
    // The picture painted as the window's background (the outline filled).
    const QImage& backgroundImage() const { return mBackground; }

    // The visible frame of the parent's screen (or the primary screen's),
    // in Qt's frame.
    QRect visibleFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QSizeF viewSize() const;
    // The anchor in Qt's screen frame.
    QPoint anchorOnScreen() const;

    bool mHasArrow = true;
    qreal mArrowBaseWidth = 20;
    qreal mArrowLength = 15;
    qreal mCornerRadius = 8;
    QPoint mDisplayPoint;
    QColor mBGColor = QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.75f);
    QPointer<QWidget> mParentWindow;
    QPointer<QWidget> mContentView;
    std::function<void()> mCloseHandler;
    bool mMovable = true;

    int mSide = kBelow;
    qreal mArrowOffset = 0;
    QRectF mContentFrame; // y-up, inside the window
    QImage mBackground;
    QPoint mDragOffset;
    bool mDragging = false;
};
