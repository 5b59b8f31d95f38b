#pragma once

// The general table every HID plug-in offers, over the plug-in's handler
// singleton (a PlugInHandlerSingleton). The handler answers
//   const char* GetDeviceType(EApplicationType host);
//   void CloseAllDevices(); void OpenAllDevices();
//   int SetUpYourself(EDMDeviceCallback callback, void* context);
//   int GetDeviceDescriptor(uint32_t id, DeviceDescriptor& descriptor);
//   int EDMRegisterForButtons(uint32_t id, EDMButtonCallback callback, void* context);
// A plug-in names the table as EDMGeneralEntries<g_handler>::kTable.

#include "EDMPlugInEntry.h"

template <auto& Singleton>
struct EDMGeneralEntries {
    static const char* GetDeviceType(EApplicationType host) { return Singleton.Get()->GetDeviceType(host); }
    // The host's suspend and resume: devices close and open again, and keep
    // their ids.
    static EDMResult EDMGetProtocol()
    {
        Singleton.Get()->CloseAllDevices();
        return EDM_OK;
    }
    static EDMResult EDMIdentifyYourSelf()
    {
        Singleton.Get()->OpenAllDevices();
        return EDM_OK;
    }
    static EDMResult EDMSetupForClient(EDMDeviceCallback callback, void* context)
    {
        Singleton.Get()->SetUpYourself(callback, context);
        return EDM_OK;
    }
    // All zero for an id that names no device.
    static DeviceDescriptor EDMGetDeviceDescriptor(uint32_t id)
    {
        DeviceDescriptor descriptor {};
        Singleton.Get()->GetDeviceDescriptor(id, descriptor);
        return descriptor;
    }
    static EDMResult EDMRegisterForButtons(uint32_t id, EDMButtonCallback callback, void* context)
    {
        return Singleton.Get()->EDMRegisterForButtons(id, callback, context);
    }
    static EDMResult EDMDeinitialize()
    {
        Singleton.Destroy();
        return EDM_OK;
    }

    static constexpr EDMGeneralTable kTable = {
        EDM_UNKNOWN_ENTRIES,
        &GetDeviceType,
        &EDMGetProtocol,
        &EDMIdentifyYourSelf,
        &EDMSetupForClient,
        &EDMGetDeviceDescriptor,
        &EDMRegisterForButtons,
        &EDMDeinitialize,
    };
};
