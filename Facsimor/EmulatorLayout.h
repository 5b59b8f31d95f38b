#pragma once

// The two kinds of emulator window, as data: where the LCD, the name and the
// buttons sit on the device picture, which picture it is, and the records a
// window starts with. The art program draws the pictures from the same
// places, and tests click the buttons there.

#include "EDMPlugInInterface.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

namespace facsimor {

// Button tags: the reserved (menu) button 0, the soft buttons 1 to 4
// (colour: 1 to 7), the close button 100.
constexpr int kReservedButtonTag = 0;
constexpr int kCloseButtonTag = 100;

struct ButtonPlace {
    int tag;
    QRect rect;
    QString caption;
};

struct EmulatorLayout {
    bool isColor;
    QString pictureFile;  // in Facsimor's data folder
    QString displayName;  // shown above the LCD and in the window's title
    QSize pictureSize;    // the window's size
    QRect lcd;            // the frame's place, one window pixel per LCD pixel
    QRect name;
    std::uint32_t frameBytes; // the format word and the pixels
    std::vector<ButtonPlace> buttons;
};

const EmulatorLayout& MonochromeLayout();
const EmulatorLayout& ColorLayout();
inline const EmulatorLayout& LayoutFor(bool isColor)
{
    return isColor ? ColorLayout() : MonochromeLayout();
}

// The records a new window holds.
LCDDetails InitialDetails(bool isColor);
LCDDeviceSettings InitialSettings(bool isColor);

} // namespace facsimor
