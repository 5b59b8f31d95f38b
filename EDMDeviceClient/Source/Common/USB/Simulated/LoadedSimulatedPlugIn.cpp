/*
 * Finds the loaded library that contains a given address, takes a handle on it without loading it
 * anew, and asks its exported function for the bus. The destructor gives the handle back; a failed
 * step ends the search early.
 */
#include "SimulatedPlugInBus.h"

#include <dlfcn.h>

LoadedSimulatedPlugIn::LoadedSimulatedPlugIn(const void* addressInPlugIn)
{
    Dl_info info {};
    if (addressInPlugIn == nullptr || ::dladdr(addressInPlugIn, &info) == 0 || info.dli_fname == nullptr)
        return;
    m_handle = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (m_handle == nullptr)
        return;
    using BusFunction = SimulatedPlugInBus* (*)();
    if (auto bus = reinterpret_cast<BusFunction>(::dlsym(m_handle, kEDMTestSimulatedBusSymbol)))
        m_bus = bus();
}

LoadedSimulatedPlugIn::~LoadedSimulatedPlugIn()
{
    if (m_handle)
        ::dlclose(m_handle);
}
