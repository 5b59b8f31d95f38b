/*
 * Routes the flat calls of the profiler and the device agent to the plug-in responsible for a
 * device id. A single registry, filled by EDMInit, is shared by all functions. Each device call
 * names a lookup for the general, keyboard or flash table, a fixed result and a lambda; route
 * finds the adaptor and runs the lambda on it or gives back the fixed result. The calls for setup,
 * closing, opening and shutdown go to the registry and so concern all plug-ins at once.
 */
#include "EDMZentrikAPI/ZentrikInterface.h"

#include "FunctionTable/EDMFunctionTable.h"

namespace {

// General, keyboard controller and flash controller; asked as the profiler.
EDMFunctionTable gFsunctionTable({kEDMGeneralInterface, kEDMKeyboardInterface, kEDMFlashInterface},
                                 kEDMApplicationProfiler);

// Routes one call: the adaptor of the device's plug-in, or the fixed result.
// Device id 0 names no device and gets the fixed result like any unknown id.
template <class Lookup, class Call, class Result>
Result route(std::uint32_t deviceID, Lookup lookup, Result fixed, Call call)
{
    // The lookups take a CDeviceID, while the plug-in's entry later gets the plain number.
    const CDeviceID device(deviceID);
    // The lookup is a pointer to a member function of the registry, which lets one template serve
    // all three kinds of table.
    const auto adaptor = (gFsunctionTable.*lookup)(device);
    if (deviceID == 0 || !adaptor)
        return fixed;
    return call(*adaptor);
}

// The lookup chosen in a call has to match the adaptor type its lambda takes: flash goes with
// EDMFlashControllerInterface, for example. A wrong pair does not compile.
constexpr auto general = &EDMFunctionTable::GetGeneralInterfaceForDevice;
constexpr auto keyboard = &EDMFunctionTable::GetKeyboardControlerInterfaceForDevice;
constexpr auto flash = &EDMFunctionTable::GetFlashInterfaceFormDevice;

} // namespace

void EDMInit(const char* pluginFolder)
{
    gFsunctionTable.ImportFunctionTable(pluginFolder);
}

// Reaches the plug-ins already loaded, so it comes after EDMInit.
EDMResult EDMSetupForProfiler(EDMDeviceCallback callback, void* context)
{
    return gFsunctionTable.SetupForAllPluginsFound(callback, context);
}

EDMResult EDMDeIntialize()
{
    return gFsunctionTable.CloseAllPluginsFound();
}

// Devices are closed but the plug-ins stay loaded, so EDMDeviceOpen can bring them back with state
// such as the key map kept.
EDMResult EDMDeviceClose()
{
    return gFsunctionTable.EDMCloseAllPluginDevices();
}

EDMResult EDMDeviceOpen()
{
    return gFsunctionTable.EDMOpenAllPluginDevices();
}

// The empty braces give a record of zeros when no table is found.
DeviceDescriptor EDMGetDeviceDescriptor(std::uint32_t deviceID)
{
    return route(deviceID, general, DeviceDescriptor{},
                 [&](const EDMGeneralAPI& api) { return api.EDMGetDeviceDescriptor(deviceID); });
}

MACRO_LED EDMGetMacroLED(std::uint32_t deviceID)
{
    return route(deviceID, keyboard, MACRO_LED{},
                 [&](const EDMKeyboardControlerAPI& api) { return api.EDMGetMacroLED(deviceID); });
}

// The result is spelled as EDMResult{...} because route takes its return type from this argument.
EDMResult EDMSetMacroLED(std::uint32_t deviceID, MACRO_LED leds)
{
    return route(deviceID, keyboard, EDMResult{EDM_NO_TABLE}, [&](const EDMKeyboardControlerAPI& api) {
        return api.EDMSetMacroLED(deviceID, leds);
    });
}

Brightness EDMGetKbdBackLight(std::uint32_t deviceID)
{
    return route(deviceID, keyboard, Brightness{}, [&](const EDMKeyboardControlerAPI& api) {
        return api.EDMGetKbdBackLight(deviceID);
    });
}

EDMResult EDMSetKbdBackLight(std::uint32_t deviceID, Brightness brightness)
{
    return route(deviceID, keyboard, EDMResult{EDM_NO_TABLE}, [&](const EDMKeyboardControlerAPI& api) {
        return api.EDMSetKbdBackLight(deviceID, brightness);
    });
}

// Goes through the general table, whose entry is named EDMRegisterSoftButtons, so it also works
// for a plug-in without a keyboard table.
EDMResult EDMRegisterButtons(std::uint32_t deviceID, EDMButtonCallback callback, void* context)
{
    return route(deviceID, general, EDMResult{EDM_NO_TABLE}, [&](const EDMGeneralAPI& api) {
        return api.EDMRegisterSoftButtons(deviceID, callback, context);
    });
}

// 0 stands for no keyboard table. The plug-in may answer by itself for ids it has no device for:
// the Wren one gives 1 even for 1099.
std::int32_t EDMGetFamily(std::uint32_t deviceID)
{
    return route(deviceID, keyboard, std::int32_t{0},
                 [&](const EDMKeyboardControlerAPI& api) { return api.EDMGetFamily(deviceID); });
}

// Without a table the key map functions answer EDM_NOT_OPEN, whereas the LED and backlight setters
// answer EDM_NO_TABLE. Callers can see the difference, so keep the codes when changing these
// functions.
EDMResult EDMSetPKeyMap(std::uint32_t deviceID, EGameButton key, std::uint32_t scanValue)
{
    return route(deviceID, keyboard, EDMResult{EDM_NOT_OPEN}, [&](const EDMKeyboardControlerAPI& api) {
        return api.EDMSetPKeyMap(deviceID, key, scanValue);
    });
}

EDMResult EDMFlushPKeyMap(std::uint32_t deviceID)
{
    return route(deviceID, keyboard, EDMResult{EDM_NOT_OPEN},
                 [&](const EDMKeyboardControlerAPI& api) { return api.EDMFlushPKeyMap(deviceID); });
}

// This and the functions below need the flash table; a plug-in that offers only the general and
// keyboard tables gets EDM_NOT_OPEN for all of them.
EDMResult EDMSetFlashOnlyMode(std::uint32_t deviceID, bool on)
{
    return route(deviceID, flash, EDMResult{EDM_NOT_OPEN}, [&](const EDMFlashControllerInterface& api) {
        return api.EDMSetFlashOnlyMode(deviceID, on);
    });
}

EDMResult EDMSetSynchronousMode(std::uint32_t deviceID, bool on)
{
    return route(deviceID, flash, EDMResult{EDM_NOT_OPEN}, [&](const EDMFlashControllerInterface& api) {
        return api.EDMSetSynchronousMode(deviceID, on);
    });
}

// The page is filled by the plug-in, if at all. With no table it is left untouched, so look at the
// result before reading it.
EDMResult EDMGetPage(std::uint32_t deviceID, LarkFlashPage* page)
{
    return route(deviceID, flash, EDMResult{EDM_NOT_OPEN}, [&](const EDMFlashControllerInterface& api) {
        return api.EDMGetPage(deviceID, page);
    });
}

EDMResult EDMSetPage(std::uint32_t deviceID, LarkFlashPage* page)
{
    return route(deviceID, flash, EDMResult{EDM_NOT_OPEN}, [&](const EDMFlashControllerInterface& api) {
        return api.EDMSetPage(deviceID, page);
    });
}

EDMResult EDMEraseSector(std::uint32_t deviceID, ELarkSector sector)
{
    return route(deviceID, flash, EDMResult{EDM_NOT_OPEN}, [&](const EDMFlashControllerInterface& api) {
        return api.EDMEraseSector(deviceID, sector);
    });
}

EDMResult EDMGetNextPage(std::uint32_t deviceID, LarkFlashPage* page)
{
    return route(deviceID, flash, EDMResult{EDM_NOT_OPEN}, [&](const EDMFlashControllerInterface& api) {
        return api.EDMGetNextPage(deviceID, page);
    });
}

EDMResult EDMCommitSector(std::uint32_t deviceID, ELarkSector sector)
{
    return route(deviceID, flash, EDMResult{EDM_NOT_OPEN}, [&](const EDMFlashControllerInterface& api) {
        return api.EDMCommitSector(deviceID, sector);
    });
}

EDMResult EDMSetCurrentReadPage(std::uint32_t deviceID, std::uint8_t page)
{
    return route(deviceID, flash, EDMResult{EDM_NOT_OPEN}, [&](const EDMFlashControllerInterface& api) {
        return api.EDMSetCurrentReadPage(deviceID, page);
    });
}

// The reference stays valid for the whole run, but tables looked up through it belong to plug-ins
// and must not be used after EDMDeIntialize.
const EDMFunctionTable& EDMZentrikRegistry()
{
    return gFsunctionTable;
}
