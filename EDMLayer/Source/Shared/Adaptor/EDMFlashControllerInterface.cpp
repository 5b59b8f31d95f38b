/*
 * Forwards flash calls to one plug-in's function table. Each method passes its arguments unchanged
 * to the entry of the same name and returns that entry's result, keeping no flash state of its
 * own. The constructor and SetFunctionTable store the table's address, which must be set before
 * the first call and stay valid as long as the object is used.
 */
#include "Adaptor/EDMFlashControllerInterface.h"

#include "platform/Assert.h"

// Makes up a whole method body, returns included, so it has to come last. The entry is tested on
// each call because a plug-in may fill in just part of its table.
#define FLASH_ENTRY(entry, ...)                                                \
    QVD_ASSERT(0 != mFalshInterfaceTable);                                     \
    if (!mFalshInterfaceTable->entry)                                          \
        return EDM_EMPTY_SLOT;                                                 \
    return mFalshInterfaceTable->entry(__VA_ARGS__)

EDMFlashControllerInterface::EDMFlashControllerInterface(const EDMFlashTable* table)
{
    SetFunctionTable(table);
}

// May be called again to switch to another table; later calls then use the new one.
void EDMFlashControllerInterface::SetFunctionTable(const EDMFlashTable* inTable)
{
    QVD_ASSERT(0 != inTable);
    mFalshInterfaceTable = inTable;
}

EDMResult EDMFlashControllerInterface::EDMSetFlashOnlyMode(std::uint32_t deviceID, bool on) const
{
    FLASH_ENTRY(EDMSetFlashOnlyMode, deviceID, on);
}

EDMResult EDMFlashControllerInterface::EDMSetSynchronousMode(std::uint32_t deviceID, bool on) const
{
    FLASH_ENTRY(EDMSetSynchronousMode, deviceID, on);
}

// The page pointer is handed on as it is, and an empty entry leaves the page untouched.
EDMResult EDMFlashControllerInterface::EDMGetPage(std::uint32_t deviceID, LarkFlashPage* page) const
{
    FLASH_ENTRY(EDMGetPage, deviceID, page);
}

EDMResult EDMFlashControllerInterface::EDMSetPage(std::uint32_t deviceID, LarkFlashPage* page) const
{
    FLASH_ENTRY(EDMSetPage, deviceID, page);
}

EDMResult EDMFlashControllerInterface::EDMEraseSector(std::uint32_t deviceID,
                                                      ELarkSector sector) const
{
    FLASH_ENTRY(EDMEraseSector, deviceID, sector);
}

EDMResult EDMFlashControllerInterface::EDMGetNextPage(std::uint32_t deviceID,
                                                      LarkFlashPage* page) const
{
    FLASH_ENTRY(EDMGetNextPage, deviceID, page);
}

EDMResult EDMFlashControllerInterface::EDMCommitSector(std::uint32_t deviceID,
                                                       ELarkSector sector) const
{
    FLASH_ENTRY(EDMCommitSector, deviceID, sector);
}

EDMResult EDMFlashControllerInterface::EDMSetCurrentReadPage(std::uint32_t deviceID,
                                                             std::uint8_t page) const
{
    FLASH_ENTRY(EDMSetCurrentReadPage, deviceID, page);
}
