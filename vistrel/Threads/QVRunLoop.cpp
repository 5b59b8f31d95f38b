#include "Threads/QVRunLoop.h"

#include "platform/Assert.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The socket the calling thread waits in within WaitInRead (else -1), and
// whether a wake-up's signal gave it a receive time limit there.
thread_local volatile int t_waitingSocket = -1;
thread_local volatile sig_atomic_t t_receiveLimitCut = 0;

// A wake-up's signal on a thread waiting in a read. A read asleep in the
// kernel ends with EINTR (the handler is installed without SA_RESTART). One
// that the signal came just before is ended by the shortest receive time
// limit there is, a clock tick.
void cutWaitingRead(int)
{
    const int savedErrno = errno;
    const int socket = t_waitingSocket;
    if (socket >= 0) {
        const timeval shortest {0, 1};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &shortest, sizeof shortest);
        t_receiveLimitCut = 1;
    }
    errno = savedErrno;
}

// The signal that wakes a thread waiting in a read, or 0 where it cannot be
// had (another part of the program handles it).
int wakeSignal()
{
    static const int signal = [] {
        const int candidate = SIGRTMIN + 4;
        if (candidate > SIGRTMAX)
            return 0;
        struct sigaction current {};
        if (::sigaction(candidate, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
            return 0;
        struct sigaction action {};
        action.sa_handler = cutWaitingRead;
        sigemptyset(&action.sa_mask);
        return ::sigaction(candidate, &action, nullptr) == 0 ? candidate : 0;
    }();
    return signal;
}

} // namespace

QVRunLoop::QVRunLoop() : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

QVRunLoop::~QVRunLoop()
{
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void QVRunLoop::WakeUp()
{
    m_wakePending.store(true);
    if (m_waitingInRead.load()) {
        std::lock_guard lock(m_waitMutex);
        if (m_waitingInRead.load()) {
            ::pthread_kill(m_runningPthread.load(), wakeSignal());
            return;
        }
    }
    const uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can fail here.
    [[maybe_unused]] ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void QVRunLoop::drainWakeUps()
{
    uint64_t count = 0;
    [[maybe_unused]] ssize_t got = ::read(m_wakeFd, &count, sizeof count);
}

void QVRunLoop::Stop()
{
    m_stopRequested.store(true);
    WakeUp();
}

bool QVRunLoop::IsCurrentThread() const
{
    return m_runningThread.load() == std::this_thread::get_id();
}

QVRunLoop::SourceId QVRunLoop::add(Source source)
{
    SourceId id;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextId++;
        m_sources.emplace(id, std::move(source));
    }
    // The loop may be sleeping in poll without the new descriptor or timer;
    // its own thread works out its next wait after this callback.
    if (!IsCurrentThread())
        WakeUp();
    return id;
}

QVRunLoop::SourceId QVRunLoop::AddPerformSource(Callback perform)
{
    Source source {Source::Kind::Perform, std::make_shared<Callback>(std::move(perform))};
    return add(std::move(source));
}

QVRunLoop::SourceId QVRunLoop::addDescriptor(Source::Kind kind, int fd, Callback callback)
{
    Source source {kind, std::make_shared<Callback>(std::move(callback))};
    source.fd = fd;
    return add(std::move(source));
}

QVRunLoop::SourceId QVRunLoop::AddReadSource(int fd, Callback readable)
{
    return addDescriptor(Source::Kind::Read, fd, std::move(readable));
}

QVRunLoop::SourceId QVRunLoop::AddWriteSource(int fd, Callback writable)
{
    return addDescriptor(Source::Kind::Write, fd, std::move(writable));
}

QVRunLoop::SourceId QVRunLoop::AddWaitingReadSource(int socket, std::function<void(bool mayWait)> readable,
                                                    std::function<bool()> waitInRead)
{
    auto waiting = std::make_shared<std::function<void(bool)>>(std::move(readable));
    Source source {Source::Kind::WaitingRead, std::make_shared<Callback>([waiting] { (*waiting)(false); })};
    source.waitingCallback = std::move(waiting);
    if (waitInRead)
        source.waitInRead = std::make_shared<std::function<bool()>>(std::move(waitInRead));
    source.fd = socket;
    // Installed before the loop can first wait in a read.
    wakeSignal();
    return add(std::move(source));
}

ssize_t QVRunLoop::WaitInRead(int socket, void* into, size_t size, std::chrono::microseconds standingLimit)
{
    t_waitingSocket = socket;
    m_waitingInRead.store(true);
    ssize_t got = -1;
    int error = EAGAIN;
    // Stop wakes the loop too: a pending wake-up covers it.
    if (!m_wakePending.load()) {
        got = ::recv(socket, into, size, 0);
        error = errno;
    }
    {
        std::lock_guard lock(m_waitMutex);
        m_waitingInRead.store(false);
    }
    t_waitingSocket = -1;
    if (t_receiveLimitCut) {
        t_receiveLimitCut = 0;
        const timeval standing {static_cast<time_t>(standingLimit.count() / 1'000'000),
                                static_cast<suseconds_t>(standingLimit.count() % 1'000'000)};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &standing, sizeof standing);
    }
    errno = error;
    return got;
}

QVRunLoop::SourceId QVRunLoop::AddTimer(std::chrono::milliseconds interval, bool repeats, Callback fire)
{
    Source source {Source::Kind::Timer, std::make_shared<Callback>(std::move(fire))};
    source.interval = interval;
    source.repeats = repeats;
    source.due = Clock::now() + interval;
    return add(std::move(source));
}

void QVRunLoop::ResetTimer(SourceId timer)
{
    {
        std::lock_guard lock(m_mutex);
        auto found = m_sources.find(timer);
        if (found == m_sources.end() || found->second.kind != Source::Kind::Timer)
            return;
        found->second.due = Clock::now() + found->second.interval;
    }
    // The loop's own thread works out its next wait after this callback.
    if (!IsCurrentThread())
        WakeUp();
}

void QVRunLoop::DelayTimer(SourceId timer, Clock::duration delay)
{
    {
        std::lock_guard lock(m_mutex);
        auto found = m_sources.find(timer);
        if (found == m_sources.end() || found->second.kind != Source::Kind::Timer)
            return;
        found->second.due = Clock::now() + delay;
    }
    if (!IsCurrentThread())
        WakeUp();
}

void QVRunLoop::PauseTimer(SourceId timer)
{
    std::lock_guard lock(m_mutex);
    auto found = m_sources.find(timer);
    if (found != m_sources.end() && found->second.kind == Source::Kind::Timer)
        found->second.due = Clock::time_point::max();
}

void QVRunLoop::Signal(SourceId id)
{
    {
        std::lock_guard lock(m_mutex);
        auto found = m_sources.find(id);
        if (found == m_sources.end())
            return;
        found->second.signalled = true;
    }
    // The loop's own thread looks for signalled sources before it waits
    // again; a frame's notice that the plug-in gives on that thread costs
    // no wake-up then.
    if (!IsCurrentThread())
        WakeUp();
}

void QVRunLoop::RemoveSource(SourceId id)
{
    std::lock_guard lock(m_mutex);
    m_sources.erase(id);
}

QVRunLoop::RunResult QVRunLoop::RunFor(std::chrono::milliseconds timeout)
{
    return runUntil(Clock::now() + timeout);
}

void QVRunLoop::Run()
{
    runUntil(std::nullopt);
}

QVRunLoop::RunResult QVRunLoop::runUntil(std::optional<Clock::time_point> deadline)
{
    m_runningThread.store(std::this_thread::get_id());
    m_runningPthread.store(::pthread_self());
    struct RunningMark {
        QVRunLoop& loop;
        ~RunningMark() { loop.m_runningThread.store(std::thread::id()); }
    } mark {*this};

    std::vector<pollfd> fds;
    std::vector<SourceId> descriptorIds;
    std::vector<SourceId> ready;
    for (;;) {
        // Wake-ups from here on keep the thread out of a waiting read.
        m_wakePending.store(false);
        if (m_stopRequested.exchange(false))
            return RunResult::Stopped;

        // Work out what to wait for.
        std::optional<Clock::time_point> wakeAt = deadline;
        fds.assign(1, pollfd {m_wakeFd, POLLIN, 0});
        descriptorIds.clear();
        bool performPending = false;
        std::shared_ptr<std::function<void(bool)>> waitingRead;
        std::shared_ptr<std::function<bool()>> waitInRead;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& [id, source] : m_sources) {
                switch (source.kind) {
                case Source::Kind::Perform:
                    performPending = performPending || source.signalled;
                    break;
                case Source::Kind::WaitingRead:
                    waitingRead = source.waitingCallback;
                    waitInRead = source.waitInRead;
                    [[fallthrough]];
                case Source::Kind::Read:
                case Source::Kind::Write: {
                    const short events = source.kind == Source::Kind::Write ? POLLOUT : POLLIN;
                    fds.push_back(pollfd {source.fd, events, 0});
                    descriptorIds.push_back(id);
                    break;
                }
                case Source::Kind::Timer:
                    if (source.due != Clock::time_point::max()) // paused
                        wakeAt = wakeAt ? std::min(*wakeAt, source.due) : source.due;
                    break;
                }
            }
        }

        // The waiting read source alone, nothing due and no limit: its read
        // waits in place of poll, when the source wants it to.
        if (waitingRead && fds.size() == 2 && !performPending && !wakeAt && wakeSignal() != 0
            && (!waitInRead || (*waitInRead)())) {
            (*waitingRead)(true);
            continue;
        }

        const Clock::time_point now = Clock::now();
        // Nothing due, no limit: a poll with one would arm a kernel timer
        // on every turn.
        int waitMs = -1;
        if (performPending || (wakeAt && *wakeAt <= now)) {
            waitMs = 0;
        } else if (wakeAt) {
            // Round up so a timer is never polled a little early in a loop.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now);
            waitMs = static_cast<int>(std::min<int64_t>(left.count(), 60'000));
        }
        const int polled = ::poll(fds.data(), fds.size(), waitMs);
        if (polled < 0)
            QVD_ASSERT(errno == EINTR);
        if (polled > 0 && (fds[0].revents & POLLIN))
            drainWakeUps();

        // Collect what is ready, then run it without the lock.
        ready.clear();
        {
            std::lock_guard lock(m_mutex);
            const Clock::time_point firedAt = Clock::now();
            for (auto& [id, source] : m_sources) {
                if (source.kind == Source::Kind::Perform && source.signalled) {
                    source.signalled = false;
                    ready.push_back(id);
                } else if (source.kind == Source::Kind::Timer && source.due <= firedAt) {
                    ready.push_back(id);
                    source.due = firedAt + source.interval;
                }
            }
            if (polled > 0) {
                for (size_t i = 1; i < fds.size(); ++i) {
                    if (fds[i].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR | POLLNVAL))
                        ready.push_back(descriptorIds[i - 1]);
                }
            }
        }
        for (SourceId id : ready) {
            std::shared_ptr<Callback> callback;
            bool oneShotTimer = false;
            {
                std::lock_guard lock(m_mutex);
                auto found = m_sources.find(id);
                if (found == m_sources.end())
                    continue; // removed by an earlier callback of this turn
                callback = found->second.callback;
                oneShotTimer = found->second.kind == Source::Kind::Timer && !found->second.repeats;
                if (oneShotTimer)
                    m_sources.erase(found);
            }
            (*callback)();
        }

        if (deadline && Clock::now() >= *deadline)
            return m_stopRequested.exchange(false) ? RunResult::Stopped : RunResult::TimedOut;
    }
}
