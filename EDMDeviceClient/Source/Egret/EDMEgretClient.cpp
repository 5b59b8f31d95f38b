// EDMEgretClient: the Egret speakers' LCD, with the general and LCD tables.

#include "EDMPlugInEntry.h"
#include "EgretDeviceHandler.h"
#include "WrenFamilyEntries.h"

namespace {

PlugInHandlerSingleton<WrenFamilyHandler> g_handler(
    [] { return std::shared_ptr<WrenFamilyHandler>(std::make_shared<EgretDeviceHandler>()); });

using Entries = WrenFamilyEntries<g_handler>;

const EDMPlugInDescription kDescription = {
    &Entries::kGeneralTable, &Entries::kLCDTable, nullptr, nullptr, EDM_FACTORY_ID(0x68), nullptr, nullptr,
};

} // namespace

EDM_DEFINE_PLUGIN_ENTRY(kDescription)
