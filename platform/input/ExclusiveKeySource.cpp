// The exclusive key source: a window of this program takes the X keyboard
// grab, so every key goes to it alone; the source reads the keys as Qt
// delivers them to the program's windows and keeps them from every widget.
//
// The source starts where the program has got to in the events, often while
// handling one of them (the Tab into a hot-key field): keys typed just after
// it have reached the server but not yet the program, and the server counts
// them among the held keys it tells. Such a key's press would look like a
// repeat of a key held from before. The server numbers its events by the
// last request it had handled, so the events made after it told the held
// keys are known: the first of them marks where the keys on their way end.

#include "platform/input/KeyEventSource.h"

#include <QAbstractNativeEventFilter>
#include <QDebug>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWindow>

#include <xcb/xcb.h>
#include "platform/input/XcbXkb.h"

#include <cstdlib>
#include <cstring>
#include <optional>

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

class ExclusiveKeySource final : public QObject, public QAbstractNativeEventFilter, public KeyEventSource {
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

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool seedHeldKeysFromServer();
    bool countedInSeed(const QKeyEvent& key);

    // The first key event the server made after it told the held keys.
    struct KeyEventMark {
        unsigned keycode = 0;
        bool down = false;
        std::uint32_t time = 0;
    };

    QPointer<QWindow> m_window;
    xcb_connection_t* m_connection;
    bool m_detectableBefore = false;
    std::optional<KeyEventMark> m_firstAfterSeed;
    bool m_pastSeed = false;
};

bool ExclusiveKeySource::seedHeldKeysFromServer()
{
    const xcb_query_keymap_cookie_t cookie = xcb_query_keymap(m_connection);
    xcb_query_keymap_reply_t* reply = xcb_query_keymap_reply(m_connection, cookie, nullptr);
    if (!reply)
        return false;
    std::uint8_t keys[32] = {};
    static_assert(sizeof keys == sizeof reply->keys);
    std::memcpy(keys, reply->keys, sizeof keys);
    std::free(reply);
    seedHeldKeys(keys, cookie.sequence);
    m_firstAfterSeed.reset();
    m_pastSeed = false;
    return true;
}

bool ExclusiveKeySource::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (m_firstAfterSeed || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const auto type = event->response_type & ~0x80;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    const auto* key = static_cast<const xcb_key_press_event_t*>(message);
    if (!madeBeforeSeed(key->sequence))
        m_firstAfterSeed = KeyEventMark{key->detail, type == XCB_KEY_PRESS, key->time};
    return false;
}

bool ExclusiveKeySource::countedInSeed(const QKeyEvent& key)
{
    if (m_pastSeed)
        return false;
    // Qt hands the keys on in the server's order: the mark, or any key
    // event the server made later than it, ends the keys on their way.
    const auto time = static_cast<std::uint32_t>(key.timestamp());
    if (m_firstAfterSeed
        && ((key.nativeScanCode() == m_firstAfterSeed->keycode
             && (key.type() == QEvent::KeyPress) == m_firstAfterSeed->down && time == m_firstAfterSeed->time)
            || static_cast<std::int32_t>(time - m_firstAfterSeed->time) > 0))
        m_pastSeed = true;
    return !m_pastSeed;
}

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
    if (!seedHeldKeysFromServer()) {
        qWarning("Key recording: cannot read the keys held");
        m_window->setKeyboardGrabEnabled(false);
        return false;
    }
    qApp->installNativeEventFilter(this);
    // Repeats of a held key come as presses alone, each one marked by the
    // held keys, never as a release that might not be paired in time. The
    // events on their way still come as the server made them before: a
    // repeat as a release and a press, which Qt marks.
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
    qApp->removeNativeEventFilter(this);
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
        // The modifiers of a key event are those from before it.
        deliver({key->nativeScanCode(), event->type() == QEvent::KeyPress, static_cast<std::uint32_t>(key->timestamp()),
                 key->isAutoRepeat(), countedInSeed(*key), (key->nativeModifiers() & XCB_MOD_MASK_LOCK) != 0});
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
