// The balloon, its rounded view and the welcome window with its buttons,
// on the offscreen platform.
#include "AgentTesting.h"

#include "AgentWelcomeWindow.h"
#include "BaloonWindow.h"
#include "RoundedView.h"

#include "FakeNotificationServer.h"
#include "MainLoop.h"
#include "ShownWindows.h"
#include "TestHome.h"
#include "WindowGoldens.h"

#include "EDM/ProductIds.h"
#include "platform/desktop/DesktopNotice.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTest>

namespace {

QString Golden(const QString& name)
{
    return testsupport::sourceFolder() + "/QVDDevAgent/tests/golden/" + name;
}

// The full screen, not the part that panels leave free; the expected window positions are worked
// out from it.
QRect ScreenFrame()
{
    return QGuiApplication::primaryScreen()->geometry();
}

// The agent's notices the server had before a probe the test posts on the
// same connection as the agent, which the server takes after anything the
// agent posted before.
std::vector<testsupport::FakeNotificationServer::Notice> NoticesBefore(testsupport::FakeNotificationServer& server)
{
    platform::DesktopNotice probe(QStringLiteral("probe"), QDBusConnection::sessionBus());
    // A test may call this several times. The name check alone would be met by an earlier probe,
    // so the list also has to grow past this size.
    const size_t before = server.notices().size();
    probe.show(QStringLiteral("probe"), QString(), 0, {});
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] {
        const auto notices = server.notices();
        return notices.size() > before && notices.back().application == "probe";
    }));
    auto notices = server.notices();
    // Drops the probes of earlier calls too, which leaves the agent's notices since the server
    // started, not just those since the last call.
    std::erase_if(notices, [](const auto& notice) { return notice.application == "probe"; });
    return notices;
}

// Adds access to the controller's two windows. Balloon and Welcome dereference the controller, so
// they may be used only after Start.
class AgentWindows : public AgentTest {
protected:
    void SetUp() override
    {
        // Pinned before a case makes its windows, so that their pictures can be compared with the
        // stored ones.
        testsupport::pinWindowRendering();
        AgentTest::SetUp();
    }
    BaloonWindow& Balloon() { return *m_controller->balloon(); }
    bool BalloonWindowShows()
    {
        // Waits on the main loop instead of asking once, so a balloon that appears a little after
        // the clock has moved still counts.
        return testsupport::runMainLoopUntil([&] { return Balloon().isVisible(); });
    }
    AgentWelcomeWindow& Welcome() { return *m_controller->welcomeWindow(); }
    // Presses without releasing, so whatever follows is the work of the press alone. The assertion
    // on a missing button leaves this helper, not the test that called it.
    void Press(int tag)
    {
        CustomizedBtn* button = Welcome().button(tag);
        ASSERT_NE(button, nullptr);
        QTest::mousePress(button, Qt::LeftButton);
    }
};

} // namespace

TEST_F(AgentWindows, BalloonIsANoticeThreeSecondsAfterAFirstRunStartWithdrawnByAPKeyDevice)
{
    testsupport::FakeNotificationServer server;
    Start();
    // Stops one millisecond short of the delay, so the next advance of 1 shows that the notice
    // comes exactly when the delay is up.
    m_clock.advance(QVDDevAgentController::kBalloonDelayMs - 1);
    EXPECT_TRUE(NoticesBefore(server).empty());
    m_clock.advance(1);
    const auto notices = NoticesBefore(server);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].application, "QVDDevAgent");
    EXPECT_EQ(notices[0].summary, "Orvella devices");
    EXPECT_EQ(notices[0].body, "Plug in your keyboard, gameboard or speakers to get started.");
    EXPECT_EQ(notices[0].icon, DataFolder() + "/QVDDevAgent/Orvella.png");
    // In the desktop notification protocol a timeout of 0 means that the notice does not expire,
    // so it stays until it is closed, as the device's arrival does below.
    EXPECT_EQ(notices[0].timeoutMs, 0);
    EXPECT_FALSE(Balloon().isVisible());

    Attach(kProductIDHeron);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !server.closed().empty(); }));
    // The id shows that the notice withdrawn is the balloon's own.
    EXPECT_EQ(server.closed(), std::vector<uint32_t>({notices[0].id}));
}

TEST_F(AgentWindows, WithoutANotificationServerTheBalloonIsAWindowAtTheBottomRight)
{
    Start();
    m_clock.advance(QVDDevAgentController::kBalloonDelayMs);
    ASSERT_TRUE(BalloonWindowShows());
    const QRect screen = ScreenFrame();
    // QRect's right() and bottom() name the last pixel inside, hence the + 1. On an 800 by 600
    // screen at the origin, a balloon of 300 by 110 belongs at x = 800 - 310 = 490 and y = 600 -
    // 50 - 110 = 440.
    EXPECT_EQ(Balloon().pos(), QPoint(screen.right() + 1 - (Balloon().width() + 10),
                                      screen.bottom() + 1 - 50 - Balloon().height()));
    EXPECT_EQ(Balloon().title(), "Orvella devices");
    EXPECT_FALSE(Balloon().text().isEmpty());
    QString why;
    EXPECT_TRUE(testsupport::matchesWindowGolden(Balloon().grab().toImage(), Golden("balloon.png"), &why))
        << why.toStdString();
}

TEST_F(AgentWindows, NoBalloonOnceTheWelcomeWindowOrAPKeyDeviceCame)
{
    testsupport::FakeNotificationServer server;
    for (uint16_t product : {kProductIDWren, kProductIDHeron}) {
        // Each product needs a first run of its own, so the fixture is torn down and set up again
        // to clear the settings stored in the round before. In the first round there is no
        // controller yet to take down.
        TearDown();
        SetUp();
        Start();
        Attach(product);
        m_clock.advance(QVDDevAgentController::kBalloonDelayMs);
        // Nor the tip when the agent is opened again.
        EXPECT_TRUE(m_controller->applicationShouldHandleReopen());
        EXPECT_TRUE(NoticesBefore(server).empty()) << product;
        EXPECT_FALSE(Balloon().isVisible()) << product;
    }
    // A later run has no balloon either.
    m_controller.reset();
    // Only the controller was dropped. The settings stored by the round before are still there, so
    // this start no longer counts as a first run.
    Start();
    m_clock.advance(QVDDevAgentController::kBalloonDelayMs);
    EXPECT_TRUE(NoticesBefore(server).empty());
}

TEST_F(AgentWindows, OpeningTheAgentAgainShowsTheTip)
{
    {
        // Lives in a block of its own, so that it is gone before the second half, which needs a
        // session without a notification server.
        testsupport::FakeNotificationServer server;
        Start();
        EXPECT_TRUE(m_controller->applicationShouldHandleReopen());
        const auto notices = NoticesBefore(server);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].summary, "The Quorvant device agent is running.");
        EXPECT_TRUE(notices[0].body.isEmpty());
        // Shown already: opened again, nothing changes.
        EXPECT_TRUE(m_controller->applicationShouldHandleReopen());
        EXPECT_EQ(NoticesBefore(server).size(), 1u);
    }
    // Without a server, in the balloon window.
    m_controller.reset();
    Start();
    EXPECT_TRUE(m_controller->applicationShouldHandleReopen());
    ASSERT_TRUE(BalloonWindowShows());
    EXPECT_EQ(Balloon().tip(), "The Quorvant device agent is running.");
    // The tip has its own field. The balloon's greeting must not show along with it, so title and
    // text stay empty.
    EXPECT_TRUE(Balloon().title().isEmpty());
    EXPECT_TRUE(Balloon().text().isEmpty());
}

TEST_F(AgentWindows, BalloonClosesInItsCloseOvalAndDragsElsewhere)
{
    Start();
    m_clock.advance(QVDDevAgentController::kBalloonDelayMs);
    ASSERT_TRUE(BalloonWindowShows());
    RoundedView* view = Balloon().contentView();

    // Pressed and dragged away from the oval: the point under the pointer
    // stays under it.
    const QPoint start = Balloon().pos();
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(150, 60));
    QTest::mouseMove(view, QPoint(150 - 37, 60 - 21));
    // The pointer went from (150, 60) to (113, 39) in the view, a step of (-37, -21), and the
    // window has to make the same step.
    EXPECT_EQ(Balloon().pos(), start + QPoint(-37, -21));
    // The view has no handler of its own for a release, so only the press and the move can have
    // changed anything.
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(113, 39));
    EXPECT_TRUE(Balloon().isVisible());

    // The oval's corner is outside it; its middle closes the balloon.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(3, 5));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(3, 5));
    EXPECT_TRUE(Balloon().isVisible());
    // The oval is centred on (12, 12.5) with half axes 9 and 7.5. The corner (3, 5) gives 1 + 1 =
    // 2, more than 1 and so outside; (12, 12) gives about 0.004 and lies inside.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(12, 12));
    // No turn of the main loop is needed, as the press handler hides the window itself.
    EXPECT_FALSE(Balloon().isVisible());
}

TEST(RoundedViewDrawing, FillsARoundedShapeWithHalfBlackUnderThePicture)
{
    QPixmap picture(60, 40);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        // The view below is twice the picture's size, so this square of 20 at (20, 10) is drawn as
        // one of 40 at (40, 20). It covers the point (60, 40) checked later and leaves (100, 40)
        // to the panel.
        painter.fillRect(QRect(20, 10, 20, 20), Qt::white);
    }
    RoundedView view(picture);
    view.resize(120, 80);
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Leaves out the flag that draws the window's background, so the image holds only what
    // paintEvent puts there and the corners can be checked for zero alpha.
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Outside the rounded corner: clear. Inside: black at half.
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);
    EXPECT_EQ(qAlpha(image.pixel(118, 78)), 0);
    const QRgb panel = image.pixel(100, 40);
    // The panel is filled with alpha 128; the margin of 2 allows for rounding in the blending.
    EXPECT_NEAR(qAlpha(panel), 128, 2);
    EXPECT_EQ(qRed(panel), 0);
    // The picture, over the whole view, drawn opaque over the panel.
    EXPECT_EQ(image.pixel(60, 40), qRgba(255, 255, 255, 255));
    EXPECT_TRUE(RoundedView::isInCloseOval(QPointF(12, 12.5)));
    // Inside the oval's bounding rectangle but outside the oval: (8.5 / 9)² + (7 / 7.5)² is about
    // 1.76, more than 1.
    EXPECT_FALSE(RoundedView::isInCloseOval(QPointF(3.5, 5.5)));
}

TEST_F(AgentWindows, FirstLCDDeviceShowsTheWelcomeWindowOnce)
{
    Start();
    m_clock.advance(QVDDevAgentController::kBalloonDelayMs);
    // The balloon has to be up first, or the later check that it is hidden would prove nothing.
    ASSERT_TRUE(BalloonWindowShows());
    Attach(kProductIDWren);
    ASSERT_TRUE(Welcome().isVisible());
    EXPECT_FALSE(Balloon().isVisible());
    // Setting answers true when nothing is stored, so false here means that the agent has saved
    // that the welcome is done.
    EXPECT_FALSE(Setting(QVDDevAgentController::kWelcomePendingKey));
    // Centres are whole pixels, so odd and even sizes can differ by one in each direction, which
    // makes 2 in all.
    EXPECT_LE((Welcome().frameGeometry().center() - ScreenFrame().center()).manhattanLength(), 2);
    QString why;
    EXPECT_TRUE(testsupport::matchesWindowGolden(Welcome().grab().toImage(), Golden("welcome.png"), &why))
        << why.toStdString();

    // Closed and another device: it stays closed.
    Welcome().hide();
    // A different product, so the arrival is a new one and not a repeat of the first device.
    Attach(kProductIDFinch);
    EXPECT_FALSE(Welcome().isVisible());
}

TEST_F(AgentWindows, WelcomeButtonsActOnThePress)
{
    Start();
    Attach(kProductIDWren);
    ASSERT_TRUE(Welcome().isVisible());

    Press(AgentWelcomeWindow::kViewWebPage);
    ASSERT_EQ(m_opener->opened.size(), 1);
    EXPECT_EQ(m_opener->opened.last(), QUrl("https://www.quorvant.com/"));
    // Completes the click. The count stays at 1, so the release does not run the action a second
    // time.
    QTest::mouseRelease(Welcome().button(AgentWelcomeWindow::kViewWebPage), Qt::LeftButton);
    EXPECT_EQ(m_opener->opened.size(), 1);

    Press(AgentWelcomeWindow::kProfilerGuide);
    Press(AgentWelcomeWindow::kLCDGuide);
    ASSERT_EQ(m_opener->opened.size(), 3);
    EXPECT_EQ(m_opener->opened[1], QUrl::fromLocalFile(DataFolder() + "/" + HelpPages()[0]));
    EXPECT_EQ(m_opener->opened[2], QUrl::fromLocalFile(DataFolder() + "/" + HelpPages()[1]));
    // The profiler's guide is only a page; opening it must not start the profiler as well.
    EXPECT_EQ(Running(Program("HalvexZentrik")), 0);

    // Checked on both sides of the press: the button starts the profiler and clears this, and
    // closing the window afterwards then leaves the count of processes at 1.
    EXPECT_TRUE(m_controller->shouldLaunch());
    Press(AgentWelcomeWindow::kLaunchProfiler);
    EXPECT_EQ(Running(Program("HalvexZentrik")), 1);
    EXPECT_FALSE(m_controller->shouldLaunch());
    // Closing the window then starts nothing more.
    Welcome().close();
    EXPECT_EQ(Running(Program("HalvexZentrik")), 1);
}

TEST_F(AgentWindows, ClosingTheWelcomeWindowStartsTheProfiler)
{
    Start();
    Attach(kProductIDWren);
    ASSERT_TRUE(Welcome().isVisible());
    // No button was pressed before, so the profiler's start can come only from the closing.
    Welcome().close();
    EXPECT_EQ(Running(Program("HalvexZentrik")), 1);
}

TEST_F(AgentWindows, MovingInAndOutOnlyChangesTheButtonsPicture)
{
    Start();
    Attach(kProductIDWren);
    CustomizedBtn* button = Welcome().button(AgentWelcomeWindow::kLaunchProfiler);
    ASSERT_NE(button, nullptr);
    using Look = CustomizedBtn::Look;
    // Enter and leave are sent to the button directly, so the check does not depend on where a
    // real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_EQ(button->look(), Look::Over);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_EQ(button->look(), Look::Normal);
    // Passing over the button must not do what pressing it does.
    EXPECT_EQ(Running(Program("HalvexZentrik")), 0);

    // Pressed elsewhere (the button's action runs there), then dragged out
    // and back in.
    Press(AgentWelcomeWindow::kViewWebPage);
    CustomizedBtn* web = Welcome().button(AgentWelcomeWindow::kViewWebPage);
    EXPECT_EQ(web->look(), Look::Pressed);
    // The point lies outside the button while the left button is still held from the press. The
    // look goes to Over, not to Normal, until the pointer comes back or the button is released.
    QTest::mouseMove(web, QPoint(-20, -20));
    EXPECT_EQ(web->look(), Look::Over);
    QTest::mouseMove(web, QPoint(10, 10));
    EXPECT_EQ(web->look(), Look::Pressed);
    QTest::mouseRelease(web, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(web->look(), Look::Normal);
    // Only the first press opened the page; dragging out, coming back and letting go inside added
    // nothing.
    EXPECT_EQ(m_opener->opened.size(), 1);
    EXPECT_EQ(Running(Program("HalvexZentrik")), 0);
}

// Where nothing opens web pages, the welcome window says so over itself;
// it never takes a started helper for an opened page.
TEST_F(AgentWindows, APageThatNothingOpensIsReportedOverTheWelcomeWindow)
{
    Start();
    Attach(kProductIDWren);
    ASSERT_TRUE(Welcome().isVisible());
    // Switched only now, once the window is up, so the failure belongs to the press that follows.
    m_opener->opens = false;
    Press(AgentWelcomeWindow::kProfilerGuide);
    // Press has already returned here, so the message does not hold up the caller while it is
    // open. The guarded pointer turns null if the box is deleted.
    QPointer<QMessageBox> message = testsupport::waitForShownMessageBox();
    ASSERT_FALSE(message.isNull());
    // The parent ties the message to the welcome window, which is what puts it over that window.
    EXPECT_EQ(message->parentWidget(), &Welcome());
    EXPECT_TRUE(message->text().contains(QStringLiteral("No program to open web pages is set up")))
        << message->text().toStdString();
    message->close();
}
