// EDMLarkClient: the Lark gameboard, with the general, LCD, keyboard and
// flash tables, and the virtual joystick its stick feeds.

#include "EDMGeneralEntries.h"
#include "LarkDeviceHandler.h"
#include "LarkFamilyEntries.h"
#include "PlugInHandlerSingleton.h"

namespace {

PlugInHandlerSingleton<LarkDeviceHandler> g_handler(
    [] { return std::make_shared<LarkDeviceHandler>(platform::joystick::sharedBackend()); });

using Family = LarkFamilyEntries<g_handler, LarkDevice>;

// ---- keyboard table ----

// An LED is lit when its byte is nonzero.
EDMResult EDMSetMacroLED(uint32_t id, MACRO_LED leds)
{
    const auto lit = [](uint8_t byte, unsigned bit) { return static_cast<unsigned>(byte != 0) << bit; };
    const auto bits = static_cast<LarkDevice::MacroLEDBits>(lit(leds.m1, 0) | lit(leds.m2, 1) | lit(leds.m3, 2)
                                                            | lit(leds.mr, 3));
    return Family::OnDevice(id, [&](LarkDevice& device) { return device.SetMacroLED(bits); });
}

int32_t EDMGetFamily(uint32_t)
{
    return kEDMFamilyGameboard;
}

// The gameboard keeps no P-key map: those two entries stay empty. Both
// backlight entries drive its one RGB backlight.
const EDMKeyboardTable kKeyboardTable = {
    EDM_UNKNOWN_ENTRIES,   &Family::EDMGetMacroLED, &EDMSetMacroLED, &Family::GetBacklight, &Family::SetBacklight,
    &Family::GetBacklight, &Family::SetBacklight,   &EDMGetFamily,   nullptr,               nullptr,
};

const EDMPlugInDescription kDescription = {
    &EDMGeneralEntries<g_handler>::kTable, &Family::kLCDTable, &kKeyboardTable, &Family::kFlashTable,
    EDM_FACTORY_ID(0x20), nullptr, nullptr,
};

} // namespace

EDM_DEFINE_PLUGIN_ENTRY(kDescription)
