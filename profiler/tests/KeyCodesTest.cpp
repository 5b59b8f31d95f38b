/*
 * Checks the translations between key names, key codes, HID usages, gaming codes, modifier bits
 * and display texts, mostly by running tables of expected rows through the lookup functions. Codes
 * below 128 are keyboard keys, while those from 384 to 411 include the device's own keys, whose
 * gaming codes overlap the HID usages. The texts depend on two process-wide settings, the DISPLAY
 * variable and the main string table, which a global environment fixes before the first test. The
 * two tests that change one of them put it back at their end, so the others can run in any order.
 */
#include "Utilities/KeyCodes.h"
#include "Utilities/ProfilerIdentity.h"

#include "PrivateXServer.h"

#include "platform/StringTable.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <set>

namespace {

// The profiler's shipped string table names the keys that type no
// character; without an X display the character keys are a US keyboard's.
class ShippedStringsWithoutDisplay : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Otherwise the character keys would be named after the layout of whatever desktop the
        // tests run on.
        qunsetenv("DISPLAY");
        platform::StringTable::setMainTable(platform::StringTable::load(kProfilerProgramName));
    }
};
// Initialised before main, so the environment is registered by the time the tests run. The test
// framework takes ownership of the object and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ShippedStringsWithoutDisplay);

// The display text as ScanCode2TextName leaves it in a zeroed buffer.
struct TextResult {
    bool ok;
    QString text;
};
// The default size of 63 leaves the last of the 64 zeroed elements untouched, so the length loop
// finds an end even if the text fills all the room it is given.
TextResult textName(int code, int size = 63)
{
    char16_t buffer[64] = {};
    const bool ok = ScanCode2TextName(code, buffer, size);
    int length = 0;
    while (buffer[length] != 0)
        ++length;
    return {ok, QString::fromUtf16(buffer, length)};
}

} // namespace

TEST(KeyCodes, KeyNamesGiveTheirCodesIgnoringCase)
{
    struct Case {
        QString name;
        int code;
    };
    // Only whole names match: a trailing blank makes "escape " unknown. A line feed counts as
    // Enter but a carriage return does not. NON_US_SLASH and NUM4 both give 86, and null and empty
    // names both give -1.
    const Case cases[] = {
        {"escape", 53},       {"ESCAPE", 53},        {"p13", 396},       {"P1", 384},
        {"backlight", 411},   {"Macro", 402},        {"lcd_button4", 410}, {"m3", 405},
        {"NON_US_SLASH", 86}, {"num4", 86},          {"A", 0},           {"0", 29},
        {"enter", 36},        {QStringLiteral("\n"), 36},
        {"", -1},             {QString(), -1},       {"bogus", -1},      {"escape ", -1},
        {QStringLiteral("\r"), -1}, {"P19", -1},     {"PLUA", -1},
        {"k", 40},            {QStringLiteral("\u212A"), 40}, // the Kelvin sign folds to K
        {QStringLiteral("\u00C4"), -1}, {"[", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyName2ScanCode(c.name), c.code) << c.name.toStdString();
}

TEST(KeyCodes, CodesGiveTheirNames)
{
    struct Case {
        int code;
        QString name; // null: no row
    };
    // Code 86 has two names, and the reverse lookup settles on NUM4.
    const Case cases[] = {
        {86, "NUM4"},     {53, "ESCAPE"},  {0, "A"},          {36, "ENTER"},   {122, "F1"},
        {396, "P13"},     {402, "MACRO"},  {406, "LCD_BUTTON0"}, {411, "BACKLIGHT"},
        {10, QString()},  {52, QString()}, {127, QString()},  {383, QString()}, {412, QString()},
        {511, QString()}, {512, QString()}, {-1, QString()},
    };
    for (const Case& c : cases) {
        const QString name = ScanCode2KeyName(c.code);
        // Compared separately because a null QString equals an empty one, so the next check alone
        // would accept an empty name where no row exists.
        EXPECT_EQ(name.isNull(), c.name.isNull()) << c.code;
        EXPECT_EQ(name, c.name) << c.code;
    }
}

TEST(KeyCodes, EveryNamedCodeRoundTripsThroughItsName)
{
    int named = 0;
    for (int code = 0; code < kKeyCodeCount; ++code) {
        const QString name = ScanCode2KeyName(code);
        if (name.isNull())
            continue;
        // Counted so that the loop cannot pass on an empty table, where it would skip each code.
        ++named;
        EXPECT_EQ(KeyName2ScanCode(name), code) << name.toStdString();
        EXPECT_EQ(KeyName2ScanCode(name.toLower()), code) << name.toStdString();
        // Exactly one of the two must hold: a named key belongs either to the HID report or to the
        // gaming report.
        EXPECT_NE(IsHIDReportScanCode(code), IsGamingReportScanCode(code)) << code;
        // The byte alone does not tell which space it is from, so the way back has to be chosen by
        // the kind of report. For example 58 leads to F1 as a usage and to P1 as a gaming code.
        if (IsHIDReportScanCode(code))
            EXPECT_EQ(HIDCode2ScanCode(ScanCode2HIDCode(code)), code) << name.toStdString();
        else
            EXPECT_EQ(GamingCode2ScanCode(ScanCode2HIDCode(code)), code) << name.toStdString();
    }
    // 138 rows; NON_US_SLASH and NUM4 share a code.
    EXPECT_EQ(named, 137);
}

TEST(KeyCodes, HidUsagesAndGamingCodesAreSeparateSpaces)
{
    struct Case {
        std::uint8_t usage;
        int hidCode;     // HIDCode2ScanCode
        QString hidName; // HIDCode2KeyName
        int gamingCode;  // GamingCode2ScanCode
    };
    // An unknown usage gives code 0, which is also the A key, so only the name tells them apart:
    // usage 4 gives 0 and "A", usage 3 gives 0 and a null name. Usages 100 and 92 share code 86
    // but keep their own names.
    const Case cases[] = {
        {41, 53, "ESCAPE", 0},
        {4, 0, "A", 0},
        {58, 122, "F1", 384},
        {30, 18, "1", 396},
        {19, 35, "P", 402},
        {28, 16, "Y", 411},
        {100, 86, "NON_US_SLASH", 0},
        {92, 86, "NUM4", 0},
        {225, 56, "LSHIFT", 0},
        {232, 63, "SECFN", 0},
        {3, 0, QString(), 0},
        {0, 0, QString(), 0},
        {200, 0, QString(), 0},
        {255, 0, QString(), 0},
    };
    for (const Case& c : cases) {
        // The cast makes a failure print the usage as a number; a std::uint8_t would be printed as
        // a character.
        EXPECT_EQ(HIDCode2ScanCode(c.usage), c.hidCode) << int(c.usage);
        EXPECT_EQ(HIDCode2KeyName(c.usage), c.hidName) << int(c.usage);
        EXPECT_EQ(HIDCode2KeyName(c.usage).isNull(), c.hidName.isNull()) << int(c.usage);
        EXPECT_EQ(GamingCode2ScanCode(c.usage), c.gamingCode) << int(c.usage);
    }
}

TEST(KeyCodes, CodesAndNamesGiveTheirHidOrGamingCodes)
{
    struct Case {
        int code;
        std::uint8_t hid;
        bool hidReport;
        bool gamingReport;
    };
    // Code 86 goes back to usage 92, not 100, in line with its name NUM4. Codes without a key,
    // negative ones and those beyond the table give 0 and belong to neither report.
    const Case cases[] = {
        {0, 4, true, false},     {53, 41, true, false},   {86, 92, true, false},
        {56, 225, true, false},  {384, 58, false, true},  {396, 30, false, true},
        {402, 19, false, true},  {411, 28, false, true},  {10, 0, false, false},
        {412, 0, false, false},  {-5, 0, false, false},   {9999, 0, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScanCode2HIDCode(c.code), c.hid) << c.code;
        EXPECT_EQ(IsHIDReportScanCode(c.code), c.hidReport) << c.code;
        EXPECT_EQ(IsGamingReportScanCode(c.code), c.gamingReport) << c.code;
    }
    EXPECT_EQ(KeyName2HidCode("escape"), 41);
    // The result does not say which space it belongs to: 30 is the gaming code of P13 here, but as
    // a HID usage it is the 1 key.
    EXPECT_EQ(KeyName2HidCode("p13"), 30);
    EXPECT_EQ(KeyName2HidCode("nothing"), 0);
    EXPECT_EQ(KeyName2HidCode(QString()), 0);
}

TEST(Modifiers, EightModifierKeysWithTheirBits)
{
    struct Case {
        int code;
        std::uint8_t bit;
    };
    // The order is part of the contract, since the index selects the row. Bit n belongs to row n,
    // with the left keys in the low four bits and the right keys in the same order above them, so
    // left Control is 0x01 and right Control 0x10.
    const Case table[] = {{59, 0x01}, {56, 0x02}, {58, 0x04}, {55, 0x08},
                          {62, 0x10}, {60, 0x20}, {61, 0x40}, {54, 0x80}};
    ASSERT_EQ(GetModifierCount(), 8);
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(GetModiferByNo(n), table[n].code);
        EXPECT_EQ(GetModiferInfoByNo(n).wKeyCode, table[n].code);
        EXPECT_EQ(GetModiferInfoByNo(n).bModifierBit, table[n].bit);
        EXPECT_TRUE(IsModifierScanCode(table[n].code));
        EXPECT_EQ(ScanCode2ModifierBit(table[n].code), table[n].bit);
    }
    for (int other : {57, 63, 0, 36, 402, -1, 600}) {
        EXPECT_FALSE(IsModifierScanCode(other)) << other;
        EXPECT_EQ(ScanCode2ModifierBit(other), 0) << other;
    }
}

TEST(Modifiers, NineNamedModifiersIncludeCapsLock)
{
    struct Case {
        const char* name;
        std::uint16_t mask;
        std::uint16_t code;
    };
    // The same eight keys and bits as in the other table, plus Caps Lock, whose mask 0x100 no
    // longer fits in a byte.
    const Case table[] = {
        {"Ctrl", 0x1, 59},         {"Shift", 0x2, 56},        {"Alt", 0x4, 58},
        {"Cmd", 0x8, 55},          {"Right Ctrl", 0x10, 62},  {"Right Shift", 0x20, 60},
        {"Right Alt", 0x40, 61},   {"Right Cmd", 0x80, 54},   {"Caps Lock", 0x100, 57},
    };
    ASSERT_EQ(GetCountOfModifier(), 9);
    for (int i = 0; i < 9; ++i) {
        const Case& c = table[i];
        EXPECT_EQ(GetModifierBitMaskAtIndex(i), c.mask);
        EXPECT_EQ(GetModifierKeyNameAtIndex(i), QString::fromLatin1(c.name));
        EXPECT_EQ(GetModiferInfoAtIndex(i).wKeyCode, c.code);
        EXPECT_TRUE(IsKeyAModifier(c.code));
        EXPECT_EQ(GetModifierBitMaskForKeyCode(c.code), c.mask);
        EXPECT_EQ(GetModifierKeyNameForKeyCode(c.code), QString::fromLatin1(c.name));
        // Compares addresses: both lookups must lead to the same table entry, not to equal copies.
        EXPECT_EQ(GetModiferInfoForKeyCode(c.code), &GetModiferInfoAtIndex(i));
    }
    // The two groups of functions disagree on Caps Lock, so exchanging one check for the other
    // changes how code 57 is treated.
    EXPECT_FALSE(IsModifierScanCode(57));
    EXPECT_TRUE(IsKeyAModifier(57));
    for (std::uint16_t other : {0, 63, 36, 402}) {
        EXPECT_FALSE(IsKeyAModifier(other));
        EXPECT_EQ(GetModifierBitMaskForKeyCode(other), 0);
        EXPECT_TRUE(GetModifierKeyNameForKeyCode(other).isNull());
        EXPECT_EQ(GetModiferInfoForKeyCode(other), nullptr);
    }
}

TEST(ModifiersDeathTest, IndicesOutsideTheTablesAreProgrammingErrors)
{
    // The expected message is a regular expression, so the parentheses need escaping. Index 8 is
    // the first one past the end.
    EXPECT_DEATH(GetModiferByNo(8), "failed assertion `nModifier < GetModifierCount\\(\\)'");
    EXPECT_DEATH(GetModiferInfoByNo(-1), "failed assertion `0 <= nModifier'");
    EXPECT_DEATH(GetModifierBitMaskAtIndex(9), "failed assertion `inIndex < GetCountOfModifier\\(\\)'");
    EXPECT_DEATH(GetModifierKeyNameAtIndex(-1), "failed assertion `0 <= inIndex'");
}

TEST(KeyTexts, DisplayTextOrElseKeyName)
{
    struct Case {
        int code;
        bool ok;
        QString text;
    };
    // The result only says whether the code is in range: 10 and 511 have no text and still
    // succeed, while 512 and -1 fail. P1 and MACRO have no entry in the string table and fall back
    // to their key names.
    const Case cases[] = {
        {0, true, "a"},          {24, true, "="},         {50, true, "`"},
        {36, true, "Enter"},     {53, true, "Esc"},       {122, true, "F1"},
        {105, true, "F13"},      {59, true, "Ctrl"},      {54, true, "Right Cmd"},
        {57, true, "Caps Lock"}, {86, true, "Num 4"},     {82, true, "Num 0"},
        {126, true, "Up"},       {110, true, "Menu"},
        {384, true, "P1"},       {402, true, "MACRO"},    {410, true, "LCD_BUTTON4"},
        {10, true, ""},          {52, true, ""},          {127, true, ""},
        {200, true, ""},         {511, true, ""},
        {512, false, ""},        {-1, false, ""},
    };
    for (const Case& c : cases) {
        const TextResult result = textName(c.code);
        EXPECT_EQ(result.ok, c.ok) << c.code;
        EXPECT_EQ(result.text, c.text) << c.code;
    }
    EXPECT_EQ(textName(36, 3).text, "Ent") << "the size bounds the text";
    // P13 cut to two characters reads like another key's name, so callers need to leave enough
    // room.
    EXPECT_EQ(textName(396, 2).text, "P1");
}

TEST(KeyTexts, EveryKeyboardKeyWithAKindHasADisplayText)
{
    for (int code = 0; code < 128; ++code) {
        char16_t buffer[64] = {};
        ASSERT_TRUE(GetKeyNameText(code, buffer, 63)) << code;
        // Codes without a key name, such as 10, only need the call to succeed.
        if (!ScanCode2KeyName(code).isNull()) {
            EXPECT_NE(buffer[0], 0) << code << " " << ScanCode2KeyName(code).toStdString();
        }
    }
}

TEST(KeyTextsDeathTest, MissingBufferIsAProgrammingError)
{
    // The second case needs a real buffer, so that the size check is the one that fails.
    char16_t buffer[4] = {};
    EXPECT_DEATH(ScanCode2TextName(0, nullptr, 4), "failed assertion `NULL != szBuffer'");
    EXPECT_DEATH(ScanCode2TextName(0, buffer, 0), "failed assertion `nMaxChars > 0'");
}

TEST(KeyTexts, KeystrokeTextsListModifiersInTableOrder)
{
    struct Case {
        int code;
        std::uint32_t modifiers;
        const char* text;
    };
    // The masks add up: 0x0C is 0x04 for Alt and 0x08 for Cmd. Caps Lock, 0x100, is left out of
    // the text. Each modifier brings its own separator, so "Shift + " keeps it when the key has no
    // text. Character keys appear in upper case here, unlike in their display text.
    const Case cases[] = {
        {-1, 0x00, ""},
        {0, 0x00, "A"},
        {0, 0x03, "Ctrl + Shift + A"},
        {0, 0x30, "Right Ctrl + Right Shift + A"},
        {-1, 0x01, "Ctrl + "},
        {24, 0x00, "="},
        {36, 0x80, "Right Cmd + Enter"},
        {122, 0x0C, "Alt + Cmd + F1"},
        {0, 0xFF, "Ctrl + Shift + Alt + Cmd + Right Ctrl + Right Shift + Right Alt + Right Cmd + A"},
        {0, 0x100, "A"},
        {402, 0x00, "MACRO"},
        {10, 0x02, "Shift + "},
        {600, 0x00, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatKeystroke(c.code, c.modifiers).c_str(), QString::fromLatin1(c.text))
            << c.code << " " << c.modifiers;
}

// Character keys are named after what they type on the layout in use, read
// from the X server; a switch of layout shows in the next name.
TEST(KeyTexts, CharacterKeysFollowTheLayoutOfTheXServer)
{
    const auto server = testsupport::PrivateXServer::start();
    ASSERT_NE(server, nullptr);
    qputenv("DISPLAY", server->displayName());
    const auto setLayout = [&](const char* layout) {
        EXPECT_EQ(QProcess::execute("setxkbmap", {"-display", QString::fromLatin1(server->displayName()), layout}), 0);
    };
    setLayout("us");
    // Codes 6 and 16 stand for positions on the keyboard. US and German layouts swap Z and Y
    // between them, so both names must change with the layout.
    EXPECT_EQ(FormatKeystroke(6, 0).c_str(), "Z");
    EXPECT_EQ(FormatKeystroke(16, 0x01).c_str(), "Ctrl + Y");
    setLayout("de");
    EXPECT_EQ(FormatKeystroke(6, 0).c_str(), "Y") << "the key that types y on a German layout";
    EXPECT_EQ(FormatKeystroke(16, 0).c_str(), "Z");
    EXPECT_EQ(textName(41).text, QString::fromUtf8("\xC3\xB6")) << "the key right of L";
    EXPECT_EQ(textName(50).text, "^") << "a dead key by its accent";
    EXPECT_EQ(textName(36).text, "Enter") << "other keys keep their table texts";
    setLayout("us");
    EXPECT_EQ(FormatKeystroke(6, 0).c_str(), "Z");

    // The display has to go before the test ends, because the other tests expect the US names used
    // without one.
    qunsetenv("DISPLAY");
    EXPECT_EQ(FormatKeystroke(6, 0).c_str(), "Z") << "a US keyboard without a display";
}

TEST(KeyTexts, NamedKeysComeFromTheStringTable)
{
    platform::StringTable german;
    ASSERT_TRUE(german.addText("36 = Eingabe\n384 = Taste 1\n").isEmpty());
    // A copy kept by value, because the next line replaces the table for the whole process.
    const platform::StringTable shipped = platform::StringTable::mainTable();
    platform::StringTable::setMainTable(german);
    EXPECT_EQ(textName(36).text, "Eingabe");
    EXPECT_EQ(textName(384).text, "Taste 1") << "the device's keys may have texts too";
    EXPECT_EQ(textName(53).text, "ESCAPE") << "without an entry, the key name";
    // The separator stays even when the modifier's text is missing.
    EXPECT_EQ(FormatKeystroke(0, 0x02).c_str(), " + A") << "a modifier without an entry has no text";
    platform::StringTable::setMainTable(shipped);
}
