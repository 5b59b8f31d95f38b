/*
 * Gives Vistrel's tests the world around the program: a private session bus with a second program
 * and a monitor on it, X windows to find, close and type into, calls to Lodestar, and child
 * processes to start, await and reap. The bus and X helpers follow the environment variables of
 * this process, so the private bus has to be set up before anything here connects to the session
 * bus. Helpers that wait have time limits and report failure in their result, which the calling
 * test has to check. EmulatedSuiteHome prepares the environment that StartEmulatingVistrel passes
 * on, and EndChildren clears up whatever processes remain.
 */
#include "ApplicationTesting.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "XErrorTrap.h"

#include "platform/SessionBusEnd.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <csignal>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

namespace vistreltest {

// The connection is opened under a name of its own instead of sharing the process's session bus
// connection, so to the bus this object is a separate client even though it lives in the test's
// process.
OtherProgram::OtherProgram(const QString& name)
    : m_name(name),
      m_center(std::make_unique<DistributedNotificationCenter>(
          QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)))
{
}

OtherProgram::~OtherProgram()
{
    // The center works over the named connection, so it goes before the connection is closed.
    m_center.reset();
    QDBusConnection::disconnectFromBus(m_name);
}

// The check runs when the notification arrives, not when the test reads the list, so it records
// the state at that moment. With a check that returns "owned served", the entry reads
// "VistrelDidLaunch owned served"; without a check it is the name alone.
void OtherProgram::Observe(const QStringList& names, std::function<QString()> check)
{
    for (const QString& name : names)
        m_center->addObserver(name, [this, check](const DistributedNotification& notification) {
            m_seen.append(check ? notification.name + QLatin1Char(' ') + check() : notification.name);
        });
}

void OtherProgram::Post(const QString& name)
{
    m_center->postNotification(name, m_name);
}

bool UsePrivateSessionBus()
{
    // Both statics are set up by the first call alone: later calls, from other tests in the
    // process, keep the same bus and address, and the bus lasts until the process ends.
    static sessiontest::PrivateBus bus;
    static const bool set = bus.Started()
        && qputenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().toUtf8());
    // Made as Vistrel and the other programs make theirs, so that what
    // their objects in this process hear arrives in the order it was sent.
    return set && platform::connectSessionBus().isConnected();
}

BusMonitor::BusMonitor(const QString& rule)
{
    m_monitor.start(QStringLiteral("dbus-monitor"), {QStringLiteral("--session"), rule});
}

BusMonitor::~BusMonitor()
{
    m_monitor.kill();
    m_monitor.waitForFinished();
}

// Call this before the traffic that is to be counted; calls made before the monitor is listening
// are missed.
bool BusMonitor::Ready()
{
    // It has turned into a monitor once its own name is lost.
    while (!m_output.contains("member=NameLost")) {
        // The 20 seconds apply to each wait for more output, not to the whole loop.
        if (!m_monitor.waitForReadyRead(20'000))
            return false;
        m_output += m_monitor.readAllStandardOutput();
    }
    return true;
}

// Output is kept from one call to the next, so the result is the total since the monitor started:
// after one CloseAllEmulators at launch and another at quitting it is 2. It takes what has arrived
// and doesn't wait, so tests poll it.
int BusMonitor::Calls(const QString& member)
{
    m_output += m_monitor.readAllStandardOutput();
    const QByteArray ending = "member=" + member.toUtf8();
    int calls = 0;
    // Matching "member=" and the end of the line keeps longer names that merely contain this one
    // from counting.
    for (const QByteArray& line : m_output.split('\n'))
        calls += line.startsWith("method call ") && line.trimmed().endsWith(ending) ? 1 : 0;
    return calls;
}

bool HasOwner(const QString& name)
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

bool SomeoneListens(const QString& socketPath)
{
    // The zeroed address supplies the byte that ends the path, which is why a path that would fill
    // sun_path completely is turned down below.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    if (path.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The socket file's existence proves little, as it can outlive its server; a connection
    // succeeds only while someone listens.
    const bool listening = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return listening;
}

bool WriteMarkingApplet(const QString& folder, const QString& name, const QString& mark)
{
    QFile applet(folder + QLatin1Char('/') + name);
    if (!applet.open(QIODevice::WriteOnly))
        return false;
    // The quotes keep a path with spaces, such as one ending in "applet ran", together as one
    // argument, so that touch makes a single file.
    applet.write("#!/bin/sh\ntouch '" + QFile::encodeName(mark) + "'\n");
    applet.close();
    return applet.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

namespace {

// The shown window of that title, or 0.
Window shownWindowTitled(Display* display, const QByteArray& wanted)
{
    // Windows come and go during the walk: a request about one gone fails.
    const testsupport::XErrorTrap trap;
    // The walk uses a list instead of recursion: the last window is taken off, checked, and
    // replaced by its children, until one matches or none are left.
    std::vector<Window> pending {DefaultRootWindow(display)};
    Window shown = 0;
    while (!pending.empty() && shown == 0) {
        const Window window = pending.back();
        pending.pop_back();
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(display, window, &name) && name) {
            // IsViewable means that the window and all its ancestors are mapped, so a hidden
            // window with the right title doesn't count.
            if (wanted == name && XGetWindowAttributes(display, window, &attributes)
                && attributes.map_state == IsViewable)
                shown = window;
            XFree(name);
        }
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) && children) {
            pending.insert(pending.end(), children, children + count);
            XFree(children);
        }
    }
    return shown;
}

// Blocks for up to 30 seconds without running this process's event loop. A failed call comes back
// as an error message, so callers look at the type or the arguments of the reply.
QDBusMessage callLodestar(const QString& method, const QList<QVariant>& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("com.quorvant.Lodestar"),
                                                       QStringLiteral("/Lodestar"),
                                                       QStringLiteral("com.quorvant.Lodestar"), method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 30'000);
}

} // namespace

bool ShowsWindowTitled(const QString& title)
{
    // The display is opened anew for each call, so a test that changes $DISPLAY is followed at
    // once.
    Display* display = qEnvironmentVariableIsEmpty("DISPLAY") ? nullptr : XOpenDisplay(nullptr);
    if (!display)
        return false;
    const bool shown = shownWindowTitled(display, title.toUtf8()) != 0;
    XCloseDisplay(display);
    return shown;
}

// Asks the way a window manager does, leaving the program to close the window itself. True means
// that the window was found and the request sent, not that it has gone.
bool CloseWindowTitled(const QString& title)
{
    Display* display = qEnvironmentVariableIsEmpty("DISPLAY") ? nullptr : XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Window window = shownWindowTitled(display, title.toUtf8());
    if (window != 0) {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }
    XCloseDisplay(display);
    return window != 0;
}

bool SwitchAppletsByHand(uint32_t deviceId)
{
    QVariantMap settings;
    const QDeadlineTimer deadline(30'000);
    // Lodestar may not know the device yet, so the question is repeated every 50 ms until the
    // settings hold "Algorithm" or the time is up.
    while (!settings.contains(QStringLiteral("Algorithm")) && !deadline.hasExpired()) {
        settings = qdbus_cast<QVariantMap>(
            callLodestar(QStringLiteral("deviceSettingsForDevice"), {static_cast<int>(deviceId)}).arguments().value(0));
        if (!settings.contains(QStringLiteral("Algorithm")))
            QThread::msleep(50);
    }
    if (!settings.contains(QStringLiteral("Algorithm")))
        return false;
    // The whole map goes back with this one value changed, so the device's other settings are
    // kept.
    settings.insert(QStringLiteral("Algorithm"), 1);
    return callLodestar(QStringLiteral("deviceSettingsChanged"), {settings}).type() == QDBusMessage::ReplyMessage;
}

QStringList AppletsRunningOn(uint32_t deviceId)
{
    QStringList names;
    const QDBusMessage reply = callLodestar(QStringLiteral("appletsListRunningOnDevice"), {static_cast<int>(deviceId)});
    for (const QVariantMap& applet : qdbus_cast<QList<QVariantMap>>(reply.arguments().value(0)))
        names.append(applet.value(QStringLiteral("StrFriendlyName")).toString());
    // Sorted, so that a test can compare the list without depending on the order of the reply.
    names.sort();
    return names;
}

bool PressKeys(const QStringList& keysymNames)
{
    Display* display = qEnvironmentVariableIsEmpty("DISPLAY") ? nullptr : XOpenDisplay(nullptr);
    if (!display)
        return false;
    std::vector<KeyCode> codes;
    for (const QString& name : keysymNames)
        codes.push_back(XKeysymToKeycode(display, XStringToKeysym(name.toLatin1().constData())));
    // All keys go down in the order given and come up in reverse, so modifiers named first are
    // still held while the last key is pressed: with Control_L, Shift_L, z, the z is released
    // first.
    for (KeyCode code : codes)
        XTestFakeKeyEvent(display, code, True, CurrentTime);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        XTestFakeKeyEvent(display, *code, False, CurrentTime);
    // Waits until the server has processed the events; whether a program reacted to them is for
    // the caller to find out.
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

EmulatedSuiteHome::EmulatedSuiteHome(const QString& emulatorPlugIn)
{
    m_ready = m_home.isValid() && m_applets.isValid() && m_plugIns.isValid()
        && QFile::copy(emulatorPlugIn, m_plugIns.filePath(QStringLiteral("EDMMimicClient.so")));
    for (const char* folder : {"runtime", "config", "data"})
        m_ready = m_ready && QDir().mkpath(m_home.filePath(QLatin1String(folder)));
    // The XDG rules require the runtime folder to be accessible to its owner alone.
    QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert("XDG_RUNTIME_DIR", m_home.filePath(QStringLiteral("runtime")));
    environment.insert("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")));
    environment.insert("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")));
    environment.insert("SUITE_PLUGIN_DIR", m_plugIns.path());
    environment.insert("SUITE_APPLET_DIR", m_applets.path());
    // Nothing listens at these two paths, so the programs find no system bus and no sound server
    // instead of reaching the machine's own.
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + m_home.filePath(QStringLiteral("no system bus")));
    environment.insert("PULSE_SERVER", "unix:" + m_home.filePath(QStringLiteral("no sound server")));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    // Values inherited from the caller's environment must not reach the programs started here.
    environment.remove("SUITE_DATA_DIR");
    environment.remove("SUITE_QVLCD_LIBRARY");
}

namespace {

// The fields of /proc/<pid>/stat after the program's name: state, parent and
// on; none when the process is gone.
QList<QByteArray> statusFields(pid_t pid)
{
    // Splitting at the bracket first keeps a name with spaces from shifting the fields: "42 (a b)
    // S 7" gives "S" at 0 and the parent "7" at 1.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    // pid (name) state ppid ...
    return stat.readAll().split(')').value(1).trimmed().split(' ');
}

} // namespace

// Returns the first match, or 0 if there is none; a parent of 0 accepts a process whatever its
// parent.
pid_t RunningProgram(const QString& program, pid_t parent)
{
    // Links are resolved on both sides, so a program named through a symbolic link still matches
    // its /proc entry.
    const QString target = QFileInfo(program).canonicalFilePath();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != target)
            continue;
        if (parent == 0 || statusFields(pid).value(1).toInt() == parent)
            return pid;
    }
    return 0;
}

bool StartEmulatingVistrel(QProcess& vistrel, const QProcessEnvironment& environment, const QString& binFolder)
{
    vistrel.setProcessEnvironment(environment);
    // What Vistrel writes to its error channel appears among the test's own output.
    vistrel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    vistrel.start(binFolder + QStringLiteral("/Vistrel"), {QStringLiteral("--emulate")});
    return vistrel.waitForStarted();
}

pid_t AwaitChildProgram(const QString& program, int limitMs)
{
    const QDeadlineTimer deadline(limitMs);
    while (!deadline.hasExpired()) {
        if (const pid_t pid = RunningProgram(program, ::getpid()))
            return pid;
        // Objects in this process go on handling events during the wait, as the awaited program
        // may depend on them.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return 0;
}

// Gives the exit status only for a child that ended by itself: exit(3) gives 3. A child killed by
// a signal, a process that is not an uncollected child, and a wait that runs out all give nullopt.
std::optional<int> Reap(pid_t pid, int limitMs)
{
    const QDeadlineTimer deadline(limitMs);
    while (!deadline.hasExpired()) {
        int status = 0;
        // With WNOHANG, 0 means still running and -1 that there is no such child to wait for.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
        if (done != 0)
            return std::nullopt;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return std::nullopt;
}

namespace {

// The children of this process: running ones have been sent SIGTERM.
std::vector<pid_t> terminateChildren()
{
    std::vector<pid_t> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        const QList<QByteArray> fields = number ? statusFields(pid) : QList<QByteArray>();
        if (fields.isEmpty() || fields.value(1).toInt() != ::getpid())
            continue;
        // Zombies are listed too, though not signalled: until they are collected they would turn
        // up as children at every look.
        children.push_back(pid);
        if (fields.value(0) != "Z")
            ::kill(pid, SIGTERM);
    }
    return children;
}

} // namespace

// The limit applies to each wait for a child as well as to the loop, which checks it only between
// rounds, so the whole can take longer than limitMs.
void EndChildren(int limitMs)
{
    // A program started detached is adopted only once its starter's
    // intermediate process has gone: the children are looked for again
    // until a look a moment later finds none.
    const QDeadlineTimer deadline(limitMs);
    bool noneLastTime = false;
    while (!deadline.hasExpired()) {
        const std::vector<pid_t> children = terminateChildren();
        if (children.empty() && noneLastTime)
            return;
        // Two empty looks in a row, 200 ms apart, end the loop; any child found in between starts
        // the count again.
        noneLastTime = children.empty();
        for (const pid_t child : children) {
            if (Reap(child, limitMs))
                continue;
            ::kill(child, SIGKILL);
            Reap(child, limitMs);
        }
        QThread::msleep(200);
    }
}

} // namespace vistreltest
