// EDMFinchClient: the Finch keyboard, with the general, LCD, keyboard and
// flash tables.

#include "EDMGeneralEntries.h"
#include "FinchDeviceHandler.h"
#include "PlugInHandlerSingleton.h"

#include <cstring>

namespace {

PlugInHandlerSingleton<FinchDeviceHandler> g_handler([] { return std::make_shared<FinchDeviceHandler>(); });

std::shared_ptr<FinchDeviceHandler> FinchHandler()
{
    return g_handler.Get();
}

template <class Operation>
EDMResult OnDevice(uint32_t id, Operation operation)
{
    return FinchHandler()->Call(id, operation);
}

// ---- LCD table ----

LCDDeviceSettings* EDMGetDeviceSetting(uint32_t id)
{
    const auto device = FinchHandler()->DeviceOf(id);
    return device ? device->GetDeviceSettings() : nullptr;
}

EDMResult EDMUpdateUserSttings(uint32_t id, LCDDeviceSettings settings)
{
    return OnDevice(id, [&](FinchDevice& device) { return device.UpdateUserSettings(settings); });
}

LCDDetails* EDMGetLCDDetails(uint32_t id)
{
    const auto device = FinchHandler()->DeviceOf(id);
    return device ? device->GetLCDDetails() : nullptr;
}

EDMResult EDMSetBitmapEx(uint32_t id, const uint8_t* frame, uint32_t byteCount)
{
    if (frame == nullptr)
        return EDM_BAD_ARGUMENT;
    return OnDevice(id, [&](FinchDevice& device) { return device.SetBitMapImage(frame, byteCount); });
}

EDMResult EDMSetContrast(uint32_t id, float contrast)
{
    return OnDevice(id, [&](FinchDevice& device) { return device.SetContrast(contrast); });
}

EDMResult EDMSetBrightness(uint32_t id, float level)
{
    return OnDevice(id, [&](FinchDevice& device) { return device.SetBrightness(level); });
}

EDMResult EDMRegisterBitmapEx(uint32_t id, EDMFrameWrittenCallback callback, void* context)
{
    return OnDevice(id, [&](FinchDevice& device) {
        device.EDMRegisterForSetImage(callback, context);
        return 0;
    });
}

EDMResult EDMFlushIOPending(uint32_t id)
{
    return OnDevice(id, [&](FinchDevice& device) { return device.FlushIOPending(); });
}

// ---- keyboard table ----

// Each LED takes bit 0 of its byte.
EDMResult EDMSetMacroLED(uint32_t id, MACRO_LED leds)
{
    const auto bits = static_cast<FinchDevice::MacroLEDBits>((leds.m1 & 1u) | (leds.m2 & 1u) << 1
                                                             | (leds.m3 & 1u) << 2 | (leds.mr & 1u) << 3);
    return OnDevice(id, [&](FinchDevice& device) { return device.SetMacroLED(bits); });
}

// Every byte 0 when the read fails.
MACRO_LED EDMGetMacroLED(uint32_t id)
{
    FinchDevice::MacroLEDBits bits = 0;
    if (OnDevice(id, [&](FinchDevice& device) { return device.GetMacroLED(bits); }) != 0)
        return MACRO_LED {};
    const auto lit = [&](unsigned bit) { return static_cast<uint8_t>((bits >> bit) & 1u); };
    return MACRO_LED {lit(0), lit(1), lit(2), lit(3)};
}

// The keyboard's one RGB backlight serves both backlight entries.
EDMResult SetBacklight(uint32_t id, Brightness brightness)
{
    if (brightness.kind != kEDMBrightnessColour)
        return EDM_BAD_ARGUMENT;
    return OnDevice(id, [&](FinchDevice& device) {
        return device.SetBackLightColor(brightness.value[0], brightness.value[1], brightness.value[2]);
    });
}

// Black when the read fails.
Brightness GetBacklight(uint32_t id)
{
    FinchDevice::Backlight colour;
    if (OnDevice(id, [&](FinchDevice& device) { return device.GetBackLightColor(colour); }) != 0)
        colour = {};
    return Brightness {kEDMBrightnessColour, {colour.red, colour.green, colour.blue}, 0};
}

int32_t EDMGetFamily(uint32_t)
{
    return kEDMFamilyKeyboard;
}

// ---- flash table ----

EDMResult EDMSetFlashOnlyMode(uint32_t id, bool on)
{
    return OnDevice(id, [&](FinchDevice& device) { return device.SetFlashOnlyMode(on); });
}

EDMResult EDMSetSynchronousMode(uint32_t id, bool on)
{
    return OnDevice(id, [&](FinchDevice& device) { return device.SetSynchronousMode(on); });
}

EDMResult EDMSetCurrentReadPage(uint32_t id, uint8_t page)
{
    return OnDevice(id, [&](FinchDevice& device) { return device.SetCurrentReadPage(page); });
}

// The data comes back whatever the result (zeros when the read failed);
// the caller's page number stays.
EDMResult EDMGetPage(uint32_t id, LarkFlashPage* page)
{
    if (page == nullptr)
        return EDM_BAD_ARGUMENT;
    LarkFlashPage local {};
    local.page = page->page;
    const EDMResult result = OnDevice(id, [&](FinchDevice& device) { return device.GetPage(local); });
    std::memcpy(page->data, local.data, sizeof local.data);
    return result;
}

EDMResult EDMGetNextPage(uint32_t id, LarkFlashPage* page)
{
    if (page == nullptr)
        return EDM_BAD_ARGUMENT;
    LarkFlashPage local {};
    const EDMResult result = OnDevice(id, [&](FinchDevice& device) { return device.GetNextPage(local); });
    *page = local;
    return result;
}

EDMResult EDMSetPage(uint32_t id, LarkFlashPage* page)
{
    if (page == nullptr)
        return EDM_BAD_ARGUMENT;
    return OnDevice(id, [&](FinchDevice& device) { return device.SetPage(*page); });
}

EDMResult EDMEraseSector(uint32_t id, ELarkSector sector)
{
    return OnDevice(id, [&](FinchDevice& device) { return device.EraseSector(sector); });
}

EDMResult EDMCommitSector(uint32_t, ELarkSector)
{
    return EDM_OK;
}

const EDMVistrelTable kLCDTable = {
    EDM_UNKNOWN_ENTRIES, &EDMGetDeviceSetting, &EDMUpdateUserSttings, &EDMGetLCDDetails,  &EDMSetBitmapEx,
    &EDMSetContrast,     &EDMSetBrightness,    &EDMRegisterBitmapEx,  &EDMFlushIOPending,
};

// The keyboard keeps no P-key map: those two entries stay empty.
const EDMKeyboardTable kKeyboardTable = {
    EDM_UNKNOWN_ENTRIES, &EDMGetMacroLED, &EDMSetMacroLED, &GetBacklight, &SetBacklight,
    &GetBacklight,       &SetBacklight,   &EDMGetFamily,   nullptr,       nullptr,
};

const EDMFlashTable kFlashTable = {
    EDM_UNKNOWN_ENTRIES, &EDMSetFlashOnlyMode, &EDMSetSynchronousMode, &EDMGetPage,           &EDMSetPage,
    &EDMEraseSector,     &EDMGetNextPage,      &EDMCommitSector,       &EDMSetCurrentReadPage,
};

const EDMPlugInDescription kDescription = {
    &EDMGeneralEntries<g_handler>::kTable, &kLCDTable, &kKeyboardTable, &kFlashTable, EDM_FACTORY_ID(0x70), nullptr, nullptr,
};

} // namespace

EDM_DEFINE_PLUGIN_ENTRY(kDescription)
