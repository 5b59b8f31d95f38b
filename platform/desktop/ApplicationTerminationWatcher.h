#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QObject;
class QSocketNotifier;
class QTimer;

namespace platform {

// Tells when an application has ended: every process of the user that ran
// its executable when the watch began has exited. Each process is followed
// through a pidfd (a process that ended without being reaped counts as
// ended); where pidfds are missing, by a check every half second.
//
// Lives on a thread with a running Qt event loop, which calls the listener.
class ApplicationTerminationWatcher
{
public:
    using Listener = std::function<void(const QString& executablePath)>;

    ApplicationTerminationWatcher();
    ~ApplicationTerminationWatcher();
    ApplicationTerminationWatcher(const ApplicationTerminationWatcher&) = delete;
    ApplicationTerminationWatcher& operator=(const ApplicationTerminationWatcher&) = delete;

    void setListener(Listener listener) { m_listener = std::move(listener); }

    // Follows the processes running `executablePath` now, in place of any
    // earlier watch. With none running the listener is called on a later
    // turn of the event loop.
    void watch(const QString& executablePath);
    void stop();
    bool isWatching() const { return !m_path.isEmpty(); }

    // The user's processes running that executable.
    static std::vector<long long> processesRunning(const QString& executablePath);

private:
    struct Process;
    void processEnded(long long pid);
    void poll();
    void reportLater();

    QString m_path;
    std::vector<std::unique_ptr<Process>> m_processes;
    std::unique_ptr<QTimer> m_pollTimer;
    Listener m_listener;
    std::unique_ptr<QObject> m_context; // ends queued calls with the watcher
};

} // namespace platform
