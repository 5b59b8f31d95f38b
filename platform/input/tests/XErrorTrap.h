#pragma once

#include <X11/Xlib.h>

namespace testsupport {

// While it lives, an X error on any of this process's Xlib connections makes
// the request that caused it fail instead of ending the process (what Xlib
// does by default). A test that walks the windows of another program meets
// windows destroyed between two of its requests; it checks each request's
// result instead. Xlib keeps one handler per process: use it on the thread
// that makes the requests, one at a time.
class XErrorTrap {
public:
    XErrorTrap();
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

private:
    XErrorHandler m_previous = nullptr;
};

} // namespace testsupport
