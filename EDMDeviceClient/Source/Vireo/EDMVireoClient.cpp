// EDMVireoClient: the Vireo keyboard's keys, LEDs, backlight, key map and
// flash, and its colour LCD, with the general, LCD, keyboard and flash
// tables.

#include "EDMGeneralEntries.h"
#include "PlugInHandlerSingleton.h"
#include "VireoDeviceHandler.h"

#include <cstring>

namespace {

// One handler stands behind all four tables: the functions here reach it through Handler(), and
// the general table takes it as a template argument, which is possible only for an object with
// static storage.
PlugInHandlerSingleton<VireoDeviceHandler> g_handler([] { return std::make_shared<VireoDeviceHandler>(); });

// Returns a shared_ptr by value, so the handler cannot go away in the middle of a call that still
// uses it.
std::shared_ptr<VireoDeviceHandler> Handler()
{
    return g_handler.Get();
}

// Runs the operation on the device with this id and passes its result on. The operations capture
// locals by reference and the callers read those locals right after, so an operation must not be
// kept to run later.
template <class Operation>
EDMResult Route(uint32_t id, Operation operation)
{
    return Handler()->Call(id, operation);
}

// ---- LCD table ----

// The records live in the device; NULL for an unknown id.
template <class Record>
Record* DeviceRecord(uint32_t id, Record* (VireoDevice::*get)())
{
    // Stays null unless the operation runs. The record is a member of the device and not a copy,
    // so the host does not own it and must not use it once the device is gone.
    Record* record = nullptr;
    Route(id, [&](VireoDevice& device) {
        record = (device.*get)();
        return 0;
    });
    return record;
}

LCDDeviceSettings* EDMGetDeviceSetting(uint32_t id)
{
    return DeviceRecord(id, &VireoDevice::GetDeviceSettings);
}

EDMResult EDMUpdateUserSttings(uint32_t id, LCDDeviceSettings settings)
{
    return Route(id, [&](VireoDevice& device) { return device.UpdateUserSettings(settings); });
}

LCDDetails* EDMGetLCDDetails(uint32_t id)
{
    return DeviceRecord(id, &VireoDevice::GetLCDDetails);
}

EDMResult EDMSetBitmapEx(uint32_t id, const uint8_t* bitmap, uint32_t byteCount)
{
    // Checked before the id is looked up, so NULL gives EDM_BAD_ARGUMENT even for an unknown
    // device; the byte count is checked by SetBitMapImage.
    if (!bitmap)
        return EDM_BAD_ARGUMENT;
    return Route(id, [&](VireoDevice& device) { return device.SetBitMapImage(bitmap, byteCount); });
}

EDMResult EDMSetContrast(uint32_t id, float contrast)
{
    return Route(id, [&](VireoDevice& device) { return device.SetContrast(contrast); });
}

EDMResult EDMSetBrightness(uint32_t id, float level)
{
    return Route(id, [&](VireoDevice& device) { return device.SetBrightness(level); });
}

EDMResult EDMRegisterBitmapEx(uint32_t id, EDMFrameWrittenCallback callback, void* context)
{
    return Route(id, [&](VireoDevice& device) {
        device.EDMRegisterForSetImage(callback, context);
        return 0;
    });
}

EDMResult EDMFlushIOPending(uint32_t id)
{
    return Route(id, [&](VireoDevice& device) { return device.FlushIOPending(); });
}

// ---- keyboard table ----

// LED bits: bit 7 M1, bit 6 M2, bit 5 M3, bit 4 MR; a set bit lights.
EDMResult EDMSetMacroLED(uint32_t id, MACRO_LED leds)
{
    // Any non-zero field counts as lit: m1 = 1 and mr = 255 give 0x80 | 0x10 = 0x90.
    const auto bits = static_cast<uint8_t>((leds.m1 != 0 ? 0x80 : 0) | (leds.m2 != 0 ? 0x40 : 0)
                                           | (leds.m3 != 0 ? 0x20 : 0) | (leds.mr != 0 ? 0x10 : 0));
    return Route(id, [&](VireoDevice& device) { return device.SetMacroLED(bits); });
}

MACRO_LED EDMGetMacroLED(uint32_t id)
{
    uint8_t bits = 0;
    // Cleared again since a failed read may have left something in bits; a failure looks to the
    // host like four dark LEDs.
    if (Route(id, [&](VireoDevice& device) { return device.GetMacroLED(bits); }) != 0)
        bits = 0;
    const auto lit = [&](uint8_t bit) { return static_cast<uint8_t>((bits & bit) != 0 ? 1 : 0); };
    return MACRO_LED {lit(0x80), lit(0x40), lit(0x20), lit(0x10)};
}

// The Vireo has one backlight colour, for its keys and its LCD alike.
EDMResult EDMSetBackLight(uint32_t id, Brightness brightness)
{
    if (brightness.kind != kEDMBrightnessColour)
        return EDM_BAD_ARGUMENT;
    return Route(id, [&](VireoDevice& device) {
        return device.SetBackLightColor(brightness.value[0], brightness.value[1], brightness.value[2]);
    });
}

// Kind 1 with the colour read back; 0, 0, 0 when the read fails.
Brightness EDMGetBackLight(uint32_t id)
{
    std::array<uint8_t, 3> rgb {};
    if (Route(id, [&](VireoDevice& device) { return device.GetBackLightColor(rgb); }) != 0)
        rgb = {};
    return Brightness {kEDMBrightnessColour, {rgb[0], rgb[1], rgb[2]}, 0};
}

// Answers without looking for a device, so an unknown id gets the family as well.
int32_t EDMGetFamily(uint32_t)
{
    return Handler()->GetFamily();
}

EDMResult EDMSetPKeyMap(uint32_t id, EGameButton key, uint32_t scanValue)
{
    return Route(id, [&](VireoDevice& device) { return device.SetPKeyMap(key, scanValue); });
}

EDMResult EDMFlushPKeyMap(uint32_t id)
{
    return Route(id, [&](VireoDevice& device) { return device.FlushPKeyMap(); });
}

// ---- flash table ----

EDMResult EDMSetFlashOnlyMode(uint32_t id, bool on)
{
    return Route(id, [&](VireoDevice& device) { return device.SetFlashOnlyMode(on); });
}

EDMResult EDMSetSynchronousMode(uint32_t id, bool on)
{
    return Route(id, [&](VireoDevice& device) { return device.SetSynchronousMode(on); });
}

// Reads the page the caller's record names into its data; the record's
// page number stays as the caller set it.
EDMResult EDMGetPage(uint32_t id, LarkFlashPage* page)
{
    if (!page)
        return EDM_BAD_ARGUMENT;
    // Reads into a local page, so a failed read leaves the caller's data as it was. The device's
    // reply also overwrites read.page, which is not copied back.
    VireoFlashPage read;
    read.page = page->page;
    const EDMResult result = Route(id, [&](VireoDevice& device) { return device.GetPage(read); });
    if (result == 0)
        std::memcpy(page->data, read.data.data(), sizeof page->data);
    return result;
}

EDMResult EDMSetPage(uint32_t id, LarkFlashPage* page)
{
    if (!page)
        return EDM_BAD_ARGUMENT;
    VireoFlashPage written;
    written.page = page->page;
    std::memcpy(written.data.data(), page->data, sizeof page->data);
    return Route(id, [&](VireoDevice& device) { return device.SetPage(written); });
}

EDMResult EDMEraseSector(uint32_t id, ELarkSector sector)
{
    return Route(id, [&](VireoDevice& device) { return device.EraseSector(sector); });
}

EDMResult EDMGetNextPage(uint32_t id, LarkFlashPage* page)
{
    if (!page)
        return EDM_BAD_ARGUMENT;
    VireoFlashPage read;
    const EDMResult result = Route(id, [&](VireoDevice& device) { return device.GetNextPage(read); });
    // Unlike EDMGetPage this also hands back the page number, since the caller did not choose the
    // page.
    if (result == 0) {
        page->page = read.page;
        std::memcpy(page->data, read.data.data(), sizeof page->data);
    }
    return result;
}

EDMResult EDMCommitSector(uint32_t id, ELarkSector sector)
{
    return Route(id, [&](VireoDevice& device) { return device.CommitSector(sector); });
}

EDMResult EDMSetCurrentReadPage(uint32_t id, uint8_t page)
{
    return Route(id, [&](VireoDevice& device) { return device.SetCurrentReadPage(page); });
}

// The entries are filled by position, so their order must follow the table's declaration; two
// neighbours of the same type, such as EDMSetContrast and EDMSetBrightness, could be swapped with
// no error from the compiler.
constexpr EDMVistrelTable kLCDTable = {
    EDM_UNKNOWN_ENTRIES, &EDMGetDeviceSetting, &EDMUpdateUserSttings, &EDMGetLCDDetails,  &EDMSetBitmapEx,
    &EDMSetContrast,     &EDMSetBrightness,    &EDMRegisterBitmapEx,  &EDMFlushIOPending,
};

// The backlight pair stands here twice, once for the keys and once for the LCD, so setting either
// changes the one colour and reading either gives it back.
constexpr EDMKeyboardTable kKeyboardTable = {
    EDM_UNKNOWN_ENTRIES,
    &EDMGetMacroLED,
    &EDMSetMacroLED,
    &EDMGetBackLight,
    &EDMSetBackLight,
    &EDMGetBackLight,
    &EDMSetBackLight,
    &EDMGetFamily,
    &EDMSetPKeyMap,
    &EDMFlushPKeyMap,
};

constexpr EDMFlashTable kFlashTable = {
    EDM_UNKNOWN_ENTRIES,
    &EDMSetFlashOnlyMode,
    &EDMSetSynchronousMode,
    &EDMGetPage,
    &EDMSetPage,
    &EDMEraseSector,
    &EDMGetNextPage,
    &EDMCommitSector,
    &EDMSetCurrentReadPage,
};

const EDMPlugInDescription kDescription = {
    &EDMGeneralEntries<g_handler>::kTable, &kLCDTable, &kKeyboardTable, &kFlashTable, EDM_FACTORY_ID(0x69), nullptr,
    nullptr,
};

} // namespace

// Stands outside the unnamed namespace, whose names have internal linkage and could not be found
// by a host that loads the library.
EDM_DEFINE_PLUGIN_ENTRY(kDescription)
