/*
 * Translates between key codes, evdev codes, XKB key names, X keycodes and characters, all from
 * the one constant table kRows. An index built at compile time answers lookups by key code, while
 * lookups by evdev code or character scan the rows. XKeycodeTable joins the rows with the key
 * names of one X server, giving an array for each direction. Characters become keysyms first and
 * are then matched against the keysym columns, which describe a US layout.
 */
#include "platform/input/KeyMap.h"

#include <linux/input-event-codes.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>

namespace platform::input {
namespace {

// Function keys from F13 up type vendor keysyms on the common evdev layouts
// (F13 types XF86Tools), so their keysym column stays 0.
constexpr KeyMapRow kRows[] = {
    {0, KEY_A, "AC01", XK_a, XK_A},
    {1, KEY_S, "AC02", XK_s, XK_S},
    {2, KEY_D, "AC03", XK_d, XK_D},
    {3, KEY_F, "AC04", XK_f, XK_F},
    {4, KEY_H, "AC06", XK_h, XK_H},
    {5, KEY_G, "AC05", XK_g, XK_G},
    {6, KEY_Z, "AB01", XK_z, XK_Z},
    {7, KEY_X, "AB02", XK_x, XK_X},
    {8, KEY_C, "AB03", XK_c, XK_C},
    {9, KEY_V, "AB04", XK_v, XK_V},
    // The ISO key beside left Shift; the key table gives it no code of its
    // own, but recording it must not lose it.
    {10, KEY_102ND, "LSGT", XK_less, XK_greater},
    {11, KEY_B, "AB05", XK_b, XK_B},
    {12, KEY_Q, "AD01", XK_q, XK_Q},
    {13, KEY_W, "AD02", XK_w, XK_W},
    {14, KEY_E, "AD03", XK_e, XK_E},
    {15, KEY_R, "AD04", XK_r, XK_R},
    {16, KEY_Y, "AD06", XK_y, XK_Y},
    {17, KEY_T, "AD05", XK_t, XK_T},
    {18, KEY_1, "AE01", XK_1, XK_exclam},
    {19, KEY_2, "AE02", XK_2, XK_at},
    {20, KEY_3, "AE03", XK_3, XK_numbersign},
    {21, KEY_4, "AE04", XK_4, XK_dollar},
    {22, KEY_6, "AE06", XK_6, XK_asciicircum},
    {23, KEY_5, "AE05", XK_5, XK_percent},
    {24, KEY_EQUAL, "AE12", XK_equal, XK_plus},
    {25, KEY_9, "AE09", XK_9, XK_parenleft},
    {26, KEY_7, "AE07", XK_7, XK_ampersand},
    {27, KEY_MINUS, "AE11", XK_minus, XK_underscore},
    {28, KEY_8, "AE08", XK_8, XK_asterisk},
    {29, KEY_0, "AE10", XK_0, XK_parenright},
    {30, KEY_RIGHTBRACE, "AD12", XK_bracketright, XK_braceright},
    {31, KEY_O, "AD09", XK_o, XK_O},
    {32, KEY_U, "AD07", XK_u, XK_U},
    {33, KEY_LEFTBRACE, "AD11", XK_bracketleft, XK_braceleft},
    {34, KEY_I, "AD08", XK_i, XK_I},
    {35, KEY_P, "AD10", XK_p, XK_P},
    {36, KEY_ENTER, "RTRN", XK_Return, 0},
    {37, KEY_L, "AC09", XK_l, XK_L},
    {38, KEY_J, "AC07", XK_j, XK_J},
    {39, KEY_APOSTROPHE, "AC11", XK_apostrophe, XK_quotedbl},
    {40, KEY_K, "AC08", XK_k, XK_K},
    {41, KEY_SEMICOLON, "AC10", XK_semicolon, XK_colon},
    {42, KEY_BACKSLASH, "BKSL", XK_backslash, XK_bar},
    {43, KEY_COMMA, "AB08", XK_comma, XK_less},
    {44, KEY_SLASH, "AB10", XK_slash, XK_question},
    {45, KEY_N, "AB06", XK_n, XK_N},
    {46, KEY_M, "AB07", XK_m, XK_M},
    {47, KEY_DOT, "AB09", XK_period, XK_greater},
    {48, KEY_TAB, "TAB", XK_Tab, 0},
    {49, KEY_SPACE, "SPCE", XK_space, 0},
    {50, KEY_GRAVE, "TLDE", XK_grave, XK_asciitilde},
    {51, KEY_BACKSPACE, "BKSP", XK_BackSpace, 0},
    {53, KEY_ESC, "ESC", XK_Escape, 0},
    {54, KEY_RIGHTMETA, "RWIN", XK_Super_R, 0},
    {55, KEY_LEFTMETA, "LWIN", XK_Super_L, 0},
    {56, KEY_LEFTSHIFT, "LFSH", XK_Shift_L, 0},
    {57, KEY_CAPSLOCK, "CAPS", XK_Caps_Lock, 0},
    {58, KEY_LEFTALT, "LALT", XK_Alt_L, 0},
    {59, KEY_LEFTCTRL, "LCTL", XK_Control_L, 0},
    {60, KEY_RIGHTSHIFT, "RTSH", XK_Shift_R, 0},
    {61, KEY_RIGHTALT, "RALT", 0, 0},
    {62, KEY_RIGHTCTRL, "RCTL", XK_Control_R, 0},
    // The Fn key never reaches X: its evdev code lies beyond the keycodes X
    // can carry.
    {63, KEY_FN, nullptr, 0, 0},
    {64, KEY_F17, "FK17", 0, 0},
    {65, KEY_KPDOT, "KPDL", XK_KP_Delete, XK_KP_Decimal},
    {67, KEY_KPASTERISK, "KPMU", XK_KP_Multiply, 0},
    {69, KEY_KPPLUS, "KPAD", XK_KP_Add, 0},
    {71, KEY_NUMLOCK, "NMLK", XK_Num_Lock, 0},
    {72, KEY_VOLUMEUP, "VOL+", 0, 0},
    {73, KEY_VOLUMEDOWN, "VOL-", 0, 0},
    {74, KEY_MUTE, "MUTE", 0, 0},
    {75, KEY_KPSLASH, "KPDV", XK_KP_Divide, 0},
    {76, KEY_KPENTER, "KPEN", XK_KP_Enter, 0},
    {78, KEY_KPMINUS, "KPSU", XK_KP_Subtract, 0},
    {79, KEY_F18, "FK18", 0, 0},
    {80, KEY_F19, "FK19", 0, 0},
    {81, KEY_KPEQUAL, "KPEQ", XK_KP_Equal, 0},
    {82, KEY_KP0, "KP0", XK_KP_Insert, XK_KP_0},
    {83, KEY_KP1, "KP1", XK_KP_End, XK_KP_1},
    {84, KEY_KP2, "KP2", XK_KP_Down, XK_KP_2},
    {85, KEY_KP3, "KP3", XK_KP_Next, XK_KP_3},
    {86, KEY_KP4, "KP4", XK_KP_Left, XK_KP_4},
    {87, KEY_KP5, "KP5", XK_KP_Begin, XK_KP_5},
    {88, KEY_KP6, "KP6", XK_KP_Right, XK_KP_6},
    {89, KEY_KP7, "KP7", XK_KP_Home, XK_KP_7},
    {90, KEY_F20, "FK20", 0, 0},
    {91, KEY_KP8, "KP8", XK_KP_Up, XK_KP_8},
    {92, KEY_KP9, "KP9", XK_KP_Prior, XK_KP_9},
    {96, KEY_F5, "FK05", XK_F5, 0},
    {97, KEY_F6, "FK06", XK_F6, 0},
    {98, KEY_F7, "FK07", XK_F7, 0},
    {99, KEY_F3, "FK03", XK_F3, 0},
    {100, KEY_F8, "FK08", XK_F8, 0},
    {101, KEY_F9, "FK09", XK_F9, 0},
    {103, KEY_F11, "FK11", XK_F11, 0},
    {105, KEY_F13, "FK13", 0, 0},
    {106, KEY_F16, "FK16", 0, 0},
    {107, KEY_F14, "FK14", 0, 0},
    {109, KEY_F10, "FK10", XK_F10, 0},
    {110, KEY_COMPOSE, "COMP", XK_Menu, 0},
    {111, KEY_F12, "FK12", XK_F12, 0},
    {113, KEY_F15, "FK15", 0, 0},
    {114, KEY_INSERT, "INS", XK_Insert, 0},
    {115, KEY_HOME, "HOME", XK_Home, 0},
    {116, KEY_PAGEUP, "PGUP", XK_Prior, 0},
    {117, KEY_DELETE, "DELE", XK_Delete, 0},
    {118, KEY_F4, "FK04", XK_F4, 0},
    {119, KEY_END, "END", XK_End, 0},
    {120, KEY_F2, "FK02", XK_F2, 0},
    {121, KEY_PAGEDOWN, "PGDN", XK_Next, 0},
    {122, KEY_F1, "FK01", XK_F1, 0},
    {123, KEY_LEFT, "LEFT", XK_Left, 0},
    {124, KEY_RIGHT, "RGHT", XK_Right, 0},
    {125, KEY_DOWN, "DOWN", XK_Down, 0},
    {126, KEY_UP, "UP", XK_Up, 0},
};

// Strictly rising codes rule out duplicates as well as disorder. buildByKeyCode depends on the
// first, since a duplicate would silently replace the earlier row, and XKeycodeTable on the
// second, since it lets the lowest code win by taking rows in turn.
constexpr bool rowsAreOrderedAndUnique()
{
    for (std::size_t i = 1; i < std::size(kRows); ++i)
        if (kRows[i - 1].keyCode >= kRows[i].keyCode)
            return false;
    return true;
}
static_assert(rowsAreOrderedAndUnique(), "key map rows must be ordered by key code");

// Matches the size of the key-code array in XKeycodeTable and of the held-key bitsets in
// KeyEventSource; all of them have to grow together.
constexpr int kKeyCodeCount = 128;
// Must equal the key code of the KEY_102ND row, which usKeystrokeForCharacter skips by this
// number.
constexpr int kIsoKeyCode = 10;

// Codes without a row, such as 52, stay nullptr. As the result is a compile-time constant, a row
// with a code of 128 or more stops the build instead of writing past the array.
constexpr std::array<const KeyMapRow*, kKeyCodeCount> buildByKeyCode()
{
    std::array<const KeyMapRow*, kKeyCodeCount> table{};
    for (const auto& row : kRows)
        table[static_cast<std::size_t>(row.keyCode)] = &row;
    return table;
}
constexpr auto kByKeyCode = buildByKeyCode();

} // namespace

std::span<const KeyMapRow> keyMapRows()
{
    return kRows;
}

// The pointer refers to the constant table, so it stays valid for the whole run of the program.
const KeyMapRow* keyMapRowForKeyCode(int keyCode)
{
    if (keyCode < 0 || keyCode >= kKeyCodeCount)
        return nullptr;
    return kByKeyCode[static_cast<std::size_t>(keyCode)];
}

const KeyMapRow* keyMapRowForEvdevCode(std::uint16_t evdevCode)
{
    const auto found = std::find_if(std::begin(kRows), std::end(kRows),
                                    [&](const KeyMapRow& row) { return row.evdevCode == evdevCode; });
    return found == std::end(kRows) ? nullptr : &*found;
}

std::optional<std::uint8_t> evdevStyleXKeycode(const KeyMapRow& row)
{
    // The sum is made in unsigned int, so it cannot wrap before the range check. KEY_A is 30 and
    // gives 38; KEY_FN is 464 and gives 472, which no X keycode can hold.
    const unsigned keycode = row.evdevCode + 8u;
    if (keycode > 255u)
        return std::nullopt;
    return static_cast<std::uint8_t>(keycode);
}

// Takes the first row whose plain or shifted keysym matches. 'A' has keysym 0x41, found in the
// shifted column of row 0, so the result is key 0 with Shift. '<' passes over the ISO row and
// gives key 43 with Shift. A character that is on no US key, such as U+00E9, gives nullopt.
std::optional<UsKeystroke> usKeystrokeForCharacter(char32_t character)
{
    const auto keysym = keysymForCharacter(character);
    if (!keysym)
        return std::nullopt;
    for (const auto& row : kRows) {
        // Keypad keys type the same characters as the main block; the main
        // block is what a typist uses.
        if (row.keysym >= XK_KP_Space && row.keysym <= XK_KP_Equal)
            continue;
        // A US keyboard has no ISO key; its characters are on the comma and
        // period keys.
        if (row.keyCode == kIsoKeyCode)
            continue;
        // Rows with 0 in this column cannot match by accident, because keysymForCharacter never
        // returns 0.
        if (row.keysym == *keysym)
            return UsKeystroke{row.keyCode, false};
        if (row.shiftedKeysym != 0 && row.shiftedKeysym == *keysym)
            return UsKeystroke{row.keyCode, true};
    }
    return std::nullopt;
}

std::optional<std::uint32_t> keysymForCharacter(char32_t character)
{
    switch (character) {
    case U'\n':
    case U'\r':
        return XK_Return;
    case U'\t':
        return XK_Tab;
    case U'\b':
        return XK_BackSpace;
    default:
        break;
    }
    // In these two ranges the keysym has the same number as the code point. The gap between them,
    // U+007F to U+009F, holds control characters and is turned away by the next test.
    if ((character >= 0x20 && character <= 0x7e) || (character >= 0xa0 && character <= 0xff))
        return static_cast<std::uint32_t>(character);
    if (character < 0xa0)
        return std::nullopt; // other control characters type nothing
    // Surrogates are halves of UTF-16 pairs and not characters, so they must be refused before the
    // offset below makes a keysym of them.
    if ((character >= 0xd800 && character <= 0xdfff) || character > 0x10ffff)
        return std::nullopt;
    // The euro sign, U+20AC, becomes 0x010020AC.
    return 0x01000000u + static_cast<std::uint32_t>(character);
}

namespace {

// A name that fills all its bytes, such as "AC01", has no terminating zero, so the length has to
// be bounded; shorter ones such as "TAB" end at their first zero.
std::string xkbKeyName(const char (&name)[XkbKeyNameLength])
{
    return std::string(name, strnlen(name, XkbKeyNameLength));
}

} // namespace

// Works in two passes: it collects the server's names and aliases into a map from name to keycode,
// then looks up each row's name there. A description without key names leaves the table empty,
// with 0 for every key code and -1 for every X keycode.
XKeycodeTable::XKeycodeTable(const _XkbDesc& keyboard)
{
    m_keyCodeByXKeycode.fill(-1);
    if (!keyboard.names || !keyboard.names->keys)
        return;
    std::map<std::string, int> keycodeByName;
    for (int keycode = keyboard.min_key_code; keycode <= keyboard.max_key_code; ++keycode) {
        const auto name = xkbKeyName(keyboard.names->keys[keycode].name);
        if (!name.empty())
            keycodeByName.emplace(name, keycode);
    }
    // An alias becomes a second name for the keycode of its real name. emplace does not overwrite,
    // so a name that a key bears itself wins over an alias spelled the same.
    for (int i = 0; i < keyboard.names->num_key_aliases; ++i) {
        const auto& alias = keyboard.names->key_aliases[i];
        const auto real = keycodeByName.find(xkbKeyName(alias.real));
        if (real != keycodeByName.end())
            keycodeByName.emplace(xkbKeyName(alias.alias), real->second);
    }
    // Servers that number keys the evdev way put the A key at 38; only
    // there may a key missing from the names be placed by its evdev code.
    const auto a = keycodeByName.find("AC01");
    const bool evdevStyle = a != keycodeByName.end() && a->second == 38;

    for (const auto& row : kRows) {
        // 0 means not found yet. X keycodes start at 8, so a key that is still 0 after both
        // attempts falls below min_key_code and is skipped; the Fn row, with no name and no
        // evdev-style keycode, ends this way.
        int keycode = 0;
        if (row.xkbKeyName) {
            const auto found = keycodeByName.find(row.xkbKeyName);
            if (found != keycodeByName.end())
                keycode = found->second;
        }
        if (keycode == 0 && evdevStyle)
            keycode = evdevStyleXKeycode(row).value_or(0);
        if (keycode < keyboard.min_key_code || keycode > keyboard.max_key_code)
            continue;
        // Written even when another row has the same keycode, so both key codes can be posted,
        // while the reverse direction names just one of them.
        m_xKeycodeByKeyCode[static_cast<std::size_t>(row.keyCode)] = static_cast<std::uint8_t>(keycode);
        // Rows come in key-code order: the first one to claim a keycode keeps it.
        auto& code = m_keyCodeByXKeycode[static_cast<std::size_t>(keycode)];
        if (code < 0)
            code = static_cast<std::int16_t>(row.keyCode);
    }
}

// 0 can stand for no keycode because it lies below the X range. Codes outside 0 to 127 get the
// same answer, so callers need not check the range first.
std::uint8_t XKeycodeTable::xKeycode(int keyCode) const
{
    if (keyCode < 0 || keyCode >= static_cast<int>(m_xKeycodeByKeyCode.size()))
        return 0;
    return m_xKeycodeByKeyCode[static_cast<std::size_t>(keyCode)];
}

int XKeycodeTable::keyCode(unsigned xKeycode) const
{
    // The parameter is wider than an X keycode, so values of 256 and up are answered as unknown
    // keys instead of indexing past the array.
    if (xKeycode >= m_keyCodeByXKeycode.size())
        return -1;
    return m_keyCodeByXKeycode[xKeycode];
}

} // namespace platform::input
