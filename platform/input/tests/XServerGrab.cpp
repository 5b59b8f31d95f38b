/*
 * Ties a server grab to the lifetime of its own connection.
 */
#include "XServerGrab.h"

#include <X11/Xlib.h>

namespace testsupport {

std::unique_ptr<XServerGrab> XServerGrab::grab(const char* displayName)
{
    Display* display = XOpenDisplay(displayName);
    if (!display)
        return nullptr;
    XGrabServer(display);
    // The grab request is only buffered until this round trip, which returns once the server has
    // processed it.
    XSync(display, False);
    return std::unique_ptr<XServerGrab>(new XServerGrab(display));
}

XServerGrab::~XServerGrab()
{
    release();
}

void XServerGrab::release()
{
    if (!m_display)
        return;
    XUngrabServer(m_display);
    XCloseDisplay(m_display);
    m_display = nullptr;
}

} // namespace testsupport
