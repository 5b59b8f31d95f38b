// EDMWrenClient: the Wren keyboards (both revisions) and the Heron keyboard,
// with the general, LCD and keyboard tables.

#include "EDMPlugInEntry.h"
#include "WrenDeviceHandler.h"
#include "WrenFamilyEntries.h"

namespace {

PlugInHandlerSingleton<WrenFamilyHandler> g_handler(
    [] { return std::shared_ptr<WrenFamilyHandler>(std::make_shared<wren::DeviceHandler>()); });

std::shared_ptr<WrenFamilyHandler> WrenHandler()
{
    return g_handler.Get();
}

using Entries = WrenFamilyEntries<g_handler>;

// M-LED bits: bit 0 M1, bit 1 M2, bit 2 M3, bit 3 MR; a set bit darkens.
uint8_t DarkBits(MACRO_LED leds)
{
    return static_cast<uint8_t>((leds.m1 == 0 ? 0x01 : 0) | (leds.m2 == 0 ? 0x02 : 0) | (leds.m3 == 0 ? 0x04 : 0)
                                | (leds.mr == 0 ? 0x08 : 0));
}

MACRO_LED EDMGetMacroLED(uint32_t id)
{
    LEDState state;
    if (WrenHandler()->GetLED(id, state) != 0)
        return MACRO_LED {};
    const auto lit = [&](uint8_t bit) { return static_cast<uint8_t>((state.macroLEDs & bit) == 0 ? 1 : 0); };
    return MACRO_LED {lit(0x01), lit(0x02), lit(0x04), lit(0x08)};
}

EDMResult EDMSetMacroLED(uint32_t id, MACRO_LED leds)
{
    return WrenHandler()->SetLED(id, kLedMacroKeys, DarkBits(leds));
}

// A backlight level read back, all zero when the read fails.
Brightness BacklightLevel(uint32_t id, uint8_t LEDState::*level)
{
    LEDState state;
    if (WrenHandler()->GetLED(id, state) != 0)
        return Brightness {};
    return Brightness {kEDMBrightnessLevel, {state.*level, 0, 0}, 0};
}

Brightness EDMGetKbdBackLight(uint32_t id)
{
    return BacklightLevel(id, &LEDState::keyBacklight);
}

EDMResult EDMSetKbdBackLight(uint32_t id, Brightness brightness)
{
    if (brightness.kind != kEDMBrightnessLevel)
        return EDM_BAD_ARGUMENT;
    return WrenHandler()->SetLED(id, kLedKeyBacklight, brightness.value[0]);
}

Brightness EDMGetLCDBackLight(uint32_t id)
{
    return BacklightLevel(id, &LEDState::lcdBacklight);
}

// A kind the LCD backlight has no use for turns it off.
EDMResult EDMSetLCDBackLight(uint32_t id, Brightness brightness)
{
    const uint8_t level = brightness.kind == kEDMBrightnessLevel ? brightness.value[0] : 0;
    return WrenHandler()->SetLED(id, kLedLCDBacklight, level);
}

int32_t EDMGetFamily(uint32_t)
{
    return WrenHandler()->GetFamily();
}

EDMResult EDMSetPKeyMap(uint32_t id, EGameButton key, uint32_t scanValue)
{
    return WrenHandler()->SetPKeyMap(id, key, scanValue);
}

EDMResult EDMFlushPKeyMap(uint32_t id)
{
    return WrenHandler()->FlushPKeyMap(id);
}

const EDMKeyboardTable kKeyboardTable = {
    EDM_UNKNOWN_ENTRIES,
    &EDMGetMacroLED,
    &EDMSetMacroLED,
    &EDMGetKbdBackLight,
    &EDMSetKbdBackLight,
    &EDMGetLCDBackLight,
    &EDMSetLCDBackLight,
    &EDMGetFamily,
    &EDMSetPKeyMap,
    &EDMFlushPKeyMap,
};

const EDMPlugInDescription kDescription = {
    &Entries::kGeneralTable, &Entries::kLCDTable, &kKeyboardTable, nullptr, EDM_FACTORY_ID(0x67), nullptr, nullptr,
};

} // namespace

EDM_DEFINE_PLUGIN_ENTRY(kDescription)
