#pragma once

// Simulated HID devices behind the same transport as hidraw, for tests:
// each logs the reports it is sent in order, answers feature reads from a
// table, takes injected input, and can fail a call or hold a write.

#include "HidTransport.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SimulatedHid {
public:
    enum class Call { Open, WriteOutput, GetFeature, SetFeature, GetInput, ReadInput };
    struct Logged {
        Call call;
        std::vector<uint8_t> report;
        bool operator==(const Logged&) const = default;
    };

    explicit SimulatedHid(DeviceDescriptor descriptor) : m_descriptor(descriptor) {}

    DeviceDescriptor Descriptor() const { return m_descriptor; }

    // Test controls.
    void SetFeatureAnswer(uint8_t reportId, std::vector<uint8_t> report);
    void InjectInput(std::vector<uint8_t> report);
    // Every later call of this kind fails until Heal.
    void Fail(Call call);
    void Heal(Call call);
    // Writes wait until Release; WaitForBlockedWrite returns once one waits.
    void HoldWrites();
    bool WaitForBlockedWrite();
    void Release();
    std::vector<Logged> Log();
    bool WaitForLogSize(size_t size);
    bool IsOpen();
    int CloseCount();

    // The transport's side.
    bool Open();
    void Close();
    int WriteOutput(const uint8_t* report, size_t length);
    int GetFeature(uint8_t* report, size_t length);
    int SetFeature(const uint8_t* report, size_t length);
    int GetInput(uint8_t* report, size_t length);
    int ReadInput(uint8_t* report, size_t length);
    void CancelRead();

private:
    bool failing(Call call) const { return m_failing.count(call) != 0; }
    int copyOut(const std::vector<uint8_t>& from, uint8_t* report, size_t length);

    const DeviceDescriptor m_descriptor;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uint8_t, std::vector<uint8_t>> m_features;
    std::deque<std::vector<uint8_t>> m_input;
    std::map<Call, bool> m_failing;
    std::vector<Logged> m_log;
    bool m_open = false;
    int m_closeCount = 0;
    bool m_holdWrites = false;
    int m_blockedWrites = 0;
    uint64_t m_cancelGeneration = 0;
};

// The simulated devices by device node; the transports of a test plug-in
// come from here.
class SimulatedHidRegistry : public HidTransportFactory {
public:
    static SimulatedHidRegistry& Shared();

    std::shared_ptr<SimulatedHid> Add(const std::string& node, DeviceDescriptor descriptor);
    std::shared_ptr<SimulatedHid> Find(const std::string& node);
    void Clear();

    std::unique_ptr<HidTransport> MakeTransport(const std::string& node) override;

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<SimulatedHid>> m_devices;
};
