#pragma once

// The display manager's flat device functions: the same plug-ins as the
// profiler's, asked for the general and the LCD table. A device whose
// plug-in has no LCD table (or an id naming no plug-in, 0 included) answers
// -16, or NULL where a record pointer is returned.

#include "EDMPlugInInterface.h"

#include <cstdint>

class EDMFunctionTable;

// Loads the plug-ins of a folder; a second call adds another folder.
void EDMInit(const char* pluginFolder);
EDMResult EDMSetupForVistrel(EDMDeviceCallback callback, void* context);
EDMResult EDMDeIntialize();
EDMResult EDMDeviceClose();
EDMResult EDMDeviceOpen();

// Owned by the plug-in and valid while the device lives: copy at once.
LCDDeviceSettings* EDMGetDeviceSetting(std::uint32_t deviceID);
EDMResult EDMUpdateUserSttings(std::uint32_t deviceID, LCDDeviceSettings settings);
LCDDetails* EDMGetLCDDetails(std::uint32_t deviceID);
// bitmap: the format word followed by the pixels; byteCount: its size in
// bytes (6884 for a monochrome frame, 307204 for a colour one). The plug-in
// copies it before returning.
EDMResult EDMSetBitmap(std::uint32_t deviceID, const std::uint8_t* bitmap, std::uint32_t byteCount);
EDMResult EDMSetContrast(std::uint32_t deviceID, float contrast);
EDMResult EDMSetBrightness(std::uint32_t deviceID, float brightness);
EDMResult EDMRegisterBitmapEx(std::uint32_t deviceID, EDMFrameWrittenCallback callback,
                              void* context);
EDMResult EDMFlushIOPending(std::uint32_t deviceID);
// Through the general table.
EDMResult EDMRegisterSoftButtons(std::uint32_t deviceID, EDMButtonCallback callback,
                                 void* context);

const EDMFunctionTable& EDMVistrelRegistry();
