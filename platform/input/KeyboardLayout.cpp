/*
 * Finds the text a key types without modifiers by asking the X server, over one cached connection
 * that a mutex guards. A lookup first fetches the keyboard state, which also brings in waiting
 * events, rereads the keymap if there were any, and only then goes from key code to XKB key name,
 * keycode, keysym and character. A connection that fails on the way is dropped and opened again by
 * a later call, as is one whose display is no longer the one in the environment.
 */
#include "platform/input/KeyboardLayout.h"

#include "platform/input/KeyMap.h"

#include <xcb/xcb.h>
#include "platform/input/XcbXkb.h"
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace platform::input {

namespace {

// Dead keys type nothing by themselves; their labels are the spacing forms
// of their accents.
struct DeadKey {
    xkb_keysym_t keysym;
    char16_t text;
};
constexpr DeadKey kDeadKeys[] = {
    {XKB_KEY_dead_grave, u'`'},        {XKB_KEY_dead_acute, u'\u00B4'},      {XKB_KEY_dead_circumflex, u'^'},
    {XKB_KEY_dead_tilde, u'~'},        {XKB_KEY_dead_macron, u'\u00AF'},     {XKB_KEY_dead_breve, u'\u02D8'},
    {XKB_KEY_dead_abovedot, u'\u02D9'}, {XKB_KEY_dead_diaeresis, u'\u00A8'}, {XKB_KEY_dead_abovering, u'\u02DA'},
    {XKB_KEY_dead_doubleacute, u'\u02DD'}, {XKB_KEY_dead_caron, u'\u02C7'}, {XKB_KEY_dead_cedilla, u'\u00B8'},
    {XKB_KEY_dead_ogonek, u'\u02DB'},
};

// One connection to the display, with the keymap read from it. Any XKB
// event on the connection (a new keymap, a changed map) makes the keymap be
// read again before the next lookup.
class LayoutConnection {
public:
    // Each failing step of the constructor returns early and leaves the keymap null, so the keymap
    // alone tells whether the connection can be used. The destructor frees whatever had been made
    // by then.
    static std::unique_ptr<LayoutConnection> open(const QByteArray& display)
    {
        auto layout = std::unique_ptr<LayoutConnection>(new LayoutConnection(display));
        return layout->m_keymap ? std::move(layout) : nullptr;
    }

    // The two unref calls accept null, so a half-built object can be destroyed. xcb_connect gives
    // an object even for a failed connection, and that too has to be passed to xcb_disconnect.
    ~LayoutConnection()
    {
        xkb_keymap_unref(m_keymap);
        xkb_context_unref(m_context);
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    const QByteArray& display() const { return m_display; }

    // nullopt when the connection broke.
    std::optional<QString> text(int keyCode)
    {
        // The group in use; the round trip also brings in every event the
        // server sent before it, such as those of a layout just switched.
        const auto cookie = xcb_xkb_get_state(m_connection, std::uint16_t(m_device));
        xcb_xkb_get_state_reply_t* state = xcb_xkb_get_state_reply(m_connection, cookie, nullptr);
        if (!state)
            return std::nullopt;
        // Copied out because the reply is freed before the group is used.
        const std::uint32_t group = state->group;
        std::free(state);
        bool changed = false;
        // What the events say does not matter, only that some came. The queue is emptied first, so
        // several changes cost one reading of the keymap.
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            changed = true;
            std::free(event);
        }
        if (changed && !readKeymap())
            return std::nullopt;

        const KeyMapRow* row = keyMapRowForKeyCode(keyCode);
        if (!row || !row->xkbKeyName)
            return QString();
        const xkb_keycode_t key = xkb_keymap_key_by_name(m_keymap, row->xkbKeyName);
        if (key == XKB_KEYCODE_INVALID)
            return QString();
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(m_keymap, key);
        if (layouts == 0)
            return QString();
        const xkb_keysym_t* symbols = nullptr;
        // A key may have fewer layouts than the keyboard has groups, so the group wraps: group 3
        // on a key with 2 layouts takes layout 1, and a key with a single layout gives layout 0
        // for every group. Level 0 is the one without modifiers. The symbols belong to the keymap
        // and are not freed here.
        const int count = xkb_keymap_key_get_syms_by_level(m_keymap, key, group % layouts, 0, &symbols);
        if (count != 1)
            return QString();
        // Looked up before the conversion below, which is for keysyms that stand for a character
        // themselves.
        for (const DeadKey& dead : kDeadKeys) {
            if (dead.keysym == symbols[0])
                return QString(QChar(dead.text));
        }
        const std::uint32_t character = xkb_keysym_to_utf32(symbols[0]);
        // Some keysyms convert to control characters, such as Return to 0x0D, Escape to 0x1B and
        // Delete to 0x7F; they print nothing, so they count as no text. A keysym without a
        // character converts to 0 and ends here as well.
        if (character < 0x20 || character == 0x7F)
            return QString();
        // The conversion from UCS-4 makes a surrogate pair of a character above U+FFFF, which a
        // single QChar could not hold.
        const char32_t units[] = {character};
        return QString::fromUcs4(units, 1);
    }

private:
    explicit LayoutConnection(QByteArray display) : m_display(std::move(display))
    {
        m_connection = xcb_connect(m_display.constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        if (!xkb_x11_setup_xkb_extension(m_connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
            return;
        m_device = xkb_x11_get_core_keyboard_device_id(m_connection);
        m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (m_device < 0 || !m_context)
            return;
        const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        const std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS
            | XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS
            | XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
        xcb_xkb_select_events_details_t details {};
        details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
        details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
        // Asked for before the keymap is first read: a change made between the two then arrives as
        // an event and causes another reading, where the other order would miss it.
        xcb_xkb_select_events_aux(m_connection, std::uint16_t(m_device), events, 0, 0, mapParts, mapParts, &details);
        readKeymap();
    }

    // Replaces the keymap only once the new one exists, so a failed reading leaves the old one in
    // place and owned.
    bool readKeymap()
    {
        xkb_keymap* keymap = xkb_x11_keymap_new_from_device(m_context, m_connection, m_device,
                                                            XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!keymap)
            return false;
        xkb_keymap_unref(m_keymap);
        m_keymap = keymap;
        return true;
    }

    QByteArray m_display;
    xcb_connection_t* m_connection = nullptr;
    std::int32_t m_device = -1;
    xkb_context* m_context = nullptr;
    xkb_keymap* m_keymap = nullptr;
};

// Guards g_layout and stays held through the whole lookup, round trip included, since a lookup may
// replace the keymap or the connection itself.
std::mutex g_lock;
std::unique_ptr<LayoutConnection> g_layout;

} // namespace

std::optional<QString> unshiftedTextOfKey(int keyCode)
{
    const QByteArray display = qgetenv("DISPLAY");
    std::lock_guard lock(g_lock);
    if (display.isEmpty()) {
        g_layout.reset();
        return std::nullopt;
    }
    // The connection is kept between calls and replaced only when the display's name changes; a
    // failed opening leaves it null, so the next call tries again.
    if (!g_layout || g_layout->display() != display)
        g_layout = LayoutConnection::open(display);
    if (!g_layout)
        return std::nullopt;
    if (auto text = g_layout->text(keyCode))
        return text;
    // A broken connection (the server went away) is opened afresh next time.
    g_layout.reset();
    return std::nullopt;
}

} // namespace platform::input
