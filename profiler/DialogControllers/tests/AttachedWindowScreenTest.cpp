// The balloon on a real X server of the test's own: a parent window at the
// screen's edge, and the balloon's window as the server places it.

#include "DialogControllers/ZKAttachedWindow.h"

#include "MainLoop.h"
#include "PrivateXServer.h"
#include "TestProgramHooks.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

// Last: Xlib's macros clash with the names above.
#include <X11/Xlib.h>

namespace {

testsupport::PrivateXServer* server()
{
    return testsupport::PrivateXServer::forProgram();
}

// The window's frame on the root window, as the X server has it.
QRect frameOnServer(const QWidget& window)
{
    Display* display = XOpenDisplay(server()->displayName().constData());
    if (!display)
        return {};
    int x = 0, y = 0;
    Window child = 0, root = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    const Window id = static_cast<Window>(window.winId());
    XGetGeometry(display, id, &root, &x, &y, &width, &height, &border, &depth);
    XTranslateCoordinates(display, id, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XCloseDisplay(display);
    return {x, y, static_cast<int>(width), static_cast<int>(height)};
}

// The arrow's tip in the balloon's Qt frame: the outline's point furthest
// towards the anchor.
QPointF arrowTip(const ZKAttachedWindow& balloon)
{
    const QPainterPath path = balloon.backgroundPath();
    const qreal height = balloon.height();
    QPointF tip;
    bool first = true;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPointF p(path.elementAt(i).x, height - path.elementAt(i).y); // y-up to Qt's frame
        const bool further = balloon.side() == ZKAttachedWindow::kBelow   ? p.y() < tip.y()
                             : balloon.side() == ZKAttachedWindow::kAbove ? p.y() > tip.y()
                             : balloon.side() == ZKAttachedWindow::kRight ? p.x() < tip.x()
                                                                          : p.x() > tip.x();
        if (first || further)
            tip = p;
        first = false;
    }
    return tip;
}

} // namespace

extern "C" void suiteTestBeforeApplication(int, char**)
{
    if (!GTEST_FLAG_GET(list_tests))
        testsupport::PrivateXServer::startForProgram();
}

// Centred on an anchor near the screen's edge, the balloon would reach past
// it: it lies inside the screen's available area, its arrow still on the
// anchor.
TEST(AttachedWindowOnScreen, BalloonAtTheScreensEdgeStaysOnScreenWithItsArrowOnTheAnchor)
{
    ASSERT_TRUE(server()) << "no private X server";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const struct
    {
        const char* name;
        QRect parent;  // on screen
        QPoint anchor; // in the parent
        QSize view;
        int side;
    } rows[] = {
        {"left edge, below", {0, 200, 400, 300}, {40, 40}, {260, 120}, ZKAttachedWindow::kBelow},
        {"right edge, below", {available.right() - 399, 200, 400, 300}, {360, 40}, {260, 120},
         ZKAttachedWindow::kBelow},
        {"left edge, above", {0, available.bottom() - 299, 400, 300}, {40, 280}, {1000, 120},
         ZKAttachedWindow::kAbove},
        {"bottom edge, beside", {0, available.bottom() - 299, 400, 300}, {380, 260}, {200, 400},
         ZKAttachedWindow::kRight},
        {"middle, below", {300, 200, 400, 300}, {200, 40}, {260, 120}, ZKAttachedWindow::kBelow},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget parent;
        parent.setGeometry(row.parent);
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
        const QPoint anchor = parent.mapToGlobal(row.anchor);
        QWidget view;
        view.resize(row.view);
        ZKAttachedWindow balloon(&parent, &view, false, row.anchor);
        balloon.attachWindow();
        balloon.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&balloon));
        ASSERT_EQ(balloon.side(), row.side);
        QRect frame;
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
            frame = frameOnServer(balloon);
            return frame.size() == balloon.size() && frame.topLeft() == balloon.pos();
        }));
        EXPECT_TRUE(available.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                               << frame.height();
        // The arrow's tip at the anchor, give or take the few pixels the
        // outline lies inside the window.
        const QPointF tip = arrowTip(balloon) + frame.topLeft();
        EXPECT_NEAR(tip.x(), anchor.x(), 4);
        EXPECT_NEAR(tip.y(), anchor.y(), 4);
        balloon.detachWindow();
        view.setParent(nullptr);
    }
}
