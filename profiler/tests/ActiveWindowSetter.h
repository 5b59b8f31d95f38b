#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Plays the window manager's part on the test's X server.
class ActiveWindowSetter
{
public:
    ActiveWindowSetter()
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            m_Connection = xcb_connect(nullptr, nullptr);
            if (!xcb_connection_has_error(m_Connection))
                break;
            xcb_disconnect(m_Connection);
            m_Connection = nullptr;
            ::usleep(100 * 1000);
        }
        if (!m_Connection)
            return;
        m_Root = xcb_setup_roots_iterator(xcb_get_setup(m_Connection)).data->root;
        m_Active = atom("_NET_ACTIVE_WINDOW");
        m_Pid = atom("_NET_WM_PID");
    }
    ~ActiveWindowSetter()
    {
        if (m_Connection)
            xcb_disconnect(m_Connection);
    }
    bool ok() const { return m_Connection != nullptr; }

    // A new window of the process becomes the active one.
    xcb_window_t activateProcess(std::uint32_t pid)
    {
        const xcb_window_t window = xcb_generate_id(m_Connection);
        xcb_create_window(m_Connection, XCB_COPY_FROM_PARENT, window, m_Root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_change_property(m_Connection, XCB_PROP_MODE_REPLACE, window, m_Pid, XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_change_property(m_Connection, XCB_PROP_MODE_REPLACE, m_Root, m_Active, XCB_ATOM_WINDOW, 32, 1, &window);
        xcb_flush(m_Connection);
        return window;
    }

    // Whether another client follows the window's properties, as a watcher
    // of the front application does with each window it finds active (for a
    // late _NET_WM_PID): it has seen that window in front.
    bool isFollowed(xcb_window_t window)
    {
        auto* reply = xcb_get_window_attributes_reply(m_Connection, xcb_get_window_attributes(m_Connection, window),
                                                      nullptr);
        const bool followed = reply && (reply->all_event_masks & XCB_EVENT_MASK_PROPERTY_CHANGE) != 0;
        std::free(reply);
        return followed;
    }

private:
    xcb_atom_t atom(const char* name)
    {
        auto* reply =
            xcb_intern_atom_reply(m_Connection, xcb_intern_atom(m_Connection, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    xcb_connection_t* m_Connection = nullptr;
    xcb_window_t m_Root = 0;
    xcb_atom_t m_Active = 0;
    xcb_atom_t m_Pid = 0;
};
