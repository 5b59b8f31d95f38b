#include "platform/input/XConnectionGuard.h"

#include <X11/Xlib.h>

#include <mutex>
#include <set>

namespace platform::input {
namespace {

// Never destroyed: a guarded connection may belong to static data of another
// file (a program's desktop poster), and be closed while the program's
// static data is taken down in an order no file controls.
struct GuardedConnections {
    std::mutex mutex;
    std::set<Display*> displays;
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

} // namespace

void guardConnection(Display* display, void (*lost)(Display*, void*), void* context)
{
    GuardedConnections& connections = guarded();
    static std::once_flag installed;
    std::call_once(installed, [&] { connections.previousHandler = XSetIOErrorHandler(&ioErrorHandler); });
    {
        std::lock_guard lock(connections.mutex);
        connections.displays.insert(display);
    }
    XSetIOErrorExitHandler(display, lost, context);
}

void unguardConnection(Display* display)
{
    GuardedConnections& connections = guarded();
    std::lock_guard lock(connections.mutex);
    connections.displays.erase(display);
}

} // namespace platform::input
