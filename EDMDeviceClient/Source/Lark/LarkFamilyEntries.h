#pragma once

// The entry points the Lark gameboard's and the Finch keyboard's plug-ins
// share: the LCD table, the M-LEDs read back, the one RGB backlight behind
// both backlight entries, and the flash table, over the plug-in's handler singleton (a
// PlugInHandlerSingleton). The handler answers
//   int Call(uint32_t id, operation);            -13 for an id of no device
//   std::shared_ptr<Device> DeviceOf(uint32_t id);
// and `Device` is a LarkFamilyDevice.

#include "EDMPlugInEntry.h"
#include "LarkFamilyDevice.h"

#include <cstring>

template <auto& Singleton, class Device>
struct LarkFamilyEntries {
    template <class Operation>
    static EDMResult OnDevice(uint32_t id, Operation operation)
    {
        return Singleton.Get()->Call(id, operation);
    }

    // ---- LCD table ----

    static LCDDeviceSettings* EDMGetDeviceSetting(uint32_t id)
    {
        const auto device = Singleton.Get()->DeviceOf(id);
        return device ? device->GetDeviceSettings() : nullptr;
    }
    static EDMResult EDMUpdateUserSttings(uint32_t id, LCDDeviceSettings settings)
    {
        return OnDevice(id, [&](Device& device) { return device.UpdateUserSettings(settings); });
    }
    static LCDDetails* EDMGetLCDDetails(uint32_t id)
    {
        const auto device = Singleton.Get()->DeviceOf(id);
        return device ? device->GetLCDDetails() : nullptr;
    }
    static EDMResult EDMSetBitmapEx(uint32_t id, const uint8_t* frame, uint32_t byteCount)
    {
        if (frame == nullptr)
            return EDM_BAD_ARGUMENT;
        return OnDevice(id, [&](Device& device) { return device.SetBitMapImage(frame, byteCount); });
    }
    static EDMResult EDMSetContrast(uint32_t id, float contrast)
    {
        return OnDevice(id, [&](Device& device) { return device.SetContrast(contrast); });
    }
    static EDMResult EDMSetBrightness(uint32_t id, float level)
    {
        return OnDevice(id, [&](Device& device) { return device.SetBrightness(level); });
    }
    static EDMResult EDMRegisterBitmapEx(uint32_t id, EDMFrameWrittenCallback callback, void* context)
    {
        return OnDevice(id, [&](Device& device) {
            device.EDMRegisterForSetImage(callback, context);
            return 0;
        });
    }
    static EDMResult EDMFlushIOPending(uint32_t id)
    {
        return OnDevice(id, [&](Device& device) { return device.FlushIOPending(); });
    }

    static constexpr EDMVistrelTable kLCDTable = {
        EDM_UNKNOWN_ENTRIES, &EDMGetDeviceSetting, &EDMUpdateUserSttings, &EDMGetLCDDetails,  &EDMSetBitmapEx,
        &EDMSetContrast,     &EDMSetBrightness,    &EDMRegisterBitmapEx,  &EDMFlushIOPending,
    };

    // ---- keyboard table: the M-LEDs read back, and the one RGB backlight
    // behind both backlight entries ----

    // Each byte is its LED's bit (1 lit); every byte 0 when the read fails.
    static MACRO_LED EDMGetMacroLED(uint32_t id)
    {
        typename Device::MacroLEDBits bits = 0;
        if (OnDevice(id, [&](Device& device) { return device.GetMacroLED(bits); }) != 0)
            return MACRO_LED {};
        const auto lit = [&](unsigned bit) { return static_cast<uint8_t>((bits >> bit) & 1u); };
        return MACRO_LED {lit(0), lit(1), lit(2), lit(3)};
    }


    // Only a colour: -14 for any other kind, nothing sent.
    static EDMResult SetBacklight(uint32_t id, Brightness brightness)
    {
        if (brightness.kind != kEDMBrightnessColour)
            return EDM_BAD_ARGUMENT;
        return OnDevice(id, [&](Device& device) {
            return device.SetBackLightColor(brightness.value[0], brightness.value[1], brightness.value[2]);
        });
    }
    // Black when the read fails.
    static Brightness GetBacklight(uint32_t id)
    {
        typename Device::Backlight colour;
        if (OnDevice(id, [&](Device& device) { return device.GetBackLightColor(colour); }) != 0)
            colour = {};
        return Brightness {kEDMBrightnessColour, {colour.red, colour.green, colour.blue}, 0};
    }

    // ---- flash table ----

    static EDMResult EDMSetFlashOnlyMode(uint32_t id, bool on)
    {
        return OnDevice(id, [&](Device& device) { return device.SetFlashOnlyMode(on); });
    }
    static EDMResult EDMSetSynchronousMode(uint32_t id, bool on)
    {
        return OnDevice(id, [&](Device& device) { return device.SetSynchronousMode(on); });
    }
    static EDMResult EDMSetCurrentReadPage(uint32_t id, uint8_t page)
    {
        return OnDevice(id, [&](Device& device) { return device.SetCurrentReadPage(page); });
    }
    // The data comes back whatever the result (zeros when the read failed);
    // the caller's page number stays.
    static EDMResult EDMGetPage(uint32_t id, LarkFlashPage* page)
    {
        if (page == nullptr)
            return EDM_BAD_ARGUMENT;
        LarkFlashPage local {};
        local.page = page->page;
        const EDMResult result = OnDevice(id, [&](Device& device) { return device.GetPage(local); });
        std::memcpy(page->data, local.data, sizeof local.data);
        return result;
    }
    // Page number and data come back whatever the result (zeros when the
    // read failed).
    static EDMResult EDMGetNextPage(uint32_t id, LarkFlashPage* page)
    {
        if (page == nullptr)
            return EDM_BAD_ARGUMENT;
        LarkFlashPage local {};
        const EDMResult result = OnDevice(id, [&](Device& device) { return device.GetNextPage(local); });
        *page = local;
        return result;
    }
    static EDMResult EDMSetPage(uint32_t id, LarkFlashPage* page)
    {
        if (page == nullptr)
            return EDM_BAD_ARGUMENT;
        return OnDevice(id, [&](Device& device) { return device.SetPage(*page); });
    }
    static EDMResult EDMEraseSector(uint32_t id, ELarkSector sector)
    {
        return OnDevice(id, [&](Device& device) { return device.EraseSector(sector); });
    }
    // Nothing to do on these devices, whatever the id.
    static EDMResult EDMCommitSector(uint32_t, ELarkSector) { return EDM_OK; }

    static constexpr EDMFlashTable kFlashTable = {
        EDM_UNKNOWN_ENTRIES, &EDMSetFlashOnlyMode, &EDMSetSynchronousMode, &EDMGetPage,           &EDMSetPage,
        &EDMEraseSector,     &EDMGetNextPage,      &EDMCommitSector,       &EDMSetCurrentReadPage,
    };
};
