/*
 * Stands in for a HID device in memory: what the plug-in writes is logged for the test, and what
 * it reads comes from answers and input the test supplied. A thin transport forwards the plug-in's
 * calls to the shared device, which a registry finds by its node. Device state sits behind one
 * mutex, and changes that someone may wait for signal the common condition variable. Failures,
 * held writes and cancelled reads come from the controls shared by simulated devices.
 */
#include "SimulatedHid.h"

#include <algorithm>
#include <cstring>

namespace {

// Shares ownership of the device, so the device outlives any transport still using it. With no
// device behind it, opening fails, transfers return -1 and the descriptor is empty.
class SimulatedHidTransport : public HidTransport {
public:
    explicit SimulatedHidTransport(std::shared_ptr<SimulatedHid> device) : m_device(std::move(device)) {}

    bool Open() override { return m_device && m_device->Open(); }
    void Close() override
    {
        if (m_device)
            m_device->Close();
    }
    DeviceDescriptor Descriptor() override { return m_device ? m_device->Descriptor() : DeviceDescriptor {}; }
    int WriteOutput(const uint8_t* report, size_t length) override
    {
        return m_device ? m_device->WriteOutput(report, length) : -1;
    }
    int GetFeature(uint8_t* report, size_t length) override
    {
        return m_device ? m_device->GetFeature(report, length) : -1;
    }
    int SetFeature(const uint8_t* report, size_t length) override
    {
        return m_device ? m_device->SetFeature(report, length) : -1;
    }
    int GetInput(uint8_t* report, size_t length) override
    {
        return m_device ? m_device->GetInput(report, length) : -1;
    }
    int ReadInput(uint8_t* report, size_t length) override
    {
        return m_device ? m_device->ReadInput(report, length) : -1;
    }
    void CancelRead() override
    {
        if (m_device)
            m_device->CancelRead();
    }

private:
    std::shared_ptr<SimulatedHid> m_device;
};

} // namespace

void SimulatedHid::SetFeatureAnswer(uint8_t reportId, std::vector<uint8_t> report)
{
    std::lock_guard lock(m_mutex);
    // A later answer for the same report id replaces the earlier one.
    m_features[reportId] = std::move(report);
}

void SimulatedHid::SetResponder(std::shared_ptr<SimulatedFeatureResponder> responder)
{
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

void SimulatedHid::InjectInput(std::vector<uint8_t> report)
{
    std::lock_guard lock(m_mutex);
    m_input.push_back(std::move(report));
    m_changed.notify_all();
}






std::vector<SimulatedHid::Logged> SimulatedHid::Log()
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

bool SimulatedHid::WaitForLogSize(size_t size)
{
    std::unique_lock lock(m_mutex);
    // Waits for at least this many entries, counted from the start of the log and not from the
    // call; false means the time limit passed first.
    return m_changed.wait_for(lock, kLimit, [&] { return m_log.size() >= size; });
}

bool SimulatedHid::IsOpen()
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

bool SimulatedHid::Open()
{
    std::lock_guard lock(m_mutex);
    // A failing open also leaves a device that was open before marked as closed.
    m_open = !failing(Call::Open);
    return m_open;
}

int SimulatedHid::CloseCount()
{
    std::lock_guard lock(m_mutex);
    return m_closeCount;
}

void SimulatedHid::Close()
{
    std::lock_guard lock(m_mutex);
    // Counts every call, including those on a device that is already closed.
    ++m_closeCount;
    m_open = false;
    m_changed.notify_all();
}

int SimulatedHid::WriteOutput(const uint8_t* report, size_t length)
{
    std::unique_lock lock(m_mutex);
    waitWhileWritesHeld(lock);
    // Logged once the hold ends and before the result is decided, so failed writes appear in the
    // log too. The open state is read after the wait: a device closed during the hold makes the
    // write fail.
    m_log.push_back({Call::WriteOutput, std::vector<uint8_t>(report, report + length)});
    m_changed.notify_all();
    return failing(Call::WriteOutput) || !m_open ? -1 : static_cast<int>(length);
}

// Copies as much as fits and returns that count: an 8-byte report read into 4 bytes gives 4, and
// the rest is lost.
int SimulatedHid::copyOut(const std::vector<uint8_t>& from, uint8_t* report, size_t length)
{
    const size_t size = std::min(from.size(), length);
    std::memcpy(report, from.data(), size);
    return static_cast<int>(size);
}

int SimulatedHid::GetFeature(uint8_t* report, size_t length)
{
    std::lock_guard lock(m_mutex);
    if (failing(Call::GetFeature))
        return -1;
    // The responder is asked first; if it declines, the stored answers are searched by the id in
    // the buffer's first byte. The caller must therefore set that byte before the call.
    if (int size = 0; m_responder && m_responder->Answer(report, length, size))
        return size;
    const auto found = m_features.find(report[0]);
    if (found == m_features.end())
        return -1;
    return copyOut(found->second, report, length);
}

int SimulatedHid::SetFeature(const uint8_t* report, size_t length)
{
    std::lock_guard lock(m_mutex);
    m_log.push_back({Call::SetFeature, std::vector<uint8_t>(report, report + length)});
    const bool failed = failing(Call::SetFeature);
    // A failed write is logged but not shown to the responder. The responder runs with the lock
    // held, so it must not call this device's locking methods. It is handed the input queue, and
    // the notify below lets a waiting ReadInput look there again.
    if (!failed && m_responder)
        m_responder->Written(m_log.back().report, m_input);
    m_changed.notify_all();
    return failed ? -1 : static_cast<int>(length);
}

int SimulatedHid::GetInput(uint8_t* report, size_t length)
{
    std::lock_guard lock(m_mutex);
    // This read does not wait: an empty queue is a failure here, whereas ReadInput returns 0 for
    // it.
    if (failing(Call::GetInput) || m_input.empty())
        return -1;
    const int size = copyOut(m_input.front(), report, length);
    m_input.pop_front();
    m_changed.notify_all();
    return size;
}

bool SimulatedHid::WaitUntilInputTaken()
{
    std::unique_lock lock(m_mutex);
    // Taken means removed from the queue by a read; the reader may still be working on the report.
    return m_changed.wait_for(lock, kLimit, [&] { return m_input.empty(); });
}

int SimulatedHid::ReadInput(uint8_t* report, size_t length)
{
    std::unique_lock lock(m_mutex);
    // The wait ends with input, a failure, a cancel or a short timeout. A failure gives -1, while
    // a cancel or timeout gives 0 so that the reader can check whether to stop. Input that is
    // there when a cancel arrives stays queued for the next read.
    const bool goOn = waitToRead(lock, Call::ReadInput, [&] { return !m_input.empty(); });
    if (failing(Call::ReadInput))
        return -1;
    if (!goOn || m_input.empty())
        return 0;
    const int size = copyOut(m_input.front(), report, length);
    m_input.pop_front();
    m_changed.notify_all();
    return size;
}


SimulatedHidRegistry& SimulatedHidRegistry::Shared()
{
    // Allocated once and not destroyed, so it can still be used while other static objects are
    // being torn down at exit.
    static auto* registry = new SimulatedHidRegistry;
    return *registry;
}

std::unique_ptr<HidTransport> SimulatedHidRegistry::MakeTransport(const DeviceService& service)
{
    return std::make_unique<SimulatedHidTransport>(Find(service.node));
}
