/* The contract header must stay plain C: plug-ins may be written in C. */
#include "EDMPlugInInterface.h"

size_t edmContractRecordBytesSeenFromC(void)
{
    return sizeof(Device) + sizeof(ButtonDetail) + sizeof(DeviceDescriptor) + sizeof(MACRO_LED)
        + sizeof(Brightness) + sizeof(LarkFlashPage) + sizeof(LCDDeviceSettings)
        + sizeof(LCDDetails) + sizeof(EDMGeneralTable) + sizeof(EDMVistrelTable)
        + sizeof(EDMKeyboardTable) + sizeof(EDMFlashTable);
}
