/*
 * Searches the X window tree depth first from the default screen's root and yields the first
 * window whose WM_NAME equals the wanted bytes. A window's own title is compared before its
 * children are searched.
 */
#include "XWindowSearch.h"

#include "XErrorTrap.h"

#include <X11/Xlib.h>

namespace testsupport {

namespace {

std::optional<Window> findBelow(Display* display, Window parent, const QByteArray& name)
{
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    // A hit ends the loop instead of returning, so the child list is still freed below.
    for (unsigned index = 0; index < count && !found; ++index) {
        char* title = nullptr;
        if (XFetchName(display, children[index], &title) && title) {
            if (name == title)
                found = children[index];
            XFree(title);
        }
        if (!found)
            found = findBelow(display, children[index], name);
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace

std::optional<Window> findWindowNamed(Display* display, const QByteArray& name)
{
    // Windows come and go during the walk: a request about one gone fails.
    const XErrorTrap trap;
    return findBelow(display, DefaultRootWindow(display), name);
}

} // namespace testsupport
