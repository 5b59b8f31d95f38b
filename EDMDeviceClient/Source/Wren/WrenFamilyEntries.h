/*
 * Plain static functions fetch the handler from the singleton on each call and forward to it,
 * which lets their addresses fill constant tables of function pointers. They keep no state of
 * their own.
 */
#pragma once

// The entry points of the plug-ins built on WrenFamilyHandler, over the
// plug-in's handler singleton: the common general table and their LCD table.

#include "EDMGeneralEntries.h"
#include "PlugInHandlerSingleton.h"
#include "WrenFamilyHandler.h"

// The singleton is a template argument, so each plug-in gets its own set of functions bound to its
// own handler.
template <PlugInHandlerSingleton<WrenFamilyHandler>& Singleton>
struct WrenFamilyEntries {
    // A reference, not a copy: taking its address yields the table inside EDMGeneralEntries.
    static constexpr const EDMGeneralTable& kGeneralTable = EDMGeneralEntries<Singleton>::kTable;

    // ---- LCD table ----
    static LCDDeviceSettings* EDMGetDeviceSetting(uint32_t id) { return Singleton.Get()->GetDeviceSettings(id); }
    static EDMResult EDMUpdateUserSttings(uint32_t id, LCDDeviceSettings settings)
    {
        return Singleton.Get()->UpdateUserSettings(id, settings);
    }
    static LCDDetails* EDMGetLCDDetails(uint32_t id) { return Singleton.Get()->GetLCDDetails(id); }
    static EDMResult EDMSetBitmapEx(uint32_t id, const uint8_t* frame, uint32_t byteCount)
    {
        // Refused before the handler is fetched, so a NULL frame gives this code whatever the id.
        // The byte count is passed on unchecked.
        if (frame == nullptr)
            return EDM_BAD_ARGUMENT;
        return Singleton.Get()->SetBitMapImage(id, frame, byteCount);
    }
    static EDMResult EDMSetContrast(uint32_t id, float contrast)
    {
        // Goes through SetHostContrast so that a handler can rescale the host's value, as
        // wren::DeviceHandler does by halving it.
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

    // The entries are matched by position and must follow the member order of EDMVistrelTable.
    // EDMSetContrast and EDMSetBrightness share a signature, so the compiler would not notice them
    // swapped.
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
