/*
 * Set-up, reading and tear-down take turns on one X connection, so no two threads use it at once.
 * open() connects, maps and focuses the window on the caller's thread, then starts run(), which
 * alone reads the connection until the destructor has joined it. run() appends to m_events under
 * m_mutex and signals m_changed; the query methods take the same mutex and never touch the
 * connection.
 */
#include "XEventRecorder.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace testsupport {

std::unique_ptr<XEventRecorder> XEventRecorder::open(const char* displayName)
{
    std::unique_ptr<XEventRecorder> recorder(new XEventRecorder);
    recorder->m_display = XOpenDisplay(displayName);
    // On failure the destructor frees what was made so far: the handles and pipe ends start out
    // null or -1, and a thread that was never started is not joinable.
    if (!recorder->m_display || pipe2(recorder->m_wakePipe, O_CLOEXEC) != 0 || !recorder->createWindow())
        return nullptr;
    // Started last, since createWindow() reads events from the same connection and the two would
    // take them from each other. The raw pointer stays good because the destructor joins the
    // thread before any member goes away.
    recorder->m_thread = std::jthread([raw = recorder.get()](std::stop_token stop) { raw->run(stop); });
    return recorder;
}

bool XEventRecorder::createWindow()
{
    Display* display = m_display;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask
        | PointerMotionMask | StructureNotifyMask | FocusChangeMask;
    // Keeps a window manager from redirecting the map request or resizing the window.
    attributes.override_redirect = True;
    m_window = XCreateWindow(display, RootWindow(display, screen), 0, 0,
                             static_cast<unsigned>(DisplayWidth(display, screen)),
                             static_cast<unsigned>(DisplayHeight(display, screen)), 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWEventMask | CWOverrideRedirect, &attributes);
    XMapRaised(display, m_window);

    // An input method without a server behind it decodes key presses the way
    // every application's toolkit does; no IM server runs here.
    XSetLocaleModifiers("@im=none");
    XIM inputMethod = XOpenIM(display, nullptr, nullptr, nullptr);
    if (inputMethod) {
        m_inputMethod = inputMethod;
        // These styles leave the input method nothing to draw, so no callbacks are needed. Without
        // a context, run() falls back on XLookupString.
        m_inputContext = XCreateIC(inputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                                   XNClientWindow, m_window, XNFocusWindow, m_window, nullptr);
    }

    // Wait until the window is mapped, then give it the focus and wait until
    // the server confirms.
    XEvent event;
    // The mask also lets through other structure events, such as ConfigureNotify, hence the loop.
    // Focusing a window that is not yet viewable would raise a BadMatch error.
    do
        XWindowEvent(display, m_window, StructureNotifyMask, &event);
    while (event.type != MapNotify);
    XSetInputFocus(display, m_window, RevertToParent, CurrentTime);
    XSync(display, False);
    // 200 tries with 10 ms pauses give the focus about two seconds to arrive; after that open()
    // returns nullptr.
    for (int attempt = 0; attempt < 200; ++attempt) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        if (focus == m_window) {
            m_focused = true;
            break;
        }
        usleep(10'000);
    }
    // Drop the focus events of the set-up.
    while (XCheckWindowEvent(display, m_window, FocusChangeMask, &event)) {
    }
    return m_focused;
}

XEventRecorder::~XEventRecorder()
{
    if (m_thread.joinable()) {
        m_thread.request_stop();
        const char wake = 1;
        // The byte ends a poll() in progress at once. Should the write fail, the poll's 100 ms
        // timeout still lets the thread see the stop request.
        [[maybe_unused]] const auto written = write(m_wakePipe[1], &wake, 1);
        m_thread.join();
    }
    // The context belongs to the input method and both use the connection, so they go in this
    // order, before the display closes.
    if (m_inputContext)
        XDestroyIC(static_cast<XIC>(m_inputContext));
    if (m_inputMethod)
        XCloseIM(static_cast<XIM>(m_inputMethod));
    if (m_display) {
        if (m_window)
            XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    for (const int end : m_wakePipe)
        if (end >= 0)
            close(end);
}

void XEventRecorder::run(std::stop_token stop)
{
    Display* display = m_display;
    pollfd sources[2] = {{ConnectionNumber(display), POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
    while (!stop.stop_requested()) {
        // XPending also flushes requests and counts events Xlib has already read from the socket.
        // Polling without asking it first could sleep while such events sit in the queue.
        if (XPending(display) == 0) {
            poll(sources, 2, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        // Events the input method consumes, such as the steps of a composed character, are not
        // recorded.
        if (XFilterEvent(&event, None))
            continue;
        Event recorded{};
        switch (event.type) {
        case MappingNotify:
            // Xlib caches the keyboard mapping. Refreshing it here, in queue order, makes later
            // presses decode with the new keysyms when a keycode has been remapped.
            XRefreshKeyboardMapping(&event.xmapping);
            continue;
        case KeyPress:
        case KeyRelease: {
            recorded.kind = event.type == KeyPress ? Kind::KeyDown : Kind::KeyUp;
            recorded.detail = event.xkey.keycode;
            recorded.serverTime = event.xkey.time;
            recorded.position = QPoint(event.xkey.x_root, event.xkey.y_root);
            recorded.modifiers = event.xkey.state;
            // Xutf8LookupString is defined for presses only, so a release keeps an empty text.
            if (event.type == KeyPress) {
                char buffer[64];
                KeySym keysym = NoSymbol;
                Status status = 0;
                int length = 0;
                if (m_inputContext)
                    length = Xutf8LookupString(static_cast<XIC>(m_inputContext), &event.xkey, buffer,
                                               sizeof buffer, &keysym, &status);
                else
                    length = XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
                recorded.text = QString::fromUtf8(buffer, std::max(length, 0));
            }
            break;
        }
        case ButtonPress:
        case ButtonRelease:
            recorded.kind = event.type == ButtonPress ? Kind::ButtonDown : Kind::ButtonUp;
            recorded.detail = event.xbutton.button;
            recorded.serverTime = event.xbutton.time;
            recorded.position = QPoint(event.xbutton.x_root, event.xbutton.y_root);
            recorded.modifiers = event.xbutton.state;
            break;
        case MotionNotify:
            recorded.kind = Kind::Motion;
            recorded.serverTime = event.xmotion.time;
            recorded.position = QPoint(event.xmotion.x_root, event.xmotion.y_root);
            recorded.modifiers = event.xmotion.state;
            break;
        default:
            continue;
        }
        // Stamped before locking, so that a query holding the mutex does not make the event look
        // later than it was.
        recorded.receivedAt = std::chrono::steady_clock::now();
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(recorded));
        m_changed.notify_all();
    }
}

std::vector<XEventRecorder::Event> XEventRecorder::events() const
{
    // The caller gets a copy it can examine while the thread goes on appending.
    std::lock_guard lock(m_mutex);
    return m_events;
}

bool XEventRecorder::waitUntil(const std::function<bool(const std::vector<Event>&)>& done,
                               std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The condition is checked before the first wait and again at the timeout. It runs with the
    // mutex held, so `done` must not call events(), typedText() or clear(), which would lock it a
    // second time.
    return m_changed.wait_for(lock, timeout, [&] { return done(m_events); });
}

bool XEventRecorder::waitForCount(std::size_t count, std::vector<Kind> kinds, std::chrono::milliseconds timeout) const
{
    return waitUntil(
        [&](const std::vector<Event>& events) {
            // With count 2 and kinds {KeyDown}, the events KeyDown, KeyUp, Motion, KeyDown give 2
            // matches and end the wait. Events removed by clear() no longer count.
            const auto matching = std::count_if(events.begin(), events.end(), [&](const Event& event) {
                return kinds.empty() || std::find(kinds.begin(), kinds.end(), event.kind) != kinds.end();
            });
            return static_cast<std::size_t>(matching) >= count;
        },
        timeout);
}

QString XEventRecorder::typedText() const
{
    std::lock_guard lock(m_mutex);
    QString text;
    for (const auto& event : m_events)
        if (event.kind == Kind::KeyDown)
            text += event.text;
    return text;
}

void XEventRecorder::clear()
{
    // Events still on their way are recorded after this, so wait for the expected ones before
    // clearing.
    std::lock_guard lock(m_mutex);
    m_events.clear();
}

const char* XEventRecorder::kindName(Kind kind)
{
    switch (kind) {
    case Kind::KeyDown:
        return "key press";
    case Kind::KeyUp:
        return "key release";
    case Kind::ButtonDown:
        return "button press";
    case Kind::ButtonUp:
        return "button release";
    case Kind::Motion:
        return "motion";
    }
    return "?";
}

} // namespace testsupport
