#include "IPCClass/QVSignalHandling.h"

#include "platform/Assert.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The self-pipe that carries SIGINT and SIGTERM out of the signal handler.
int g_signalPipe[2] = {-1, -1};

extern "C" void onInterrupt(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void InstallSignalHandlers()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

QVTerminationHandling::QVTerminationHandling(IDistributedNotifications& notifications, std::function<void()> quit)
    : m_notifications(notifications), m_quit(std::move(quit))
{
    QVD_ASSERT(g_signalPipe[0] < 0);
    QVD_ASSERT(::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0);

    m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { signalArrived(); });

    m_notifications.AddObserver(kAppShouldTerminate, [this] {
        if (m_quitting)
            return;
        m_quitting = true;
        m_quit();
    });

    struct sigaction interrupt {};
    interrupt.sa_handler = onInterrupt;
    sigemptyset(&interrupt.sa_mask);
    interrupt.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &interrupt, nullptr);
    ::sigaction(SIGTERM, &interrupt, nullptr);
    InstallSignalHandlers();
}

QVTerminationHandling::~QVTerminationHandling()
{
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(SIGINT, &standard, nullptr);
    ::sigaction(SIGTERM, &standard, nullptr);
    m_notifier.reset();
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
}

void QVTerminationHandling::signalArrived()
{
    char drained[64];
    while (::read(g_signalPipe[0], drained, sizeof drained) > 0) {
    }
    // Further interrupts while the first is being answered change nothing.
    if (m_posted)
        return;
    m_posted = true;
    m_notifications.PostNotification(kAppShouldTerminate);
    // The signal ends this program without waiting to hear its own notice
    // back: the session bus may be gone as well (a whole session ending at
    // once), and then the notice never comes.
    if (m_quitting)
        return;
    m_quitting = true;
    m_quit();
}
