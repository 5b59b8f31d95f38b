#include "Utilities/QVD_TimerThreadScheduling.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDebug>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <optional>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace TimeCriticalScheduling {
namespace {

constexpr char kRealtimeKitService[] = "org.freedesktop.RealtimeKit1";
constexpr char kRealtimeKitPath[] = "/org/freedesktop/RealtimeKit1";
constexpr char kRealtimeKitInterface[] = "org.freedesktop.RealtimeKit1";
constexpr int kRealtimeKitTimeoutMs = 2000;
// The lowest nice value asked for: as far as RealtimeKit itself goes.
constexpr int kLowestNice = -15;

// Threads running real-time, for the SIGXCPU handler. A few slots suffice:
// a process has one playback timer, tests make a few more.
std::array<std::atomic<pid_t>, 16> g_realtimeThreads{};
std::atomic<int> g_demotions{0};
struct sigaction g_previousAction{};

static_assert(std::atomic<pid_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

// Async-signal-safe: atomics and raw system calls only.
void OnRunTimeExceeded(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    for (auto& slot : g_realtimeThreads) {
        const pid_t thread = slot.exchange(0);
        if (thread == 0)
            continue;
        const sched_param normal{};
        ::syscall(SYS_sched_setscheduler, thread, SCHED_OTHER, &normal);
        g_demotions.fetch_add(1);
    }
    // SIGXCPU also reports an exceeded RLIMIT_CPU; a handler that was there
    // before still hears of it. The default action (ending the program) does
    // not apply any more.
    if ((g_previousAction.sa_flags & SA_SIGINFO) && g_previousAction.sa_sigaction)
        g_previousAction.sa_sigaction(signal, info, context);
    else if (g_previousAction.sa_handler != SIG_DFL && g_previousAction.sa_handler != SIG_IGN)
        g_previousAction.sa_handler(signal);
    errno = savedErrno;
}

void InstallRunTimeHandler()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action{};
        action.sa_sigaction = &OnRunTimeExceeded;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGXCPU, &action, &g_previousAction);
    });
}

// Caps the run time of the process's real-time threads; without that cap no
// thread is made real-time.
bool LimitRealtimeRunTime()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return false;
    const rlim_t hard = std::min<rlim_t>(limit.rlim_max, kRunTimeHardLimitUs);
    // The soft limit must come first: reaching the hard one kills.
    const rlim_t soft = std::min<rlim_t>({limit.rlim_cur, kRunTimeSoftLimitUs, hard / 2});
    if (soft == 0)
        return false;
    const rlimit capped{soft, hard};
    return setrlimit(RLIMIT_RTTIME, &capped) == 0;
}

void Remember(pid_t thread)
{
    for (auto& slot : g_realtimeThreads) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, thread))
            return;
    }
}

void Forget(pid_t thread)
{
    for (auto& slot : g_realtimeThreads) {
        pid_t expected = thread;
        slot.compare_exchange_strong(expected, 0);
    }
}

bool SetFifo(int priority)
{
    const sched_param param{priority};
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

// SCHED_FIFO at kRealtimePriority, or at the highest priority RLIMIT_RTPRIO
// allows below it.
int SetRealtimeDirectly()
{
    if (SetFifo(kRealtimePriority))
        return kRealtimePriority;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0)
        return 0;
    const int allowed = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, kRealtimePriority));
    return SetFifo(allowed) ? allowed : 0;
}

QDBusMessage AskRealtimeKit(const QDBusConnection& bus, const char* interface, const char* method,
                            const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kRealtimeKitService, kRealtimeKitPath, interface, method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, kRealtimeKitTimeoutMs);
}

// Real-time through the desktop's RealtimeKit daemon, as sound servers get
// it; the daemon sets SCHED_RR on the thread. 0 when refused.
int SetRealtimeThroughRealtimeKit(pid_t thread)
{
    if (!QCoreApplication::instance())
        return 0;
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return 0;
    int priority = kRealtimePriority;
    const QDBusMessage maximum = AskRealtimeKit(bus, "org.freedesktop.DBus.Properties", "Get",
                                                {QString(kRealtimeKitInterface), QStringLiteral("MaxRealtimePriority")});
    if (maximum.type() == QDBusMessage::ReplyMessage && !maximum.arguments().isEmpty()) {
        const int allowed = maximum.arguments().constFirst().value<QDBusVariant>().variant().toInt();
        if (allowed > 0)
            priority = std::min(priority, allowed);
    }
    const QDBusMessage reply = AskRealtimeKit(bus, kRealtimeKitInterface, "MakeThreadRealtime",
                                              {QVariant::fromValue(static_cast<quint64>(thread)),
                                               QVariant::fromValue(static_cast<quint32>(priority))});
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qInfo("RealtimeKit refused real-time scheduling: %s", qUtf8Printable(reply.errorMessage()));
        return 0;
    }
    return priority;
}

// The lowest nice value the thread may take, if lower than its own.
std::optional<int> LowerNice(pid_t thread)
{
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (current == -1 && errno != 0)
        return std::nullopt;
    rlimit limit{};
    int allowedByLimit = current;
    if (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != 0)
        allowedByLimit = limit.rlim_cur == RLIM_INFINITY ? -20 : 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
    for (const int nice : {kLowestNice, std::max(kLowestNice, allowedByLimit)}) {
        if (nice < current && setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) == 0)
            return nice;
    }
    return std::nullopt;
}

} // namespace

QString Result::Describe() const
{
    switch (kind) {
    case Kind::Realtime:
        return QStringLiteral("real-time, SCHED_FIFO priority %1").arg(priority);
    case Kind::RealtimeKit:
        return QStringLiteral("real-time through RealtimeKit, priority %1").arg(priority);
    case Kind::Nice:
        return QStringLiteral("normal scheduling at nice %1 (real-time not allowed)").arg(priority);
    case Kind::Normal:
        break;
    }
    return QStringLiteral("normal scheduling (neither real-time nor a lower nice value is allowed)");
}

Result MakeCurrentThreadTimeCritical(const char* threadRole)
{
    // Wake-ups as close to the asked time as the kernel can make them.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const pid_t thread = gettid();

    Result result;
    if (LimitRealtimeRunTime()) {
        InstallRunTimeHandler();
        // Listed before it turns real-time, so that no SIGXCPU can miss it.
        Remember(thread);
        if (const int priority = SetRealtimeDirectly()) {
            result = {Kind::Realtime, priority};
        } else if (const int granted = SetRealtimeThroughRealtimeKit(thread)) {
            result = {Kind::RealtimeKit, granted};
        } else {
            Forget(thread);
        }
    }
    if (result.kind == Kind::Normal) {
        if (const auto nice = LowerNice(thread))
            result = {Kind::Nice, *nice};
    }
    qInfo("%s thread scheduling: %s", threadRole, qUtf8Printable(result.Describe()));
    return result;
}

void ReturnCurrentThreadToNormal()
{
    Forget(gettid());
    const sched_param normal{};
    sched_setscheduler(0, SCHED_OTHER, &normal);
}

int DemotionCount()
{
    return g_demotions.load();
}

} // namespace TimeCriticalScheduling
