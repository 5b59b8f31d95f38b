// The plug-in side of the entry: factory, instance record, reference counts
// and QueryInterface, seen through a real plug-in object loaded with dlopen.

#include "EDMPlugInInterface.h"
#include "PlugInTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

// Loads a built plug-in without the host, so the tests call the factory and tables themselves.
// Instances must be released before this object goes, since their tables and code lie in the
// loaded object.
class LoadedPlugIn
{
public:
    explicit LoadedPlugIn(const std::string& builtName)
        : m_handle(::dlopen(edmtest::BuiltPlugIn(builtName).c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        EXPECT_NE(m_handle, nullptr) << ::dlerror();
        factory = reinterpret_cast<EDMPlugInFactory>(::dlsym(m_handle, EDM_PLUGIN_FACTORY_SYMBOL));
        // Must follow the dlopen above: PlugInControl only attaches to an object that is already
        // loaded.
        control = std::make_unique<edmtest::PlugInControl>(edmtest::BuiltPlugIn(builtName));
    }
    ~LoadedPlugIn()
    {
        // Members are destroyed after this body, so the reset is what gives up the control's
        // reference before the handle is closed.
        control.reset();
        ::dlclose(m_handle);
    }
    // NULL when neither the object nor its dependencies export the name.
    void* Symbol(const char* name) const { return ::dlsym(m_handle, name); }

    EDMPlugInFactory factory = nullptr;
    std::unique_ptr<edmtest::PlugInControl> control;

private:
    void* m_handle;
};

// The first word of an instance is the address of a table, and that table begins with the common
// entries, so QueryInterface, AddRef and Release can be reached from the bare instance pointer.
const EDMUnknownTable* headerOf(void* instance)
{
    return *static_cast<const EDMUnknownTable* const*>(instance);
}

} // namespace

TEST(EDMPlugInEntry, FactoryMakesAnInstanceOnlyForThePlugInType)
{
    LoadedPlugIn plugIn("edmtest_keyboard");
    ASSERT_NE(plugIn.factory, nullptr);
    const auto* version = static_cast<const std::uint32_t*>(plugIn.Symbol(EDM_PLUGIN_ABI_VERSION_SYMBOL));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(*version, EDM_PLUGIN_ABI_VERSION);

    // The factory accepts the plug-in type id and not the id of a single table; a refusal must not
    // leave an instance behind.
    EXPECT_EQ(plugIn.factory(nullptr, kEDMKeyboardInterfaceID), nullptr);
    EXPECT_EQ(plugIn.control->Counters().liveInstances, 0);

    void* instance = plugIn.factory(nullptr, kEDMPlugInTypeID);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(plugIn.control->Counters().liveInstances, 1);
    // A new instance already carries the caller's reference, so a single Release brings the count
    // to 0 and destroys it.
    EXPECT_EQ(plugIn.control->Counters().lastInstanceReferences, 1u);
    EXPECT_EQ(headerOf(instance)->Release(instance), 0u);
    EXPECT_EQ(plugIn.control->Counters().liveInstances, 0);
}

TEST(EDMPlugInEntry, QueryInterfaceHandsOutTablesAndCountsReferences)
{
    LoadedPlugIn plugIn("edmtest_nolcd"); // general and keyboard tables only
    void* instance = plugIn.factory(nullptr, kEDMPlugInTypeID);
    ASSERT_NE(instance, nullptr);
    const EDMUnknownTable* unknown = headerOf(instance);

    void* general = nullptr;
    EXPECT_EQ(unknown->QueryInterface(instance, kEDMGeneralInterfaceID, &general), 0);
    void* keyboard = nullptr;
    EXPECT_EQ(unknown->QueryInterface(instance, kEDMKeyboardInterfaceID, &keyboard), 0);
    // Starting from a non-null value shows that a refused query writes NULL to the result instead
    // of leaving it untouched.
    void* lcd = reinterpret_cast<void*>(1);
    EXPECT_EQ(unknown->QueryInterface(instance, kEDMVistrelInterfaceID, &lcd), EDM_E_NOINTERFACE);
    EXPECT_EQ(lcd, nullptr);
    void* flash = reinterpret_cast<void*>(1);
    EXPECT_EQ(unknown->QueryInterface(instance, kEDMFlashInterfaceID, &flash), EDM_E_NOINTERFACE);
    EXPECT_EQ(flash, nullptr);
    // The unknown id gives back the instance itself, not a table, and still counts a reference.
    void* self = nullptr;
    EXPECT_EQ(unknown->QueryInterface(instance, kEDMIUnknownID, &self), 0);
    EXPECT_EQ(self, instance);
    EXPECT_EQ(unknown->QueryInterface(instance, kEDMGeneralInterfaceID, nullptr), EDM_E_NOINTERFACE);

    // The table addresses themselves, in the instance in the fixed order.
    const void* const* words = static_cast<const void* const*>(instance);
    EXPECT_EQ(words[0], general);
    EXPECT_EQ(words[1], keyboard);
    // A table may hold NULL for an entry the plug-in does not provide, so offering the table does
    // not promise each of its functions.
    EXPECT_EQ(static_cast<const EDMKeyboardTable*>(keyboard)->EDMGetLCDBackLight, nullptr);
    EXPECT_NE(static_cast<const EDMKeyboardTable*>(keyboard)->EDMGetFamily, nullptr);

    // One reference from the factory and one for each successful query (general, keyboard,
    // unknown) make 4; the three failed queries add none. AddRef makes it 5, the loop then sees 4,
    // 3, 2, 1, and the last Release returns 0 and destroys the instance.
    EXPECT_EQ(plugIn.control->Counters().lastInstanceReferences, 4u);
    EXPECT_EQ(unknown->AddRef(instance), 5u);
    for (std::uint32_t expected = 4; expected > 0; --expected)
        EXPECT_EQ(unknown->Release(instance), expected);
    EXPECT_EQ(unknown->Release(instance), 0u);
    EXPECT_EQ(plugIn.control->Counters().liveInstances, 0);
}

TEST(EDMPlugInEntry, OnlyTheEntryAndControlSymbolsAreExported)
{
    LoadedPlugIn plugIn("edmtest_keyboard");
    // Covers plain C names and one mangled C++ name, since either kind could become visible
    // through a change of build flags.
    for (const char* hidden : {"EDMGetMacroLED", "EDMSetupForClient", "GetDeviceType",
                               "_ZN3edm6plugin14QueryInterfaceEPv12EDMUUIDBytesPS1_"})
        EXPECT_EQ(plugIn.Symbol(hidden), nullptr) << hidden;
}

// The type is asked without calling EDMSetupForClient first, as a host needs the key before it can
// register the plug-in. The "40" is the text that CDeviceID gives for ids such as 4001.
TEST(EDMPlugInEntry, DeviceTypeIsAnsweredBeforeMonitoringStarts)
{
    LoadedPlugIn plugIn("edmtest_keyboard");
    void* instance = plugIn.factory(nullptr, kEDMPlugInTypeID);
    const auto* general = static_cast<const EDMGeneralTable*>(*static_cast<void* const*>(instance));
    EXPECT_STREQ(general->GetDeviceType(kEDMApplicationVistrel), "40");
    EXPECT_EQ(plugIn.control->Counters().lastApplicationType, kEDMApplicationVistrel);
    EXPECT_EQ(plugIn.control->Counters().monitoring, 0);
    // Deinitializing must succeed even though no setup came before it.
    EXPECT_EQ(general->EDMDeinitialize(), 0);
    // The table was read straight from the instance's first word, without QueryInterface, so the
    // factory's reference is the only one to give back.
    EXPECT_EQ(headerOf(instance)->Release(instance), 0u);
}
