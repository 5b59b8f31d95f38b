/*
 * Takes one key combination on the X root window and turns its key presses into calls of a
 * callback. The constructor connects, has grab() find the key code and claim it, and only then
 * sets up a socket notifier, so that the Qt event loop drives readEvents(). If a step fails, the
 * object stays usable but inert, with m_grabbed false. The destructor undoes this in reverse
 * order.
 */
#include "Application/QVHotKey.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

Q_LOGGING_CATEGORY(lcHotKey, "quorvant.vistrel.hotkey", QtInfoMsg)

// The lock modifiers a grab must also cover: Caps Lock and Num Lock (Mod2).
constexpr std::uint16_t kLockCombinations[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                               XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// xcb hands out replies, errors and events as malloc'ed blocks, so they must go back through free,
// not delete.
template <class Reply>
struct FreeReply {
    void operator()(Reply* reply) const { std::free(reply); }
};
template <class Reply>
using ReplyPointer = std::unique_ptr<Reply, FreeReply<Reply>>;

} // namespace

QVHotKey::QVHotKey(std::uint32_t keysym, std::uint16_t modifiers, int id, std::function<void(int)> pressed)
    : m_keysym(keysym), m_modifiers(modifiers), m_id(id), m_pressed(std::move(pressed))
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        qCInfo(lcHotKey, "no X server: the hidden hot key is not available");
        return;
    }
    m_grabbed = grab();
    if (!m_grabbed)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
    // Replies awaited above may have brought events along.
    readEvents();
}

QVHotKey::~QVHotKey()
{
    // The notifier watches the connection's descriptor, which xcb_disconnect closes, so it has to
    // go first.
    m_notifier.reset();
    if (m_connection) {
        ungrab();
        xcb_disconnect(m_connection);
    }
}

bool QVHotKey::grab()
{
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem)
        return false;
    m_root = screens.data->root;

    // The first key code that types the key symbol in any shift level.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    ReplyPointer<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, static_cast<std::uint8_t>(count)),
        nullptr));
    if (!mapping)
        return false;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perCode = mapping->keysyms_per_keycode;
    // The table has perCode symbols per key code: with min_keycode 8, row 30 stands for key code
    // 38. The break leaves only the inner loop; the non-zero m_keycode ends the outer one.
    for (int code = 0; code < count && !m_keycode; ++code)
        for (int level = 0; level < perCode; ++level)
            if (symbols[code * perCode + level] == m_keysym) {
                m_keycode = static_cast<std::uint8_t>(setup->min_keycode + code);
                break;
            }
    if (!m_keycode) {
        qCInfo(lcHotKey, "no key types the hot key's symbol 0x%x", m_keysym);
        return false;
    }

    for (std::uint16_t locks : kLockCombinations) {
        ReplyPointer<xcb_generic_error_t> error(xcb_request_check(
            m_connection, xcb_grab_key_checked(m_connection, 1, m_root, m_modifiers | locks, m_keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
        // Only the plain combination is essential; a refused lock variant is tolerated. As it is
        // tried first, failing here leaves no grab behind.
        if (error && locks == 0) {
            qCInfo(lcHotKey, "another program holds the hot key (X error %d)", error->error_code);
            return false;
        }
    }
    return true;
}

void QVHotKey::ungrab()
{
    if (!m_grabbed)
        return;
    for (std::uint16_t locks : kLockCombinations)
        xcb_ungrab_key(m_connection, m_keycode, m_root, m_modifiers | locks);
    xcb_flush(m_connection);
    m_grabbed = false;
}

void QVHotKey::readEvents()
{
    while (xcb_generic_event_t* raw = xcb_poll_for_event(m_connection)) {
        ReplyPointer<xcb_generic_event_t> event(raw);
        if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
            continue;
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        // Drops both locks and the mouse button bits above the low eight. Control+Shift with Caps
        // Lock on arrives as 0x07 and becomes 0x05.
        const std::uint16_t held = press->state & ~(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2) & 0xff;
        if (press->detail == m_keycode && held == m_modifiers)
            m_pressed(m_id);
    }
    // A dead socket stays readable, so an enabled notifier would fire without end.
    if (xcb_connection_has_error(m_connection) && m_notifier) {
        qCInfo(lcHotKey, "lost the X server: the hidden hot key is gone");
        m_notifier->setEnabled(false);
    }
}
