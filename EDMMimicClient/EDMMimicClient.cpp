// EDMMimicClient: the device plug-in whose devices are Facsimor's emulator
// windows (device-type key "50"; ids 5001 to 5050 monochrome, 5051 to 5100
// colour). It offers the general and the LCD table; every entry hands its
// work to the one QVEmulatorClient of the loaded instance.

#include "EDMPlugInEntry.h"
#include "QVEmulatorClient.h"

#include <memory>
#include <mutex>
#include <vector>

namespace {

std::mutex g_clientLock;
std::shared_ptr<QVEmulatorClient> g_client;

std::shared_ptr<QVEmulatorClient> client()
{
    std::lock_guard guard(g_clientLock);
    return g_client;
}

void allocMyType(void*)
{
    std::lock_guard guard(g_clientLock);
    if (!g_client)
        g_client = std::make_shared<QVEmulatorClient>();
}

// Qt's D-Bus keeps pointers to the objects a connection served (and to
// their adaptors) beyond the connection's end, so a client that ran is shut
// down and then kept, unreachable from the entries, for the process's life.
void deallocMyType(void*)
{
    static auto* retired = new std::vector<std::shared_ptr<QVEmulatorClient>>;
    std::shared_ptr<QVEmulatorClient> gone;
    {
        std::lock_guard guard(g_clientLock);
        gone.swap(g_client);
    }
    if (!gone)
        return;
    gone->shutDown();
    std::lock_guard guard(g_clientLock);
    retired->push_back(std::move(gone));
}

const char* GetDeviceType(EApplicationType)
{
    return "50";
}

EDMResult EDMGetProtocol()
{
    return EDM_OK;
}

EDMResult EDMIdentifyYourSelf()
{
    return EDM_OK;
}

EDMResult EDMSetupForClient(EDMDeviceCallback callback, void* context)
{
    if (auto emulator = client())
        emulator->setUpForDevice(callback, context);
    return EDM_OK;
}

DeviceDescriptor EDMGetDeviceDescriptor(std::uint32_t)
{
    return DeviceDescriptor {};
}

EDMResult EDMRegisterForButtons(std::uint32_t deviceId, EDMButtonCallback callback, void* context)
{
    if (auto emulator = client())
        emulator->registerForButtons(deviceId, callback, context);
    return EDM_OK;
}

EDMResult EDMDeinitialize()
{
    if (auto emulator = client())
        emulator->shutDown();
    return EDM_OK;
}

LCDDeviceSettings* EDMGetDeviceSetting(std::uint32_t deviceId)
{
    auto emulator = client();
    return emulator ? emulator->getDeviceSetting(deviceId) : nullptr;
}

EDMResult EDMUpdateUserSttings(std::uint32_t deviceId, LCDDeviceSettings settings)
{
    if (auto emulator = client())
        emulator->updateUserSttings(deviceId, settings);
    return EDM_OK;
}

LCDDetails* EDMGetLCDDetails(std::uint32_t deviceId)
{
    auto emulator = client();
    return emulator ? emulator->getLCDDetails(deviceId) : nullptr;
}

EDMResult EDMSetBitmapEx(std::uint32_t deviceId, const std::uint8_t* frame, std::uint32_t byteCount)
{
    auto emulator = client();
    return emulator ? emulator->setBitmap(deviceId, frame, byteCount) : EDM_BAD_ARGUMENT;
}

EDMResult EDMSetContrast(std::uint32_t deviceId, float contrast)
{
    auto emulator = client();
    return emulator ? emulator->setContrast(deviceId, contrast) : -1;
}

EDMResult EDMSetBrightness(std::uint32_t deviceId, float brightness)
{
    auto emulator = client();
    return emulator ? emulator->setBrightness(deviceId, brightness) : -1;
}

EDMResult EDMRegisterBitmapEx(std::uint32_t deviceId, EDMFrameWrittenCallback callback, void* context)
{
    if (auto emulator = client())
        emulator->registerBitmap(deviceId, callback, context);
    return EDM_OK;
}

const EDMGeneralTable kGeneralTable = {
    EDM_UNKNOWN_ENTRIES,
    &GetDeviceType,
    &EDMGetProtocol,
    &EDMIdentifyYourSelf,
    &EDMSetupForClient,
    &EDMGetDeviceDescriptor,
    &EDMRegisterForButtons,
    &EDMDeinitialize,
};

const EDMVistrelTable kLCDTable = {
    EDM_UNKNOWN_ENTRIES,
    &EDMGetDeviceSetting,
    &EDMUpdateUserSttings,
    &EDMGetLCDDetails,
    &EDMSetBitmapEx,
    &EDMSetContrast,
    &EDMSetBrightness,
    &EDMRegisterBitmapEx,
    nullptr, // EDMFlushIOPending: nothing is ever queued
};

const EDMPlugInDescription kDescription = {
    &kGeneralTable, &kLCDTable, nullptr, nullptr, EDM_FACTORY_ID(0x50), &allocMyType, &deallocMyType,
};

} // namespace

EDM_DEFINE_PLUGIN_ENTRY(kDescription)
