#pragma once

// The entry points of the plug-ins built on WrenFamilyHandler, over the
// plug-in's handler singleton, and their general and LCD tables.

#include "EDMPlugInEntry.h"
#include "PlugInHandlerSingleton.h"
#include "WrenFamilyHandler.h"

template <PlugInHandlerSingleton<WrenFamilyHandler>& Singleton>
struct WrenFamilyEntries {
    // ---- general table ----
    static const char* GetDeviceType(EApplicationType host) { return Singleton.Get()->GetDeviceType(host); }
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

    // ---- LCD table ----
    static LCDDeviceSettings* EDMGetDeviceSetting(uint32_t id) { return Singleton.Get()->GetDeviceSettings(id); }
    static EDMResult EDMUpdateUserSttings(uint32_t id, LCDDeviceSettings settings)
    {
        return Singleton.Get()->UpdateUserSettings(id, settings);
    }
    static LCDDetails* EDMGetLCDDetails(uint32_t id) { return Singleton.Get()->GetLCDDetails(id); }
    static EDMResult EDMSetBitmapEx(uint32_t id, const uint8_t* frame, uint32_t byteCount)
    {
        if (frame == nullptr)
            return EDM_BAD_ARGUMENT;
        return Singleton.Get()->SetBitMapImage(id, frame, byteCount);
    }
    static EDMResult EDMSetContrast(uint32_t id, float contrast)
    {
        return Singleton.Get()->SetHostContrast(id, contrast);
    }
    static EDMResult EDMSetBrightness(uint32_t id, float level)
    {
        return Singleton.Get()->SetLCDBrightness(id, level);
    }
    static EDMResult EDMRegisterBitmapEx(uint32_t id, EDMFrameWrittenCallback callback, void* context)
    {
        return Singleton.Get()->EDMRegisterForSetImage(id, callback, context);
    }
    static EDMResult EDMFlushIOPending(uint32_t id) { return Singleton.Get()->FlushIOPending(id); }

    static constexpr EDMGeneralTable kGeneralTable = {
        EDM_UNKNOWN_ENTRIES,
        &GetDeviceType,
        &EDMGetProtocol,
        &EDMIdentifyYourSelf,
        &EDMSetupForClient,
        &EDMGetDeviceDescriptor,
        &EDMRegisterForButtons,
        &EDMDeinitialize,
    };
    static constexpr EDMVistrelTable kLCDTable = {
        EDM_UNKNOWN_ENTRIES,
        &EDMGetDeviceSetting,
        &EDMUpdateUserSttings,
        &EDMGetLCDDetails,
        &EDMSetBitmapEx,
        &EDMSetContrast,
        &EDMSetBrightness,
        &EDMRegisterBitmapEx,
        &EDMFlushIOPending,
    };
};
