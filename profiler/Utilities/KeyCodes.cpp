/*
 * Translates between key names, key codes, HID usages and the device's own key codes, and makes
 * the texts shown for keys and keystrokes. Everything derives from one constant table: names are
 * looked up in it directly, while lookups by number go through arrays filled from it on first use.
 * Display text comes from the keyboard layout or the localized strings, with the table's name as
 * the last resort. FormatKeystroke builds on these to join modifiers and key into one text.
 */
#include "Utilities/KeyCodes.h"

#include "platform/Assert.h"
#include "platform/StringTable.h"
#include "platform/input/KeyboardLayout.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <string>

namespace {

// Keyboard keys (in the keyboard's standard HID report), then the device's
// own keys (in its gaming report). NON_US_SLASH and NUM4 share code 86; where
// the map is filled by code the later row wins.
constexpr SCANCODE_HIDCODE s_ScanCode_HIDCode[] = {
    {"ESCAPE", 53, 41, 1, 0},
    {"F1", 122, 58, 1, 0},
    {"F2", 120, 59, 1, 0},
    {"F3", 99, 60, 1, 0},
    {"F4", 118, 61, 1, 0},
    {"F5", 96, 62, 1, 0},
    {"F6", 97, 63, 1, 0},
    {"F7", 98, 64, 1, 0},
    {"F8", 100, 65, 1, 0},
    {"F9", 101, 66, 1, 0},
    {"F10", 109, 67, 1, 0},
    {"F11", 103, 68, 1, 0},
    {"F12", 111, 69, 1, 0},
    {"F13", 105, 104, 1, 0},
    {"F14", 107, 105, 1, 0},
    {"F15", 113, 106, 1, 0},
    {"F16", 106, 107, 1, 0},
    {"F17", 64, 108, 1, 0},
    {"F18", 79, 109, 1, 0},
    {"F19", 80, 110, 1, 0},
    {"TILDE", 50, 53, 1, 0},
    {"1", 18, 30, 1, 0},
    {"2", 19, 31, 1, 0},
    {"3", 20, 32, 1, 0},
    {"4", 21, 33, 1, 0},
    {"5", 23, 34, 1, 0},
    {"6", 22, 35, 1, 0},
    {"7", 26, 36, 1, 0},
    {"8", 28, 37, 1, 0},
    {"9", 25, 38, 1, 0},
    {"0", 29, 39, 1, 0},
    {"MINUS", 27, 45, 1, 0},
    {"EQUAL", 24, 46, 1, 0},
    {"BACKSPACE", 51, 42, 1, 0},
    {"TAB", 48, 43, 1, 0},
    {"Q", 12, 20, 1, 0},
    {"W", 13, 26, 1, 0},
    {"E", 14, 8, 1, 0},
    {"R", 15, 21, 1, 0},
    {"T", 17, 23, 1, 0},
    {"Y", 16, 28, 1, 0},
    {"U", 32, 24, 1, 0},
    {"I", 34, 12, 1, 0},
    {"O", 31, 18, 1, 0},
    {"P", 35, 19, 1, 0},
    {"LBRACKET", 33, 47, 1, 0},
    {"RBRACKET", 30, 48, 1, 0},
    {"BACKSLASH", 42, 49, 1, 0},
    {"CAPSLOCK", 57, 57, 1, 0},
    {"A", 0, 4, 1, 0},
    {"S", 1, 22, 1, 0},
    {"D", 2, 7, 1, 0},
    {"F", 3, 9, 1, 0},
    {"G", 5, 10, 1, 0},
    {"H", 4, 11, 1, 0},
    {"J", 38, 13, 1, 0},
    {"K", 40, 14, 1, 0},
    {"L", 37, 15, 1, 0},
    {"SEMICOLON", 41, 51, 1, 0},
    {"QUOTE", 39, 52, 1, 0},
    {"ENTER", 36, 40, 1, 0},
    {"LSHIFT", 56, 225, 1, 0},
    {"NON_US_SLASH", 86, 100, 1, 0},
    {"Z", 6, 29, 1, 0},
    {"X", 7, 27, 1, 0},
    {"C", 8, 6, 1, 0},
    {"V", 9, 25, 1, 0},
    {"B", 11, 5, 1, 0},
    {"N", 45, 17, 1, 0},
    {"M", 46, 16, 1, 0},
    {"COMMA", 43, 54, 1, 0},
    {"PERIOD", 47, 55, 1, 0},
    {"SLASH", 44, 56, 1, 0},
    {"RSHIFT", 60, 229, 1, 0},
    {"SECFN", 63, 232, 1, 0},
    {"LCTRL", 59, 224, 1, 0},
    {"LGUI", 55, 227, 1, 0},
    {"LALT", 58, 226, 1, 0},
    {"SPACEBAR", 49, 44, 1, 0},
    {"RALT", 61, 230, 1, 0},
    {"RGUI", 54, 231, 1, 0},
    {"APPKEY", 110, 101, 1, 0},
    {"RCTRL", 62, 228, 1, 0},
    {"INSERT", 114, 73, 1, 0},
    {"HOME", 115, 74, 1, 0},
    {"PAGEUP", 116, 75, 1, 0},
    {"DELETE", 117, 76, 1, 0},
    {"END", 119, 77, 1, 0},
    {"PAGEDOWN", 121, 78, 1, 0},
    {"UP", 126, 82, 1, 0},
    {"LEFT", 123, 80, 1, 0},
    {"RIGHT", 124, 79, 1, 0},
    {"DOWN", 125, 81, 1, 0},
    {"NUMLOCK", 71, 83, 1, 0},
    {"NUMSLASH", 75, 84, 1, 0},
    {"NUMSTAR", 67, 85, 1, 0},
    {"NUMMINUS", 78, 86, 1, 0},
    {"NUM7", 89, 95, 1, 0},
    {"NUM8", 91, 96, 1, 0},
    {"NUM9", 92, 97, 1, 0},
    {"NUMPLUS", 69, 87, 1, 0},
    {"NUM4", 86, 92, 1, 0},
    {"NUM5", 87, 93, 1, 0},
    {"NUM6", 88, 94, 1, 0},
    {"NUM1", 83, 89, 1, 0},
    {"NUM2", 84, 90, 1, 0},
    {"NUM3", 85, 91, 1, 0},
    {"NUMENTER", 76, 88, 1, 0},
    {"NUM0", 82, 98, 1, 0},
    {"NUMPERIOD", 65, 99, 1, 0},

    {"P1", 384, 58, 0, 1},
    {"P2", 385, 59, 0, 1},
    {"P3", 386, 60, 0, 1},
    {"P4", 387, 61, 0, 1},
    {"P5", 388, 62, 0, 1},
    {"P6", 389, 63, 0, 1},
    {"P7", 390, 64, 0, 1},
    {"P8", 391, 65, 0, 1},
    {"P9", 392, 66, 0, 1},
    {"P10", 393, 67, 0, 1},
    {"P11", 394, 68, 0, 1},
    {"P12", 395, 69, 0, 1},
    {"P13", 396, 30, 0, 1},
    {"P14", 397, 31, 0, 1},
    {"P15", 398, 32, 0, 1},
    {"P16", 399, 33, 0, 1},
    {"P17", 400, 34, 0, 1},
    {"P18", 401, 35, 0, 1},
    {"MACRO", 402, 19, 0, 1},
    {"M1", 403, 20, 0, 1},
    {"M2", 404, 21, 0, 1},
    {"M3", 405, 22, 0, 1},
    {"LCD_BUTTON0", 406, 23, 0, 1},
    {"LCD_BUTTON1", 407, 24, 0, 1},
    {"LCD_BUTTON2", 408, 25, 0, 1},
    {"LCD_BUTTON3", 409, 26, 0, 1},
    {"LCD_BUTTON4", 410, 27, 0, 1},
    {"BACKLIGHT", 411, 28, 0, 1},
};
// Stops the build when a row is lost or added without this number being changed too.
static_assert(std::size(s_ScanCode_HIDCode) == 138);

// Each row's name length, so that a lookup by name measures no row's name.
constexpr auto kKeyNameLengths = [] {
    std::array<std::uint8_t, std::size(s_ScanCode_HIDCode)> lengths {};
    for (std::size_t n = 0; n < lengths.size(); ++n)
        lengths[n] = static_cast<std::uint8_t>(std::char_traits<char>::length(s_ScanCode_HIDCode[n].sKeyName));
    return lengths;
}();

// The code of each one-character name by that character in upper case
// (the first such row, as a walk of the table finds it): nearly every key a
// profile names is a letter or a digit, found here without a walk.
constexpr auto kSingleCharacterCodes = [] {
    // Signed, because -1 marks a character that names no key; 0 cannot do so, being the code of A.
    std::array<std::int16_t, 128> codes {};
    for (std::int16_t& code : codes)
        code = -1;
    for (std::size_t n = 0; n < std::size(s_ScanCode_HIDCode); ++n) {
        if (kKeyNameLengths[n] != 1)
            continue;
        char letter = s_ScanCode_HIDCode[n].sKeyName[0];
        if (letter >= 'a' && letter <= 'z')
            letter = static_cast<char>(letter - ('a' - 'A'));
        const auto index = static_cast<unsigned char>(letter);
        // Only an empty slot is filled, which is what lets the first row win.
        if (index < codes.size() && codes[index] < 0)
            codes[index] = static_cast<std::int16_t>(s_ScanCode_HIDCode[n].wCode);
    }
    return codes;
}();

// The bits follow the modifier byte of a standard HID keyboard report: usage 224 + n has bit n, so
// LSHIFT with usage 225 has 0x02. The order of the rows is also the order in which FormatKeystroke
// writes the modifiers.
constexpr MODIFIER_KEY Modifiers[] = {
    {59, 0x01}, // LCTRL
    {56, 0x02}, // LSHIFT
    {58, 0x04}, // LALT
    {55, 0x08}, // LGUI
    {62, 0x10}, // RCTRL
    {60, 0x20}, // RSHIFT
    {61, 0x40}, // RALT
    {54, 0x80}, // RGUI
};

// Repeats the eight bits above and adds Caps Lock, whose 0x100 no longer fits in a byte. Caps Lock
// is therefore a modifier to IsKeyAModifier but not to IsModifierScanCode.
constexpr MODIFIER_NAME_INFO sModIfierList[] = {
    {"Ctrl", 0x1, 59},
    {"Shift", 0x2, 56},
    {"Alt", 0x4, 58},
    {"Cmd", 0x8, 55},
    {"Right Ctrl", 0x10, 62},
    {"Right Shift", 0x20, 60},
    {"Right Alt", 0x40, 61},
    {"Right Cmd", 0x80, 54},
    {"Caps Lock", 0x100, 57},
};

// How a key's display text is made, per key code 0 to 127.
enum KeyType : std::uint16_t {
    // GetKeyNameText treats this as success and leaves the buffer as it was.
    kNoText = 0,
    // The only kind whose text comes from the keyboard layout; the kinds below all take theirs
    // from the localized strings.
    kCharacterKey = 1,
    kModifierKey = 2,
    kFunctionKey = 4,
    kKeypadKey = 8,
    kNamedKey = 16,
};

constexpr std::array<std::uint16_t, 128> makeKeyTypes()
{
    // Starts as kNoText throughout, so a code that no step below marks, such as 52, has no text.
    std::array<std::uint16_t, 128> types{};
    const auto mark = [&types](std::initializer_list<int> codes, std::uint16_t type) {
        for (int code : codes)
            types[static_cast<std::size_t>(code)] = type;
    };
    // 36, 48 and 49 (ENTER, TAB and SPACEBAR) lie in this range but are marked as named keys
    // further down; 10 stays without text.
    for (int code = 0; code <= 50; ++code) {
        if (code != 10 && code != 36 && code != 48 && code != 49)
            types[static_cast<std::size_t>(code)] = kCharacterKey;
    }
    for (int code = 54; code <= 62; ++code)
        types[static_cast<std::size_t>(code)] = kModifierKey;
    mark({63, 64, 79, 80, 96, 97, 98, 99, 100, 101, 103, 106, 109, 111, 118, 120, 122}, kFunctionKey);
    mark({65, 67, 69, 75, 76, 78, 81, 82, 83, 84, 85, 86, 87, 88, 89, 91, 92}, kKeypadKey);
    mark({36, 48, 49, 51, 53, 71, 105, 107, 110, 113, 114, 115, 116, 117, 119, 121, 123, 124, 125, 126},
         kNamedKey);
    return types;
}
constexpr std::array<std::uint16_t, 128> sKeyTypes = makeKeyTypes();
// Checks the border where the character keys end.
static_assert(sKeyTypes[50] == kCharacterKey && sKeyTypes[51] == kNamedKey && sKeyTypes[52] == kNoText);

// The unshifted characters of the character keys on a US keyboard, for
// when no X server tells the layout in use.
struct CharacterText {
    int code;
    char16_t text;
};
// Has a row for each code that makeKeyTypes marks as a character key; a new one there needs its
// character here too.
constexpr CharacterText sUSCharacters[] = {
    {0, u'a'},  {1, u's'},  {2, u'd'},  {3, u'f'},  {4, u'h'},   {5, u'g'},  {6, u'z'},  {7, u'x'},
    {8, u'c'},  {9, u'v'},  {11, u'b'}, {12, u'q'}, {13, u'w'},  {14, u'e'}, {15, u'r'}, {16, u'y'},
    {17, u't'}, {18, u'1'}, {19, u'2'}, {20, u'3'}, {21, u'4'},  {22, u'6'}, {23, u'5'}, {24, u'='},
    {25, u'9'}, {26, u'7'}, {27, u'-'}, {28, u'8'}, {29, u'0'},  {30, u']'}, {31, u'o'}, {32, u'u'},
    {33, u'['}, {34, u'i'}, {35, u'p'}, {37, u'l'}, {38, u'j'},  {39, u'\''}, {40, u'k'}, {41, u';'},
    {42, u'\\'}, {43, u','}, {44, u'/'}, {45, u'n'}, {46, u'm'}, {47, u'.'}, {50, u'`'},
};

// An entry that was never filled has a null name and code 0. As 0 is also the code of A, only the
// name tells the two apart.
struct MapEntry {
    QString name;
    std::uint16_t wCode = 0;
};

// Lookups by key code, HID usage and gaming code, built once from the key
// table.
struct CMapTable {
    // Indexed directly by key code, so kKeyCodeCount must be greater than 411, the highest code in
    // the key table.
    MapEntry byCode[kKeyCodeCount];
    std::uint8_t hidReport[kKeyCodeCount] = {};
    std::uint8_t gamingReport[kKeyCodeCount] = {};
    std::uint8_t hidCode[kKeyCodeCount] = {};
    MapEntry m_HIDCode2ScanCode[256];
    MapEntry m_GamingCode2ScanCode[256];
    QString characterText[128];

    CMapTable()
    {
        for (const SCANCODE_HIDCODE& row : s_ScanCode_HIDCode) {
            const SCANCODE_HIDCODE* pCode = &row;
            const QString name = QString::fromLatin1(row.sKeyName);
            // For the shared code 86 this leaves NUM4. By HID usage the two keys stay apart: 100
            // gives NON_US_SLASH and 92 gives NUM4, both with code 86.
            byCode[row.wCode] = {name, row.wCode};
            hidReport[row.wCode] = row.bHIDReport;
            gamingReport[row.wCode] = row.bGamingReport;
            hidCode[row.wCode] = row.bHIDCode;
            // The reports need separate maps because their codes overlap: 58 is F1 in the
            // keyboard's report and P1 in the device's. The asserts catch a second row claiming a
            // usage that is already taken.
            if (row.bHIDReport) {
                QVD_ASSERT(0 == m_HIDCode2ScanCode[pCode->bHIDCode].wCode);
                m_HIDCode2ScanCode[row.bHIDCode] = {name, row.wCode};
            } else {
                QVD_ASSERT(0 == m_GamingCode2ScanCode[pCode->bHIDCode].wCode);
                m_GamingCode2ScanCode[row.bHIDCode].wCode = row.wCode;
            }
        }
        for (const CharacterText& entry : sUSCharacters)
            characterText[entry.code] = QString(QChar(entry.text));
    }
};

const CMapTable& s_MT()
{
    // Built on the first call, which C++ makes safe when several threads arrive at once, and only
    // read afterwards.
    static const CMapTable table;
    return table;
}

bool isTableCode(int code)
{
    // Keeps codes from callers out of the arrays, including the -1 that KeyName2ScanCode returns
    // for an unknown name.
    return code >= 0 && code < kKeyCodeCount;
}

// Copies at most nMaxChars units of text, without a terminator.
void copyUnits(const QString& text, char16_t* szBuffer, int nMaxChars)
{
    // With no terminator written, the caller has to pass a zeroed buffer and a limit at least one
    // below its size if it wants to read the text back with textOf.
    const int count = std::min<int>(static_cast<int>(text.size()), nMaxChars);
    for (int i = 0; i < count; ++i)
        szBuffer[i] = text.at(i).unicode();
}

QString textOf(const char16_t* buffer)
{
    // Relies on a zero unit somewhere in the buffer.
    int length = 0;
    while (buffer[length] != 0)
        ++length;
    return QString::fromUtf16(buffer, length);
}

} // namespace

// --- key table and map ---

QString ScanCode2KeyName(int nScanCode)
{
    if (!isTableCode(nScanCode))
        return QString();
    return s_MT().byCode[nScanCode].name;
}

int KeyName2ScanCode(QStringView sKeyName)
{
    // Names come from profile files and scripts: a missing one is unknown,
    // never a reason to stop.
    if (sKeyName.isEmpty())
        return -1;
    // A line feed stands for ENTER, code 36.
    if (sKeyName == QStringLiteral("\n"))
        return 36;
    // Names as files write them are ASCII and compare letter by letter; any
    // other text takes Unicode's case folding, by which a few other letters
    // (the Kelvin sign for K) match too.
    const bool ascii = std::all_of(sKeyName.begin(), sKeyName.end(), [](QChar c) { return c.unicode() < 0x80; });
    // Changes only a to z, so digits and signs pass through unchanged.
    const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - (u'a' - u'A')) : c; };
    // An ASCII character is below 128 and so always a valid index. One that names no key gives -1,
    // as a failed walk would.
    if (ascii && sKeyName.size() == 1)
        return kSingleCharacterCodes[upper(sKeyName.front().unicode())];
    for (std::size_t n = 0; n < std::size(s_ScanCode_HIDCode); ++n) {
        // Profiles name thousands of keys; most rows differ in length.
        if (kKeyNameLengths[n] != sKeyName.size())
            continue;
        const SCANCODE_HIDCODE& row = s_ScanCode_HIDCode[n];
        bool same = true;
        if (ascii) {
            // Ends at the first differing letter. Reading the row's name up to this length stays
            // within it, since the lengths were found equal above.
            for (qsizetype i = 0; same && i < sKeyName.size(); ++i)
                same = upper(sKeyName[i].unicode()) == upper(static_cast<unsigned char>(row.sKeyName[i]));
        } else {
            same = sKeyName.compare(QLatin1String(row.sKeyName, kKeyNameLengths[n]), Qt::CaseInsensitive) == 0;
        }
        if (same)
            return row.wCode;
    }
    return -1;
}

std::uint8_t ScanCode2HIDCode(int nScanCode)
{
    // 0, the usage for "no key", is also the answer for a code outside the table.
    return isTableCode(nScanCode) ? s_MT().hidCode[nScanCode] : 0;
}

std::uint8_t KeyName2HidCode(const QString& sKeyName)
{
    // "a" gives key code 0 and then usage 4; an unknown name gives -1 and then 0. "F1" and "P1"
    // both give 58, so a caller that handles device keys must also ask which report the key
    // belongs to.
    return ScanCode2HIDCode(KeyName2ScanCode(sKeyName));
}

QString HIDCode2KeyName(std::uint8_t bHIDCode)
{
    // Usage 0 is "no key" in a report: it has no name.
    return s_MT().m_HIDCode2ScanCode[bHIDCode].name;
}

int HIDCode2ScanCode(std::uint8_t bHIDCode)
{
    // A usage without a key gives 0, the same as A; HIDCode2KeyName tells them apart by its null
    // name.
    return s_MT().m_HIDCode2ScanCode[bHIDCode].wCode;
}

int GamingCode2ScanCode(std::uint8_t bGamingCode)
{
    // Here 0 can only mean that there is no such key, because the device's own keys start at 384.
    return s_MT().m_GamingCode2ScanCode[bGamingCode].wCode;
}

bool IsHIDReportScanCode(int nScanCode)
{
    return isTableCode(nScanCode) && s_MT().hidReport[nScanCode] != 0;
}

bool IsGamingReportScanCode(int nScanCode)
{
    return isTableCode(nScanCode) && s_MT().gamingReport[nScanCode] != 0;
}

// --- modifiers ---

int GetModifierCount()
{
    return static_cast<int>(std::size(Modifiers));
}

const MODIFIER_KEY& GetModiferInfoByNo(int nModifier)
{
    // The index must be from 0 to GetModifierCount() - 1; the table is read without any other
    // check.
    QVD_ASSERT(0 <= nModifier);
    QVD_ASSERT(nModifier < GetModifierCount());
    return Modifiers[nModifier];
}

int GetModiferByNo(int nModifier)
{
    return GetModiferInfoByNo(nModifier).wKeyCode;
}

bool IsModifierScanCode(int nScanCode)
{
    return ScanCode2ModifierBit(nScanCode) != 0;
}

std::uint8_t ScanCode2ModifierBit(int nScanCode)
{
    // Knows only the eight keys of the report's modifier byte; any other code, Caps Lock's 57
    // included, gives 0.
    for (const MODIFIER_KEY& modifier : Modifiers) {
        if (modifier.wKeyCode == nScanCode)
            return modifier.bModifierBit;
    }
    return 0;
}

int GetCountOfModifier()
{
    return static_cast<int>(std::size(sModIfierList));
}

const MODIFIER_NAME_INFO& GetModiferInfoAtIndex(int inIndex)
{
    // Valid indexes run to GetCountOfModifier() - 1, one more than for GetModiferInfoByNo because
    // of Caps Lock.
    QVD_ASSERT(0 <= inIndex);
    QVD_ASSERT(inIndex < GetCountOfModifier());
    return sModIfierList[inIndex];
}

std::uint16_t GetModifierBitMaskAtIndex(int inIndex)
{
    return GetModiferInfoAtIndex(inIndex).wBitMask;
}

QString GetModifierKeyNameAtIndex(int inIndex)
{
    return QString::fromLatin1(GetModiferInfoAtIndex(inIndex).sName);
}

const MODIFIER_NAME_INFO* GetModiferInfoForKeyCode(std::uint16_t inKeyCode)
{
    // The pointer returned refers to the constant list and stays valid; null means the key is no
    // modifier.
    for (const MODIFIER_NAME_INFO& info : sModIfierList) {
        if (info.wKeyCode == inKeyCode)
            return &info;
    }
    return nullptr;
}

bool IsKeyAModifier(std::uint16_t inKeyCode)
{
    return GetModiferInfoForKeyCode(inKeyCode) != nullptr;
}

std::uint16_t GetModifierBitMaskForKeyCode(std::uint16_t inKeyCode)
{
    const MODIFIER_NAME_INFO* info = GetModiferInfoForKeyCode(inKeyCode);
    // Sixteen bits wide so that 57 can give 0x100.
    return info ? info->wBitMask : 0;
}

QString GetModifierKeyNameForKeyCode(std::uint16_t inKeyCode)
{
    const MODIFIER_NAME_INFO* info = GetModiferInfoForKeyCode(inKeyCode);
    return info ? QString::fromLatin1(info->sName) : QString();
}

// --- display texts ---

bool GetKeyNameText(int nScanCode, char16_t* szBuffer, int nMaxChars)
{
    // Codes outside 0 to 127, such as 384 for P1, are handled as named keys and so looked up among
    // the localized strings.
    const std::uint16_t type = (nScanCode >= 0 && nScanCode < 128)
                                   ? sKeyTypes[static_cast<std::size_t>(nScanCode)]
                                   : std::uint16_t(kNamedKey);
    if (type == kNoText)
        return true;
    if (type == kCharacterKey) {
        // The layout in use comes first and the US character is the fallback. The index is in
        // range because character keys have codes of at most 50.
        const QString text =
            platform::input::unshiftedTextOfKey(nScanCode).value_or(s_MT().characterText[nScanCode]);
        // False asks the caller to find another text, unlike the true for kNoText, which means
        // that none is wanted.
        if (text.isEmpty())
            return false;
        // At most four units are copied for a character key, even into a larger buffer.
        copyUnits(text, szBuffer, std::min(nMaxChars, 4));
        return true;
    }
    // The other keys' texts are the program's localized strings, keyed by
    // the key code in decimal ("36" for ENTER).
    const QString text = platform::localizedString(quint32(nScanCode), QString());
    if (text.isNull())
        return false;
    copyUnits(text, szBuffer, nMaxChars);
    return true;
}

bool ScanCode2TextName(int nScanCode, char16_t* szBuffer, int nMaxChars)
{
    if (!isTableCode(nScanCode))
        return false;
    QVD_ASSERT(NULL != szBuffer);
    QVD_ASSERT(nMaxChars > 0);
    if (GetKeyNameText(nScanCode, szBuffer, nMaxChars))
        return true;
    // Reached when neither the layout nor the localized strings had a text: 384 then becomes "P1".
    // A code with no name leaves the buffer untouched, and the result is still true.
    const QString name = ScanCode2KeyName(nScanCode);
    if (!name.isNull())
        copyUnits(name, szBuffer, nMaxChars);
    return true;
}

IQVD_String FormatKeystroke(int nScanCode, std::uint32_t nModifiers)
{
    IQVD_String keystroke;
    // Bits without a row in Modifiers, such as 0x100, add nothing. For key 0 with bits 0x03 the
    // result is the text of key 59, " + ", the text of key 56, " + " and then "A".
    for (const MODIFIER_KEY& modifier : Modifiers) {
        if ((nModifiers & modifier.bModifierBit) == 0)
            continue;
        // Zeroed, and filled with at most 63 units, so that textOf finds an end.
        char16_t text[64] = {};
        GetKeyNameText(modifier.wKeyCode, text, 63);
        keystroke.append(textOf(text));
        keystroke.append(QStringLiteral(" + "));
    }
    // With -1 there is no key yet, only modifiers, so the text keeps its closing " + ".
    if (nScanCode == -1)
        return keystroke;
    char16_t text[64] = {};
    ScanCode2TextName(nScanCode, text, 63);
    QString keyText = textOf(text);
    // Only a single letter from a to z is raised to upper case; longer texts and other characters
    // stay as the layout or the localized strings give them.
    if (keyText.size() == 1 && keyText.at(0) >= u'a' && keyText.at(0) <= u'z')
        keyText = keyText.toUpper();
    keystroke.append(keyText);
    return keystroke;
}
