/*
 * Forwards calls to one plug-in's keyboard-controller table. Every device method is a single use
 * of KEYBOARD_ENTRY, which names the table entry, the result for a NULL entry and the arguments to
 * pass on. A table must be set through the constructor or SetFunctionTable before any of them is
 * called.
 */
#include "Adaptor/EDMKeyboardControlerAPI.h"

#include "platform/Assert.h"

// Expands to several statements that end in a return, so it must be the last thing in a function
// body and cannot follow an unbraced if. A fallback such as Brightness{} works because it has no
// comma; the preprocessor would split a braced list with commas into separate arguments.
#define KEYBOARD_ENTRY(entry, emptyResult, ...)                                \
    QVD_ASSERT(0 != mKeyboardControlerInterfaceTable);                         \
    if (!mKeyboardControlerInterfaceTable->entry)                              \
        return emptyResult;                                                    \
    return mKeyboardControlerInterfaceTable->entry(__VA_ARGS__)

EDMKeyboardControlerAPI::EDMKeyboardControlerAPI(const EDMKeyboardTable* table)
{
    SetFunctionTable(table);
}

void EDMKeyboardControlerAPI::SetFunctionTable(const EDMKeyboardTable* inTable)
{
    QVD_ASSERT(0 != inTable);
    mKeyboardControlerInterfaceTable = inTable;
}

MACRO_LED EDMKeyboardControlerAPI::EDMGetMacroLED(std::uint32_t deviceID) const
{
    KEYBOARD_ENTRY(EDMGetMacroLED, MACRO_LED{}, deviceID);
}

EDMResult EDMKeyboardControlerAPI::EDMSetMacroLED(std::uint32_t deviceID, MACRO_LED leds) const
{
    KEYBOARD_ENTRY(EDMSetMacroLED, EDM_EMPTY_SLOT, deviceID, leds);
}

Brightness EDMKeyboardControlerAPI::EDMGetKbdBackLight(std::uint32_t deviceID) const
{
    KEYBOARD_ENTRY(EDMGetKbdBackLight, Brightness{}, deviceID);
}

EDMResult EDMKeyboardControlerAPI::EDMSetKbdBackLight(std::uint32_t deviceID,
                                                      Brightness brightness) const
{
    KEYBOARD_ENTRY(EDMSetKbdBackLight, EDM_EMPTY_SLOT, deviceID, brightness);
}

Brightness EDMKeyboardControlerAPI::EDMGetLCDBackLight(std::uint32_t deviceID) const
{
    KEYBOARD_ENTRY(EDMGetLCDBackLight, Brightness{}, deviceID);
}

EDMResult EDMKeyboardControlerAPI::EDMSetLCDBackLight(std::uint32_t deviceID,
                                                      Brightness brightness) const
{
    KEYBOARD_ENTRY(EDMSetLCDBackLight, EDM_EMPTY_SLOT, deviceID, brightness);
}

std::int32_t EDMKeyboardControlerAPI::EDMGetFamily(std::uint32_t deviceID) const
{
    // The fallback 0 is neither kEDMFamilyKeyboard (1) nor kEDMFamilyGameboard (2), so callers can
    // tell it from a real family.
    KEYBOARD_ENTRY(EDMGetFamily, 0, deviceID);
}

EDMResult EDMKeyboardControlerAPI::EDMSetPKeyMap(std::uint32_t deviceID, EGameButton key,
                                                 std::uint32_t scanValue) const
{
    // Both key-map methods report a NULL entry as -10, the same code a plug-in gives for a device
    // that is not open.
    KEYBOARD_ENTRY(EDMSetPKeyMap, EDM_NOT_OPEN, deviceID, key, scanValue);
}

EDMResult EDMKeyboardControlerAPI::EDMFlushPKeyMap(std::uint32_t deviceID) const
{
    KEYBOARD_ENTRY(EDMFlushPKeyMap, EDM_NOT_OPEN, deviceID);
}
