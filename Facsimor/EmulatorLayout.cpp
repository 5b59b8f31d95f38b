/*
 * Builds the fixed descriptions of the two emulator windows, monochrome and colour, and the
 * records a new window starts with. Each layout is made once, on the first request for it, and
 * then handed out by reference. The records take their name and LCD size from the layout, so what
 * a client is told matches what the window draws.
 */
#include "EmulatorLayout.h"

#include "EmulatorConnection.h"

#include <cstring>

namespace facsimor {

namespace {

// Spreads the soft buttons evenly over the LCD's width, first and last flush with its edges. It
// needs at least two captions, because the gap is divided by their count less one.
std::vector<ButtonPlace> buttonsFor(QRect lcd, QRect reserved, QRect close, const std::vector<QString>& captions,
                                    int top, int width, int height)
{
    std::vector<ButtonPlace> places {{kReservedButtonTag, reserved, QStringLiteral("\u2261")}};
    const int count = static_cast<int>(captions.size());
    // Monochrome: (160 - 4 * 34) / 3 = 8, so buttons start at 110, 152, 194 and 236, and the last
    // ends with the LCD. Colour: (320 - 7 * 38) / 6 = 9.
    const int gap = (lcd.width() - count * width) / (count - 1);
    for (int index = 0; index < count; ++index)
        places.push_back({index + 1, QRect(lcd.left() + index * (width + gap), top, width, height), captions[index]});
    places.push_back({kCloseButtonTag, close, QStringLiteral("\u00d7")});
    return places;
}

EmulatorLayout makeMonochrome()
{
    const QRect lcd(110, 52, 160, 43);
    return {false,
            QStringLiteral("facsimor_black.png"),
            QStringLiteral("Monochrome Facsimor"),
            QSize(380, 170),
            lcd,
            QRect(110, 14, 160, 26),
            emulator::kMonochromeFrameBytes,
            buttonsFor(lcd, QRect(34, 56, 48, 34), QRect(344, 10, 24, 24),
                       {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}, 118, 34,
                       24)};
}

EmulatorLayout makeColor()
{
    const QRect lcd(90, 52, 320, 240);
    return {true,
            QStringLiteral("facsimor_color .png"),
            QStringLiteral("Color Facsimor"),
            QSize(500, 370),
            lcd,
            QRect(90, 14, 320, 28),
            emulator::kColorFrameBytes,
            buttonsFor(lcd, QRect(22, 150, 48, 44), QRect(464, 10, 24, 24),
                       {QStringLiteral("\u25c0"), QStringLiteral("\u25b6"), QStringLiteral("OK"),
                        QStringLiteral("\u2715"), QStringLiteral("\u25b2"), QStringLiteral("\u25bc"),
                        QStringLiteral("\u2630")},
                       312, 38, 30)};
}

void copyName(char (&field)[256], const QString& name)
{
    const QByteArray bytes = name.toUtf8();
    // With the field zeroed and at most 255 bytes copied, a terminating zero remains however long
    // the name is.
    std::memset(field, 0, sizeof field);
    std::memcpy(field, bytes.constData(), std::min<std::size_t>(bytes.size(), sizeof field - 1));
}

} // namespace

const EmulatorLayout& MonochromeLayout()
{
    // A function's static is built on the first call and lives until the program ends, so callers
    // may keep the reference.
    static const EmulatorLayout layout = makeMonochrome();
    return layout;
}

const EmulatorLayout& ColorLayout()
{
    static const EmulatorLayout layout = makeColor();
    return layout;
}

LCDDetails InitialDetails(bool isColor)
{
    const EmulatorLayout& layout = LayoutFor(isColor);
    LCDDetails details {};
    details.type = isColor ? 0x10000002u : 0x10000001u;
    copyName(details.name, layout.displayName);
    // Taken from the layout rather than repeated here: 160 by 43 for monochrome, 320 by 240 for
    // colour.
    details.width = static_cast<std::uint32_t>(layout.lcd.width());
    details.height = static_cast<std::uint32_t>(layout.lcd.height());
    details.bitsPerPixel = isColor ? 32 : 1;
    details.softButtonCount = isColor ? 8 : 4;
    details.lcdType = isColor ? 1 : 0;
    return details;
}

LCDDeviceSettings InitialSettings(bool isColor)
{
    LCDDeviceSettings settings {};
    settings.type = isColor ? 0x10000002u : 0x10000001u;
    copyName(settings.name, LayoutFor(isColor).displayName);
    settings.brightness = -1.0f;
    settings.brightnessRange = -1.0f;
    settings.contrast = -1.0f;
    settings.contrastRange = -1.0f;
    settings.invertColours = 2;
    settings.quickSwitch = 1;
    settings.alerts = 1;
    settings.switchingAlgorithm = 3;
    settings.switchDelay = 8;
    return settings;
}

} // namespace facsimor
