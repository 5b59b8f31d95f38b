#pragma once

// Simulated HID devices behind the same transport as hidraw, for tests:
// each logs the reports it is sent in order, answers feature reads from a
// table, takes injected input, and can fail a call or hold a write.

#include "HidTransport.h"
#include "SimulatedControls.h"
#include "SimulatedRegistry.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum class SimulatedHidCall { Open, WriteOutput, GetFeature, SetFeature, GetInput, ReadInput };

// A device with behaviour of its own behind its feature reports (a flash
// memory, say). Called under the device's lock, so that a write and the
// read that follows it see one state.
class SimulatedFeatureResponder {
public:
    virtual ~SimulatedFeatureResponder() = default;
    // A feature report was written and logged; `input` takes the input
    // reports the device sends in answer.
    virtual void Written(const std::vector<uint8_t>& report, std::deque<std::vector<uint8_t>>& input) = 0;
    // Answers a feature read of `length` bytes with the report number in
    // report[0]: the bytes given, or false to answer from the table.
    virtual bool Answer(uint8_t* report, size_t length, int& size) = 0;
};

class SimulatedHid : public SimulatedControls<SimulatedHidCall> {
public:
    using Call = SimulatedHidCall;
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
    // Feature reads and writes go to the responder too; null ends that.
    void SetResponder(std::shared_ptr<SimulatedFeatureResponder> responder);
    // Waits until the reader has taken every injected report; the last one
    // taken may still be in delivery.
    bool WaitUntilInputTaken();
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

private:
    int copyOut(const std::vector<uint8_t>& from, uint8_t* report, size_t length);

    const DeviceDescriptor m_descriptor;
    std::map<uint8_t, std::vector<uint8_t>> m_features;
    std::shared_ptr<SimulatedFeatureResponder> m_responder;
    std::deque<std::vector<uint8_t>> m_input;
    std::vector<Logged> m_log;
    bool m_open = false;
    int m_closeCount = 0;
};

// The simulated devices by device node; the transports of a test plug-in
// come from here.
class SimulatedHidRegistry : public SimulatedRegistry<SimulatedHid>, public HidTransportFactory {
public:
    static SimulatedHidRegistry& Shared();
    std::unique_ptr<HidTransport> MakeTransport(const DeviceService& service) override;
};
