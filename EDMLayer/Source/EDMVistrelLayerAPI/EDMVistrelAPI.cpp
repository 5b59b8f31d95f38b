/*
 * Forwards LCD calls to one plug-in's function table. Each method hands the device id and its
 * arguments unchanged to the entry of the same name and returns that entry's answer. The table is
 * set by the constructor or by SetFunctionTable and has to be there before the first call. Only
 * its address is kept, so it must outlive the object.
 */
#include "EDMVistrelLayerAPI/EDMVistrelAPI.h"

#include "platform/Assert.h"

// Forms the whole body of a method: it contains return statements, so nothing placed after it
// would run. The emptyResult argument has to suit the method's return type, nullptr for records
// and a code for the rest.
#define LCD_ENTRY(entry, emptyResult, ...)                                     \
    QVD_ASSERT(0 != mVistrellInterfaceTable);                                  \
    if (!mVistrellInterfaceTable->entry)                                       \
        return emptyResult;                                                    \
    return mVistrellInterfaceTable->entry(__VA_ARGS__)

EDMVistrelAPI::EDMVistrelAPI(const EDMVistrelTable* table)
{
    SetFunctionTable(table);
}

void EDMVistrelAPI::SetFunctionTable(const EDMVistrelTable* inTable)
{
    QVD_ASSERT(0 != inTable);
    mVistrellInterfaceTable = inTable;
}

// Hands on the plug-in's own record without copying it.
LCDDeviceSettings* EDMVistrelAPI::EDMGetDeviceSetting(std::uint32_t deviceID) const
{
    LCD_ENTRY(EDMGetDeviceSetting, nullptr, deviceID);
}

EDMResult EDMVistrelAPI::EDMUpdateUserSttings(std::uint32_t deviceID,
                                              const LCDDeviceSettings& settings) const
{
    LCD_ENTRY(EDMUpdateUserSttings, EDM_EMPTY_SLOT, deviceID, settings);
}

LCDDetails* EDMVistrelAPI::EDMGetLCDDetails(std::uint32_t deviceID) const
{
    LCD_ENTRY(EDMGetLCDDetails, nullptr, deviceID);
}

EDMResult EDMVistrelAPI::EDMSetBitmapEx(std::uint32_t deviceID, const std::uint8_t* frame,
                                        std::uint32_t byteCount) const
{
    LCD_ENTRY(EDMSetBitmapEx, EDM_EMPTY_SLOT, deviceID, frame, byteCount);
}

EDMResult EDMVistrelAPI::EDMSetContrast(std::uint32_t deviceID, float contrast) const
{
    LCD_ENTRY(EDMSetContrast, EDM_EMPTY_SLOT, deviceID, contrast);
}

EDMResult EDMVistrelAPI::EDMSetBrightness(std::uint32_t deviceID, float brightness) const
{
    LCD_ENTRY(EDMSetBrightness, EDM_EMPTY_SLOT, deviceID, brightness);
}

EDMResult EDMVistrelAPI::EDMRegisterBitmapEx(std::uint32_t deviceID,
                                             EDMFrameWrittenCallback callback,
                                             void* context) const
{
    LCD_ENTRY(EDMRegisterBitmapEx, EDM_EMPTY_SLOT, deviceID, callback, context);
}

EDMResult EDMVistrelAPI::EDMFlushIOPending(std::uint32_t deviceID) const
{
    LCD_ENTRY(EDMFlushIOPending, EDM_EMPTY_SLOT, deviceID);
}
