#pragma once

// The fixture of tests that load a plug-in's test build through a host
// layer (the profiler's or the display manager's) and drive its simulated
// devices: a private plug-in folder holding the copy, the loaded copy's bus
// reset for each test, and the host layer taken down after it.

#include "FunctionTable/EDMFunctionTable.h"
#include "PlugInTestSupport.h"
#include "SimulatedPlugInBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace plugintest {

using Bytes = std::vector<uint8_t>;
using Call = SimulatedHid::Call;
using Logged = SimulatedHid::Logged;

// A record's bytes as they lie in memory, for records the host gets by value.
template <class Value>
Bytes BytesOf(const Value& value)
{
    Bytes raw(sizeof value);
    std::memcpy(raw.data(), &value, sizeof value);
    return raw;
}

// The device's reports from the `from`th on.
inline std::vector<Logged> LogSince(SimulatedHid& hid, size_t from)
{
    const auto log = hid.Log();
    return std::vector<Logged>(log.begin() + static_cast<long>(std::min(from, log.size())), log.end());
}

// The reports `call` sent, after those already logged.
inline std::vector<Logged> LogDuring(SimulatedHid& hid, const std::function<void()>& call)
{
    const size_t before = hid.Log().size();
    call();
    return LogSince(hid, before);
}

// One row of a table of host calls: what it stands for, the call, the
// result it gives and the reports it sends.
struct ReportCase {
    const char* what;
    std::function<EDMResult()> call;
    EDMResult result;
    std::vector<Logged> sent;
};

// Makes each row's call in turn and checks its result and reports.
inline void ExpectReports(SimulatedHid& hid, std::span<const ReportCase> cases)
{
    for (const ReportCase& c : cases) {
        EDMResult result = 0;
        EXPECT_EQ(LogDuring(hid, [&] { result = c.call(); }), c.sent) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
    }
}

// The device-type keys a host of kind `host` registers from a fresh folder
// holding these test builds ({built name, name in the folder}): the
// profiler asks for the general, keyboard and flash tables, the display
// manager for the general and LCD tables.
inline std::vector<std::string> KeysRegisteredBy(EApplicationType host,
                                                 std::initializer_list<std::pair<std::string, std::string>> plugIns)
{
    edmtest::PlugInFolder folder(plugIns);
    EDMFunctionTable table(host == kEDMApplicationProfiler
                               ? std::vector<EInterfaceType> {kEDMGeneralInterface, kEDMKeyboardInterface,
                                                              kEDMFlashInterface}
                               : std::vector<EInterfaceType> {kEDMGeneralInterface, kEDMVistrelInterface},
                           host);
    table.ImportFunctionTable(folder.Path().c_str());
    std::vector<std::string> keys = table.RegisteredKeys();
    table.CloseAllPluginsFound();
    return keys;
}

} // namespace plugintest

// The calls of one host layer the fixture makes; both layers name them alike,
// e.g. {&EDMInit, &EDMZentrikRegistry, &EDMDeIntialize}.
struct PlugInHostLayer {
    void (*init)(const char* pluginFolder);
    const EDMFunctionTable& (*registry)();
    EDMResult (*deinitialize)();
};

class HostedPlugInTest : public testing::Test {
protected:
    explicit HostedPlugInTest(PlugInHostLayer host) : m_host(host) {}

    // Copies the test build `builtName` into the folder as `fileName`, starts
    // the host layer on the folder and finds the loaded copy's bus through
    // `deviceID`, one of the plug-in's ids; the bus is reset, since a test
    // build stays mapped and may be handed out again. Call it inside
    // ASSERT_NO_FATAL_FAILURE.
    void LoadPlugIn(const std::string& builtName, const std::string& fileName, uint32_t deviceID)
    {
        folder.Add(builtName, fileName);
        m_host.init(folder.Path().c_str());
        plugIn = std::make_unique<LoadedSimulatedPlugIn>(
            m_host.registry().GetInterface(CDeviceID(deviceID), kEDMGeneralInterface));
        ASSERT_NE(plugIn->Bus(), nullptr);
        plugIn->Bus()->Reset();
    }

    void TearDown() override
    {
        m_host.deinitialize();
        // The object may be handed out again to the next test.
        if (plugIn && plugIn->Bus())
            plugIn->Bus()->Reset();
        plugIn.reset();
    }

    // The bus's monitor reports the change, and the host has heard of it.
    // Call them inside ASSERT_NO_FATAL_FAILURE where the test goes on.
    void AttachReported(const DeviceService& service)
    {
        plugIn->Bus()->Attach(service);
        ASSERT_TRUE(plugIn->Bus()->WaitUntilReported());
    }
    void DetachReported(const DeviceService& service)
    {
        plugIn->Bus()->Detach(service);
        ASSERT_TRUE(plugIn->Bus()->WaitUntilReported());
    }

    edmtest::PlugInFolder folder;
    std::unique_ptr<LoadedSimulatedPlugIn> plugIn;

private:
    PlugInHostLayer m_host;
};
