/*
 * Places a borderless balloon beside an anchor point, with an arrow on the edge that faces it, and
 * hosts a view that belongs to someone else. The static functions do the geometry in a frame whose
 * y axis points up; the members negate or flip Qt's coordinates on the way in and out.
 * attachWindow chooses a side, sets the geometry, paints the outline into an image and only then
 * takes the view in, since each step uses the result of the one before. paintEvent just copies
 * that image, so a change of size, radius or arrow needs updateBackground before it is seen.
 */
#include "DialogControllers/ZKAttachedWindow.h"

#include "platform/desktop/Compositing.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QBitmap>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// A zero vector comes back as zero, which avoids a division by zero when two points coincide.
QPointF unit(QPointF v)
{
    const qreal length = std::hypot(v.x(), v.y());
    return length > 0 ? v / length : QPointF();
}

// A rounded corner from the path's current point (r short of `corner`)
// toward `toward`, in the y-up frame.
void appendCornerArc(QPainterPath& path, QPointF corner, QPointF toward, qreal r)
{
    // Works for right-angled corners only, where start + end - corner is the centre. For corner
    // (10,10), coming from (4,10) toward (10,4) with r 2, start is (8,10), end is (10,8) and the
    // centre is (8,8); the sweep goes from 90 to 0 degrees.
    const QPointF from = path.currentPosition();
    const QPointF start = corner + unit(from - corner) * r;
    const QPointF end = corner + unit(toward - corner) * r;
    const QPointF centre = start + end - corner;
    const qreal a1 = std::atan2(start.y() - centre.y(), start.x() - centre.x());
    const qreal a2 = std::atan2(end.y() - centre.y(), end.x() - centre.x());
    qreal sweep = a2 - a1;
    // Takes the short way round. At the lower left corner the angles are -90 and 180 degrees, a
    // difference of 270, which becomes the wanted -90.
    while (sweep > std::numbers::pi)
        sweep -= 2 * std::numbers::pi;
    while (sweep < -std::numbers::pi)
        sweep += 2 * std::numbers::pi;
    // QPainterPath measures angles for a y-down frame: mirrored here.
    constexpr qreal kDegrees = 180 / std::numbers::pi;
    path.arcTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), -a1 * kDegrees, -sweep * kDegrees);
}

// Expects the path to stand on the first corner of the arrow's base and leaves it on the second,
// so the outline can go on along the edge. The directions match the clockwise walk in
// backgroundPath. For kBelow, from (40,100) with base 20 and length 10, the tip is (50,110) and
// the end is (60,100).
void appendArrow(QPainterPath& path, const ZKAttachedWindow::Outline& o)
{
    if (!o.hasArrow)
        return;
    const QPointF p = path.currentPosition();
    const qreal b = o.arrowBaseWidth, L = o.arrowLength;
    switch (o.side) {
    case ZKAttachedWindow::kLeft:
        path.lineTo(p.x() + L, p.y() - b / 2);
        path.lineTo(p.x(), p.y() - b);
        break;
    case ZKAttachedWindow::kBelow:
        path.lineTo(p.x() + b / 2, p.y() + L);
        path.lineTo(p.x() + b, p.y());
        break;
    case ZKAttachedWindow::kRight:
        path.lineTo(p.x() - L, p.y() + b / 2);
        path.lineTo(p.x(), p.y() + b);
        break;
    case ZKAttachedWindow::kAbove:
        path.lineTo(p.x() - b / 2, p.y() - L);
        path.lineTo(p.x() - b, p.y());
        break;
    default:
        break;
    }
}

} // namespace

// Tries below, right, left and above in that order and takes the first side with room for view and
// arrow. Only the direction away from the anchor is tested; shiftIntoFrame deals with overhang
// along the other axis. With a 320 by 250 view, an arrow of 10 and a frame from (0,-1080) to
// (1920,0), anchor (1000,-900) fails below, as -1160 is under -1080, and goes right, as 1330 is
// less than 1920.
int ZKAttachedWindow::positionToDisplay(QPointF anchor, QSizeF view, const QRectF& visibleFrame, qreal arrowLength)
{
    const qreal W = view.width(), H = view.height(), L = arrowLength;
    const qreal bottom = visibleFrame.top(), top = visibleFrame.bottom(); // y-up: top() is the lower edge
    if (anchor.y() - H - L >= bottom)
        return kBelow;
    if (anchor.x() + W + L < visibleFrame.right())
        return kRight;
    if (anchor.x() - W - L >= visibleFrame.left())
        return kLeft;
    if (anchor.y() + H + L < top)
        return kAbove;
    // No side has room: below is used all the same.
    return kBelow;
}

// The window is the view plus the arrow's length on one axis. For kBelow, anchor (500,-100), a 320
// by 250 view and an arrow of 10, the window is 320 by 260 at (340,-360), so its upper edge is at
// -100, level with the anchor.
ZKAttachedWindow::Layout ZKAttachedWindow::prepareToDisplay(int side, QPointF anchor, QSizeF view, qreal arrowLength)
{
    const qreal L = arrowLength;
    QSizeF window = view;
    QRectF content(QPointF(2, 2), view);
    switch (side) {
    case kLeft:
        window.rwidth() += L;
        break;
    case kBelow:
        window.rheight() += L;
        break;
    case kRight:
        // Here the arrow lies at the low end of the axis, so the content moves up by its length to
        // make room; kAbove does the same in y. On the other two sides the arrow lies past the
        // content.
        content.moveLeft(content.x() + L);
        window.rwidth() += L;
        break;
    case kAbove:
        content.moveTop(content.y() + L);
        window.rheight() += L;
        break;
    default:
        break;
    }
    // The edge with the arrow touches the anchor, and the window is centred on it along that edge.
    QPointF origin = anchor;
    switch (side) {
    case kLeft:
        origin += QPointF(-window.width(), -window.height() / 2);
        break;
    case kBelow:
        origin += QPointF(-window.width() / 2, -window.height());
        break;
    case kRight:
        origin.ry() -= window.height() / 2;
        break;
    case kAbove:
        origin.rx() -= window.width() / 2;
        break;
    default:
        break;
    }
    return {QRectF(origin, window), content};
}

// Moves along the balloon's edge only, never toward or away from the anchor, so one component of
// the result is 0. prepareToDisplay relies on that when it adds the two.
QPointF ZKAttachedWindow::shiftIntoFrame(int side, const QRectF& window, const QRectF& visibleFrame)
{
    // y-up: the frame's top() is its lower edge.
    const auto shift = [](qreal low, qreal high, qreal frameLow, qreal frameHigh) -> qreal {
        // An overhang at the high end is moved back, but not so far that the low end leaves the
        // frame. In a frame 0 to 1920, a window from 1700 to 2020 moves by -100; one from 10 to
        // 2110 is too wide and moves by only -10, which keeps its low end visible.
        if (high > frameHigh)
            return std::max(frameHigh - high, frameLow - low);
        if (low < frameLow)
            return frameLow - low;
        return 0;
    };
    if (side == kBelow || side == kAbove)
        return {shift(window.left(), window.right(), visibleFrame.left(), visibleFrame.right()), 0};
    // Beside the anchor the top edge is the one kept inside: y-up, the high one.
    const qreal up = shift(-window.bottom(), -window.top(), -visibleFrame.bottom(), -visibleFrame.top());
    // The ranges went in negated, so the result is negated back.
    return {0, -up};
}

QPainterPath ZKAttachedWindow::backgroundPath(const Outline& o)
{
    const QRectF& c = o.content;
    // Rounds to whole coordinates inside the content: x 2 and width 320 give 3 and 321.
    const qreal minX = std::ceil(c.x() + 0.5), maxX = std::floor(c.x() + c.width() - 0.5);
    const qreal minY = std::ceil(c.y() + 0.5), maxY = std::floor(c.y() + c.height() - 0.5);
    const qreal r = o.cornerRadius, b = o.arrowBaseWidth;
    const bool round = r > 0;
    // The arrow may leave the middle of its edge, never its straight part.
    const bool across = o.side == kBelow || o.side == kAbove;
    // An edge 318 long with base 20 and radius 8 leaves (318 - 20) / 2 - 8 = 141 either way. The
    // floor of 0 keeps the bounds of the clamp in order when the edge is too short.
    const qreal room = std::max<qreal>(0, ((across ? maxX - minX : maxY - minY) - b) / 2 - r);
    const qreal offset = std::clamp(o.arrowOffset, -room, room);
    const qreal midX = c.x() + c.width() / 2 + (across ? offset : 0);
    const qreal midY = c.y() + c.height() / 2 + (across ? 0 : offset);

    QPainterPath path;
    // Walks clockwise in the y-up frame from the upper left: upper edge, right, lower, left. The
    // arrow goes on the edge that faces the anchor, so a balloon below its anchor has it on the
    // upper edge.
    path.moveTo(minX + r, maxY);
    if (o.side == kBelow) {
        path.lineTo(midX - b / 2, maxY);
        appendArrow(path, o);
    }
    path.lineTo(maxX - (round ? r : 0), maxY);
    if (round)
        appendCornerArc(path, {maxX, maxY}, {maxX, maxY - r}, r);
    if (o.side == kLeft) {
        path.lineTo(maxX, midY + b / 2);
        appendArrow(path, o);
    }
    path.lineTo(maxX, minY + (round ? r : 0));
    if (round)
        appendCornerArc(path, {maxX, minY}, {maxX - r, minY}, r);
    if (o.side == kAbove) {
        path.lineTo(midX + b / 2, minY);
        appendArrow(path, o);
    }
    path.lineTo(minX + (round ? r : 0), minY);
    if (round)
        appendCornerArc(path, {minX, minY}, {minX, minY + r}, r);
    if (o.side == kRight) {
        path.lineTo(minX, midY - b / 2);
        appendArrow(path, o);
    }
    path.lineTo(minX, maxY - (round ? r : 0));
    if (round)
        appendCornerArc(path, {minX, maxY}, {minX + r, maxY}, r);
    path.closeSubpath();
    return path;
}

qreal ZKAttachedWindow::clampArrowBaseWidth(qreal width, QSizeF view, qreal cornerRadius)
{
    return std::min(width, std::min(view.width(), view.height()) - cornerRadius);
}

// Leaves room on the shorter side for a corner at each end and the arrow between them: with a 320
// by 250 view and base 20 the limit is 115. It does not go below 0.
qreal ZKAttachedWindow::clampCornerRadius(qreal radius, QSizeF view, qreal arrowBaseWidth)
{
    const qreal limit = (std::min(view.width(), view.height()) - arrowBaseWidth) / 2;
    return std::max<qreal>(std::min(radius, limit), 0);
}

QRectF ZKAttachedWindow::flipped(const QRectF& rect, qreal originLine)
{
    return QRectF(rect.x(), originLine - (rect.y() + rect.height()), rect.width(), rect.height());
}

ZKAttachedWindow::ZKAttachedWindow() : ZKAttachedWindow(nullptr, nullptr, true, QPoint()) {}

// The QWidget gets no parent, so the window given here does not own the balloon; it serves for
// position, screen and stacking. The view is only noted here, and attachWindow makes it a child.
ZKAttachedWindow::ZKAttachedWindow(QWidget* parent, QWidget* view, bool movable, QPoint anchor)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), mDisplayPoint(anchor), mParentWindow(parent),
      mContentView(view), mMovable(movable)
{
    QSize size = view ? view->size() : QSize();
    // No view, or one without a size, still gives a valid window of one pixel.
    if (size.width() <= 0 || size.height() <= 0)
        size = QSize(1, 1);
    resize(size);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setAccessibleName(tr("Assignment"));
}

// Qt deletes child widgets with their parent, so the view is released first, unless it has already
// moved to another parent.
ZKAttachedWindow::~ZKAttachedWindow()
{
    // The view belongs to its popover, which may outlive the balloon.
    if (mContentView && mContentView->parentWidget() == this)
        mContentView->setParent(nullptr);
}

QSizeF ZKAttachedWindow::viewSize() const
{
    return mContentView ? QSizeF(mContentView->size()) : QSizeF();
}

QRect ZKAttachedWindow::visibleFrame() const
{
    QScreen* screen = mParentWindow ? mParentWindow->screen() : nullptr;
    // Falls back to the primary screen, and to a fixed rectangle if there is no screen at all.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QPoint ZKAttachedWindow::anchorOnScreen() const
{
    // With a parent the point is in the parent's coordinates; without one it is taken as a screen
    // position.
    return mParentWindow ? mParentWindow->mapToGlobal(mDisplayPoint) : mDisplayPoint;
}

int ZKAttachedWindow::positionToDisplay() const
{
    const QPoint anchor = anchorOnScreen();
    return positionToDisplay(QPointF(anchor.x(), -anchor.y()), viewSize(), flipped(QRectF(visibleFrame()), 0),
                             mArrowLength);
}

void ZKAttachedWindow::prepareToDisplay()
{
    mSide = positionToDisplay();
    const QPoint anchor = anchorOnScreen();
    Layout layout = prepareToDisplay(mSide, QPointF(anchor.x(), -anchor.y()), viewSize(), mArrowLength);
    // Centred on the anchor, a balloon near the screen's edge would stick
    // out: it moves in, and its arrow moves back to the anchor.
    const QPointF shift = shiftIntoFrame(mSide, layout.window, flipped(QRectF(visibleFrame()), 0));
    layout.window.translate(shift);
    // One of the two is 0, so the sum is the shift itself. A balloon moved by -100 gets its arrow
    // at +100, which backgroundPath still limits to the straight part of the edge.
    mArrowOffset = -(shift.x() + shift.y());
    mContentFrame = layout.content;
    // Centring can give half pixels; toAlignedRect rounds outward so that no part is cut off.
    const QRect window = flipped(layout.window, 0).toAlignedRect();
    setGeometry(window);
    if (mContentView)
        mContentView->setGeometry(flipped(layout.content, window.height()).toRect());
}

QPainterPath ZKAttachedWindow::backgroundPath() const
{
    return backgroundPath(
        {mSide, mContentFrame, mCornerRadius, mArrowBaseWidth, mArrowLength, mHasArrow, mArrowOffset});
}

// Needs the side, the content frame and the window size set by prepareToDisplay.
void ZKAttachedWindow::updateBackground()
{
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before painting.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is in the y-up frame.
    painter.translate(0, height());
    painter.scale(1, -1);
    const QPainterPath path = backgroundPath();
    painter.setClipPath(path);
    painter.fillPath(path, mBGColor);
    painter.end();
    mBackground = image;
    // Without a compositor what the window leaves transparent shows black:
    // the window takes the shape of what it paints instead.
    if (platform::compositingManagerRuns())
        clearMask();
    else
        setMask(QBitmap::fromImage(image.createMaskFromColor(qRgba(0, 0, 0, 0), Qt::MaskInColor)));
    if (isVisible())
        update();
}

// The old view is hidden and released, not deleted, and only if it is still a child here. The new
// one is taken in by the next attachWindow.
void ZKAttachedWindow::setContainerView(QWidget* view)
{
    if (mContentView && mContentView != view && mContentView->parentWidget() == this) {
        mContentView->hide();
        mContentView->setParent(nullptr);
    }
    mContentView = view;
}

// The limit comes from the view's size, so the view must be set before the width and the radius.
void ZKAttachedWindow::setArrowBaseWidth(qreal width)
{
    mArrowBaseWidth = clampArrowBaseWidth(width, viewSize(), mCornerRadius);
}

void ZKAttachedWindow::setCornerRadius(qreal radius)
{
    mCornerRadius = clampCornerRadius(radius, viewSize(), mArrowBaseWidth);
    // A larger radius leaves less room for the arrow, so its width is limited again.
    setArrowBaseWidth(mArrowBaseWidth);
}

void ZKAttachedWindow::attachWindow()
{
    prepareToDisplay();
    updateBackground();
    if (mContentView) {
        // setParent hides a widget and moves it to (0,0), so the geometry from prepareToDisplay is
        // kept, put back, and the view shown again.
        const QRect frame = mContentView->geometry();
        mContentView->setParent(this);
        mContentView->setGeometry(frame);
        mContentView->show();
    }
    // Above the parent: a tool window whose transient parent is the parent's
    // window.
    winId();
    // winId() has created the native window, without which there would be no handle.
    if (QWindow* handle = windowHandle())
        handle->setTransientParent(mParentWindow && mParentWindow->window()->windowHandle()
                                       ? mParentWindow->window()->windowHandle()
                                       : nullptr);
}

// The view stays a child of the hidden window, ready for another attachWindow.
void ZKAttachedWindow::detachWindow()
{
    if (QWindow* handle = windowHandle())
        handle->setTransientParent(nullptr);
    hide();
}

void ZKAttachedWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Source mode replaces the pixels with their alpha instead of blending, so nothing from an
    // earlier paint shows through the transparent parts.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, mBackground);
}

void ZKAttachedWindow::mousePressEvent(QMouseEvent* event)
{
    if (mMovable && event->button() == Qt::LeftButton) {
        mDragging = true;
        // Keeps the grip point under the cursor: pressed at (500,300) with the window at
        // (340,200), the offset is (160,100), and a move to (520,310) puts the window at
        // (360,210).
        mDragOffset = event->globalPosition().toPoint() - pos();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ZKAttachedWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (mDragging) {
        move(event->globalPosition().toPoint() - mDragOffset);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void ZKAttachedWindow::mouseReleaseEvent(QMouseEvent* event)
{
    // The release of any button ends the drag.
    mDragging = false;
    QWidget::mouseReleaseEvent(event);
}

void ZKAttachedWindow::closeEvent(QCloseEvent* event)
{
    // Closing the balloon cancels what it asks, and nothing else: the window
    // it belongs to stays.
    event->ignore();
    // With a handler set, hiding the balloon is left to it; detachWindow is called here only
    // without one.
    if (mCloseHandler)
        mCloseHandler();
    else
        detachWindow();
}
