#include "PrivateXServer.h"

#include "StackPrinter.h"

#include <QStandardPaths>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

std::unique_ptr<PrivateXServer>& programServer()
{
    static std::unique_ptr<PrivateXServer> server;
    return server;
}

} // namespace

void PrivateXServer::startForProgram()
{
    programServer() = start();
    if (!programServer())
        return;
    qputenv("DISPLAY", programServer()->displayName());
    qputenv("QT_QPA_PLATFORM", "xcb");
}

PrivateXServer* PrivateXServer::forProgram()
{
    return programServer().get();
}

std::unique_ptr<PrivateXServer> PrivateXServer::start(QSize screen)
{
    const QByteArray program = QStandardPaths::findExecutable(QStringLiteral("Xvfb")).toLocal8Bit();
    if (program.isEmpty()) {
        std::fprintf(stderr, "Xvfb is not installed\n");
        return nullptr;
    }
    const QByteArray geometry = QByteArray::number(screen.width()) + 'x' + QByteArray::number(screen.height()) + "x24";
    // Xvfb writes the number of the display it chose to descriptor 3 once it
    // accepts connections.
    // Keys repeat only after 10 s held, so a key that a busy machine keeps
    // down for a moment longer than usual does not repeat; tests of
    // repeating set their own rate (FakeKeyboard::setAutoRepeat).
    const char* arguments[] = {program.constData(), "-displayfd", "3", "-screen", "0", geometry.constData(),
                               "-nolisten", "tcp", "-noreset", "-ardelay", "10000", nullptr};
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return nullptr;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return nullptr;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        if (dup2(pipeEnds[1], 3) < 0)
            _exit(127);
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, 1);
            dup2(devNull, 2);
        }
        execv(arguments[0], const_cast<char* const*>(arguments));
        _exit(127);
    }
    close(pipeEnds[1]);
    QByteArray number;
    pollfd readable{pipeEnds[0], POLLIN, 0};
    char buffer[32];
    while (!number.endsWith('\n') && poll(&readable, 1, 20'000) > 0) {
        const auto count = read(pipeEnds[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        number.append(buffer, count);
    }
    close(pipeEnds[0]);
    if (!number.endsWith('\n')) {
        std::fprintf(stderr, "Xvfb did not start\n");
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return nullptr;
    }
    return std::unique_ptr<PrivateXServer>(new PrivateXServer(pid, ':' + number.trimmed()));
}

PrivateXServer::PrivateXServer(int pid, QByteArray displayName)
    : m_pid(pid)
    , m_displayName(std::move(displayName))
{
}

namespace {

// Waits up to `limit` for the child `pid` to end; true once it has ended and
// been reaped.
bool reapedWithin(pid_t pid, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t reaped = waitpid(pid, nullptr, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR))
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The first line of /proc/PID/<file> that starts with `key` (or its whole
// first line when `key` is empty).
std::string procLine(pid_t pid, const char* file, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + '/' + file);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key))
            return line;
    return {};
}

} // namespace

PrivateXServer::~PrivateXServer()
{
    if (m_pid < 0)
        return;
    kill(m_pid, SIGTERM);
    // Xvfb ends within milliseconds of SIGTERM. One that does not is stuck:
    // the test's own work is done, so say where the server stood and end it,
    // instead of hanging the test to its time limit.
    if (reapedWithin(m_pid, std::chrono::seconds(20)))
        return;
    std::fprintf(stderr, "*** Xvfb %s (pid %d) did not end within 20 s of SIGTERM: %s, waiting in %s; its stacks:\n",
                 m_displayName.constData(), m_pid, procLine(m_pid, "status", "State:").c_str(),
                 procLine(m_pid, "wchan", {}).c_str());
    printStacksOf(m_pid);
    killServer();
}

void PrivateXServer::killServer()
{
    if (m_pid < 0)
        return;
    kill(m_pid, SIGKILL);
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

unsigned long PrivateXServer::keysymAt(unsigned keycode, unsigned level) const
{
    Display* display = XOpenDisplay(m_displayName.constData());
    if (!display)
        return 0;
    const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, static_cast<int>(level));
    XCloseDisplay(display);
    return keysym;
}

std::vector<unsigned long> PrivateXServer::keysymsOf(unsigned keycode) const
{
    std::vector<unsigned long> result;
    Display* display = XOpenDisplay(m_displayName.constData());
    if (!display)
        return result;
    int width = 0;
    if (KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(keycode), 1, &width)) {
        for (int i = 0; i < width; ++i)
            if (symbols[i] != NoSymbol)
                result.push_back(symbols[i]);
        XFree(symbols);
    }
    XCloseDisplay(display);
    return result;
}

} // namespace testsupport
