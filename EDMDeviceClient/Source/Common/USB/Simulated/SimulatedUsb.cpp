#include "SimulatedUsb.h"

#include <algorithm>
#include <cstring>

namespace {

class SimulatedUsbTransport : public UsbTransport {
public:
    explicit SimulatedUsbTransport(std::shared_ptr<SimulatedUsb> device) : m_device(std::move(device)) {}

    bool Open() override { return m_device && m_device->Open(); }
    void Close() override
    {
        if (m_device)
            m_device->Close();
    }
    DeviceDescriptor Descriptor() override { return m_device ? m_device->Descriptor() : DeviceDescriptor {}; }
    int BulkWrite(const uint8_t* data, size_t length) override
    {
        return m_device ? m_device->BulkWrite(data, length) : -1;
    }
    int BulkRead(uint8_t* data, size_t length) override { return m_device ? m_device->BulkRead(data, length) : -1; }
    void CancelRead() override
    {
        if (m_device)
            m_device->CancelRead();
    }
    int ControlOut(uint8_t, uint8_t request, uint16_t, uint16_t, const uint8_t* data, uint16_t length) override
    {
        return m_device ? m_device->ControlOut(request, data, length) : -1;
    }

private:
    std::shared_ptr<SimulatedUsb> m_device;
};

} // namespace

void SimulatedUsb::FeedBulkRead(std::vector<uint8_t> data)
{
    std::lock_guard lock(m_mutex);
    m_reads.push_back(std::move(data));
    m_changed.notify_all();
}






std::vector<SimulatedUsb::Logged> SimulatedUsb::Log()
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

std::optional<UsbPipes> SimulatedUsb::Claimed()
{
    std::lock_guard lock(m_mutex);
    return m_claimed;
}

bool SimulatedUsb::Open()
{
    std::lock_guard lock(m_mutex);
    if (failing(Call::Open))
        return false;
    m_claimed = ChooseBulkPipes(m_settings);
    return m_claimed.has_value();
}

void SimulatedUsb::Close()
{
    std::lock_guard lock(m_mutex);
    m_claimed.reset();
    m_changed.notify_all();
}

int SimulatedUsb::BulkWrite(const uint8_t* data, size_t length)
{
    std::unique_lock lock(m_mutex);
    waitWhileWritesHeld(lock);
    if (!m_claimed || failing(Call::BulkWrite))
        return -1;
    m_log.push_back({Call::BulkWrite, m_claimed->bulkOut, std::vector<uint8_t>(data, data + length)});
    return static_cast<int>(length);
}

int SimulatedUsb::BulkRead(uint8_t* data, size_t length)
{
    std::unique_lock lock(m_mutex);
    const bool goOn = waitToRead(lock, Call::BulkRead, [&] { return !m_reads.empty(); });
    if (!m_claimed || !m_claimed->bulkIn || failing(Call::BulkRead))
        return -1;
    if (!goOn || m_reads.empty())
        return 0;
    const size_t size = std::min(length, m_reads.front().size());
    std::memcpy(data, m_reads.front().data(), size);
    m_reads.pop_front();
    return static_cast<int>(size);
}


int SimulatedUsb::ControlOut(uint8_t request, const uint8_t* data, uint16_t length)
{
    std::lock_guard lock(m_mutex);
    if (!m_claimed || failing(Call::ControlOut))
        return -1;
    m_log.push_back({Call::ControlOut, request, std::vector<uint8_t>(data, data + length)});
    return length;
}

SimulatedUsbRegistry& SimulatedUsbRegistry::Shared()
{
    static auto* registry = new SimulatedUsbRegistry;
    return *registry;
}

std::unique_ptr<UsbTransport> SimulatedUsbRegistry::MakeTransport(const DeviceService& service)
{
    return std::make_unique<SimulatedUsbTransport>(Find(service.node));
}
