/*
 * Makes, counts and frees the instances a plug-in hands to its host, and finds the table that
 * answers an interface id. createInstance starts an instance with one reference, each successful
 * QueryInterface adds one, and the Release that reaches zero frees it. The description is kept by
 * pointer, so it must outlive every instance made from it.
 */
#include "EDMPlugInEntry.h"

#include <atomic>
#include <cstring>

namespace edm::plugin {

namespace {

// The instance the host holds. Its first word is the general table, so the
// instance doubles as an interface pointer; the offered tables follow in the
// fixed order general, LCD, keyboard, flash, without holes.
struct Instance
{
    const void* tables[4];
    const EDMPlugInDescription* description;
    EDMUUIDBytes factoryID;
    std::atomic<std::uint32_t> count;
};

std::atomic<int> g_liveInstances{0};

Instance* asInstance(void* instance)
{
    return static_cast<Instance*>(instance);
}

} // namespace

bool sameUUID(const EDMUUIDBytes& a, const EDMUUIDBytes& b)
{
    return std::memcmp(a.byte, b.byte, sizeof a.byte) == 0;
}

void* createInstance(const EDMPlugInDescription& description, EDMUUIDBytes typeID)
{
    if (!sameUUID(typeID, kEDMPlugInTypeID) || description.general == nullptr)
        return nullptr;
    auto* instance = new Instance{};
    int next = 0;
    for (const void* table : {static_cast<const void*>(description.general),
                              static_cast<const void*>(description.lcd),
                              static_cast<const void*>(description.keyboard),
                              static_cast<const void*>(description.flash)}) {
        // Absent tables are skipped: a plug-in with only general and keyboard gets the slots
        // general, keyboard, null, null. The general table was checked above, so slot 0 is never
        // null.
        if (table != nullptr)
            instance->tables[next++] = table;
    }
    instance->description = &description;
    instance->factoryID = description.factoryID;
    instance->count = 1;
    ++g_liveInstances;
    if (description.instanceCreated)
        description.instanceCreated(instance);
    return instance;
}

std::int32_t QueryInterface(void* instance, EDMUUIDBytes interfaceID, void** out)
{
    if (out == nullptr)
        return EDM_E_NOINTERFACE;
    *out = nullptr;
    if (instance == nullptr)
        return EDM_E_NOINTERFACE;
    const EDMPlugInDescription& description = *asInstance(instance)->description;
    const struct
    {
        const EDMUUIDBytes* id;
        const void* table;
    } offered[] = {
        {&kEDMGeneralInterfaceID, description.general},
        {&kEDMVistrelInterfaceID, description.lcd},
        {&kEDMKeyboardInterfaceID, description.keyboard},
        {&kEDMFlashInterfaceID, description.flash},
    };
    for (const auto& entry : offered) {
        if (entry.table != nullptr && sameUUID(interfaceID, *entry.id)) {
            // The reference is counted on the instance although the answer is a table shared by
            // all instances, so the matching Release must be given the instance.
            AddRef(instance);
            *out = const_cast<void*>(entry.table);
            return 0;
        }
    }
    if (sameUUID(interfaceID, kEDMIUnknownID)) {
        AddRef(instance);
        *out = instance;
        return 0;
    }
    return EDM_E_NOINTERFACE;
}

std::uint32_t AddRef(void* instance)
{
    return ++asInstance(instance)->count;
}

std::uint32_t Release(void* instance)
{
    Instance* record = asInstance(instance);
    // Kept in a local, because the record may be deleted before the count is returned.
    const std::uint32_t count = --record->count;
    if (count == 0) {
        // The hook runs before the delete, so it still gets a whole instance, and liveInstances()
        // drops only after both.
        void (*destroyed)(void*) = record->description->instanceDestroyed;
        if (destroyed)
            destroyed(instance);
        delete record;
        --g_liveInstances;
    }
    return count;
}

int liveInstances()
{
    return g_liveInstances;
}

std::uint32_t referenceCount(const void* instance)
{
    return static_cast<const Instance*>(instance)->count;
}

} // namespace edm::plugin
