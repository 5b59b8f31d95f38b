/*
 * Copies a settings update field by field, so that fields not named here keep their values.
 */
#include "LCDSettings.h"

#include <cstring>

namespace {

void copyText(char (&to)[256], const char (&from)[256])
{
    // Takes at most 255 characters, which leaves room for a zero even when the source has none.
    // The rest is cleared: "abc" is followed by 253 zeros, with nothing left of a longer old text.
    const size_t length = strnlen(from, sizeof from - 1);
    std::memcpy(to, from, length);
    std::memset(to + length, 0, sizeof to - length);
}

} // namespace

void TakeOverSettings(LCDDeviceSettings& kept, const LCDDeviceSettings& given)
{
    kept.type = given.type;
    copyText(kept.name, given.name);
    copyText(kept.secondText, given.secondText);
    kept.brightness = given.brightness;
    kept.brightnessRange = given.brightnessRange;
    kept.contrast = given.contrast;
    kept.contrastRange = given.contrastRange;
    kept.invertColours = given.invertColours;
    kept.quickSwitch = given.quickSwitch;
    kept.alerts = given.alerts;
    kept.switchingAlgorithm = given.switchingAlgorithm;
    kept.switchDelay = given.switchDelay;
}
