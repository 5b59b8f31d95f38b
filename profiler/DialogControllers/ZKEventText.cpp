/*
 * Turns key names and mouse event codes into the text shown for them.
 */
#include "DialogControllers/ZKEventText.h"

#include "platform/StringTable.h"

QString ZKCapitalisedWords(const QString& text)
{
    QString out = text;
    bool start = true;
    for (QChar& c : out) {
        c = start ? c.toUpper() : c.toLower();
        // Only white space starts a new word: "LEFT ctrl" becomes "Left Ctrl", but "num-lock"
        // becomes "Num-lock".
        start = c.isSpace();
    }
    return out;
}

QString ZKMouseEventText(std::uint32_t kind, std::int32_t button, std::int32_t delta)
{
    const char* key = nullptr;
    switch (kind) {
    case 1: key = "ZK_MENU_MOUSE_LDOWN"; break;
    case 2: key = "ZK_MENU_MOUSE_LUP"; break;
    case 3: key = "ZK_MENU_MOUSE_RDOWN"; break;
    case 4: key = "ZK_MENU_MOUSE_RUP"; break;
    // A delta of 0 counts as wheel down.
    case 22: key = delta < 0 ? "ZK_MENU_MOUSE_WUP" : "ZK_MENU_MOUSE_WDOWN"; break;
    case 25: key = button == 3 ? "ZK_MENU_MOUSE_MDOWN" : button == 0 ? "ZK_MENU_MOUSE_XDOWN" : nullptr; break;
    case 26: key = button == 3 ? "ZK_MENU_MOUSE_MUP" : button == 0 ? "ZK_MENU_MOUSE_XUP" : nullptr; break;
    default: break;
    }
    // A null key marks an unknown kind or button and skips the table.
    return key ? platform::localizedString(QString::fromLatin1(key), QString()) : QString();
}
