#pragma once

#include "EDMPlugInInterface.h"

#include <cstdint>

// Calls the entries of one plug-in's keyboard-controller table. A NULL entry
// gives a fixed result: all-zero values for the getters, 0 for the family,
// -10 for the key map, -17 for the rest.
class EDMKeyboardControlerAPI
{
public:
    EDMKeyboardControlerAPI() = default;
    explicit EDMKeyboardControlerAPI(const EDMKeyboardTable* table);
    void SetFunctionTable(const EDMKeyboardTable* inTable);

    MACRO_LED EDMGetMacroLED(std::uint32_t deviceID) const;
    EDMResult EDMSetMacroLED(std::uint32_t deviceID, MACRO_LED leds) const;
    Brightness EDMGetKbdBackLight(std::uint32_t deviceID) const;
    EDMResult EDMSetKbdBackLight(std::uint32_t deviceID, Brightness brightness) const;
    Brightness EDMGetLCDBackLight(std::uint32_t deviceID) const;
    EDMResult EDMSetLCDBackLight(std::uint32_t deviceID, Brightness brightness) const;
    std::int32_t EDMGetFamily(std::uint32_t deviceID) const;
    EDMResult EDMSetPKeyMap(std::uint32_t deviceID, EGameButton key, std::uint32_t scanValue) const;
    EDMResult EDMFlushPKeyMap(std::uint32_t deviceID) const;

private:
    const EDMKeyboardTable* mKeyboardControlerInterfaceTable = nullptr;
};
