#pragma once

#include <QString>

#include <cstdint>

// A captured key with its modifiers and its display text, as the keystroke
// popover and the hot-key field edit it. Modifiers pressed one after another
// join the mask except the last, which is held as the scan code until a key
// that is no modifier arrives; a modifier pressed after the key joins the
// mask.
class ZKKeyStroke
{
public:
    ZKKeyStroke() { clearCodes(); }

    void addScanCode(std::int16_t scanCode);
    void clearCodes();
    // The modifiers' names in table order and the key's, each modifier
    // followed by "+"; a one-character key name in upper case.
    void formatKeyStroke();

    bool containsScanCode() const { return mScanCode != -1; }
    bool containsKeyStroke() const { return containsScanCode() || mModifierBitmask != 0; }

    std::int16_t scanCode() const { return mScanCode; }
    std::uint16_t modifierBitmask() const { return mModifierBitmask; }
    const QString& formatString() const { return mFormatString; }

private:
    std::uint16_t mModifierBitmask = 0;
    QString mFormatString;
    std::int16_t mScanCode = -1;
};
