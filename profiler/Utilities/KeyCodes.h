#pragma once

#include "Model/Interface/IQVD_String.h"

#include <QString>

#include <cstdint>

// Keys are named by key code throughout the profiler: keyboard keys by the
// virtual key codes 0 to 127, the device's own keys by 384 to 411. Profile
// files and scripts store the key names of this table; HID usages and the
// device's gaming-report codes are converted here, nowhere else.

// One row of the key table. bHIDCode is the HID keyboard usage of a keyboard
// key, or the gaming-report code of a device key.
struct SCANCODE_HIDCODE {
    const char* sKeyName;
    std::uint16_t wCode;
    std::uint8_t bHIDCode;
    std::uint8_t bHIDReport;
    std::uint8_t bGamingReport;
};

// A modifier key and its bit in a modifier byte.
struct MODIFIER_KEY {
    std::uint16_t wKeyCode;
    std::uint8_t bModifierBit;
};

// A modifier with its display name; Caps Lock is among these but has no bit
// in a modifier byte.
struct MODIFIER_NAME_INFO {
    const char* sName;
    std::uint16_t wBitMask;
    std::uint16_t wKeyCode;
};

// Key codes with a key table entry lie below this.
constexpr int kKeyCodeCount = 512;
// The virtual key code of Caps Lock.
constexpr int kCapsLockKeyCode = 57;

// --- key table and map ---
// The key name, a null QString for codes without a row.
QString ScanCode2KeyName(int nScanCode);
// The code of the first row whose name equals sKeyName ignoring case; a line
// feed gives ENTER (36); an empty, null or unknown name gives -1.
int KeyName2ScanCode(QStringView sKeyName);
// HID usage of a keyboard key or gaming code of a device key; 0 without a row.
std::uint8_t ScanCode2HIDCode(int nScanCode);
std::uint8_t KeyName2HidCode(const QString& sKeyName);
// Name of the keyboard key with that HID usage; null when none (also for 0).
QString HIDCode2KeyName(std::uint8_t bHIDCode);
// Code of the keyboard key with that HID usage, 0 when none.
int HIDCode2ScanCode(std::uint8_t bHIDCode);
// Code of the device key with that gaming code, 0 when none.
int GamingCode2ScanCode(std::uint8_t bGamingCode);
bool IsHIDReportScanCode(int nScanCode);
bool IsGamingReportScanCode(int nScanCode);

// --- modifiers: the eight keys of a modifier byte ---
int GetModifierCount();
int GetModiferByNo(int nModifier);
const MODIFIER_KEY& GetModiferInfoByNo(int nModifier);
bool IsModifierScanCode(int nScanCode);
std::uint8_t ScanCode2ModifierBit(int nScanCode);

// --- modifiers: the nine named modifier keys, Caps Lock included ---
int GetCountOfModifier();
std::uint16_t GetModifierBitMaskAtIndex(int inIndex);
QString GetModifierKeyNameAtIndex(int inIndex);
const MODIFIER_NAME_INFO& GetModiferInfoAtIndex(int inIndex);
bool IsKeyAModifier(std::uint16_t inKeyCode);
std::uint16_t GetModifierBitMaskForKeyCode(std::uint16_t inKeyCode);
QString GetModifierKeyNameForKeyCode(std::uint16_t inKeyCode);
const MODIFIER_NAME_INFO* GetModiferInfoForKeyCode(std::uint16_t inKeyCode);

// --- display texts ---
// Writes the key's display text to the start of szBuffer (at most nMaxChars
// units, no terminator; callers pass a zeroed buffer). Character keys are
// named by what they type on the keyboard layout in use (a US keyboard's
// characters where no X server tells it); the other keys by the main string
// table's entry keyed by the code in decimal. False when the key has no
// display text. Keys without a kind of their own write nothing and succeed.
bool GetKeyNameText(int nScanCode, char16_t* szBuffer, int nMaxChars);
// The display text, or else the key name; false for codes outside 0 to 511.
bool ScanCode2TextName(int nScanCode, char16_t* szBuffer, int nMaxChars);
// "Ctrl + Shift + A": the display texts of the set modifier bits in table
// order, each followed by " + ", then the key's text (one letter in upper
// case). A code of -1 gives the modifiers alone.
IQVD_String FormatKeystroke(int nScanCode, std::uint32_t nModifiers);
