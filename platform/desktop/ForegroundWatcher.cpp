/*
 * Follows the active window of one X11 screen and turns it into the path of the executable behind
 * it. Connecting subscribes to property changes on the root window and hooks the connection's
 * socket into the Qt event loop. When the socket becomes readable, the queued events are drained,
 * and those that concern the active window or its process id cause a fresh query. The listener
 * hears of it only if the resulting path differs from the last one remembered.
 */
#include "platform/desktop/ForegroundWatcher.h"

#include "platform/Places.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdlib>

namespace platform {

struct ForegroundWatcher::Connection
{
    xcb_connection_t* connection = nullptr;
    xcb_ewmh_connection_t ewmh{};
    // Set only after the atoms' replies have arrived, so the destructor wipes the EWMH data only
    // when it was filled.
    bool ewmhReady = false;
    int screen = 0;
    xcb_window_t root = XCB_WINDOW_NONE;
    // The active window we watch for a late _NET_WM_PID.
    xcb_window_t watchedWindow = XCB_WINDOW_NONE;
    std::unique_ptr<QSocketNotifier> notifier;

    ~Connection()
    {
        // The notifier watches the connection's file descriptor, so it has to go before
        // xcb_disconnect closes that descriptor.
        notifier.reset();
        if (ewmhReady)
            xcb_ewmh_connection_wipe(&ewmh);
        if (connection)
            xcb_disconnect(connection);
    }

    // The event mask belongs to this client alone, so switching it on or off leaves what other
    // programs selected on the window untouched. The call replaces the whole mask rather than
    // adding to it.
    void selectPropertyChanges(xcb_window_t window, bool on)
    {
        const std::uint32_t mask = on ? XCB_EVENT_MASK_PROPERTY_CHANGE : XCB_EVENT_MASK_NO_EVENT;
        // The window may be gone already; the error that brings is ignored.
        xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
    }

    xcb_window_t activeWindow()
    {
        xcb_window_t window = XCB_WINDOW_NONE;
        if (!xcb_ewmh_get_active_window_reply(&ewmh, xcb_ewmh_get_active_window(&ewmh, screen), &window, nullptr))
            return XCB_WINDOW_NONE;
        return window;
    }

    // Gives 0 both for no window and for a window without a readable _NET_WM_PID; callers treat 0
    // as no process.
    long long processOf(xcb_window_t window)
    {
        std::uint32_t pid = 0;
        if (window == XCB_WINDOW_NONE ||
            !xcb_ewmh_get_wm_pid_reply(&ewmh, xcb_ewmh_get_wm_pid(&ewmh, window), &pid, nullptr))
            return 0;
        return pid;
    }
};

std::unique_ptr<ForegroundWatcher> ForegroundWatcher::connect(const QString& displayName)
{
    auto state = std::make_unique<Connection>();
    const QByteArray name = displayName.toLocal8Bit();
    // xcb_connect reports failure through an error state on the connection it returns, and even
    // that connection must be released. Returning early leaves this to the destructor of state.
    state->connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &state->screen);
    if (!state->connection || xcb_connection_has_error(state->connection))
        return nullptr;
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(state->connection, &state->ewmh);
    if (!cookies || !xcb_ewmh_init_atoms_replies(&state->ewmh, cookies, nullptr))
        return nullptr;
    state->ewmhReady = true;
    // The screen number indexes the array below, so it must lie within it: with one screen, only 0
    // passes.
    if (state->screen < 0 || state->screen >= state->ewmh.nb_screens)
        return nullptr;
    state->root = state->ewmh.screens[state->screen]->root;
    // Subscribed before the first query further down, so a change that happens between the two
    // still arrives as an event.
    state->selectPropertyChanges(state->root, true);
    xcb_flush(state->connection);

    std::unique_ptr<ForegroundWatcher> watcher(new ForegroundWatcher(std::move(state)));
    ForegroundWatcher* self = watcher.get();
    auto& connection = *self->m_Connection;
    connection.notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection.connection),
                                                            QSocketNotifier::Read);
    QObject::connect(connection.notifier.get(), &QSocketNotifier::activated, [self] { self->processPendingEvents(); });
    // The application already in front is recorded but not reported; a listener that wants it asks
    // currentApplication itself.
    self->m_LastReported = self->currentApplication();
    return watcher;
}

ForegroundWatcher::ForegroundWatcher(std::unique_ptr<Connection> connection) : m_Connection(std::move(connection))
{
}

ForegroundWatcher::~ForegroundWatcher() = default;

void ForegroundWatcher::setListener(Listener listener)
{
    m_Listener = std::move(listener);
}

// Besides answering, this moves the property subscription to the window that is active now, so a
// process id set later on that window raises an event.
QString ForegroundWatcher::currentApplication()
{
    auto& c = *m_Connection;
    const xcb_window_t active = c.activeWindow();
    if (active != c.watchedWindow) {
        if (c.watchedWindow != XCB_WINDOW_NONE)
            c.selectPropertyChanges(c.watchedWindow, false);
        c.watchedWindow = active;
        if (active != XCB_WINDOW_NONE && active != c.root)
            c.selectPropertyChanges(active, true);
        xcb_flush(c.connection);
    }
    const long long pid = c.processOf(active);
    return pid > 0 ? executableOfProcess(pid) : QString();
}

void ForegroundWatcher::processPendingEvents()
{
    auto& c = *m_Connection;
    bool changed = false;
    // Replies read while refreshing can bring more events into xcb's queue,
    // which the socket will not announce again: drain until none is left.
    for (;;) {
        xcb_generic_event_t* event = xcb_poll_for_event(c.connection);
        if (!event)
            break;
        // The top bit of response_type only marks events sent by another client, so it is masked
        // off before the type is compared.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if ((property->window == c.root && property->atom == c.ewmh._NET_ACTIVE_WINDOW) ||
                (property->window == c.watchedWindow && property->atom == c.ewmh._NET_WM_PID))
                changed = true;
        }
        std::free(event);
        // Refreshing inside the loop updates watchedWindow before the next event is compared, and
        // any events its replies brought in are picked up by the next poll.
        if (changed) {
            refresh();
            changed = false;
        }
    }
}

// Two windows of the same executable give the same path, so switching between them stays silent.
// The new path is stored before the listener runs.
void ForegroundWatcher::refresh()
{
    const QString application = currentApplication();
    if (application == m_LastReported)
        return;
    m_LastReported = application;
    if (m_Listener)
        m_Listener(application);
}

QString executableOfProcess(long long pid)
{
    return pid > 0 ? Places::executablePath(pid) : QString();
}

} // namespace platform
