/*
 * Asks the X server whether the compositing manager's selection has an owner, over a connection
 * opened for this one question.
 */
#include "platform/desktop/Compositing.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace platform {

bool compositingManagerRuns()
{
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    bool runs = false;
    if (!xcb_connection_has_error(connection)) {
        const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
        // The 1 asks only for an atom that already exists: a name nobody has interned gives
        // XCB_ATOM_NONE, so nobody can own it and the second round trip is spared.
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            xcb_get_selection_owner_reply_t* owner =
                xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
            runs = owner && owner->owner != XCB_WINDOW_NONE;
            std::free(owner);
        }
        std::free(atom);
    }
    xcb_disconnect(connection);
    return runs;
}

} // namespace platform
