/*
 * Plays the part of a USB device and of the transport that reaches it. The registry makes a
 * transport around the device found at a node; the base class's Open, transfers and Close then
 * arrive through the overrides at the device, which checks its claim and its injected failures
 * before it acts. The device's state is guarded by one mutex, and changes that a waiting thread
 * may depend on notify m_changed. Written data goes to a log, while reads are served from a queue
 * the test fills.
 */
#include "SimulatedUsb.h"

#include <algorithm>
#include <cstring>

namespace {

class SimulatedUsbTransport : public UsbTransport {
public:
    explicit SimulatedUsbTransport(std::shared_ptr<SimulatedUsb> device) : m_device(std::move(device)) {}
    // Closes here because the base class destructor could no longer reach these overrides.
    ~SimulatedUsbTransport() override { Close(); }

    DeviceDescriptor Descriptor() override { return m_device ? m_device->Descriptor() : DeviceDescriptor {}; }
    void CancelRead() override
    {
        if (m_device)
            m_device->CancelRead();
    }

protected:
    std::optional<std::vector<UsbInterfaceSetting>> OpenDevice() override
    {
        // A node without a device gives a null m_device. Failing the open here keeps the base
        // class from reaching the calls below, which use m_device unchecked.
        return m_device ? m_device->Open() : std::nullopt;
    }
    ClaimResult ClaimInterface(uint8_t interfaceNumber) override { return m_device->Claim(interfaceNumber); }
    bool SelectSetting(uint8_t interfaceNumber, uint8_t alternateSetting) override
    {
        return m_device->SelectSetting(interfaceNumber, alternateSetting);
    }
    void ClearHalt(uint8_t) override {}
    void ReleaseInterface(uint8_t) override { m_device->ReleaseInterface(); }
    void CloseDevice() override { m_device->Close(); }
    int TransferOut(const UsbEndpoint& endpoint, const uint8_t* data, size_t length) override
    {
        return m_device->BulkWrite(endpoint, data, length);
    }
    int TransferIn(const UsbEndpoint& endpoint, uint8_t* data, size_t length) override
    {
        return m_device->BulkRead(endpoint, data, length);
    }
    int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                uint16_t length) override
    {
        return m_device->ControlOut({requestType, request, value, index}, data, length);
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

std::vector<SimulatedUsb::Control> SimulatedUsb::Controls()
{
    std::lock_guard lock(m_mutex);
    return m_controls;
}

std::optional<SimulatedUsb::ClaimedInterface> SimulatedUsb::Claimed()
{
    std::lock_guard lock(m_mutex);
    return m_claimed;
}

void SimulatedUsb::ClaimBusy(int count)
{
    std::lock_guard lock(m_mutex);
    // Sets the count rather than adding to it. With 2, two claims return Busy and the third
    // succeeds, unless a claim failure is set.
    m_busyClaims = count;
}

int SimulatedUsb::ClaimAttempts()
{
    std::lock_guard lock(m_mutex);
    return m_claimAttempts;
}

bool SimulatedUsb::WaitForReader()
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kLimit, [&] { return m_waitingReaders > 0; });
}

std::optional<std::vector<UsbInterfaceSetting>> SimulatedUsb::Open()
{
    std::lock_guard lock(m_mutex);
    if (failing(Call::Open))
        return std::nullopt;
    m_open = true;
    return m_settings;
}

UsbTransport::ClaimResult SimulatedUsb::Claim(uint8_t interfaceNumber)
{
    std::lock_guard lock(m_mutex);
    // Counted before the checks, so failed and busy attempts are included.
    ++m_claimAttempts;
    if (!m_open || failing(Call::Claim))
        return UsbTransport::ClaimResult::Failed;
    if (m_busyClaims > 0) {
        --m_busyClaims;
        return UsbTransport::ClaimResult::Busy;
    }
    // A fresh claim starts in setting 0 even when the device has no such setting listed;
    // SelectSetting moves it on.
    m_claimed = ClaimedInterface {interfaceNumber, 0};
    return UsbTransport::ClaimResult::Claimed;
}

bool SimulatedUsb::SelectSetting(uint8_t interfaceNumber, uint8_t alternateSetting)
{
    std::lock_guard lock(m_mutex);
    const bool known = std::any_of(m_settings.begin(), m_settings.end(), [&](const UsbInterfaceSetting& setting) {
        return setting.interfaceNumber == interfaceNumber && setting.alternateSetting == alternateSetting;
    });
    // The setting can change only on the interface that is claimed, and only to one the device
    // lists; otherwise the current setting stays.
    if (!m_claimed || m_claimed->interfaceNumber != interfaceNumber || !known || failing(Call::SelectSetting))
        return false;
    m_claimed->alternateSetting = alternateSetting;
    return true;
}

void SimulatedUsb::ReleaseInterface()
{
    std::lock_guard lock(m_mutex);
    m_claimed.reset();
    // Wakes a reader in BulkRead, whose wait also ends when the claim is gone.
    m_changed.notify_all();
}

void SimulatedUsb::Close()
{
    std::lock_guard lock(m_mutex);
    // Fed reads, the log and the claim count outlast the close, so data fed while closed reaches
    // the first reader after a reopen.
    m_claimed.reset();
    m_open = false;
    m_changed.notify_all();
}

// Needs m_mutex held. The comparison covers address and transfer type: an endpoint listed as
// {0x81, 3} is not found when asked for as {0x81, 2}.
bool SimulatedUsb::hasEndpoint(const UsbEndpoint& endpoint) const
{
    if (!m_claimed)
        return false;
    for (const UsbInterfaceSetting& setting : m_settings)
        if (setting.interfaceNumber == m_claimed->interfaceNumber
            && setting.alternateSetting == m_claimed->alternateSetting)
            return std::any_of(setting.endpoints.begin(), setting.endpoints.end(),
                               [&](const UsbEndpoint& listed) { return listed == endpoint; });
    return false;
}

int SimulatedUsb::BulkWrite(const UsbEndpoint& endpoint, const uint8_t* data, size_t length)
{
    std::unique_lock lock(m_mutex);
    waitWhileWritesHeld(lock);
    // Checked after the hold, so a write whose interface was released meanwhile fails and leaves
    // no log entry.
    if (!hasEndpoint(endpoint) || failing(Call::BulkWrite))
        return -1;
    m_log.push_back({Call::BulkWrite, endpoint.address, std::vector<uint8_t>(data, data + length)});
    return static_cast<int>(length);
}

int SimulatedUsb::BulkRead(const UsbEndpoint& endpoint, uint8_t* data, size_t length)
{
    std::unique_lock lock(m_mutex);
    // Announces the reader to WaitForReader before it waits; both the count and the wait use the
    // same mutex.
    ++m_waitingReaders;
    m_changed.notify_all();
    const bool goOn = waitToRead(lock, Call::BulkRead, [&] { return !m_reads.empty() || !m_claimed; });
    --m_waitingReaders;
    // Tested before the queue, so a lost claim gives -1 even with data queued, and that data stays
    // for a later read.
    if (!hasEndpoint(endpoint) || failing(Call::BulkRead))
        return -1;
    if (!goOn || m_reads.empty())
        return 0;
    // One fed block answers one read. A block of 5 bytes read into 3 returns 3, and the other 2
    // are dropped with it.
    const size_t size = std::min(length, m_reads.front().size());
    std::memcpy(data, m_reads.front().data(), size);
    m_reads.pop_front();
    return static_cast<int>(size);
}

int SimulatedUsb::ControlOut(const Control& setup, const uint8_t* data, uint16_t length)
{
    std::lock_guard lock(m_mutex);
    if (!m_claimed || failing(Call::ControlOut))
        return -1;
    // The log keeps only the request and the data; the full set-up words go to m_controls in the
    // same order.
    m_log.push_back({Call::ControlOut, setup.request, std::vector<uint8_t>(data, data + length)});
    m_controls.push_back(setup);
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
