#pragma once

#include "EDMPlugInInterface.h"

#include <cstdint>

// Calls the entries of one plug-in's general table. A NULL entry gives a
// fixed result instead of a call.
class EDMGeneralAPI
{
public:
    EDMGeneralAPI() = default;
    explicit EDMGeneralAPI(const EDMGeneralTable* table);
    void SetFunctionTable(const EDMGeneralTable* inTable);

    const char* GetDeviceType(EApplicationType application) const;          // NULL
    EDMResult EDMGetProtocol() const;                                       // -1
    EDMResult EDMIdentifyYourSelf() const;                                  // -17
    EDMResult EDMSetupForClient(EDMDeviceCallback callback, void* context) const; // -17
    DeviceDescriptor EDMGetDeviceDescriptor(std::uint32_t deviceID) const;  // zeros
    EDMResult EDMRegisterSoftButtons(std::uint32_t deviceID, EDMButtonCallback callback,
                                     void* context) const;                  // -17
    EDMResult EDMDeinitialize() const;                                      // -17

private:
    const EDMGeneralTable* mGeneralInterfaceTable = nullptr;
};
