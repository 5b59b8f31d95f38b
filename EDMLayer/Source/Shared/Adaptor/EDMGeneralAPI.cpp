/*
 * Forwards calls to one plug-in's general table and answers with a fixed result when the entry it
 * needs is NULL. Each wrapper works the same way: assert that a table is set, test the entry, then
 * call it with the arguments unchanged. A default-constructed object holds no table, so
 * SetFunctionTable has to come before the first wrapper call.
 */
#include "Adaptor/EDMGeneralAPI.h"

#include "platform/Assert.h"

EDMGeneralAPI::EDMGeneralAPI(const EDMGeneralTable* table)
{
    SetFunctionTable(table);
}

void EDMGeneralAPI::SetFunctionTable(const EDMGeneralTable* inTable)
{
    QVD_ASSERT(0 != inTable);
    // Only the pointer is kept. The table is static data inside the plug-in, so this adaptor is
    // usable only while that plug-in stays loaded.
    mGeneralInterfaceTable = inTable;
}

const char* EDMGeneralAPI::GetDeviceType(EApplicationType application) const
{
    QVD_ASSERT(0 != mGeneralInterfaceTable);
    // The null key returned here makes EDMFunctionTable refuse to register the plug-in.
    if (!mGeneralInterfaceTable->GetDeviceType)
        return nullptr;
    return mGeneralInterfaceTable->GetDeviceType(application);
}

EDMResult EDMGeneralAPI::EDMGetProtocol() const
{
    QVD_ASSERT(0 != mGeneralInterfaceTable);
    // This entry has its own code, -1, where the other EDMResult wrappers here answer -17.
    if (!mGeneralInterfaceTable->EDMGetProtocol)
        return EDM_NO_PROTOCOL_SLOT;
    return mGeneralInterfaceTable->EDMGetProtocol();
}

EDMResult EDMGeneralAPI::EDMIdentifyYourSelf() const
{
    QVD_ASSERT(0 != mGeneralInterfaceTable);
    if (!mGeneralInterfaceTable->EDMIdentifyYourSelf)
        return EDM_EMPTY_SLOT;
    return mGeneralInterfaceTable->EDMIdentifyYourSelf();
}

EDMResult EDMGeneralAPI::EDMSetupForClient(EDMDeviceCallback callback, void* context) const
{
    QVD_ASSERT(0 != mGeneralInterfaceTable);
    if (!mGeneralInterfaceTable->EDMSetupForClient)
        return EDM_EMPTY_SLOT;
    return mGeneralInterfaceTable->EDMSetupForClient(callback, context);
}

DeviceDescriptor EDMGeneralAPI::EDMGetDeviceDescriptor(std::uint32_t deviceID) const
{
    QVD_ASSERT(0 != mGeneralInterfaceTable);
    // A plug-in without the entry describes no device, rather than stopping
    // the host.
    if (!mGeneralInterfaceTable->EDMGetDeviceDescriptor)
        return DeviceDescriptor{};
    return mGeneralInterfaceTable->EDMGetDeviceDescriptor(deviceID);
}

EDMResult EDMGeneralAPI::EDMRegisterSoftButtons(std::uint32_t deviceID, EDMButtonCallback callback,
                                                void* context) const
{
    QVD_ASSERT(0 != mGeneralInterfaceTable);
    // The table entry is named EDMRegisterForButtons, unlike this method.
    if (!mGeneralInterfaceTable->EDMRegisterForButtons)
        return EDM_EMPTY_SLOT;
    return mGeneralInterfaceTable->EDMRegisterForButtons(deviceID, callback, context);
}

EDMResult EDMGeneralAPI::EDMDeinitialize() const
{
    QVD_ASSERT(0 != mGeneralInterfaceTable);
    if (!mGeneralInterfaceTable->EDMDeinitialize)
        return EDM_EMPTY_SLOT;
    return mGeneralInterfaceTable->EDMDeinitialize();
}
