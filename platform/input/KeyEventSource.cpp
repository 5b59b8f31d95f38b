/*
 * Keeps the state that backends share when watching the keyboard: the keycode table, the held keys
 * and the running flag. A backend calls readKeycodes first, then seedHeldKeys, which needs that
 * table to translate keycodes, and passes events to deliver once setRunning(true) was called.
 * deliver updates the held keys before it calls the handler, so isKeyDown already reflects the
 * event inside the handler.
 */
#include "platform/input/KeyEventSource.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace platform::input {

int KeyEventSource::s_grabbingSources = 0;

KeyEventSource::~KeyEventSource() = default;

bool KeyEventSource::isKeyDown(int keyCode) const
{
    return keyCode >= 0 && keyCode < static_cast<int>(m_held.size()) && m_held.test(static_cast<std::size_t>(keyCode));
}

std::optional<bool> KeyEventSource::capsLockIsOn() const
{
    XkbStateRec state{};
    if (!m_display || XkbGetState(m_display, XkbUseCoreKbd, &state) != Success)
        return std::nullopt;
    return (state.locked_mods & LockMask) != 0;
}

std::optional<AutoRepeatRate> KeyEventSource::autoRepeatRate(int keyCode) const
{
    const unsigned keycode = m_keycodes.xKeycode(keyCode);
    XKeyboardState state{};
    if (!m_display || keycode == 0 || !XGetKeyboardControl(m_display, &state))
        return std::nullopt;
    // The per-key flags are a bit map indexed by X keycode: keycode 38 is bit 6 of byte 4.
    if (state.global_auto_repeat != AutoRepeatModeOn || !(state.auto_repeats[keycode / 8] & (1 << (keycode % 8))))
        return std::nullopt;
    unsigned delay = 0, interval = 0;
    if (!XkbGetAutoRepeatRate(m_display, XkbUseCoreKbd, &delay, &interval))
        return std::nullopt;
    return AutoRepeatRate{std::chrono::milliseconds(delay), std::chrono::milliseconds(interval)};
}

bool KeyEventSource::readKeycodes()
{
    if (!m_display)
        return false;
    XkbDescPtr keyboard = XkbGetMap(m_display, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!keyboard)
        return false;
    const bool named = XkbGetNames(m_display, XkbKeyNamesMask | XkbKeyAliasesMask, keyboard) == Success;
    if (named)
        m_keycodes = XKeycodeTable(*keyboard);
    // The table copies plain numbers out of the description, so it outlives this free. When the
    // names could not be read, the former table stays in place.
    XkbFreeKeyboard(keyboard, 0, True);
    return named;
}

void KeyEventSource::seedHeldKeys(const std::uint8_t (&keys)[32], unsigned long request)
{
    m_seedRequest = request;
    m_held.reset();
    m_deliveredSinceSeed.reset();
    for (unsigned keycode = 0; keycode < 256; ++keycode) {
        if (!(keys[keycode / 8] & (1u << (keycode % 8))))
            continue;
        const int keyCode = m_keycodes.keyCode(keycode);
        if (keyCode >= 0)
            m_held.set(static_cast<std::size_t>(keyCode));
    }
}

// The signed 16-bit difference survives wrap-around: with a seed request of 0x10002, sequence
// 0xFFFF gives 0xFFFD, or -3, hence before. An equal number gives 0 and counts as after. The
// answer holds only while the two lie less than 32768 requests apart.
bool KeyEventSource::madeBeforeSeed(unsigned long sequence) const
{
    const auto after = static_cast<std::uint16_t>(static_cast<std::uint16_t>(sequence)
                                                   - static_cast<std::uint16_t>(m_seedRequest));
    return static_cast<std::int16_t>(after) < 0;
}

void KeyEventSource::deliver(const ServerKeyEvent& event, bool handOn)
{
    const int keyCode = m_keycodes.keyCode(event.xKeycode);
    if (keyCode < 0 || !m_running)
        return;
    ++m_eventsSeen;
    const auto bit = static_cast<std::size_t>(keyCode);
    // A key pressed on its way in would otherwise be held already, and its
    // press taken for a repeat.
    if (event.countedInSeed && !m_deliveredSinceSeed.test(bit))
        m_held.set(bit, !event.down || event.serverRepeat);
    // Set after the test above, so only a key's first event corrects the seed; later ones find the
    // table already right.
    m_deliveredSinceSeed.set(bit);
    // The server repeats a held key as presses, or as releases each followed
    // by a press; the key stays held through them.
    const bool repeat = event.serverRepeat || (event.down && m_held.test(bit));
    // A repeat's release must not clear the bit, or the press following it would look new.
    if (!repeat)
        m_held.set(bit, event.down);
    if (handOn && m_handler)
        m_handler(KeyEvent{keyCode, event.down, repeat, event.time, event.capsLockWasOn});
}

} // namespace platform::input
