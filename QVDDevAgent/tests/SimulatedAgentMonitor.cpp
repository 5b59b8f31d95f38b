// The agent's test build watches the simulated devices. When the
// environment names EDM_TEST_CONTROL_SOCKET, a test in another process
// attaches and detaches them over the socket "<that path>.agent":
//
//   attach <vendor> <product>  -> "0" once the agent has been told
//   detach <vendor> <product>  -> "0" once the agent has been told
//
// A failure answers "-1", anything else "?".
#include "AgentMonitor.h"

#include "ControlLineServer.h"
#include "PlugInTransports.h"
#include "SimulatedPlugInBus.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

std::string Answer(const std::string& line)
{
    char command[16] = {};
    unsigned vendor = 0, product = 0;
    if (std::sscanf(line.c_str(), "%15s %u %u", command, &vendor, &product) != 3 || vendor > 0xFFFF || product > 0xFFFF)
        return "?";
    const std::string name = command;
    const std::string id = std::to_string(vendor) + "-" + std::to_string(product);
    const DeviceService service {"/sys/devices/agent-test/" + id, "/dev/bus/usb/009/" + id,
                                 static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)};
    SimulatedPlugInBus* bus = EDMTestSimulatedBus();
    if (name == "attach")
        bus->Attach(service);
    else if (name == "detach")
        bus->Detach(service);
    else
        return "?";
    return bus->WaitUntilReported() ? "0" : "-1";
}

} // namespace

std::unique_ptr<DeviceManager> MakeAgentDeviceMonitor(const ModelTable& models)
{
    static const std::unique_ptr<ControlLineServer> control = [] {
        const char* base = std::getenv("EDM_TEST_CONTROL_SOCKET");
        return base && *base ? std::make_unique<ControlLineServer>(std::string(base) + ".agent", Answer) : nullptr;
    }();
    return MakeBulkDeviceManager(models);
}
