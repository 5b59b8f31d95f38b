/*
 * Builds a keystroke from scan codes as they arrive and keeps its display text in step.
 * addScanCode holds one code, moves a held modifier into the mask when another code follows, and
 * ends by rebuilding the text.
 */
#include "ViewControllers/ZKKeyStroke.h"

#include "Utilities/KeyCodes.h"

namespace {

// The buffer starts zeroed, so a lookup that writes nothing gives an empty text.
QString textOf(bool (*lookUp)(int, char16_t*, int), int code, int capacity)
{
    std::u16string buffer(static_cast<std::size_t>(capacity), u'\0');
    lookUp(code, buffer.data(), capacity);
    return QString::fromUtf16(buffer.c_str());
}

} // namespace

void ZKKeyStroke::clearCodes()
{
    mFormatString.clear();
    mScanCode = -1;
    mModifierBitmask = 0;
}

void ZKKeyStroke::addScanCode(std::int16_t scanCode)
{
    if (scanCode == mScanCode)
        return;
    const std::uint16_t bit = GetModifierBitMaskForKeyCode(static_cast<std::uint16_t>(scanCode));
    if (bit != 0 && (mModifierBitmask & bit) != 0)
        return;
    // Shift, Ctrl, A: Shift is held, Ctrl moves it into the mask and is held, A moves Ctrl
    // likewise. Alt pressed after that joins the mask and A stays the scan code.
    if (mScanCode != -1 && IsKeyAModifier(static_cast<std::uint16_t>(mScanCode))) {
        mModifierBitmask |= GetModifierBitMaskForKeyCode(static_cast<std::uint16_t>(mScanCode));
        mScanCode = -1;
    }
    if (bit != 0 && mScanCode != -1)
        mModifierBitmask |= bit;
    else
        mScanCode = scanCode;
    formatKeyStroke();
}

void ZKKeyStroke::formatKeyStroke()
{
    mFormatString.clear();
    for (int i = 0; i < GetCountOfModifier(); ++i) {
        const MODIFIER_NAME_INFO& modifier = GetModiferInfoAtIndex(i);
        if ((mModifierBitmask & modifier.wBitMask) == 0)
            continue;
        mFormatString += textOf(&GetKeyNameText, modifier.wKeyCode, 128) + QLatin1Char('+');
    }
    if (mScanCode != -1) {
        QString name = textOf(&ScanCode2TextName, mScanCode, 64);
        if (name.size() == 1)
            name = name.toUpper();
        mFormatString += name;
    }
}
