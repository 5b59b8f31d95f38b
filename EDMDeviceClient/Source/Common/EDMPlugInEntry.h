#pragma once

// The plug-in side of the entry contract, shared by every device plug-in: the
// instance record the factory hands out, its reference count and the
// QueryInterface that answers the tables the plug-in offers.
//
// A plug-in describes itself once and defines its entry with
//   EDM_DEFINE_PLUGIN_ENTRY(description)
// and starts each of its tables with EDM_UNKNOWN_ENTRIES.

#include "EDMPlugInInterface.h"

#include <cstdint>

#define EDM_PLUGIN_EXPORT __attribute__((visibility("default")))

struct EDMPlugInDescription
{
    const EDMGeneralTable* general; // every plug-in has one
    const EDMVistrelTable* lcd;     // NULL: not offered
    const EDMKeyboardTable* keyboard;
    const EDMFlashTable* flash;
    EDMUUIDBytes factoryID;
    // Optional: run when an instance is made and when its last reference goes.
    void (*instanceCreated)(void* instance);
    void (*instanceDestroyed)(void* instance);
};

namespace edm::plugin {

// The factory's work: a new instance for kEDMPlugInTypeID, NULL otherwise.
void* createInstance(const EDMPlugInDescription& description, EDMUUIDBytes typeID);

std::int32_t QueryInterface(void* instance, EDMUUIDBytes interfaceID, void** out);
std::uint32_t AddRef(void* instance);
std::uint32_t Release(void* instance);

// Instances of this plug-in alive now, and one instance's reference count.
int liveInstances();
std::uint32_t referenceCount(const void* instance);

bool sameUUID(const EDMUUIDBytes& a, const EDMUUIDBytes& b);

} // namespace edm::plugin

#define EDM_UNKNOWN_ENTRIES                                                    \
    nullptr, &edm::plugin::QueryInterface, &edm::plugin::AddRef, &edm::plugin::Release

#define EDM_DEFINE_PLUGIN_ENTRY(description)                                   \
    extern "C" EDM_PLUGIN_EXPORT const std::uint32_t EDMPlugInABIVersion =     \
        EDM_PLUGIN_ABI_VERSION;                                                \
    extern "C" EDM_PLUGIN_EXPORT void* MyFactory(void* /*allocator*/, EDMUUIDBytes typeID) \
    {                                                                          \
        return edm::plugin::createInstance((description), typeID);             \
    }
