/*
 * Checks the key map with tables of literal values, so it needs neither an X server nor an input
 * device. Key codes are looked up to rows and evdev codes back to rows, and both lookups must end
 * at the same row object. X keycodes are then derived from those rows. Characters are checked
 * separately, once as keystrokes on a US layout and once as keysyms.
 */
#include "platform/input/KeyMap.h"

#include <gtest/gtest.h>

#include <set>

using namespace platform::input;

namespace {

struct EvdevCase {
    int keyCode;
    int evdevCode; // -1: no key
};

} // namespace

// evdev numbers as linux/input-event-codes.h has them.
TEST(KeyMap, KeyCodesMapToEvdevCodes)
{
    const EvdevCase cases[] = {
        {0, 30},    // A
        {1, 31},    // S
        {6, 44},    // Z
        {10, 86},   // the ISO key beside left Shift
        {12, 16},   // Q
        {18, 2},    // 1
        {29, 11},   // 0
        {36, 28},   // Return
        {48, 15},   // Tab
        {49, 57},   // space
        {50, 41},   // grave
        {51, 14},   // BackSpace
        {53, 1},    // Escape
        {54, 126},  // right GUI
        {55, 125},  // left GUI
        {56, 42},   // left Shift
        {57, 58},   // Caps Lock
        {58, 56},   // left Alt
        {59, 29},   // left Control
        {60, 54},   // right Shift
        {61, 100},  // right Alt
        {62, 97},   // right Control
        {63, 464},  // Fn
        {65, 83},   // keypad .
        {71, 69},   // Num Lock
        {76, 96},   // keypad Enter
        {82, 82},   // keypad 0
        {86, 75},   // keypad 4 (the key table gives 86 to it)
        {105, 183}, // F13
        {64, 187},  // F17
        {110, 127}, // application key
        {114, 110}, // Insert
        {117, 111}, // Delete
        {122, 59},  // F1
        {111, 88},  // F12
        {126, 103}, // Up
        {123, 105}, // Left
        {52, -1},
        {127, -1},
        {-1, -1},
        {128, -1},
        {384, -1}, // P1: a device key, never posted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyCode);
        const auto* row = keyMapRowForKeyCode(c.keyCode);
        // A negative evdevCode marks a key code that must have no row. Leaving the round here also
        // keeps -1 away from the uint16_t cast below, which would turn it into 65535.
        if (c.evdevCode < 0) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->evdevCode, c.evdevCode);
        // Compares addresses, not contents: the way back has to find the very row the way there
        // found.
        EXPECT_EQ(keyMapRowForEvdevCode(static_cast<std::uint16_t>(c.evdevCode)), row);
    }
}

TEST(KeyMap, EveryKeyboardKeyOfTheKeyTableIsMapped)
{
    // The key codes of the 110 keyboard rows of the engine's key table.
    const int keyTableCodes[] = {
        53, 122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64, 79, 80,
        50, 18, 19, 20, 21, 23, 22, 26, 28, 25, 29, 27, 24, 51, 48, 12, 13, 14, 15, 17, 16, 32, 34,
        31, 35, 33, 30, 42, 57, 0, 1, 2, 3, 5, 4, 38, 40, 37, 41, 39, 36, 56, 86, 6, 7, 8, 9, 11,
        45, 46, 43, 47, 44, 60, 63, 59, 55, 58, 49, 61, 54, 110, 62, 114, 115, 116, 117, 119, 121,
        126, 123, 124, 125, 71, 75, 67, 78, 89, 91, 92, 69, 86, 87, 88, 83, 84, 85, 76, 82, 65,
    };
    // Counts entries, not distinct codes: 86 stands in the list twice. The check guards against an
    // entry lost while editing the list.
    ASSERT_EQ(std::size(keyTableCodes), 110u);
    for (const int code : keyTableCodes)
        EXPECT_NE(keyMapRowForKeyCode(code), nullptr) << code;
}

TEST(KeyMap, RowsAreDistinctBothWays)
{
    std::set<int> keyCodes;
    std::set<int> evdevCodes;
    for (const auto& row : keyMapRows()) {
        // insert().second is false when the value was already in the set, so a code shared by two
        // rows fails at the second of them.
        EXPECT_TRUE(keyCodes.insert(row.keyCode).second) << row.keyCode;
        EXPECT_TRUE(evdevCodes.insert(row.evdevCode).second) << row.evdevCode;
        // The loop variable must stay a reference, since &row is compared with the pointer the
        // lookup returns; a copy would have another address and fail for every row.
        EXPECT_EQ(keyMapRowForKeyCode(row.keyCode), &row);
        EXPECT_EQ(keyMapRowForEvdevCode(row.evdevCode), &row);
    }
}

TEST(KeyMap, EvdevStyleKeycodesStayInsideTheXRange)
{
    // The X keycode is the evdev code plus 8: A is 30 + 8 = 38, Escape 1 + 8 = 9, F13 183 + 8 =
    // 191. Fn gives 472, above the highest X keycode, 255, hence no value. The unchecked
    // dereferences rely on these four key codes having rows.
    EXPECT_EQ(evdevStyleXKeycode(*keyMapRowForKeyCode(0)), 38);   // A
    EXPECT_EQ(evdevStyleXKeycode(*keyMapRowForKeyCode(53)), 9);   // Escape
    EXPECT_EQ(evdevStyleXKeycode(*keyMapRowForKeyCode(105)), 191); // F13
    EXPECT_EQ(evdevStyleXKeycode(*keyMapRowForKeyCode(63)), std::nullopt); // Fn: 464 + 8
}

TEST(KeyMap, CharactersOnAUsLayout)
{
    struct Case {
        char32_t character;
        int keyCode; // -1: not on the layout
        bool shift;
    };
    const Case cases[] = {
        {U'a', 0, false},  {U'A', 0, true},   {U'z', 6, false},   {U'1', 18, false},
        {U'!', 18, true},  {U'7', 26, false}, {U'&', 26, true},   {U' ', 49, false},
        {U'\n', 36, false}, {U'\t', 48, false}, {U'~', 50, true}, {U'_', 27, true},
        {U'"', 39, true},  {U'<', 43, true},  {U'.', 47, false},  {U'/', 44, false},
        {U'é', -1, false}, {U'€', -1, false}, {U'\x07', -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.character));
        const auto stroke = usKeystrokeForCharacter(c.character);
        // For a character the layout lacks, no keystroke may come back at all; the shift value in
        // such a table row is not looked at.
        if (c.keyCode < 0) {
            EXPECT_FALSE(stroke);
            continue;
        }
        ASSERT_TRUE(stroke);
        EXPECT_EQ(stroke->keyCode, c.keyCode);
        EXPECT_EQ(stroke->shift, c.shift);
    }
}

TEST(KeyMap, CharactersToKeysyms)
{
    struct Case {
        char32_t character;
        std::optional<std::uint32_t> keysym;
    };
    // Printable characters up to U+00FF are their own keysym, so ÿ gives 0xff; above that it is
    // 0x1000000 plus the code point, so ő (U+0151) gives 0x1000151. Newline and carriage return
    // both become Return. Other control characters, a lone surrogate and a value past U+10FFFF
    // have no keysym.
    const Case cases[] = {
        {U'a', 0x61},        {U'~', 0x7e},          {U'\u00a0', 0xa0},     {U'é', 0xe9},
        {U'ÿ', 0xff},        {U'ő', 0x1000151},     {U'€', 0x10020ac},     {U'ω', 0x10003c9},
        {U'\U0001F600', 0x101f600}, {U'\n', 0xff0d}, {U'\r', 0xff0d},     {U'\t', 0xff09},
        {U'\b', 0xff08},     {U'\x07', std::nullopt}, {U'\x7f', std::nullopt}, {U'\x85', std::nullopt},
        {char32_t(0xd800), std::nullopt}, {char32_t(0x110000), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.character));
        EXPECT_EQ(keysymForCharacter(c.character), c.keysym);
    }
}
