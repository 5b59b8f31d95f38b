/*
 * Declares a thin adaptor that presents a plug-in's table of flash functions as ordinary methods,
 * each taking the device id first.
 */
#pragma once

#include "EDMPlugInInterface.h"

#include <cstdint>

// Calls the entries of one plug-in's flash-controller table; a NULL entry
// gives -17.
class EDMFlashControllerInterface
{
public:
    // Leaves the table null, so SetFunctionTable has to follow before any other method.
    EDMFlashControllerInterface() = default;
    explicit EDMFlashControllerInterface(const EDMFlashTable* table);
    void SetFunctionTable(const EDMFlashTable* inTable);

    EDMResult EDMSetFlashOnlyMode(std::uint32_t deviceID, bool on) const;
    EDMResult EDMSetSynchronousMode(std::uint32_t deviceID, bool on) const;
    EDMResult EDMGetPage(std::uint32_t deviceID, LarkFlashPage* page) const;
    EDMResult EDMSetPage(std::uint32_t deviceID, LarkFlashPage* page) const;
    EDMResult EDMEraseSector(std::uint32_t deviceID, ELarkSector sector) const;
    EDMResult EDMGetNextPage(std::uint32_t deviceID, LarkFlashPage* page) const;
    EDMResult EDMCommitSector(std::uint32_t deviceID, ELarkSector sector) const;
    EDMResult EDMSetCurrentReadPage(std::uint32_t deviceID, std::uint8_t page) const;

private:
    // Not owned. Copies of the adaptor share the same table, and the const methods never change
    // this pointer.
    const EDMFlashTable* mFalshInterfaceTable = nullptr;
};
