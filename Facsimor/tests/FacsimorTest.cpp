#include "EmulatorConnection.h"
#include "FacsimorTestSupport.h"
#include "FrameRing.h"
#include "MainLoop.h"
#include "SealedFrame.h"
#include "platform/DistributedNotificationCenter.h"

#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QFile>
#include <QList>
#include <QPair>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

using namespace facsimortest;

namespace {

class Facsimor : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus";
    }
};

template <class... Types>
auto valueOf(QDBusPendingReply<Types...> reply)
{
    reply.waitForFinished();
    EXPECT_TRUE(reply.isValid()) << reply.error().message().toStdString();
    if constexpr (sizeof...(Types) > 0)
        return reply.value();
}

// The emulator plug-in as Facsimor sees it: a connection of its own that
// subscribed, serving a client object that gives each window the first id
// of its kind and keeps the button records it hears of.
class PlugInStandIn : public QDBusVirtualObject {
public:
    explicit PlugInStandIn(const QString& name = QStringLiteral("plug-in"))
        : m_name(name), m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name))
    {
        m_bus.registerVirtualObject(emulator::kClientPath, this);
    }
    ~PlugInStandIn() override { QDBusConnection::disconnectFromBus(m_name); }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() == QLatin1String("HandleNewClient")) {
            ++idsAsked;
            if (holdIds)
                heldIds.append(message);
            else
                connection.send(IdReply(message));
        }
        if (message.member() == QLatin1String("handleDeviceReadCompleted"))
            buttons.append({message.arguments().value(0).toUInt(), message.arguments().value(1).toByteArray()});
        return true;
    }
    std::unique_ptr<ComQuorvantFacsimorEmulatorConnectionInterface> Service() const { return EmulatorService(m_bus); }

    // Answers the id requests held back so far.
    void AnswerHeldIds()
    {
        for (const QDBusMessage& request : std::exchange(heldIds, {}))
            m_bus.send(IdReply(request));
    }

    // Window id and ButtonDetail bytes of each button record, in order.
    QList<QPair<uint, QByteArray>> buttons;
    int idsAsked = 0;
    // While set, id requests wait in heldIds for AnswerHeldIds.
    bool holdIds = false;
    QList<QDBusMessage> heldIds;

private:
    static QDBusMessage IdReply(const QDBusMessage& request)
    {
        return request.createReply(request.arguments().value(0).toBool() ? 5051u : 5001u);
    }

    QString m_name;
    QDBusConnection m_bus;
};

// The 8 bytes of a soft button's ButtonDetail record: kind 1 (32 bits),
// the button's tag, pressed, two bytes of padding.
QByteArray SoftButton(int tag, bool pressed)
{
    return QByteArray("\x01\x00\x00\x00", 4) + char(tag) + char(pressed ? 1 : 0) + QByteArray(2, '\0');
}

// A monochrome frame of grey levels that differ from seed to seed.
QByteArray MonochromeFrame(int seed)
{
    QByteArray frame(emulator::kMonochromeFrameBytes, '\0');
    frame[0] = 1;
    for (int n = 4; n < frame.size(); ++n)
        frame[n] = static_cast<char>(n * 7 + seed * 41);
    return frame;
}

QImage Expected(const QByteArray& frame)
{
    QImage image(160, 43, QImage::Format_RGB32);
    for (int y = 0; y < 43; ++y) {
        for (int x = 0; x < 160; ++x) {
            const auto grey = static_cast<std::uint8_t>(frame[4 + y * 160 + x]);
            image.setPixel(x, y, qRgb(grey, grey, grey));
        }
    }
    return image;
}

QByteArray ColourFrame(int seed)
{
    QByteArray frame(emulator::kColorFrameBytes, '\0');
    frame[0] = 3;
    for (int n = 4; n < frame.size(); ++n)
        frame[n] = static_cast<char>(n * 13 + seed * 29 + n / 1280);
    return frame;
}

// Red, green and blue of each pixel; its fourth byte is ignored.
QImage ExpectedColour(const QByteArray& frame)
{
    QImage image(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            const auto* pixel = reinterpret_cast<const std::uint8_t*>(frame.constData()) + 4 + (y * 320 + x) * 4;
            image.setPixel(x, y, qRgb(pixel[0], pixel[1], pixel[2]));
        }
    }
    return image;
}

// Facsimor serving the stand-in plug-in on the test's own screen, with
// Vistrel's name held by the test.
struct FacsimorOnScreen {
    explicit FacsimorOnScreen(QSize size = {1280, 1024}, const QRect& workArea = {}) : screen(size, workArea) {}

    EmulatorScreen screen;
    VistrelName vistrel;
    FacsimorProcess facsimor;
    PlugInStandIn plugIn;

    testing::AssertionResult Start()
    {
        if (!vistrel.Owned())
            return testing::AssertionFailure() << "Vistrel's name was not taken";
        if (!facsimor.Start())
            return testing::AssertionFailure() << "Facsimor did not start";
        return testing::AssertionSuccess();
    }

    // The stand-in subscribes, Vistrel asks for a window of that kind, and
    // the window's LCD on the screen once it shows.
    std::optional<QRect> OpenWindow(bool isColor)
    {
        if (!valueOf(plugIn.Service()->subscribeClient(emulator::kClientPath)))
            return std::nullopt;
        if (isColor)
            valueOf(vistrel.Service()->createColorEmulator());
        else
            valueOf(vistrel.Service()->CreateBlackEmulator());
        return AwaitLcd(screen, facsimor::LayoutFor(isColor), isColor ? emulator::kFirstColorId : 5001);
    }
};

} // namespace

TEST_F(Facsimor, AnnouncesItsLaunchAndEndsWithStatusZeroWhenVistrelGoes)
{
    VistrelName vistrel;
    ASSERT_TRUE(vistrel.Owned());
    DistributedNotificationCenter center;
    QVariantMap announced;
    center.addObserver(emulator::kLaunchNotification, [&](const DistributedNotification& n) { announced = n.userInfo; });

    FacsimorProcess facsimor;
    ASSERT_TRUE(facsimor.Start());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !announced.isEmpty(); }));
    EXPECT_EQ(announced, (QVariantMap {{"NSApplicationName", "Facsimor"}}));

    valueOf(vistrel.Service()->CreateBlackEmulator());
    vistrel.Release();
    EXPECT_EQ(facsimor.WaitForExit(), 0);
}

TEST_F(Facsimor, ASecondFacsimorLeavesTheFirstServing)
{
    FacsimorProcess first;
    ASSERT_TRUE(first.Start());
    const QString owner = QDBusConnection::sessionBus().interface()->serviceOwner(emulator::kServiceName);

    FacsimorProcess second;
    second.Process().start();
    EXPECT_EQ(second.WaitForExit(), 1);
    EXPECT_EQ(QDBusConnection::sessionBus().interface()->serviceOwner(emulator::kServiceName).value(), owner);
}

// Without a subscribed client windows still open for Vistrel, with id 0;
// no caller may use a window's device, and a caller that is not Vistrel may
// neither open nor close windows.
TEST_F(Facsimor, ServiceAnswersWithoutAClient)
{
    VistrelName vistrel;
    ASSERT_TRUE(vistrel.Owned());
    FacsimorProcess facsimor;
    ASSERT_TRUE(facsimor.Start());
    auto service = vistrel.Service();

    EXPECT_FALSE(valueOf(service->subscribeClient(QString())));
    EXPECT_FALSE(valueOf(service->subscribeClient(QStringLiteral("not a path"))));
    auto standIn = EmulatorService();
    const QMap<QString, QString> refused = WindowCallErrors(*standIn);
    EXPECT_EQ(refused, AllDenied(refused));
    valueOf(service->CreateBlackEmulator());
    valueOf(service->createColorEmulator());
    EXPECT_EQ(valueOf(service->getBWDeviceId()), 0u);
    EXPECT_EQ(valueOf(service->getColorDeviceId()), 0u);

    for (uint id : {0u, 5001u, 5051u, 7u}) {
        SCOPED_TRACE(id);
        QMap<QString, QString> errors = DeviceCallErrors(*service, id);
        // Leaving without having subscribed leaves nothing.
        EXPECT_EQ(errors.take("unsubscribeClient"), QString());
        EXPECT_EQ(errors, AllDenied(errors));
    }
    valueOf(service->CloseAllEmulators());
}

// A client that a loaded machine keeps busy answers a window's id request
// late, after the time limit of the calls that are waited for: the window
// still gets its id and its device, whenever the answer comes.
TEST_F(Facsimor, AWindowGetsItsIdHoweverLateTheClientAnswers)
{
    FacsimorOnScreen served;
    if (!served.screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(served.Start());
    served.plugIn.holdIds = true;
    ASSERT_TRUE(valueOf(served.plugIn.Service()->subscribeClient(emulator::kClientPath)));
    valueOf(served.vistrel.Service()->CreateBlackEmulator());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !served.plugIn.heldIds.isEmpty(); }));
    // Held well past the limit: nothing to wait for but time itself.
    testsupport::runMainLoopUntil([] { return false; }, emulator::kCallTimeoutMs + 1000);
    served.plugIn.AnswerHeldIds();
    EXPECT_TRUE(AwaitLcd(served.screen, facsimor::MonochromeLayout(), 5001));
    EXPECT_EQ(valueOf(served.plugIn.Service()->getLCDDetails(5001)).size(),
              static_cast<qsizetype>(sizeof(LCDDetails)));
}

// Only Vistrel's emulator plug-in subscribes: a connection of another
// process than the owner of Vistrel's name is refused, and so is a second
// connection of that process while the first client is on the bus, which
// keeps the windows. Once the first has left the bus, another subscribes.
TEST_F(Facsimor, OnlyVistrelsFirstEmulatorPlugInSubscribes)
{
    FacsimorOnScreen served;
    if (!served.screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(served.Start());
    const QString denied = QDBusError::errorString(QDBusError::AccessDenied);

    // Another process, with no client subscribed yet.
    QProcess stranger;
    stranger.start(QStringLiteral("dbus-send"),
                   {QStringLiteral("--session"), QStringLiteral("--print-reply"), "--dest=" + emulator::kServiceName,
                    emulator::kServerPath, QStringLiteral("com.quorvant.Facsimor.EmulatorConnection.subscribeClient"),
                    "string:" + emulator::kClientPath});
    ASSERT_TRUE(stranger.waitForFinished(30'000));
    EXPECT_NE(stranger.exitCode(), 0);
    EXPECT_TRUE(stranger.readAllStandardError().contains(denied.toUtf8()));

    auto first = std::make_unique<PlugInStandIn>(QStringLiteral("first plug-in"));
    ASSERT_TRUE(valueOf(first->Service()->subscribeClient(emulator::kClientPath)));
    PlugInStandIn second(QStringLiteral("second plug-in"));
    QDBusPendingReply<bool> taken = second.Service()->subscribeClient(emulator::kClientPath);
    taken.waitForFinished();
    EXPECT_EQ(taken.error().name(), denied);
    valueOf(served.vistrel.Service()->CreateBlackEmulator());
    EXPECT_TRUE(AwaitLcd(served.screen, facsimor::MonochromeLayout(), 5001));
    EXPECT_EQ(first->idsAsked, 1);
    EXPECT_EQ(second.idsAsked, 0);

    // The first client leaves the bus: its window closes, and the next
    // connection of Vistrel's process may subscribe.
    first.reset();
    EXPECT_TRUE(testsupport::runMainLoopUntil(
        [&] { return !served.screen.WindowFor(facsimor::MonochromeLayout(), 5001); }));
    EXPECT_TRUE(valueOf(second.Service()->subscribeClient(emulator::kClientPath)));
}

// A window shows the client's frames from its ring, the newest of those
// written while Facsimor could not look, and from the calls of the previous
// release; a ring or socket of another kind is refused with -14, and the
// client learns that its ring was let go when Facsimor forgets it.
TEST_F(Facsimor, WindowsShowFramesFromTheRingAndFromSingleFrameCalls)
{
    FacsimorOnScreen served;
    if (!served.screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(served.Start());
    EmulatorScreen& screen = served.screen;
    VistrelName& vistrel = served.vistrel;
    FacsimorProcess& facsimor = served.facsimor;
    PlugInStandIn& plugIn = served.plugIn;
    auto service = plugIn.Service();
    const std::optional<QRect> lcd = served.OpenWindow(false);
    ASSERT_TRUE(lcd);
    const auto shows = [&](const QByteArray& frame) {
        return testsupport::runMainLoopUntil([&] { return screen.Grab(*lcd) == Expected(frame); });
    };

    // One by one, as the previous release sends them.
    const QByteArray sealedFrame = MonochromeFrame(1);
    const int sealed = emulator::MakeSealedFrame(sealedFrame.constData(), static_cast<std::size_t>(sealedFrame.size()));
    EXPECT_EQ(valueOf(service->setBitmapFd(5001, QDBusUnixFileDescriptor(sealed))), EDM_OK);
    ::close(sealed);
    EXPECT_TRUE(shows(sealedFrame));
    EXPECT_EQ(valueOf(service->setBitmap(5001, MonochromeFrame(2))), EDM_OK);
    EXPECT_TRUE(shows(MonochromeFrame(2)));

    auto ring = emulator::FrameRingWriter::Make();
    ASSERT_TRUE(ring);
    int datagrams[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, datagrams), 0);
    const int unsealed = ::memfd_create("unsealed", MFD_CLOEXEC);
    ASSERT_EQ(::ftruncate(unsealed, emulator::kFrameRingBytes), 0);
    const struct {
        const char* name;
        int ring;
        int notices;
    } refused[] = {
        {"a ring without seals", unsealed, ring->ReaderNotices()},
        {"a single frame for a ring", emulator::MakeSealedFrame(sealedFrame.constData(), 16), ring->ReaderNotices()},
        {"notices on the ring itself", ring->File(), ring->File()},
        {"notices on a datagram socket", ring->File(), datagrams[1]},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(valueOf(service->mapFrameRing(QDBusUnixFileDescriptor(row.ring), QDBusUnixFileDescriptor(row.notices))),
                  EDM_BAD_ARGUMENT);
    }
    for (const int file : {unsealed, refused[1].ring, datagrams[0], datagrams[1]})
        ::close(file);

    ASSERT_EQ(valueOf(service->mapFrameRing(QDBusUnixFileDescriptor(ring->File()),
                                            QDBusUnixFileDescriptor(ring->ReaderNotices()))),
              EDM_OK);
    ring->ReaderSent();
    const auto write = [&](const QByteArray& frame) {
        return ring->Write(5001, reinterpret_cast<const std::uint8_t*>(frame.constData()));
    };
    for (int seed : {3, 4}) {
        ASSERT_TRUE(write(MonochromeFrame(seed)));
        EXPECT_TRUE(shows(MonochromeFrame(seed)));
    }
    facsimor.Stop();
    for (int seed : {5, 6, 7})
        ASSERT_TRUE(write(MonochromeFrame(seed)));
    facsimor.Continue();
    EXPECT_TRUE(shows(MonochromeFrame(7)));
    // The single-frame calls still show, beside the ring.
    EXPECT_EQ(valueOf(service->setBitmap(5001, MonochromeFrame(8))), EDM_OK);
    EXPECT_TRUE(shows(MonochromeFrame(8)));

    valueOf(vistrel.Service()->CloseAllEmulators());
    EXPECT_FALSE(write(MonochromeFrame(9))) << "the forgotten client still writes into a ring nobody reads";
}

// The times the process's main thread went to sleep, from /proc.
long MainThreadSleeps(qint64 processId)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(processId));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLong();
    return -1;
}

// An applet drawing flat out has a frame in the ring every few
// microseconds. The window is drawn at most once a millisecond or two, so
// Facsimor wakes for a small share of them and leaves the cores to the
// applet; the burst's last frame, written while it rested, is the one it
// shows.
TEST_F(Facsimor, FramesWrittenFlatOutAreDrawnAtTheWindowsPaceEndingWithTheLast)
{
    FacsimorOnScreen served;
    if (!served.screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(served.Start());
    const std::optional<QRect> lcd = served.OpenWindow(false);
    ASSERT_TRUE(lcd);
    auto ring = emulator::FrameRingWriter::Make();
    ASSERT_TRUE(ring);
    ASSERT_EQ(valueOf(served.plugIn.Service()->mapFrameRing(QDBusUnixFileDescriptor(ring->File()),
                                                            QDBusUnixFileDescriptor(ring->ReaderNotices()))),
              EDM_OK);
    ring->ReaderSent();
    std::vector<QByteArray> frames;
    for (int seed = 10; seed < 74; ++seed)
        frames.push_back(MonochromeFrame(seed));
    const auto write = [&](std::size_t index) {
        return ring->Write(5001, reinterpret_cast<const std::uint8_t*>(frames[index % frames.size()].constData()));
    };
    const auto shows = [&](std::size_t index) {
        const QImage expected = Expected(frames[index % frames.size()]);
        return testsupport::runMainLoopUntil([&] { return served.screen.Grab(*lcd) == expected; });
    };
    ASSERT_TRUE(write(0));
    ASSERT_TRUE(shows(0)) << "the ring is watched";

    const qint64 facsimor = served.facsimor.Process().processId();
    const long sleepsBefore = MainThreadSleeps(facsimor);
    constexpr auto kBurst = std::chrono::milliseconds(400);
    const auto end = std::chrono::steady_clock::now() + kBurst;
    std::size_t written = 0;
    while (std::chrono::steady_clock::now() < end)
        ASSERT_TRUE(write(++written));
    const long sleeps = MainThreadSleeps(facsimor) - sleepsBefore;
    ASSERT_GE(sleepsBefore, 0);
    // The rest between looks, the draw and the X server's answers: two or
    // three sleeps in a look every two milliseconds or so (500 to 700 in
    // all), against some for every frame drawn when each nudge was answered
    // (2,800 to 5,400 in the normal build; a sanitizer build draws too
    // slowly for the two to stand this far apart).
    EXPECT_LT(sleeps, kBurst / std::chrono::milliseconds(1) * 3) << written << " frames written";
    EXPECT_GT(written, 10'000u) << "the burst was not flat out";
    EXPECT_TRUE(shows(written));
}

// Without a window manager Facsimor moves its windows itself, while the
// picture is dragged, and another program may move them: wherever a window
// went, the first press and release of a soft button there reach the client
// at once, for each kind of window. A pointer that slips while it holds a
// soft button down moves nothing: the window once jumped by the last drag's
// grip, and the next clicks at the buttons' places missed them.
// A first start opens one window of each kind: apart on the screen, never
// one over the other.
// The two windows open wholly on the part of the screen left to windows,
// apart, and out of the way of a main window centred there (900 x 650 with
// its title bar): wholly where the screen is wide enough, and off its title
// bar where it is not. Without a window manager, a window's frame is the
// window itself.
TEST_F(Facsimor, WindowsOpenApartOnTheScreen)
{
    const struct {
        QSize screen;
        QRect workArea; // none: the whole screen
        bool clearOfTheCentre;
    } cases[] = {
        {{1920, 1080}, {0, 30, 1920, 1050}, true}, // a panel along the top
        {{1600, 1000}, {0, 0, 1600, 970}, false},  // a panel along the bottom
        {{1280, 1024}, {}, false},
        {{1024, 768}, {}, false},
        {{800, 600}, {}, false},
    };
    const facsimor::EmulatorLayout& monochrome = facsimor::LayoutFor(false);
    const facsimor::EmulatorLayout& colour = facsimor::LayoutFor(true);
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << row.screen.width() << "x" << row.screen.height());
        FacsimorOnScreen served(row.screen, row.workArea);
        if (!served.screen.Usable())
            GTEST_SKIP() << "needs Xvfb";
        ASSERT_TRUE(served.Start());
        ASSERT_TRUE(served.OpenWindow(false));
        ASSERT_TRUE(served.OpenWindow(true));
        const std::optional<QRect> monochromeWindow = served.screen.WindowFor(monochrome, 5001);
        const std::optional<QRect> colourWindow = served.screen.WindowFor(colour, emulator::kFirstColorId);
        ASSERT_TRUE(monochromeWindow && colourWindow);
        EXPECT_FALSE(monochromeWindow->intersects(*colourWindow));

        const QRect available = row.workArea.isValid() ? row.workArea : QRect(QPoint(), row.screen);
        QRect centred(0, 0, 900, 650);
        centred.moveCenter(available.center());
        centred &= available;
        const QRect titleBar(centred.topLeft(), QSize(centred.width(), 32));
        for (const QRect& window : {*monochromeWindow, *colourWindow}) {
            const std::string where = QStringLiteral("%1,%2 %3x%4")
                                          .arg(window.x())
                                          .arg(window.y())
                                          .arg(window.width())
                                          .arg(window.height())
                                          .toStdString();
            EXPECT_TRUE(available.contains(window)) << where;
            EXPECT_FALSE(window.intersects(titleBar)) << where;
            EXPECT_FALSE(row.clearOfTheCentre && window.intersects(centred)) << where;
        }
    }
}

TEST_F(Facsimor, SoftButtonsAnswerTheFirstClickWhereverTheWindowWent)
{
    FacsimorOnScreen served;
    if (!served.screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(served.Start());
    EmulatorScreen& screen = served.screen;
    VistrelName& vistrel = served.vistrel;
    PlugInStandIn& plugIn = served.plugIn;

    // One window at a time: the other would lie over it where it goes.
    for (const bool isColor : {false, true}) {
        const facsimor::EmulatorLayout& layout = facsimor::LayoutFor(isColor);
        const std::uint32_t id = isColor ? 5051 : 5001;
        SCOPED_TRACE(layout.displayName.toStdString());
        const std::optional<QRect> lcd = served.OpenWindow(isColor);
        ASSERT_TRUE(lcd);
        QPoint at = lcd->topLeft() - layout.lcd.topLeft();
        // The moves below head into the screen from the side the window
        // opened on, so that its buttons stay on the screen.
        const QPoint middle = QRect(at, layout.pictureSize).center();
        const QPoint into(middle.x() > 640 ? -1 : 1, middle.y() > 512 ? -1 : 1);
        const auto inward = [&into](int x, int y) { return QPoint(x * into.x(), y * into.y()); };
        // Where the window is on the screen, once it is there.
        const auto arrives = [&](QPoint place) {
            return testsupport::runMainLoopUntil([&] {
                const std::optional<QRect> window = screen.WindowFor(layout, id);
                return window && window->topLeft() == place;
            });
        };
        // The LCD, which takes no clicks, is where a person grabs it.
        const auto drag = [&](QPoint by) {
            const QPoint grip = at + layout.lcd.center();
            screen.Press(grip);
            for (int step = 1; step <= 8; ++step)
                screen.MovePointer(grip + by * step / 8);
            screen.Release(grip + by);
            at += by;
        };
        // A click on a soft button whose pointer moves a little meanwhile;
        // both records arrive after the moves were handled.
        const auto slip = [&](int tag) {
            const QPoint button = ButtonCentre(layout, QRect(at, layout.pictureSize), tag);
            plugIn.buttons.clear();
            screen.Press(button);
            for (int step = 1; step <= 3; ++step)
                screen.MovePointer(button + QPoint(2 * step, step));
            screen.Release(button + QPoint(6, 3));
            ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return plugIn.buttons.size() >= 2; }));
            EXPECT_EQ(plugIn.buttons, (QList<QPair<uint, QByteArray>> {{id, SoftButton(tag, true)},
                                                                      {id, SoftButton(tag, false)}}));
        };
        const struct {
            const char* what;
            std::function<void()> move;
        } moves[] = {
            {"just shown", [] {}},
            {"dragged by its picture", [&] { drag(inward(90, 60)); }},
            {"a click on a button that slips", [&] { slip(3); }},
            {"dragged again at once", [&] { drag(inward(-140, 30)); }},
            {"moved by another program", [&] {
                 at += inward(70, -50);
                 screen.MoveWindow(layout, id, at);
             }},
            {"dragged after that", [&] { drag(inward(40, 40)); }},
            {"another click that slips", [&] { slip(4); }},
        };
        for (const auto& move : moves) {
            SCOPED_TRACE(move.what);
            move.move();
            ASSERT_TRUE(arrives(at));
            for (const int tag : {1, 2}) {
                SCOPED_TRACE(tag);
                plugIn.buttons.clear();
                const QPoint button = ButtonCentre(layout, QRect(at, layout.pictureSize), tag);
                screen.Press(button);
                ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !plugIn.buttons.isEmpty(); }))
                    << "the press was lost";
                screen.Release(button);
                ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return plugIn.buttons.size() >= 2; }))
                    << "the release was lost";
                const QList<QPair<uint, QByteArray>> expected {{id, SoftButton(tag, true)}, {id, SoftButton(tag, false)}};
                EXPECT_EQ(plugIn.buttons, expected);
            }
        }
        valueOf(vistrel.Service()->CloseAllEmulators());
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !screen.WindowFor(layout, id); }));
    }
}

// A colour window shows each pixel's red, green and blue, whether the frame
// comes through the ring or through a call.
TEST_F(Facsimor, AColourWindowShowsTheFramesColours)
{
    FacsimorOnScreen served;
    if (!served.screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(served.Start());
    EmulatorScreen& screen = served.screen;
    VistrelName& vistrel = served.vistrel;
    PlugInStandIn& plugIn = served.plugIn;
    auto service = plugIn.Service();
    const std::optional<QRect> lcd = served.OpenWindow(true);
    ASSERT_TRUE(lcd);
    const auto shows = [&](const QByteArray& frame) {
        return testsupport::runMainLoopUntil([&] { return screen.Grab(*lcd) == ExpectedColour(frame); });
    };

    auto ring = emulator::FrameRingWriter::Make();
    ASSERT_TRUE(ring);
    ASSERT_EQ(valueOf(service->mapFrameRing(QDBusUnixFileDescriptor(ring->File()),
                                            QDBusUnixFileDescriptor(ring->ReaderNotices()))),
              EDM_OK);
    ring->ReaderSent();
    for (int seed : {1, 2}) {
        const QByteArray frame = ColourFrame(seed);
        ASSERT_TRUE(ring->Write(emulator::kFirstColorId, reinterpret_cast<const std::uint8_t*>(frame.constData())));
        EXPECT_TRUE(shows(frame)) << "ring frame " << seed;
    }
    EXPECT_EQ(valueOf(service->setBitmap(emulator::kFirstColorId, ColourFrame(3))), EDM_OK);
    EXPECT_TRUE(shows(ColourFrame(3)));
    valueOf(vistrel.Service()->CloseAllEmulators());
}
