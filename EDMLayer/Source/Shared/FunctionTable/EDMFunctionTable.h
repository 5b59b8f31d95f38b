#pragma once

#include "Adaptor/EDMFlashControllerInterface.h"
#include "Adaptor/EDMGeneralAPI.h"
#include "Adaptor/EDMKeyboardControlerAPI.h"
#include "EDMPlugInInterface.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace edm {
class PlugInLibrary;
}

// The routing key of a device id: the id in decimal cut to its first two
// characters. It matches a plug-in whose device-type key is the same text;
// ids below 10 match none.
class CDeviceID
{
public:
    explicit CDeviceID(std::uint32_t deviceID);
    const std::string& Key() const { return mKey; }

private:
    std::string mKey;
};

// The id texts of the interface types, indexed by EInterfaceType; index 0 is
// the factory id.
extern const char* const InterfaceUUID[5];

// The 16 bytes of the UUID written in the first 36 characters of a text.
EDMUUIDBytes UUIDCString(const char* text);

// The registry of loaded plug-ins, keyed by device-type key. Filled by
// ImportFunctionTable and emptied by CloseAllPluginsFound; lookups may come
// from any thread, also from plug-in callbacks.
class EDMFunctionTable
{
public:
    // wantedTypes: the interface types asked for, in order; a plug-in is kept
    // only when it offers at least two of them. application: what
    // GetDeviceType is asked with.
    EDMFunctionTable(std::vector<EInterfaceType> wantedTypes, EApplicationType application);
    ~EDMFunctionTable();
    EDMFunctionTable(const EDMFunctionTable&) = delete;
    EDMFunctionTable& operator=(const EDMFunctionTable&) = delete;

    // Loads every plug-in of a folder; a second folder adds to the first, and
    // a key already registered keeps its first plug-in.
    void ImportFunctionTable(const char* folder);

    EDMResult SetupForAllPluginsFound(EDMDeviceCallback callback, void* context);
    // EDMDeinitialize on every plug-in, then unloads them all.
    EDMResult CloseAllPluginsFound();
    EDMResult EDMCloseAllPluginDevices();
    EDMResult EDMOpenAllPluginDevices();

    std::optional<EDMGeneralAPI> GetGeneralInterfaceForDevice(const CDeviceID& device) const;
    std::optional<EDMKeyboardControlerAPI>
    GetKeyboardControlerInterfaceForDevice(const CDeviceID& device) const;
    std::optional<EDMFlashControllerInterface>
    GetFlashInterfaceFormDevice(const CDeviceID& device) const;

    // The table of that type of the plug-in registered under the device's
    // key; NULL when there is no such plug-in or it did not offer the table.
    const void* GetInterface(const CDeviceID& device, EInterfaceType type) const;
    // The same for a device id, without a lock or a text: what a device's
    // every frame is routed by.
    const void* GetInterface(std::uint32_t deviceID, EInterfaceType type) const;

    std::vector<std::string> RegisteredKeys() const;
    // The file a key's plug-in was loaded from; empty when none.
    std::string PlugInPath(const std::string& key) const;

private:
    struct PlugIn;

    std::shared_ptr<PlugIn> LocatInterface(std::unique_ptr<edm::PlugInLibrary> library) const;
    std::optional<std::string> GetDeviceType(const PlugIn& plugIn) const;
    bool AddDictionary(const std::string& key, const std::shared_ptr<PlugIn>& plugIn);
    std::vector<EDMGeneralAPI> GeneralAdaptors() const;
    bool IsLoaded(const void* handle) const;
    static void Unload(PlugIn& plugIn);

    // Changes under mLock, at once with the registry's keys.
    void PublishTables(const std::string& key, const PlugIn* plugIn);

    const std::vector<EInterfaceType> mType;
    const EApplicationType mApplication;
    mutable std::shared_mutex mLock;
    std::map<std::string, std::shared_ptr<PlugIn>> mRegistry;
    // The registry's tables by routing key "10" to "99" (a key's number less
    // 10), kept beside it so that a lookup by id takes no lock. A table read
    // here stays valid as long as one the registry hands out: until the
    // plug-ins are unloaded.
    static constexpr std::uint32_t kFirstRoutingKey = 10;
    std::array<std::array<std::atomic<const void*>, 5>, 90> mTablesByKey{};
};
