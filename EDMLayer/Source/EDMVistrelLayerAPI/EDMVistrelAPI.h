#pragma once

#include "EDMPlugInInterface.h"

#include <cstdint>

// Calls the entries of one plug-in's LCD table. A NULL entry gives NULL for
// the two record getters and -17 for the rest.
class EDMVistrelAPI
{
public:
    EDMVistrelAPI() = default;
    explicit EDMVistrelAPI(const EDMVistrelTable* table);
    void SetFunctionTable(const EDMVistrelTable* inTable);

    LCDDeviceSettings* EDMGetDeviceSetting(std::uint32_t deviceID) const;
    EDMResult EDMUpdateUserSttings(std::uint32_t deviceID, const LCDDeviceSettings& settings) const;
    LCDDetails* EDMGetLCDDetails(std::uint32_t deviceID) const;
    EDMResult EDMSetBitmapEx(std::uint32_t deviceID, const std::uint8_t* frame,
                             std::uint32_t byteCount) const;
    EDMResult EDMSetContrast(std::uint32_t deviceID, float contrast) const;
    EDMResult EDMSetBrightness(std::uint32_t deviceID, float brightness) const;
    EDMResult EDMRegisterBitmapEx(std::uint32_t deviceID, EDMFrameWrittenCallback callback,
                                  void* context) const;
    EDMResult EDMFlushIOPending(std::uint32_t deviceID) const;

private:
    const EDMVistrelTable* mVistrellInterfaceTable = nullptr;
};
