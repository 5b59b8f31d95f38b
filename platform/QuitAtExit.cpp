#include "platform/QuitAtExit.h"

#include "platform/Assert.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include <cerrno> // program_invocation_short_name
#include <unistd.h>

namespace platform {
namespace {

std::atomic<QuitAtExit*> g_armed {nullptr};
std::atomic<std::thread::id> g_armingThread {};
// Whether the way out ran ahead of an exit() announced by Qt.
std::atomic<bool> g_ranAhead {false};
QtMessageHandler g_previousHandler = nullptr;

// What Qt's X11 platform plug-in says just before it calls exit(1).
constexpr char kDisplayConnectionBroke[] = "The X11 connection broke";

} // namespace

QuitAtExit::QuitAtExit(std::function<void()> quit, std::chrono::milliseconds limit)
    : m_quit(std::move(quit)), m_limit(limit)
{
    // Registered once per process: a handler stays registered for good.
    // on_exit, unlike atexit, hands the handler exit()'s status.
    static std::once_flag registered;
    std::call_once(registered, [] { ::on_exit(&QuitAtExit::atExit, nullptr); });
    g_armingThread = std::this_thread::get_id();
    QuitAtExit* expected = nullptr;
    QVD_ASSERT(g_armed.compare_exchange_strong(expected, this));
    g_previousHandler = qInstallMessageHandler(&QuitAtExit::messageArrived);
}

QuitAtExit::~QuitAtExit()
{
    const QtMessageHandler current = qInstallMessageHandler(g_previousHandler);
    if (current != &QuitAtExit::messageArrived)
        qInstallMessageHandler(current); // one installed later stays
    QuitAtExit* expected = this;
    g_armed.compare_exchange_strong(expected, nullptr);
}

bool QuitAtExit::runArmedHere()
{
    // Elsewhere the steps would race the thread that owns what they take down.
    if (std::this_thread::get_id() != g_armingThread.load())
        return false;
    QuitAtExit* const armed = g_armed.exchange(nullptr);
    if (!armed)
        return false;
    armed->runWithinLimit();
    return true;
}

void QuitAtExit::messageArrived(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Qt hands back its default handler when none was installed before.
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    // Announced before exit() has taken anything down: the way out runs
    // while all the static data its threads use is still there.
    if (type == QtWarningMsg && message.startsWith(QLatin1String(kDisplayConnectionBroke)) && runArmedHere())
        g_ranAhead = true;
}

void QuitAtExit::atExit(int status, void*)
{
    if (!g_ranAhead && !runArmedHere())
        return;
    std::fflush(nullptr);
    ::_exit(status);
}

void QuitAtExit::runWithinLimit()
{
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    std::thread watchdog;
    try {
        watchdog = std::thread([&] {
            std::unique_lock guard(lock);
            if (changed.wait_for(guard, m_limit, [&] { return finished; }))
                return;
            // Written straight to the descriptor: the hung thread may hold
            // the stream's lock.
            char line[200];
            const int length = std::snprintf(line, sizeof line, "%s: the way out did not end within %lld ms; ending at once\n",
                                             program_invocation_short_name, static_cast<long long>(m_limit.count()));
            if (length > 0) {
                [[maybe_unused]] const ssize_t written =
                    ::write(STDERR_FILENO, line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
            }
            ::_exit(1);
        });
    } catch (const std::system_error&) {
        // No thread to keep the time: the steps still run, unguarded.
    }
    m_quit();
    {
        std::lock_guard guard(lock);
        finished = true;
    }
    changed.notify_one();
    if (watchdog.joinable())
        watchdog.join();
}

} // namespace platform
