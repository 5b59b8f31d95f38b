/*
 * Takes a snapshot of the user's matching processes from /proc and follows each to its end,
 * through a pidfd notifier or, where no pidfd could be had, through a shared timer. Both routes
 * meet in processEnded(), which drops the process's record; once the last record goes, a report is
 * queued. The report runs on a later turn of the event loop, ends the watch with stop() and then
 * calls the listener. m_path marks a watch as running and lets a queued report see whether it
 * still belongs to that watch.
 */
#include "platform/desktop/ApplicationTerminationWatcher.h"

#include "platform/desktop/ForegroundWatcher.h"

#include <QDir>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// Also -1 when the kernel refuses, as for a process that has just ended; watch() then leaves the
// pid to poll(), which finds it gone.
int openPidfd(long long pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    (void)pid;
    return -1;
#endif
}

bool processIsGone(long long pid)
{
    // A zombie still answers kill(); its state letter tells.
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The program's name stands in parentheses and may itself hold ')' or spaces, so the state is
    // counted from the last one: in "12 (a) b) S 1" that is position 8, and the state 'S' is at
    // 10.
    const int close = line.lastIndexOf(')');
    return close < 0 || line.size() < close + 3 || line.at(close + 2) == 'Z' || line.at(close + 2) == 'X';
}

} // namespace

struct ApplicationTerminationWatcher::Process
{
    long long pid = 0;
    int pidfd = -1;
    std::unique_ptr<QSocketNotifier> notifier;

    ~Process()
    {
        // May go from inside the notifier's own signal.
        if (notifier) {
            // Disabled before the pidfd is closed below, so that the event loop stops watching a
            // descriptor number the system may hand out again.
            notifier->setEnabled(false);
            notifier.release()->deleteLater();
        }
        if (pidfd >= 0)
            ::close(pidfd);
    }
};

ApplicationTerminationWatcher::ApplicationTerminationWatcher() : m_context(std::make_unique<QObject>()) {}

ApplicationTerminationWatcher::~ApplicationTerminationWatcher()
{
    stop();
}

std::vector<long long> ApplicationTerminationWatcher::processesRunning(const QString& executablePath)
{
    std::vector<long long> pids;
    if (executablePath.isEmpty())
        return pids;
    const uid_t me = ::getuid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const long long pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        struct stat info {};
        if (::stat(QStringLiteral("/proc/%1").arg(pid).toLocal8Bit().constData(), &info) != 0 || info.st_uid != me)
            continue;
        if (executableOfProcess(pid) == executablePath && !processIsGone(pid))
            pids.push_back(pid);
    }
    return pids;
}

void ApplicationTerminationWatcher::watch(const QString& executablePath)
{
    // Must come before m_path is set, since stop() clears it.
    stop();
    m_path = executablePath;
    bool polling = false;
    for (long long pid : processesRunning(executablePath)) {
        auto process = std::make_unique<Process>();
        process->pid = pid;
        process->pidfd = openPidfd(pid);
        if (process->pidfd >= 0) {
            process->notifier = std::make_unique<QSocketNotifier>(process->pidfd, QSocketNotifier::Read);
            QObject::connect(process->notifier.get(), &QSocketNotifier::activated, process->notifier.get(),
                             [this, pid] { processEnded(pid); });
        } else {
            // One process without a pidfd is enough to start the timer, and poll() then checks the
            // whole list.
            polling = true;
        }
        m_processes.push_back(std::move(process));
    }
    if (m_processes.empty()) {
        reportLater();
    } else if (polling) {
        m_pollTimer = std::make_unique<QTimer>();
        m_pollTimer->setInterval(500);
        QObject::connect(m_pollTimer.get(), &QTimer::timeout, m_context.get(), [this] { poll(); });
        m_pollTimer->start();
    }
}

void ApplicationTerminationWatcher::stop()
{
    m_pollTimer.reset();
    m_processes.clear();
    m_path.clear();
}

void ApplicationTerminationWatcher::poll()
{
    // Collected first, because processEnded() erases from the list walked here.
    std::vector<long long> gone;
    for (const auto& process : m_processes)
        if (processIsGone(process->pid))
            gone.push_back(process->pid);
    for (long long pid : gone)
        processEnded(pid);
}

void ApplicationTerminationWatcher::processEnded(long long pid)
{
    std::erase_if(m_processes, [pid](const auto& process) { return process->pid == pid; });
    if (m_processes.empty() && !m_path.isEmpty())
        reportLater();
}

void ApplicationTerminationWatcher::reportLater()
{
    const QString path = m_path;
    // The notifier or timer that called here goes with stop(): finish on a
    // later turn of the loop.
    QTimer::singleShot(0, m_context.get(), [this, path] {
        // Void if stop() or another watch came in between. Of two reports queued for one path, the
        // second finds m_path already cleared by the first.
        if (m_path != path || !m_processes.empty())
            return;
        // Before the listener, which may start a new watch that a later stop() would wipe out.
        stop();
        if (m_listener)
            m_listener(path);
    });
}

} // namespace platform
