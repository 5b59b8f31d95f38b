#pragma once

// The flat device functions of the profiler and the device agent. Every
// device is named by its id alone; a call for a device whose plug-in lacks
// the needed table (or for an id that names no plug-in) answers a fixed
// result instead. Call EDMInit once, then EDMSetupForProfiler, then anything,
// and EDMDeIntialize last (a new EDMInit may follow it).

#include "EDMPlugInInterface.h"

#include <cstdint>
#include <string>
#include <vector>

class EDMFunctionTable;

// Loads the plug-ins of a folder (normally platform::Places::pluginFolder()).
void EDMInit(const char* pluginFolder);
// Hands the arrival and removal callback to every plug-in. 0.
EDMResult EDMSetupForProfiler(EDMDeviceCallback callback, void* context);
// Shuts every plug-in down (no callback runs afterwards) and unloads it. 0.
EDMResult EDMDeIntialize();
// Every plug-in closes (suspends) or reopens its devices. 0.
EDMResult EDMDeviceClose();
EDMResult EDMDeviceOpen();

DeviceDescriptor EDMGetDeviceDescriptor(std::uint32_t deviceID);      // zeros
MACRO_LED EDMGetMacroLED(std::uint32_t deviceID);                     // zeros
EDMResult EDMSetMacroLED(std::uint32_t deviceID, MACRO_LED leds);    // -16
Brightness EDMGetKbdBackLight(std::uint32_t deviceID);                // zeros
EDMResult EDMSetKbdBackLight(std::uint32_t deviceID, Brightness brightness); // -16
EDMResult EDMRegisterButtons(std::uint32_t deviceID, EDMButtonCallback callback,
                             void* context);                          // -16
std::int32_t EDMGetFamily(std::uint32_t deviceID);                    // 0
EDMResult EDMSetPKeyMap(std::uint32_t deviceID, EGameButton key, std::uint32_t scanValue); // -10
EDMResult EDMFlushPKeyMap(std::uint32_t deviceID);                    // -10
EDMResult EDMSetFlashOnlyMode(std::uint32_t deviceID, bool on);       // -10
EDMResult EDMSetSynchronousMode(std::uint32_t deviceID, bool on);     // -10
EDMResult EDMGetPage(std::uint32_t deviceID, LarkFlashPage* page);    // -10
EDMResult EDMSetPage(std::uint32_t deviceID, LarkFlashPage* page);    // -10
EDMResult EDMEraseSector(std::uint32_t deviceID, ELarkSector sector); // -10
EDMResult EDMGetNextPage(std::uint32_t deviceID, LarkFlashPage* page); // -10
EDMResult EDMCommitSector(std::uint32_t deviceID, ELarkSector sector); // -10
EDMResult EDMSetCurrentReadPage(std::uint32_t deviceID, std::uint8_t page); // -10

// The registry behind these functions (keys and files, for diagnostics).
const EDMFunctionTable& EDMZentrikRegistry();
