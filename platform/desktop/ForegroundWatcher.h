#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace platform {

// Follows the application in the foreground on an X11 desktop (XWayland
// included): the window that the root window's _NET_ACTIVE_WINDOW names,
// that window's _NET_WM_PID, and that process's executable. A window
// manager keeps _NET_ACTIVE_WINDOW current; without one, or for a window
// that names no process, there is no foreground application ("").
//
// The watcher lives on one thread with a running Qt event loop; it reads
// the X connection when it becomes readable and calls its listener there.
class ForegroundWatcher
{
public:
    // Called with the executable's path (or "") when the foreground
    // application changes.
    using Listener = std::function<void(const QString& executablePath)>;

    // Connects to the display named by displayName, or by DISPLAY when it is
    // empty. NULL when no X server answers.
    static std::unique_ptr<ForegroundWatcher> connect(const QString& displayName = QString());

    ~ForegroundWatcher();
    ForegroundWatcher(const ForegroundWatcher&) = delete;
    ForegroundWatcher& operator=(const ForegroundWatcher&) = delete;

    void setListener(Listener listener);

    // Asks the X server afresh, without waiting for a change.
    QString currentApplication();

    // Reads what the X server has sent and reports a change to the listener.
    // The event loop calls it; tests without one may call it themselves.
    void processPendingEvents();

private:
    struct Connection;
    explicit ForegroundWatcher(std::unique_ptr<Connection> connection);
    void refresh();

    std::unique_ptr<Connection> m_Connection;
    Listener m_Listener;
    QString m_LastReported;
};

// The executable file of a running process ("" when it cannot be read).
QString executableOfProcess(long long pid);

} // namespace platform
