/*
 * Routes the display manager's flat calls to the plug-in responsible for a device id. EDMInit
 * fills one registry, which all functions here share, and EDMSetupForVistrel then hands the
 * callback to the plug-ins found. A device call looks up the LCD table by id, wraps it in a
 * short-lived adaptor and calls the entry, or returns a fixed result if there is no table. Soft
 * buttons take the general table instead.
 */
#include "EDMVistrelLayerAPI/VistrelInterface.h"

#include "EDMVistrelLayerAPI/EDMVistrelAPI.h"
#include "FunctionTable/EDMFunctionTable.h"

#include <optional>

namespace {

// Private to this source file and separate from the registry of the same name in
// ZentrikInterface.cpp. The list names the tables asked of each plug-in.
EDMFunctionTable gFsunctionTable({kEDMGeneralInterface, kEDMVistrelInterface},
                                 kEDMApplicationVistrel);

// The adaptor holds just the table's address, so making one for each call costs next to nothing.
std::optional<EDMVistrelAPI> GetVistrelInterfaceForDevice(std::uint32_t deviceID)
{
    // Every frame of every device comes this way: the lookup by id takes
    // neither a lock nor a text.
    if (const void* table = gFsunctionTable.GetInterface(deviceID, kEDMVistrelInterface))
        return EDMVistrelAPI(static_cast<const EDMVistrelTable*>(table));
    return std::nullopt;
}

// Result is deduced from the fixed value alone. Callers therefore cast nullptr to the record type
// and write EDMResult{...}, so that both outcomes have the type they return.
template <class Result, class Call>
Result route(std::uint32_t deviceID, Result fixed, Call call)
{
    const auto adaptor = GetVistrelInterfaceForDevice(deviceID);
    return adaptor ? call(*adaptor) : fixed;
}

} // namespace

void EDMInit(const char* pluginFolder)
{
    gFsunctionTable.ImportFunctionTable(pluginFolder);
}

// Answers 0 whatever the registry reports.
EDMResult EDMSetupForVistrel(EDMDeviceCallback callback, void* context)
{
    gFsunctionTable.SetupForAllPluginsFound(callback, context);
    return 0;
}

EDMResult EDMDeIntialize()
{
    return gFsunctionTable.CloseAllPluginsFound();
}

EDMResult EDMDeviceClose()
{
    return gFsunctionTable.EDMCloseAllPluginDevices();
}

EDMResult EDMDeviceOpen()
{
    return gFsunctionTable.EDMOpenAllPluginDevices();
}

LCDDeviceSettings* EDMGetDeviceSetting(std::uint32_t deviceID)
{
    return route(deviceID, static_cast<LCDDeviceSettings*>(nullptr),
                 [&](const EDMVistrelAPI& api) { return api.EDMGetDeviceSetting(deviceID); });
}

// The settings arrive as a copy, and the adaptor passes a reference to it that is valid only
// during the call.
EDMResult EDMUpdateUserSttings(std::uint32_t deviceID, LCDDeviceSettings settings)
{
    return route(deviceID, EDMResult{EDM_NO_TABLE},
                 [&](const EDMVistrelAPI& api) { return api.EDMUpdateUserSttings(deviceID, settings); });
}

LCDDetails* EDMGetLCDDetails(std::uint32_t deviceID)
{
    return route(deviceID, static_cast<LCDDetails*>(nullptr),
                 [&](const EDMVistrelAPI& api) { return api.EDMGetLCDDetails(deviceID); });
}

// The table's entry is called EDMSetBitmapEx. EDM_NO_TABLE means that no LCD table was found; a
// table with an empty entry gives EDM_EMPTY_SLOT from the adaptor instead.
EDMResult EDMSetBitmap(std::uint32_t deviceID, const std::uint8_t* bitmap, std::uint32_t byteCount)
{
    return route(deviceID, EDMResult{EDM_NO_TABLE}, [&](const EDMVistrelAPI& api) {
        return api.EDMSetBitmapEx(deviceID, bitmap, byteCount);
    });
}

EDMResult EDMSetContrast(std::uint32_t deviceID, float contrast)
{
    return route(deviceID, EDMResult{EDM_NO_TABLE},
                 [&](const EDMVistrelAPI& api) { return api.EDMSetContrast(deviceID, contrast); });
}

EDMResult EDMSetBrightness(std::uint32_t deviceID, float brightness)
{
    return route(deviceID, EDMResult{EDM_NO_TABLE},
                 [&](const EDMVistrelAPI& api) { return api.EDMSetBrightness(deviceID, brightness); });
}

EDMResult EDMRegisterBitmapEx(std::uint32_t deviceID, EDMFrameWrittenCallback callback,
                              void* context)
{
    return route(deviceID, EDMResult{EDM_NO_TABLE}, [&](const EDMVistrelAPI& api) {
        return api.EDMRegisterBitmapEx(deviceID, callback, context);
    });
}

EDMResult EDMFlushIOPending(std::uint32_t deviceID)
{
    return route(deviceID, EDMResult{EDM_NO_TABLE},
                 [&](const EDMVistrelAPI& api) { return api.EDMFlushIOPending(deviceID); });
}

EDMResult EDMRegisterSoftButtons(std::uint32_t deviceID, EDMButtonCallback callback,
                                 void* context)
{
    // This call does not go through route, so id 0 is turned away here before the general lookup.
    if (deviceID == 0)
        return EDM_NO_TABLE;
    const auto general = gFsunctionTable.GetGeneralInterfaceForDevice(CDeviceID(deviceID));
    return general ? general->EDMRegisterSoftButtons(deviceID, callback, context) : EDM_NO_TABLE;
}

const EDMFunctionTable& EDMVistrelRegistry()
{
    return gFsunctionTable;
}
