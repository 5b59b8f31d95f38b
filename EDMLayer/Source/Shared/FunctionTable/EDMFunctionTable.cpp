/*
 * Finds plug-ins in a folder, collects their interface tables and registers each plug-in under its
 * two-digit device-type key. A device id is routed by the first two digits of its decimal text,
 * either through mRegistry under mLock or through the atomic mTablesByKey without a lock.
 * AddDictionary and CloseAllPluginsFound change both while holding mLock exclusively, so the two
 * stay in step. Import comes first, then SetupForAllPluginsFound; table pointers and adaptors
 * handed out stop being usable once CloseAllPluginsFound unloads the plug-ins.
 */
#include "FunctionTable/EDMFunctionTable.h"

#include "FunctionTable/PlugInLibrary.h"

#include <QLoggingCategory>
#include <QUuid>

#include <cstring>
#include <mutex>
#include <optional>

Q_LOGGING_CATEGORY(lcRegistry, "suite.edm.registry", QtInfoMsg)

const char* const InterfaceUUID[5] = {
    "68753A44-4D6F-1226-9C60-0050E4C00067",
    "D736950A-4D6E-1226-803A-0050E4C00067",
    "D736950A-4D6E-1226-803A-0050E4C00068",
    "D736950A-4D6E-1226-803A-0050E4C00069",
    "D736950A-4D6E-1226-803A-0050E4C00070",
};

// Reads exactly 36 characters, so the text must be at least that long. toRfc4122 gives the bytes
// in text order: "D736950A-..." becomes D7 36 95 0A, the layout EDMUUIDBytes requires.
EDMUUIDBytes UUIDCString(const char* text)
{
    const QByteArray bytes = QUuid::fromString(QLatin1String(text, 36)).toRfc4122();
    EDMUUIDBytes uuid{};
    std::memcpy(uuid.byte, bytes.constData(), sizeof uuid.byte);
    return uuid;
}

// Id 1034 gives key "10". The signed cast turns 0xFFFFFFFF into "-1", and id 7 gives just "7";
// neither can equal a registered two-digit key.
CDeviceID::CDeviceID(std::uint32_t deviceID)
    : mKey(std::to_string(static_cast<std::int32_t>(deviceID)).substr(0, 2))
{
}

// One loaded plug-in. The instance, header and tables all point into the plug-in, so none may be
// used after library is reset.
struct EDMFunctionTable::PlugIn
{
    std::unique_ptr<edm::PlugInLibrary> library;
    void* instance = nullptr;
    const EDMUnknownTable* unknown = nullptr;
    std::array<const void*, 5> tables{}; // by EInterfaceType
    int references = 0;                  // counted by QueryInterface, ours to give back
};

namespace {

bool isTwoDigitKey(const char* key)
{
    // Bounded: the text comes from the plug-in.
    return key != nullptr && ::strnlen(key, 3) == 2 && key[0] >= '0' && key[0] <= '9'
        && key[1] >= '0' && key[1] <= '9';
}

} // namespace

EDMFunctionTable::EDMFunctionTable(std::vector<EInterfaceType> wantedTypes,
                                   EApplicationType application)
    : mType(std::move(wantedTypes)), mApplication(application)
{
}

// Plug-ins still loaded at exit are left alone: their threads may run.
EDMFunctionTable::~EDMFunctionTable()
{
    // release() gives up the pointer without destroying the PlugInLibrary, so clearing the map
    // afterwards does not touch the library.
    for (auto& entry : mRegistry)
        entry.second->library.release();
}

void EDMFunctionTable::ImportFunctionTable(const char* folder)
{
    if (folder == nullptr)
        return;
    for (edm::PlugInFile& file : edm::PlugInLibrary::Candidates(folder)) {
        // The path is copied now because file is moved into Open below, and the log messages still
        // need it.
        const std::string path = file.Path();
        qCDebug(lcRegistry, "looking at %s", path.c_str());
        std::unique_ptr<edm::PlugInLibrary> library = edm::PlugInLibrary::Open(std::move(file));
        if (!library || IsLoaded(library->Handle())) {
            // A second name (link) of a plug-in already in use is the same
            // plug-in with the same state; it must not be instantiated again.
            continue;
        }
        std::shared_ptr<PlugIn> plugIn = LocatInterface(std::move(library));
        if (!plugIn)
            continue;
        int tableCount = 0;
        for (const void* table : plugIn->tables)
            tableCount += table != nullptr;
        bool registered = false;
        std::optional<std::string> key;
        // The general table alone counts 1 and is not enough; general plus keyboard counts 2 and
        // goes on to the key check.
        if (tableCount > 1) {
            key = GetDeviceType(*plugIn);
            registered = key && AddDictionary(*key, plugIn);
        }
        if (!registered) {
            // A plug-in for the other host (too few of this host's tables)
            // is no problem of the plug-in's.
            if (tableCount <= 1)
                qCDebug(lcRegistry, "not using %s: too few of the wanted tables", path.c_str());
            else
                qCInfo(lcRegistry, "not using %s: %s", path.c_str(),
                       !key ? "no device-type key" : "its device-type key is taken");
            if (key) {
                // GetDeviceType may have built the plug-in's handler.
                if (const void* general = plugIn->tables[kEDMGeneralInterface])
                    EDMGeneralAPI(static_cast<const EDMGeneralTable*>(general)).EDMDeinitialize();
            }
            Unload(*plugIn);
        }
    }
}

std::shared_ptr<EDMFunctionTable::PlugIn>
EDMFunctionTable::LocatInterface(std::unique_ptr<edm::PlugInLibrary> library) const
{
    void* instance = library->Factory()(nullptr, kEDMPlugInTypeID);
    if (instance == nullptr)
        return nullptr;
    // The first word of an instance points at its general table, and every table starts with the
    // same four-word header, so it can be read as an EDMUnknownTable.
    const auto* unknown = *static_cast<const EDMUnknownTable* const*>(instance);
    if (unknown == nullptr || unknown->QueryInterface == nullptr || unknown->Release == nullptr) {
        qCWarning(lcRegistry, "ignoring %s: its instance has no interface header",
                  library->Path().c_str());
        return nullptr; // cannot be released; the library stays loaded
    }
    auto plugIn = std::make_shared<PlugIn>();
    plugIn->instance = instance;
    plugIn->unknown = unknown;
    for (EInterfaceType type : mType) {
        if (type < kEDMGeneralInterface || type > kEDMFlashInterface)
            continue;
        void* table = nullptr;
        // InterfaceUUID is indexed by EInterfaceType: type 3 asks for the id ending in 69. Index 0
        // holds a factory id, which the range check above keeps out of this call.
        const std::int32_t result =
            unknown->QueryInterface(instance, UUIDCString(InterfaceUUID[type]), &table);
        if (result == 0 && table != nullptr) {
            plugIn->tables[type] = table;
            // Counted per successful query, so a type listed twice in mType is still given back
            // the right number of times.
            ++plugIn->references;
        }
    }
    // Gives back the factory's own reference, and must follow the queries. With three tables the
    // count goes from 4 to 3, which Unload later returns. With none it reaches 0 and the instance
    // is freed, while references stays 0, so Unload does not touch it again.
    unknown->Release(instance);
    plugIn->library = std::move(library);
    return plugIn;
}

std::optional<std::string> EDMFunctionTable::GetDeviceType(const PlugIn& plugIn) const
{
    const void* general = plugIn.tables[kEDMGeneralInterface];
    if (general == nullptr)
        return std::nullopt;
    const char* key =
        EDMGeneralAPI(static_cast<const EDMGeneralTable*>(general)).GetDeviceType(mApplication);
    if (!isTwoDigitKey(key))
        return std::nullopt;
    // Copied, so the registry key does not depend on the plug-in's memory.
    return std::string(key, 2);
}

bool EDMFunctionTable::AddDictionary(const std::string& key, const std::shared_ptr<PlugIn>& plugIn)
{
    std::unique_lock lock(mLock);
    // emplace leaves an existing entry alone, so the first plug-in to claim a key keeps it and a
    // later one is turned away.
    if (!mRegistry.emplace(key, plugIn).second)
        return false;
    PublishTables(key, plugIn.get());
    return true;
}

bool EDMFunctionTable::IsLoaded(const void* handle) const
{
    std::shared_lock lock(mLock);
    for (const auto& entry : mRegistry) {
        if (entry.second->library->Handle() == handle)
            return true;
    }
    return false;
}

void EDMFunctionTable::Unload(PlugIn& plugIn)
{
    // Release is code inside the library, so every reference must go back before the library is
    // reset.
    for (; plugIn.references > 0; --plugIn.references)
        plugIn.unknown->Release(plugIn.instance);
    plugIn.library.reset();
}

std::vector<EDMGeneralAPI> EDMFunctionTable::GeneralAdaptors() const
{
    // The lock ends with this function, so callers run plug-in entries without holding mLock. The
    // adaptors hold bare table pointers and do not keep a plug-in loaded.
    std::shared_lock lock(mLock);
    std::vector<EDMGeneralAPI> adaptors;
    for (const auto& entry : mRegistry) {
        if (const void* general = entry.second->tables[kEDMGeneralInterface])
            adaptors.emplace_back(static_cast<const EDMGeneralTable*>(general));
    }
    return adaptors;
}

EDMResult EDMFunctionTable::SetupForAllPluginsFound(EDMDeviceCallback callback, void* context)
{
    // Results of single plug-ins are dropped, so one that fails does not keep the rest from being
    // set up.
    for (const EDMGeneralAPI& general : GeneralAdaptors())
        general.EDMSetupForClient(callback, context);
    return 0;
}

EDMResult EDMFunctionTable::EDMCloseAllPluginDevices()
{
    for (const EDMGeneralAPI& general : GeneralAdaptors())
        general.EDMGetProtocol();
    return 0;
}

EDMResult EDMFunctionTable::EDMOpenAllPluginDevices()
{
    for (const EDMGeneralAPI& general : GeneralAdaptors())
        general.EDMIdentifyYourSelf();
    return 0;
}

EDMResult EDMFunctionTable::CloseAllPluginsFound()
{
    // Every plug-in stops its threads before any is unloaded, so no callback
    // reads the registry while it changes.
    for (const EDMGeneralAPI& general : GeneralAdaptors())
        general.EDMDeinitialize();
    std::map<std::string, std::shared_ptr<PlugIn>> unloading;
    {
        std::unique_lock lock(mLock);
        // The swap empties the registry and the loop clears the lock-free slots in one exclusive
        // section, so new lookups find nothing before the first library goes. Unloading itself
        // then runs outside the lock.
        unloading.swap(mRegistry);
        for (const auto& entry : unloading)
            PublishTables(entry.first, nullptr);
    }
    for (auto& entry : unloading)
        Unload(*entry.second);
    return 0;
}

namespace {

// The routing key of an id as a number (10 to 99): the first two digits of
// its decimal text, as CDeviceID takes them; none for the ids that match no
// key (below 10, or negative as a signed word).
std::optional<std::uint32_t> routingKeyOf(std::uint32_t deviceID)
{
    if (static_cast<std::int32_t>(deviceID) < 10)
        return std::nullopt;
    // 1034 becomes 103, then 10, matching the "10" that CDeviceID cuts from the text.
    while (deviceID >= 100)
        deviceID /= 10;
    return deviceID;
}

} // namespace

void EDMFunctionTable::PublishTables(const std::string& key, const PlugIn* plugIn)
{
    // Registered keys are two digits; one with a leading zero matches no id.
    if (key.size() != 2 || key[0] < '1' || key[0] > '9' || key[1] < '0' || key[1] > '9')
        return;
    // Key "20" becomes 20 less kFirstRoutingKey, the index GetInterface computes for id 2001. Each
    // slot is stored on its own, so a concurrent reader may see one type published and another not
    // yet. The release store pairs with the acquire load in GetInterface.
    auto& tables = mTablesByKey[static_cast<std::size_t>((key[0] - '0') * 10 + (key[1] - '0') - kFirstRoutingKey)];
    for (std::size_t type = 0; type < tables.size(); ++type)
        tables[type].store(plugIn ? plugIn->tables[type] : nullptr, std::memory_order_release);
}

// Takes no lock. Null means an id without a routing key, a type out of range, or no table
// registered there.
const void* EDMFunctionTable::GetInterface(std::uint32_t deviceID, EInterfaceType type) const
{
    const std::optional<std::uint32_t> key = routingKeyOf(deviceID);
    if (!key || type < kEDMGeneralInterface || type > kEDMFlashInterface)
        return nullptr;
    return mTablesByKey[*key - kFirstRoutingKey][static_cast<std::size_t>(type)].load(std::memory_order_acquire);
}

const void* EDMFunctionTable::GetInterface(const CDeviceID& device, EInterfaceType type) const
{
    if (type < kEDMGeneralInterface || type > kEDMFlashInterface)
        return nullptr;
    // Same answer as the id overload, but looked up in the map under a shared lock.
    std::shared_lock lock(mLock);
    const auto found = mRegistry.find(device.Key());
    return found == mRegistry.end() ? nullptr : found->second->tables[type];
}

std::optional<EDMGeneralAPI> EDMFunctionTable::GetGeneralInterfaceForDevice(const CDeviceID& device) const
{
    // The table comes back untyped, so the interface type asked for and the cast must agree; the
    // keyboard and flash getters below follow the same rule.
    if (const void* table = GetInterface(device, kEDMGeneralInterface))
        return EDMGeneralAPI(static_cast<const EDMGeneralTable*>(table));
    return std::nullopt;
}

std::optional<EDMKeyboardControlerAPI>
EDMFunctionTable::GetKeyboardControlerInterfaceForDevice(const CDeviceID& device) const
{
    if (const void* table = GetInterface(device, kEDMKeyboardInterface))
        return EDMKeyboardControlerAPI(static_cast<const EDMKeyboardTable*>(table));
    return std::nullopt;
}

std::optional<EDMFlashControllerInterface>
EDMFunctionTable::GetFlashInterfaceFormDevice(const CDeviceID& device) const
{
    if (const void* table = GetInterface(device, kEDMFlashInterface))
        return EDMFlashControllerInterface(static_cast<const EDMFlashTable*>(table));
    return std::nullopt;
}

std::vector<std::string> EDMFunctionTable::RegisteredKeys() const
{
    std::shared_lock lock(mLock);
    std::vector<std::string> keys;
    // The map is ordered, so the keys come out ascending.
    for (const auto& entry : mRegistry)
        keys.push_back(entry.first);
    return keys;
}

std::string EDMFunctionTable::PlugInPath(const std::string& key) const
{
    std::shared_lock lock(mLock);
    const auto found = mRegistry.find(key);
    // An unknown key gives an empty string.
    return found == mRegistry.end() ? std::string() : found->second->library->Path();
}
