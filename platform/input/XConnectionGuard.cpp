#include "platform/input/XConnectionGuard.h"

#include <X11/Xlib.h>

#include <map>
#include <memory>
#include <mutex>

namespace platform::input {
namespace {

struct Guard {
    void (*lost)(Display*, void*);
    void* context;
};

// Never destroyed: a guarded connection may belong to static data of another
// file (a program's desktop poster), and be closed while the program's
// static data is taken down in an order no file controls.
struct GuardedConnections {
    std::mutex mutex;
    std::map<Display*, Guard*> displays;
    XIOErrorHandler previousHandler = nullptr;
};

GuardedConnections& guarded()
{
    static GuardedConnections* const connections = new GuardedConnections;
    return *connections;
}

int ioErrorHandler(Display* display)
{
    GuardedConnections& connections = guarded();
    {
        std::lock_guard lock(connections.mutex);
        if (connections.displays.count(display))
            return 0;
    }
    return connections.previousHandler ? connections.previousHandler(display) : 0;
}

void connectionLost(Display* display, void* context)
{
    const Guard* guard = static_cast<const Guard*>(context);
    guard->lost(display, guard->context);
    // Xlib gives the thread that finds the connection lost the display's
    // user lock (XLockDisplay's), for the exit it expects next, and keeps it
    // there. The program goes on instead, so the lock is given back: held by
    // a thread that has moved on or ended, it would keep every other thread
    // waiting for ever in its next call on the display, XCloseDisplay
    // included.
    XUnlockDisplay(display);
}

} // namespace

void guardConnection(Display* display, void (*lost)(Display*, void*), void* context)
{
    GuardedConnections& connections = guarded();
    static std::once_flag installed;
    std::call_once(installed, [&] { connections.previousHandler = XSetIOErrorHandler(&ioErrorHandler); });
    auto guard = std::make_unique<Guard>(Guard{lost, context});
    XSetIOErrorExitHandler(display, &connectionLost, guard.get());
    std::lock_guard lock(connections.mutex);
    connections.displays[display] = guard.release();
}

void closeGuardedConnection(Display* display)
{
    GuardedConnections& connections = guarded();
    Guard* guard = nullptr;
    {
        std::lock_guard lock(connections.mutex);
        const auto found = connections.displays.find(display);
        if (found != connections.displays.end())
            guard = found->second;
    }
    XCloseDisplay(display);
    {
        // Another thread may have opened a display at the freed address and
        // guarded it meanwhile: its guard stays.
        std::lock_guard lock(connections.mutex);
        const auto found = connections.displays.find(display);
        if (found != connections.displays.end() && found->second == guard)
            connections.displays.erase(found);
    }
    delete guard;
}

} // namespace platform::input
