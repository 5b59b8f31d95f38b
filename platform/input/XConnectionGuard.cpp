#include "platform/input/XConnectionGuard.h"

#include <X11/Xlib.h>

#include <mutex>
#include <set>

namespace platform::input {
namespace {

std::mutex g_connectionsMutex;
std::set<Display*> g_guardedConnections;
XIOErrorHandler g_previousIOErrorHandler = nullptr;

int ioErrorHandler(Display* display)
{
    {
        std::lock_guard lock(g_connectionsMutex);
        if (g_guardedConnections.count(display))
            return 0;
    }
    return g_previousIOErrorHandler ? g_previousIOErrorHandler(display) : 0;
}

} // namespace

void guardConnection(Display* display, void (*lost)(Display*, void*), void* context)
{
    static std::once_flag installed;
    std::call_once(installed, [] { g_previousIOErrorHandler = XSetIOErrorHandler(&ioErrorHandler); });
    {
        std::lock_guard lock(g_connectionsMutex);
        g_guardedConnections.insert(display);
    }
    XSetIOErrorExitHandler(display, lost, context);
}

void unguardConnection(Display* display)
{
    std::lock_guard lock(g_connectionsMutex);
    g_guardedConnections.erase(display);
}

} // namespace platform::input
