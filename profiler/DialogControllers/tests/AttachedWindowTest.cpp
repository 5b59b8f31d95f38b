// The balloon's side, frame and outline as pure functions, and the window
// that uses them.

#include "DialogControllers/ZKAttachedWindow.h"
#include "DialogControllers/ZKDialogController.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The tests speak of a 1024 by 768 visible frame in top-left coordinates.
const QRectF kScreen(0, 0, 1024, 768);

// The side chosen for a balloon and its window's frame, turned back to top-left coordinates so the
// expected rows read as they would on a screen.
struct Placement
{
    int side;
    QRectF window; // top-left frame
};

// Runs the two pure steps in the order they depend on: positionToDisplay() picks the side, then
// prepareToDisplay() builds the frame for that side. Both get y-up coordinates, so the anchor's y
// is negated and the screen flipped about 0: the anchor (500, 300) becomes (500, -300) on a screen
// from -768 to 0. The frame is flipped back before it is returned.
Placement place(QSizeF view, QPointF anchor)
{
    const QPointF up(anchor.x(), -anchor.y());
    const int side = ZKAttachedWindow::positionToDisplay(up, view, ZKAttachedWindow::flipped(kScreen, 0), 15);
    const auto layout = ZKAttachedWindow::prepareToDisplay(side, up, view, 15);
    return {side, ZKAttachedWindow::flipped(layout.window, 0)};
}

// Writes a path as text, one letter and point per element, so that a whole outline compares in one
// string. The three elements of a curve each come out as C; the sharp outlines hold only M and L.
QString describe(const QPainterPath& path)
{
    QString out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        out += QStringLiteral("%1(%2,%3) ").arg(e.isMoveTo() ? "M" : e.isLineTo() ? "L" : "C").arg(e.x).arg(e.y);
    }
    return out.trimmed();
}

} // namespace

TEST(AttachedWindow, SideAndFrameFollowTheRoomOnScreen)
{
    // At (500, 300) the balloon hangs centred under the anchor: x is 500 - 200 / 2 = 400 and the
    // height 100 + 15 for the arrow. At y 700 only 68 pixels are left below, so it goes to the
    // right, the arrow now adding to the width. At x 950 only 74 are left there for 215, so it
    // goes left, to 950 - 215 = 735. A view 1000 wide fits on neither side of x 500 and goes
    // above.
    const struct
    {
        QSizeF view;
        QPointF anchor;
        int side;
        QRectF window; // an empty origin: only the size is checked
        bool checkOrigin;
    } rows[] = {
        {{200, 100}, {500, 300}, ZKAttachedWindow::kBelow, {400, 300, 200, 115}, true},
        {{200, 100}, {500, 700}, ZKAttachedWindow::kRight, {500, 650, 215, 100}, true},
        {{200, 100}, {950, 700}, ZKAttachedWindow::kLeft, {735, 650, 215, 100}, true},
        {{1000, 100}, {500, 700}, ZKAttachedWindow::kAbove, {0, 0, 1000, 115}, false},
        // Nothing fits: below all the same.
        {{1000, 760}, {500, 400}, ZKAttachedWindow::kBelow, {0, 0, 1000, 775}, false},
    };
    for (const auto& row : rows) {
        const Placement got = place(row.view, row.anchor);
        EXPECT_EQ(got.side, row.side) << row.anchor.x() << "," << row.anchor.y();
        EXPECT_EQ(got.window.size(), row.window.size()) << row.anchor.x() << "," << row.anchor.y();
        if (row.checkOrigin) {
            EXPECT_EQ(got.window.topLeft(), row.window.topLeft()) << row.anchor.x() << "," << row.anchor.y();
        }
    }
    // The arrow of a balloon above points down at the anchor.
    EXPECT_EQ(place({1000, 100}, {500, 700}).window.bottom(), 700);
}

TEST(AttachedWindow, EmptyViewMakesAOnePixelWindow)
{
    // A width of 0 is enough to count as empty, even with a height of 40.
    QWidget flat;
    flat.resize(0, 40);
    // The cast gives both list elements the same type; a bare nullptr beside a QWidget* would not
    // deduce.
    for (QWidget* view : {static_cast<QWidget*>(nullptr), &flat}) {
        ZKAttachedWindow window(nullptr, view, true, QPoint(10, 10));
        EXPECT_EQ(window.size(), QSize(1, 1));
    }
}

TEST(AttachedWindow, SettersClampRadiusAndArrowBase)
{
    // Base 20 and radius 8 at first.
    const QSizeF view(200, 100);
    // The shorter side, 100, sets both limits. The radius may reach (100 - 20) / 2 = 40 and the
    // base 100 - 8 = 92. In a 10 by 10 view the base of 20 leaves a negative rest, which becomes
    // 0.
    EXPECT_EQ(ZKAttachedWindow::clampCornerRadius(60, view, 20), 40);
    EXPECT_EQ(ZKAttachedWindow::clampArrowBaseWidth(200, view, 8), 92);
    EXPECT_EQ(ZKAttachedWindow::clampCornerRadius(6, {10, 10}, 20), 0);

    QWidget content;
    content.resize(200, 100);
    ZKAttachedWindow window(nullptr, &content, true, QPoint());
    window.setCornerRadius(60);
    EXPECT_EQ(window.cornerRadius(), 40);
    // The limit now comes from the radius just set: with 40 in force, a base of 200 is cut to 60.
    window.setArrowBaseWidth(200);
    EXPECT_EQ(window.arrowBaseWidth(), 100 - window.cornerRadius());
    // The view shrinks under a base of 60, so the next setter has to measure it afresh and bring
    // down both values, not only the radius it was given.
    content.resize(10, 10);
    window.setCornerRadius(6);
    EXPECT_EQ(window.cornerRadius(), 0);
    // The base follows the radius's new limit.
    EXPECT_LE(window.arrowBaseWidth(), 10);
}

TEST(AttachedWindow, SharpOutlineIsARectangleWithTheArrow)
{
    ZKAttachedWindow::Outline outline;
    // The outline runs one pixel inside the content, so 2 to 102 becomes 3 to 101 and 2 to 52
    // becomes 3 to 51.
    outline.content = QRectF(2, 2, 100, 50);
    outline.cornerRadius = 0;
    outline.arrowBaseWidth = 20;
    outline.arrowLength = 15;
    // minX 3, maxX 101, minY 3, maxY 51; midX 52, midY 27.
    const struct
    {
        int side;
        QString path;
    } rows[] = {
        {ZKAttachedWindow::kBelow, "M(3,51) L(42,51) L(52,66) L(62,51) L(101,51) L(101,3) L(3,3) L(3,51)"},
        {ZKAttachedWindow::kLeft, "M(3,51) L(101,51) L(101,37) L(116,27) L(101,17) L(101,3) L(3,3) L(3,51)"},
        {ZKAttachedWindow::kAbove, "M(3,51) L(101,51) L(101,3) L(62,3) L(52,-12) L(42,3) L(3,3) L(3,51)"},
        {ZKAttachedWindow::kRight, "M(3,51) L(101,51) L(101,3) L(3,3) L(3,17) L(-12,27) L(3,37) L(3,51)"},
    };
    // The path is y-up, so a balloon below its anchor carries the arrow on its greatest y: base 52
    // - 10 to 52 + 10, tip at 51 + 15 = 66. A balloon to the left has it on its right edge, with
    // the tip at 101 + 15 = 116. Above and to the right the tip lies at 3 - 15 = -12.
    for (const auto& row : rows) {
        outline.side = row.side;
        EXPECT_EQ(describe(ZKAttachedWindow::backgroundPath(outline)).toStdString(), row.path.toStdString()) << row.side;
    }
    // Without the arrow the outline is the rectangle alone.
    outline.side = ZKAttachedWindow::kBelow;
    // The point where the arrow's base would begin, (42,51), stays in the path; it lies on the
    // straight edge and does not change the shape.
    outline.hasArrow = false;
    EXPECT_EQ(describe(ZKAttachedWindow::backgroundPath(outline)).toStdString(),
              "M(3,51) L(42,51) L(101,51) L(101,3) L(3,3) L(3,51)");
}

TEST(AttachedWindow, BalloonPastTheScreensEdgeMovesInAlongItsArrowsEdge)
{
    // y-up: the screen spans y -768 (its lower edge) to 0.
    const QRectF screen = ZKAttachedWindow::flipped(kScreen, 0);
    // Balloons below or above shift in x, those beside the anchor in y. A right end at 900 + 200 =
    // 1100 is 76 past 1024 and gives -76; a lower edge at -800 is 32 past -768 and gives 32. A
    // balloon too large for the screen lines up with its left or upper edge and runs over the
    // opposite one.
    const struct
    {
        const char* name;
        int side;
        QRectF window; // y-up
        QPointF shift;
    } rows[] = {
        {"fits", ZKAttachedWindow::kBelow, {400, -415, 200, 115}, {0, 0}},
        {"past the left", ZKAttachedWindow::kBelow, {-10, -415, 200, 115}, {10, 0}},
        {"past the right", ZKAttachedWindow::kAbove, {900, -300, 200, 115}, {-76, 0}},
        {"wider than the screen", ZKAttachedWindow::kBelow, {-300, -415, 1100, 115}, {300, 0}},
        {"past the top", ZKAttachedWindow::kRight, {500, -50, 215, 100}, {0, -50}},
        {"past the bottom", ZKAttachedWindow::kLeft, {500, -800, 215, 100}, {0, 32}},
        {"taller than the screen", ZKAttachedWindow::kRight, {500, -900, 215, 1000}, {0, -100}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ZKAttachedWindow::shiftIntoFrame(row.side, row.window, screen), row.shift) << row.name;

    // The arrow moves back by the shift, never into a corner.
    ZKAttachedWindow::Outline outline;
    outline.content = QRectF(2, 2, 100, 50);
    outline.cornerRadius = 0;
    outline.side = ZKAttachedWindow::kBelow;
    // The arrow's middle moves from 52 to 32, its base to 22 and 42.
    outline.arrowOffset = -20;
    EXPECT_EQ(describe(ZKAttachedWindow::backgroundPath(outline)).toStdString(),
              "M(3,51) L(22,51) L(32,66) L(42,51) L(101,51) L(101,3) L(3,3) L(3,51)");
    // Unlimited, the middle would land at -48. It stops at 13, where the base of 20 starts exactly
    // at the left edge, 3; the path's first point serves as the base's first point too.
    outline.arrowOffset = -100;
    EXPECT_EQ(describe(ZKAttachedWindow::backgroundPath(outline)).toStdString(),
              "M(3,51) L(13,66) L(23,51) L(101,51) L(101,3) L(3,3) L(3,51)");
    outline.side = ZKAttachedWindow::kRight;
    // For an arrow on a vertical edge the offset counts in y: the middle goes from 27 to 32.
    outline.arrowOffset = 5;
    EXPECT_EQ(describe(ZKAttachedWindow::backgroundPath(outline)).toStdString(),
              "M(3,51) L(101,51) L(101,3) L(3,3) L(3,22) L(-12,32) L(3,42) L(3,51)");
}

TEST(AttachedWindow, RoundedOutlineStaysInsideTheContentAndArrow)
{
    ZKAttachedWindow::Outline outline;
    outline.content = QRectF(2, 2, 100, 50);
    outline.side = ZKAttachedWindow::kBelow;
    const QPainterPath path = ZKAttachedWindow::backgroundPath(outline);
    const QRectF bounds = path.boundingRect();
    // The bounds are those of the sharp outline, with the arrow's tip on top at 51 + 15 = 66:
    // rounding must not push a curve beyond them.
    EXPECT_NEAR(bounds.left(), 3, 0.01);
    EXPECT_NEAR(bounds.right(), 101, 0.01);
    EXPECT_NEAR(bounds.top(), 3, 0.01);
    EXPECT_NEAR(bounds.bottom(), 66, 0.01);
    // The corners are cut: the rectangle's own corner lies outside.
    EXPECT_FALSE(path.contains(QPointF(3.2, 3.2)));
    EXPECT_TRUE(path.contains(QPointF(52, 27)));
}

TEST(AttachedWindow, ColourSetWhileShownWaitsForTheNextAttach)
{
    QWidget content;
    content.resize(120, 60);
    ZKAttachedWindow window(nullptr, &content, true, QPoint(300, 300));
    window.setBackgroundColor(Qt::red);
    window.attachWindow();
    window.show();
    // The window's centre, well away from the outline's edge and the arrow, so the pixel is plain
    // background.
    const QPoint inside(window.width() / 2, window.height() / 2);
    EXPECT_EQ(window.backgroundImage().pixelColor(inside), QColor(Qt::red));
    window.setBackgroundColor(Qt::blue);
    window.update();
    // The new colour is stored but the image still holds the one drawn by the last attachWindow();
    // a repaint does not redraw it.
    EXPECT_EQ(window.backgroundImage().pixelColor(inside), QColor(Qt::red));
    // Attaching again, without a detach in between, is what renews the image.
    window.attachWindow();
    EXPECT_EQ(window.backgroundImage().pixelColor(inside), QColor(Qt::blue));
    window.detachWindow();
    EXPECT_FALSE(window.isVisible());
}
