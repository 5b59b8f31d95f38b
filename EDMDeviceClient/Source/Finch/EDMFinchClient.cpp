// EDMFinchClient: the Finch keyboard, with the general, LCD, keyboard and
// flash tables.

#include "EDMGeneralEntries.h"
#include "FinchDeviceHandler.h"
#include "LarkFamilyEntries.h"
#include "PlugInHandlerSingleton.h"

namespace {

PlugInHandlerSingleton<FinchDeviceHandler> g_handler([] { return std::make_shared<FinchDeviceHandler>(); });

using Family = LarkFamilyEntries<g_handler, FinchDevice>;

// ---- keyboard table ----

// Each LED takes bit 0 of its byte.
EDMResult EDMSetMacroLED(uint32_t id, MACRO_LED leds)
{
    const auto bits = static_cast<FinchDevice::MacroLEDBits>((leds.m1 & 1u) | (leds.m2 & 1u) << 1
                                                             | (leds.m3 & 1u) << 2 | (leds.mr & 1u) << 3);
    return Family::OnDevice(id, [&](FinchDevice& device) { return device.SetMacroLED(bits); });
}

int32_t EDMGetFamily(uint32_t)
{
    return kEDMFamilyKeyboard;
}

// The keyboard keeps no P-key map: those two entries stay empty. Both
// backlight entries drive its one RGB backlight.
const EDMKeyboardTable kKeyboardTable = {
    EDM_UNKNOWN_ENTRIES,   &Family::EDMGetMacroLED, &EDMSetMacroLED, &Family::GetBacklight, &Family::SetBacklight,
    &Family::GetBacklight, &Family::SetBacklight,   &EDMGetFamily,   nullptr,               nullptr,
};

const EDMPlugInDescription kDescription = {
    &EDMGeneralEntries<g_handler>::kTable, &Family::kLCDTable, &kKeyboardTable, &Family::kFlashTable,
    EDM_FACTORY_ID(0x70), nullptr, nullptr,
};

} // namespace

EDM_DEFINE_PLUGIN_ENTRY(kDescription)
