/*
 * Maps device nodes to shared simulated devices under a mutex, so that a test and the transports
 * looking up the same node hold one object.
 */
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

// Simulated devices of one kind by device node, shared by the test and the
// transports it makes.
template <class Simulated>
class SimulatedRegistry {
public:
    template <class... Arguments>
    std::shared_ptr<Simulated> Add(const std::string& node, Arguments&&... arguments)
    {
        std::lock_guard lock(m_mutex);
        auto device = std::make_shared<Simulated>(std::forward<Arguments>(arguments)...);
        // A node added again gets the new device; whoever holds the old one keeps it alive, as
        // after Clear.
        m_devices[node] = device;
        return device;
    }
    std::shared_ptr<Simulated> Find(const std::string& node)
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_devices.find(node);
        return found == m_devices.end() ? nullptr : found->second;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_devices.clear();
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Simulated>> m_devices;
};
