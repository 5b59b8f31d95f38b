#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

struct _XkbDesc;

// The one place where the suite's key codes meet Linux's. Profiles, macros
// and scripts name keyboard keys by the suite's own key codes (0 to 127, the
// codes of the key table in the engine); only the input edge (posting events,
// watching the keyboard) turns them into evdev codes, X keycodes and keysyms.
namespace platform::input {

// One keyboard key. The suite's key codes name physical keys by their place
// on a US keyboard, so the X keycode is found by the key's place (its XKB
// key name), never by the symbol the user's layout gives it.
struct KeyMapRow {
    int keyCode;                 // the suite's key code
    std::uint16_t evdevCode;     // linux/input-event-codes.h KEY_*
    const char* xkbKeyName;      // four-letter XKB name of the key's place, or nullptr
    std::uint32_t keysym;        // what the key types on a US layout; 0 where layouts disagree
    std::uint32_t shiftedKeysym; // the same with Shift held; 0 when Shift changes nothing
};

// Every mapped key, ordered by key code.
std::span<const KeyMapRow> keyMapRows();

// The row of a key code; nullptr for codes without a key.
const KeyMapRow* keyMapRowForKeyCode(int keyCode);

// The row of an evdev code; nullptr for codes without a key.
const KeyMapRow* keyMapRowForEvdevCode(std::uint16_t evdevCode);

// The X keycode of a key on servers that number keys the evdev way (evdev
// code + 8, every current X server and Xwayland do so); nullopt for keys
// outside the X keycode range 8 to 255.
std::optional<std::uint8_t> evdevStyleXKeycode(const KeyMapRow& row);

// How a character is typed on a US layout: the key and whether Shift is held.
struct UsKeystroke {
    int keyCode;
    bool shift;
};
std::optional<UsKeystroke> usKeystrokeForCharacter(char32_t character);

// The keysym that stands for a character (Latin-1 keysyms for U+0020 to
// U+007E and U+00A0 to U+00FF, Return, Tab and BackSpace for their control
// characters, the Unicode keysym range 0x01000000 + code point otherwise);
// nullopt for other control characters, surrogates and values beyond Unicode.
std::optional<std::uint32_t> keysymForCharacter(char32_t character);

// The X keycodes of the suite's keys on one X server, found by the keys'
// XKB names (aliases included); on servers that number keys the evdev way, a
// key the names miss is placed by its evdev code. Both directions: key code
// to X keycode for posting, X keycode to key code for watching the keyboard.
class XKeycodeTable {
public:
    XKeycodeTable() { m_keyCodeByXKeycode.fill(-1); }
    // From a keyboard description whose key names and aliases were read
    // (XkbGetNames with XkbKeyNamesMask | XkbKeyAliasesMask).
    explicit XKeycodeTable(const _XkbDesc& keyboard);

    // 0 for a key code without an X keycode.
    std::uint8_t xKeycode(int keyCode) const;
    // -1 for an X keycode of no suite key. Where two key codes share one X
    // keycode, the lower code wins.
    int keyCode(unsigned xKeycode) const;

    const std::array<std::uint8_t, 128>& xKeycodes() const { return m_xKeycodeByKeyCode; }

private:
    std::array<std::uint8_t, 128> m_xKeycodeByKeyCode{};
    std::array<std::int16_t, 256> m_keyCodeByXKeycode{};
};

} // namespace platform::input
