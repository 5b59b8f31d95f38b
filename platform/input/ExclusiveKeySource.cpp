// The exclusive key source: a window of this program takes the X keyboard
// grab, so every key goes to it alone; the source reads the keys as Qt
// delivers them to the program's windows and keeps them from every widget.

#include "platform/input/KeyEventSource.h"

#include <QDebug>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWindow>

#include <xcb/xcb.h>
#include "platform/input/XcbXkb.h"

#include <cstdlib>

namespace platform::input {
namespace {

// Whether the server repeats held keys to this client as presses alone,
// without a release before each. Changes it when `on` is given; returns the
// setting before, nullopt when the server cannot tell.
std::optional<bool> detectableAutoRepeat(xcb_connection_t* connection, std::optional<bool> on = std::nullopt)
{
    constexpr std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    const auto query = [&](std::uint32_t change, std::uint32_t value) -> std::optional<bool> {
        auto* reply = xcb_xkb_per_client_flags_reply(
            connection, xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, change, value, 0, 0, 0), nullptr);
        if (!reply)
            return std::nullopt;
        const bool set = (reply->value & flag) != 0;
        std::free(reply);
        return set;
    };
    const auto before = query(0, 0);
    if (before && on && *on != *before)
        query(flag, *on ? flag : 0);
    return before;
}

class ExclusiveKeySource final : public QObject, public KeyEventSource {
public:
    ExclusiveKeySource(QWindow* window, _XDisplay* display, xcb_connection_t* connection)
        : m_window(window)
        , m_connection(connection)
    {
        setDisplay(display);
    }
    ~ExclusiveKeySource() override { stop(); }

    bool start() override;
    void stop() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWindow> m_window;
    xcb_connection_t* m_connection;
    bool m_detectableBefore = false;
};

bool ExclusiveKeySource::start()
{
    if (isRunning())
        return true;
    if (!m_window || !m_window->isVisible()) {
        qWarning("Key recording: the recording window is not shown");
        return false;
    }
    if (!readKeycodes()) {
        qWarning("Key recording: cannot read the keyboard's key names");
        return false;
    }
    if (!m_window->setKeyboardGrabEnabled(true)) {
        qWarning("Key recording: another program holds the keyboard");
        return false;
    }
    seedHeldKeys();
    // Repeats of a held key come as presses alone, each one marked by the
    // held keys, never as a release that might not be paired in time.
    m_detectableBefore = detectableAutoRepeat(m_connection, true).value_or(false);
    qApp->installEventFilter(this);
    setRunning(true);
    ++s_grabbingSources;
    return true;
}

void ExclusiveKeySource::stop()
{
    if (!isRunning())
        return;
    setRunning(false);
    --s_grabbingSources;
    qApp->removeEventFilter(this);
    detectableAutoRepeat(m_connection, m_detectableBefore);
    if (m_window)
        m_window->setKeyboardGrabEnabled(false);
    // Keys typed from now on go where they went before.
    xcb_flush(m_connection);
}

bool ExclusiveKeySource::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Accepted: the key is no shortcut and comes as a key event.
        event->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // Keys reach a window first, which passes them to its widgets; they
        // are taken at the window and go no further.
        if (!qobject_cast<QWindow*>(watched))
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        deliver(key->nativeScanCode(), event->type() == QEvent::KeyPress, static_cast<std::uint32_t>(key->timestamp()),
                key->isAutoRepeat());
        return true;
    }
    default:
        return false;
    }
}

} // namespace

std::unique_ptr<KeyEventSource> openExclusiveKeySource(QWindow* window)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!window || !x11 || !x11->display() || !x11->connection()) {
        qInfo("Key recording: no window on an X11 display to grab the keyboard for");
        return nullptr;
    }
    return std::make_unique<ExclusiveKeySource>(window, x11->display(), x11->connection());
}

} // namespace platform::input
