// EDMTernClient: the Tern keyboard, with the general and keyboard tables.

#include "EDMGeneralEntries.h"
#include "PlugInHandlerSingleton.h"
#include "TernDeviceHandler.h"

namespace {

PlugInHandlerSingleton<TernDeviceHandler> g_handler([] { return std::make_shared<TernDeviceHandler>(); });

std::shared_ptr<TernDeviceHandler> Handler()
{
    return g_handler.Get();
}

// ---- keyboard table ----

// LED bits: bit 0 M1, bit 1 M2, bit 2 M3, bit 3 MR; a set bit lights.
EDMResult EDMSetMacroLED(uint32_t id, MACRO_LED leds)
{
    const auto bits = static_cast<uint8_t>((leds.m1 != 0 ? 0x01 : 0) | (leds.m2 != 0 ? 0x02 : 0)
                                           | (leds.m3 != 0 ? 0x04 : 0) | (leds.mr != 0 ? 0x08 : 0));
    return Handler()->SetMacroLED(id, bits);
}

MACRO_LED EDMGetMacroLED(uint32_t id)
{
    uint8_t bits = 0;
    if (Handler()->GetMacroLED(id, bits) != 0)
        return MACRO_LED {};
    const auto lit = [&](uint8_t bit) { return static_cast<uint8_t>((bits & bit) != 0 ? 1 : 0); };
    return MACRO_LED {lit(0x01), lit(0x02), lit(0x04), lit(0x08)};
}

EDMResult EDMSetKbdBackLight(uint32_t id, Brightness brightness)
{
    if (brightness.kind != kEDMBrightnessColour)
        return EDM_BAD_ARGUMENT;
    return Handler()->SetBackLightColor(id, brightness.value[0], brightness.value[1], brightness.value[2]);
}

// Kind 1 with green 0; all zero when the read fails.
Brightness EDMGetKbdBackLight(uint32_t id)
{
    ITernDevice::BacklightReport report {};
    if (Handler()->GetBackLightColor(id, report) != 0)
        return Brightness {};
    const TernColour colour = TernColourOf(report);
    return Brightness {kEDMBrightnessColour, {colour.red, 0, colour.blue}, 0};
}

int32_t EDMGetFamily(uint32_t)
{
    return Handler()->GetFamily();
}

EDMResult EDMSetPKeyMap(uint32_t id, EGameButton key, uint32_t scanValue)
{
    return Handler()->SetPKeyMap(id, key, scanValue);
}

EDMResult EDMFlushPKeyMap(uint32_t id)
{
    return Handler()->FlushPKeyMap(id);
}

// The Tern has no LCD, so its LCD backlight slots stay empty.
constexpr EDMKeyboardTable kKeyboardTable = {
    EDM_UNKNOWN_ENTRIES,
    &EDMGetMacroLED,
    &EDMSetMacroLED,
    &EDMGetKbdBackLight,
    &EDMSetKbdBackLight,
    nullptr,
    nullptr,
    &EDMGetFamily,
    &EDMSetPKeyMap,
    &EDMFlushPKeyMap,
};

const EDMPlugInDescription kDescription = {
    &EDMGeneralEntries<g_handler>::kTable, nullptr, &kKeyboardTable, nullptr, EDM_FACTORY_ID(0x67), nullptr, nullptr,
};

} // namespace

EDM_DEFINE_PLUGIN_ENTRY(kDescription)
