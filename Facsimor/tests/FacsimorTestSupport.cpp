/*
 * Drives a real Facsimor child process from two sides: over the session bus through generated
 * proxies, and through a private X server that takes synthetic pointer input and gives back
 * pixels. Waits for bus names and windows run the main loop, while the proxy calls block until
 * they are answered. An EmulatorScreen must be built before FacsimorProcess::Start, which copies
 * DISPLAY from the environment at that moment. Bus names are shared by everything on the session
 * bus, so both Kill and VistrelName::Release wait until theirs is free again.
 */
#include "FacsimorTestSupport.h"

#include "EmulatorConnection.h"
#include "MainLoop.h"

#include <QDBusConnectionInterface>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QTemporaryFile>
#include <QStringList>

#include "XErrorTrap.h"
#include "XWindowSearch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <csignal>

namespace facsimortest {

FacsimorProcess::FacsimorProcess()
{
    // Only stderr goes through to the test's own output; stdout stays with QProcess, to be read
    // through Process().
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setProgram(QStringLiteral(FACSIMOR_PROGRAM));
}

FacsimorProcess::~FacsimorProcess()
{
    if (m_process.state() != QProcess::NotRunning)
        Kill();
}

bool FacsimorProcess::Start()
{
    // The display as it is now: an EmulatorScreen may have set it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Replaces any inherited platform choice. DISPLAY=":7" gives xcb; an unset or empty DISPLAY
    // gives offscreen, since value() returns an empty string for both.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       environment.value(QStringLiteral("DISPLAY")).isEmpty() ? QStringLiteral("offscreen")
                                                                               : QStringLiteral("xcb"));
    m_process.setProcessEnvironment(environment);
    m_process.start();
    if (!m_process.waitForStarted(10'000))
        return false;
    // A child that dies during startup ends the wait at once instead of using up the limit, and
    // the state check after it turns that case into false.
    return testsupport::runMainLoopUntil([this] {
        return HasOwner(emulator::kServiceName) || m_process.state() == QProcess::NotRunning;
    }) && m_process.state() == QProcess::Running;
}

void FacsimorProcess::Kill()
{
    // SIGKILL would end a stopped process as well; resuming first also clears m_stopped, so a
    // later Start on this object begins with the right state.
    if (m_stopped)
        Continue();
    m_process.kill();
    m_process.waitForFinished(10'000);
    // The bus may drop the name a little after the process is gone. Without this wait, a following
    // Start could see the old owner and return before the new child is ready.
    WaitForOwner(emulator::kServiceName, false);
}

// Needs a running child: processId() is 0 otherwise, and kill() with 0 signals the caller's whole
// process group. A stopped child keeps its connections and its bus name but answers nothing.
void FacsimorProcess::Stop()
{
    ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP);
    m_stopped = true;
}

void FacsimorProcess::Continue()
{
    ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
    m_stopped = false;
}

std::optional<int> FacsimorProcess::WaitForExit()
{
    // No value means either that the child was still running at the limit or, by the check below,
    // that a signal ended it.
    if (!testsupport::runMainLoopUntil([this] { return m_process.state() == QProcess::NotRunning; }))
        return std::nullopt;
    if (m_process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process.exitCode();
}

bool MapsFrameRing(qint64 processId)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(processId));
    // The kernel lists a mapped memory file under "/memfd:" and the name it was created with, so
    // the ring shows up here even after its descriptor is closed. A process that is already gone
    // reads as false.
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/memfd:lcd-frame-ring");
}

bool HasOwner(const QString& name)
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

bool WaitForOwner(const QString& name, bool owned)
{
    return testsupport::runMainLoopUntil([&] { return HasOwner(name) == owned; });
}

VistrelName::VistrelName() : m_connectionName(QStringLiteral("test Vistrel"))
{
    // A connection of its own gives the name an owner distinct from sessionBus(), so the service
    // can tell the two callers apart within one test process.
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    m_owned = connection.registerService(emulator::kVistrelServiceName);
}

VistrelName::~VistrelName()
{
    Release();
}

void VistrelName::Release()
{
    // An empty connection name marks the release as done, so the destructor does nothing after an
    // explicit Release.
    if (m_connectionName.isEmpty())
        return;
    // Qt closes the connection only when its last reference goes. Proxies from Service() hold one,
    // so destroy them first, or the name stays owned and the wait below runs to its limit.
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_connectionName.clear();
    WaitForOwner(emulator::kVistrelServiceName, false);
}

std::unique_ptr<ComQuorvantFacsimorEmulatorConnectionInterface> VistrelName::Service() const
{
    return EmulatorService(QDBusConnection(m_connectionName));
}

std::unique_ptr<ComQuorvantFacsimorEmulatorConnectionInterface> EmulatorService(const QDBusConnection& bus)
{
    auto service = std::make_unique<ComQuorvantFacsimorEmulatorConnectionInterface>(emulator::kServiceName,
                                                                                   emulator::kServerPath, bus);
    // Bounds each call, so that a service halted by Stop() yields an error after ten seconds.
    service->setTimeout(10'000);
    return service;
}

namespace {

QString errorOf(QDBusPendingCall call)
{
    call.waitForFinished();
    return call.isError() ? call.error().name() : QString();
}

} // namespace

QMap<QString, QString> DeviceCallErrors(ComQuorvantFacsimorEmulatorConnectionInterface& service, uint id)
{
    QTemporaryFile frame;
    frame.open();
    frame.write(QByteArray(emulator::kMonochromeFrameBytes, '\0'));
    // Pushes the buffered bytes into the file; the receiver works on the descriptor and would
    // otherwise find the file short.
    frame.flush();
    // Braced initialisers run in the order written and errorOf blocks on each, so the calls arrive
    // one by one. unsubscribeClient stays last, because the calls before it are meant to come from
    // a client that has not left yet.
    return {
        {"setBitmap", errorOf(service.setBitmap(id, QByteArray(emulator::kMonochromeFrameBytes, '\0')))},
        {"setBitmapFd", errorOf(service.setBitmapFd(id, QDBusUnixFileDescriptor(frame.handle())))},
        {"mapFrameRing", errorOf(service.mapFrameRing(QDBusUnixFileDescriptor(frame.handle()),
                                                      QDBusUnixFileDescriptor(frame.handle())))},
        {"getLCDDetails", errorOf(service.getLCDDetails(id))},
        {"getDeviceSetting", errorOf(service.getDeviceSetting(id))},
        {"updateUserSttings", errorOf(service.updateUserSttings(id, QByteArray(sizeof(LCDDeviceSettings), '\0')))},
        {"setContrast", errorOf(service.setContrast(id, 0.5))},
        {"setBrightness", errorOf(service.setBrightness(id, 0.5))},
        {"unsubscribeClient", errorOf(service.unsubscribeClient())},
    };
}

QMap<QString, QString> WindowCallErrors(ComQuorvantFacsimorEmulatorConnectionInterface& service)
{
    return {
        {"createColorEmulator", errorOf(service.createColorEmulator())},
        {"CreateBlackEmulator", errorOf(service.CreateBlackEmulator())},
        {"CloseAllEmulators", errorOf(service.CloseAllEmulators())},
    };
}

QMap<QString, QString> AllDenied(const QMap<QString, QString>& errors)
{
    // Only the keys of `errors` are used. Comparing the result with the same map checks all calls
    // in one step, and a mismatch shows the call's name; an empty map matches trivially.
    QMap<QString, QString> denied;
    for (const QString& call : errors.keys())
        denied.insert(call, QDBusError::errorString(QDBusError::AccessDenied));
    return denied;
}

EmulatorScreen::EmulatorScreen(QSize size, const QRect& workArea)
    : m_server(testsupport::PrivateXServer::start(size))
    , m_previousDisplay(qgetenv("DISPLAY"))
    , m_hadDisplay(qEnvironmentVariableIsSet("DISPLAY"))
{
    // Without a server DISPLAY stays as it was, and the destructor makes the same check before
    // restoring it.
    if (!m_server)
        return;
    qputenv("DISPLAY", m_server->displayName());
    m_display = XOpenDisplay(m_server->displayName().constData());
    if (m_display && workArea.isValid()) {
        // Xlib takes format 32 property data as an array of long, even where long has 64 bits; an
        // array of 32-bit integers would be misread there.
        const long area[] = {workArea.x(), workArea.y(), workArea.width(), workArea.height()};
        XChangeProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_WORKAREA", False),
                        XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(area), 4);
        // Facsimor connects separately, so the property has to be on the server before the
        // constructor returns.
        XSync(m_display, False);
    }
}

EmulatorScreen::~EmulatorScreen()
{
    // Closed while the server still runs, since m_server is destroyed after this body; Xlib ends
    // the whole program when it loses its connection.
    if (m_display)
        XCloseDisplay(m_display);
    if (!m_server)
        return;
    if (m_hadDisplay)
        qputenv("DISPLAY", m_previousDisplay);
    else
        qunsetenv("DISPLAY");
}

QByteArray EmulatorScreen::DisplayName() const
{
    return m_server ? m_server->displayName() : QByteArray();
}

std::optional<unsigned long> EmulatorScreen::findWindow(const facsimor::EmulatorLayout& layout, std::uint32_t id)
{
    const QByteArray title = QStringLiteral("%1 %2").arg(layout.displayName).arg(id).toUtf8();
    return testsupport::findWindowNamed(m_display, title);
}

std::optional<QRect> EmulatorScreen::WindowFor(const facsimor::EmulatorLayout& layout, std::uint32_t id)
{
    // The window may vanish between the search and the queries, and Xlib's default handler would
    // exit the test on the resulting BadWindow.
    const testsupport::XErrorTrap trap;
    const std::optional<Window> window = findWindow(layout, id);
    if (!window)
        return std::nullopt;
    XWindowAttributes attributes;
    // A window that exists but is not mapped yet counts as absent, so AwaitLcd goes on polling.
    if (!XGetWindowAttributes(m_display, *window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, which need not be the root;
    // translating the window's own (0, 0) gives the root position.
    XTranslateCoordinates(m_display, *window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

QImage EmulatorScreen::Grab(const QRect& area)
{
    XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), area.x(), area.y(),
                              static_cast<unsigned>(area.width()), static_cast<unsigned>(area.height()), AllPlanes,
                              ZPixmap);
    if (!image)
        return {};
    QImage grabbed(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
        // Image coordinates start at the corner of `area`. The top byte is forced to opaque so
        // that pixels compare equal to QRgb colours: 0x00123456 becomes 0xFF123456.
        for (int x = 0; x < area.width(); ++x)
            grabbed.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xFF000000u);
    }
    XDestroyImage(image);
    return grabbed;
}

bool EmulatorScreen::Press(const QPoint& position)
{
    XTestFakeMotionEvent(m_display, -1, position.x(), position.y(), CurrentTime);
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    // Returns once the server has processed the events, which does not mean Facsimor has handled
    // them; a test still has to wait for the effect.
    XSync(m_display, False);
    return true;
}

bool EmulatorScreen::Release(const QPoint& position)
{
    // Moving first lets a release away from the press position end a drag there.
    XTestFakeMotionEvent(m_display, -1, position.x(), position.y(), CurrentTime);
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    XSync(m_display, False);
    return true;
}

bool EmulatorScreen::MovePointer(const QPoint& position)
{
    XTestFakeMotionEvent(m_display, -1, position.x(), position.y(), CurrentTime);
    XSync(m_display, False);
    return true;
}

bool EmulatorScreen::MoveWindow(const facsimor::EmulatorLayout& layout, std::uint32_t id, const QPoint& topLeft)
{
    const testsupport::XErrorTrap trap;
    const std::optional<Window> window = findWindow(layout, id);
    if (!window)
        return false;
    XMoveWindow(m_display, *window, topLeft.x(), topLeft.y());
    // The round trip brings any error from the move back while the trap is still in place.
    XSync(m_display, False);
    return true;
}

QPoint ButtonCentre(const facsimor::EmulatorLayout& layout, const QRect& window, int tag)
{
    for (const facsimor::ButtonPlace& place : layout.buttons) {
        // Button rectangles are relative to the window: with the window at (100, 50), a button at
        // (10, 20) sized 31 by 31 has its centre at (125, 85).
        if (place.tag == tag)
            return window.topLeft() + place.rect.center();
    }
    return {};
}

std::optional<QRect> AwaitLcd(EmulatorScreen& screen, const facsimor::EmulatorLayout& layout, std::uint32_t id,
                              int limitMs)
{
    std::optional<QRect> window;
    // Each poll stores its result in `window`, so the rectangle used below comes from the poll
    // that succeeded. A window moved later makes the returned position stale.
    if (!testsupport::runMainLoopUntil([&] { return (window = screen.WindowFor(layout, id)).has_value(); }, limitMs))
        return std::nullopt;
    return layout.lcd.translated(window->topLeft());
}

} // namespace facsimortest
