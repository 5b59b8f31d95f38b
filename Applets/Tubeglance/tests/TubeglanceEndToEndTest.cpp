// Tubeglance as a user meets it: the real Vistrel with an emulated colour
// LCD in Facsimor's window on the test's X server and private session bus
// starts it from its applets' folder; its feeds, thumbnails and clips come
// from a loopback HTTP server in this test, the emulated buttons are
// clicked, and a watch address goes onto the X clipboard.
#include "TubeglanceTesting.h"

#include "ApplicationTesting.h"
#include "EmulatingVistrel.h"
#include "MainLoop.h"

#include "Tubeglance/MainController.h"

#include <QElapsedTimer>

#include <cstdlib>
#include <optional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace tubeglancetest;

namespace {

// The moving clip: a band on top whose grey tells the clip's second, the
// test picture in the middle and white at the bottom, where the control
// panel rises.
constexpr int kClipSeconds = 30;
constexpr int kGreyPerSecond = 7;

QByteArray movingClip()
{
    const QString band = QStringLiteral("[1:v]format=yuv420p,geq=lum='16+%1*trunc(T)':cb=128:cr=128[band];")
                             .arg(kGreyPerSecond);
    return ffmpegClip("moving.mkv",
                      {"-f", "lavfi", "-i", "testsrc2=size=320x160:rate=10", "-f", "lavfi", "-i",
                       "color=c=black:size=320x40:rate=10", "-f", "lavfi", "-i", "color=c=white:size=320x40:rate=10",
                       "-filter_complex", band + "[0:v]format=yuv420p[picture];[2:v]format=yuv420p[white];"
                                                 "[band][picture][white]vstack=inputs=3",
                       "-t", QString::number(kClipSeconds), "-c:v", "mpeg4", "-q:v", "2"});
}

// The clip's second the LCD shows, read from the band; nothing when the band
// is not there.
std::optional<int> clipSecond(const QImage& lcd)
{
    const QColor band = lcd.pixelColor(160, 20);
    if (std::abs(band.red() - band.green()) > 12 || std::abs(band.green() - band.blue()) > 12)
        return std::nullopt;
    return qRound(band.green() * 219.0 / 255.0 / kGreyPerSecond);
}

bool controlPanelUp(const QImage& lcd)
{
    return qGray(lcd.pixel(300, 232)) < 100 && qGray(lcd.pixel(300, 205)) > 200;
}

// Holds a text on the X server's clipboard, as another program would,
// answering the requests of those who paste it while `Serve` is called.
class XClipboardText {
public:
    explicit XClipboardText(const QByteArray& text)
        : m_text(text)
        , m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        m_targets = XInternAtom(m_display, "TARGETS", False);
        m_utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        // The selection is taken at a time of the server's own: a property
        // change made now tells it.
        XSelectInput(m_display, m_window, PropertyChangeMask);
        XChangeProperty(m_display, m_window, XA_WM_NAME, XA_STRING, 8, PropModeReplace, nullptr, 0);
        XEvent event;
        XWindowEvent(m_display, m_window, PropertyChangeMask, &event);
        XSetSelectionOwner(m_display, m_clipboard, m_window, event.xproperty.time);
        m_owned = XGetSelectionOwner(m_display, m_clipboard) == m_window;
    }
    ~XClipboardText()
    {
        if (!m_display)
            return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    XClipboardText(const XClipboardText&) = delete;
    XClipboardText& operator=(const XClipboardText&) = delete;

    bool Owned() const { return m_owned; }

    // Answers the requests that came meanwhile: the targets, or the text.
    void Serve()
    {
        while (m_display && XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type != SelectionRequest)
                continue;
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            reply.xselection.property = request.property != None ? request.property : request.target;
            if (request.target == m_targets) {
                const Atom offered[] = {m_targets, m_utf8, XA_STRING};
                XChangeProperty(m_display, request.requestor, reply.xselection.property, XA_ATOM, 32,
                                PropModeReplace, reinterpret_cast<const unsigned char*>(offered), 3);
            } else if (request.target == m_utf8 || request.target == XA_STRING) {
                XChangeProperty(m_display, request.requestor, reply.xselection.property, request.target, 8,
                                PropModeReplace, reinterpret_cast<const unsigned char*>(m_text.constData()),
                                static_cast<int>(m_text.size()));
            } else {
                reply.xselection.property = None;
            }
            XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
            XFlush(m_display);
        }
    }

private:
    QByteArray m_text;
    Display* m_display = nullptr;
    Window m_window = 0;
    Atom m_clipboard = None, m_targets = None, m_utf8 = None;
    bool m_owned = false;
};

bool greenish(const QColor& c)
{
    return c.green() > c.red() + 60 && c.green() > c.blue() + 60;
}

// Pixels of text (near white) in a part of the LCD.
int textPixels(const QImage& lcd, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += QColor(lcd.pixel(x, y)).lightness() > 200 ? 1 : 0;
    return count;
}

// Vistrel with an emulated colour LCD starting Tubeglance from the home's
// applets' folder, with the settings the test stored before.
class TubeglanceStartedByVistrel : public TubeglanceTest {
protected:
    void SetUp() override
    {
        TubeglanceTest::SetUp();
        if (!vistrel.screen.Usable())
            GTEST_SKIP() << "needs Xvfb";
        ASSERT_NO_FATAL_FAILURE(vistrel.MakeHome());
        ASSERT_NO_FATAL_FAILURE(
            vistrel.AddApplet(QStringLiteral("Tubeglance"), testsupport::AppletFolder::kColorOnly));
    }

    // Stores the service's settings: feeds from the test's server, and
    // those of `more`.
    void StoreService(QVariantMap more = {})
    {
        more.insert(VideoServiceKeys::kDataHost, server.url("/").toString(QUrl::RemovePath));
        more.insert(VideoServiceKeys::kWebHost, QStringLiteral("https://videos.example.org"));
        ASSERT_NO_FATAL_FAILURE(vistrel.StoreSettings(QStringLiteral("com.quorvant.Tubeglance"), more));
    }

    void Start() { ASSERT_NO_FATAL_FAILURE(vistrel.Start()); }

    // Vistrel switches the LCD by hand only, and Tubeglance is chosen in its
    // LCD menu (reserved button, the applet list, down, OK), as a user does.
    void ChooseTubeglanceInVistrelsMenu()
    {
        ASSERT_TRUE(vistreltest::SwitchAppletsByHand(5051));
        // The list: the Performance Monitor, then Tubeglance, once it has
        // opened the LCD (a started program connects a moment later).
        ASSERT_TRUE(testsupport::runMainLoopUntil(
            [&] { return vistreltest::AppletsRunningOn(5051).contains(QStringLiteral("Tubeglance")); }, 30'000));
        ASSERT_TRUE(ClickChangesTheLcd(kReserved)) << "the applet list opens";
        Click(kDown);
        Click(kOK);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return reddish(Grab().pixelColor(12, 15)); }, 30'000))
            << "Tubeglance's page with its logo";
    }

    void Stop() { vistrel.Stop(); }

    QImage Grab() { return vistrel.Grab(colour).convertToFormat(QImage::Format_RGB32); }

    void Click(int tag) { vistrel.Click(colour, tag); }

    // A click whose effect shows on the LCD.
    bool ClickChangesTheLcd(int tag)
    {
        const QImage before = Grab();
        Click(tag);
        return testsupport::runMainLoopUntil([&] { return Grab() != before; }, 30'000);
    }

    // The menu's Configure (its last item, one up from the first) opens the
    // settings window, which closes as the window manager closes it.
    void OpenTheSettingsAndCloseThemAsTheWindowManagerDoes()
    {
        EXPECT_TRUE(ClickChangesTheLcd(kMenu)) << "the menu opens";
        Click(kUp);
        Click(kOK);
        const QString title = QStringLiteral("Tubeglance");
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return vistreltest::ShowsWindowTitled(title); }, 30'000))
            << "the settings window opens";
        ASSERT_TRUE(vistreltest::CloseWindowTitled(title));
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !vistreltest::ShowsWindowTitled(title); }, 30'000));
    }

    static constexpr int kReserved = 0, kRight = 2, kOK = 3, kCancel = 4, kUp = 5, kDown = 6, kMenu = 7;
    testsupport::EmulatingVistrel vistrel;
    const facsimor::EmulatorLayout& colour = facsimor::ColorLayout();
};

class TubeglanceEndToEnd : public TubeglanceStartedByVistrel {};

} // namespace

TEST_F(TubeglanceEndToEnd, StartedByVistrelPlaysVideosFromTheFeedsAndTheClipboard)
{
    const QString timeQuery = QStringLiteral("time=all_time");
    serveStandardFeeds(timeQuery);
    serveFavourites(timeQuery, {"moving", "fav1", "fav2"});
    const QByteArray moving = movingClip();
    ASSERT_FALSE(moving.isEmpty()) << "ffmpeg made no clip";
    server.answer("/media/moving.mkv", {200, moving, "video/x-matroska"});
    const QByteArray green = ffmpegClip("green.mkv", {"-f", "lavfi", "-i", "color=c=0x20c020:size=320x240:rate=10",
                                                      "-t", "20", "-c:v", "mpeg4"});
    ASSERT_FALSE(green.isEmpty()) << "ffmpeg made no clip";
    server.answer("/media/green.mkv", {200, green, "video/x-matroska"});
    ASSERT_NO_FATAL_FAILURE(StoreService({{TubeglanceKeys::kMediaAddress, server.url("/media/").toString() + "%@.mkv"},
                                          {TubeglanceKeys::kPlayClipboardURLs, true}}));
    ASSERT_NO_FATAL_FAILURE(Start());

    // The nine standard feeds.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return linesWithText(Grab()) == 9; }, 60'000));

    // Down and right: the second feed's videos with their thumbnails.
    Click(kDown);
    Click(kRight);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return showsFavourites(Grab()); }, 60'000));

    // OK: the first video plays, its pictures moving under the rising
    // control panel.
    Click(kOK);
    QImage previous;
    int changes = 0;
    bool panelSeen = false;
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            const QImage now = Grab();
            if (!clipSecond(now))
                return false;
            const QImage middle = now.copy(0, 60, 320, 120);
            changes += !previous.isNull() && middle != previous ? 1 : 0;
            previous = middle;
            panelSeen = panelSeen || controlPanelUp(now);
            return changes >= 3 && panelSeen;
        },
        60'000));

    // Right: 15 s on, sooner than playing gets there.
    const int before = clipSecond(Grab()).value_or(-1);
    ASSERT_GE(before, 0);
    ASSERT_LT(before, kClipSeconds - 16) << "the clip played too far before the test could seek";
    QElapsedTimer sinceRight;
    sinceRight.start();
    Click(kRight);
    int after = before;
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            after = clipSecond(Grab()).value_or(after);
            return after >= before + 14;
        },
        30'000));
    EXPECT_LT(sinceRight.elapsed() / 1000.0, after - before - 4) << "from second " << before << " to " << after;

    // The clip ends: the feed's videos again.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return showsFavourites(Grab()); }, 60'000));

    // A watch address put on the X clipboard plays that video.
    XClipboardText copied("https://videos.example.org/watch?v=green");
    ASSERT_TRUE(copied.Owned());
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            copied.Serve();
            return greenish(Grab().pixelColor(40, 120));
        },
        60'000));
    EXPECT_GE(server.requestsFor("/media/green.mkv"), 1);

    // Vistrel ends: so does Tubeglance, with success.
    Stop();
}

// A new user's first look: no video service is set, and the feeds page says
// where to set one up instead of listing feeds that stay empty; its menu
// still opens, and its Configure the settings window. Closed by the window
// manager, the window is Cancel: the applet goes on answering its buttons.
TEST_F(TubeglanceStartedByVistrel, FromAFreshHomeTheFeedsPageSaysToSetUpAServiceAndItsMenuReachesTheSettings)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(ChooseTubeglanceInVistrelsMenu());
    const QRect firstLine(5, 37, 300, 16);
    const QRect message(10, 80, 300, 100);
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            const QImage now = Grab();
            return textPixels(now, firstLine) == 0 && textPixels(now, message) > 100;
        },
        60'000))
        << "lines with text: " << linesWithText(Grab());

    Click(kDown);
    Click(kDown);
    ASSERT_NO_FATAL_FAILURE(OpenTheSettingsAndCloseThemAsTheWindowManagerDoes());
    EXPECT_TRUE(ClickChangesTheLcd(kMenu)) << "the menu opens after the settings were closed";
    EXPECT_TRUE(ClickChangesTheLcd(kDown)) << "the menu's selection moves";
    EXPECT_TRUE(ClickChangesTheLcd(kCancel)) << "the menu closes";
    Stop();
}

// A feed without videos shows its message on a cleared list: no rows of
// the feed shown before, no placeholders. And the settings window closed by
// the window manager leaves the applet's buttons working.
TEST_F(TubeglanceStartedByVistrel, AnEmptyFeedShowsOnlyItsMessageAndTheSettingsWindowsCloseIsCancel)
{
    const QString timeQuery = QStringLiteral("time=all_time");
    serveStandardFeeds(timeQuery);
    serveFavourites(timeQuery, {"fav0", "fav1", "fav2"});
    server.answer(standardFeedPath(2, timeQuery), atomFeed("Nothing yet", {}));
    ASSERT_NO_FATAL_FAILURE(StoreService());
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(ChooseTubeglanceInVistrelsMenu());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return linesWithText(Grab()) == 9; }, 60'000));

    // The second feed's videos, then back.
    Click(kDown);
    Click(kRight);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return showsFavourites(Grab()); }, 60'000));
    Click(kCancel);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return linesWithText(Grab()) == 9; }, 60'000));

    // The third feed has none: its message in the header, nothing below.
    Click(kDown);
    Click(kRight);
    const QRect header(65, 5, 250, 22);
    const QRect list(0, 32, 310, 208);
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            const QImage now = Grab();
            return textPixels(now, header) > 50 && !showsFavourites(now) && textPixels(now, list) == 0;
        },
        30'000))
        << "text pixels below the header: " << textPixels(Grab(), list);
    Click(kCancel);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return linesWithText(Grab()) == 9; }, 60'000));

    ASSERT_NO_FATAL_FAILURE(OpenTheSettingsAndCloseThemAsTheWindowManagerDoes());
    EXPECT_TRUE(ClickChangesTheLcd(kDown)) << "the selection moves after the settings were closed";
    Stop();
}
