/*
 * Passes report requests to the transport under the I/O lock, while a writer thread drains queued
 * frames and a reader thread delivers input. A frame goes from InsertImageToQueue through the
 * queue to setOutputLocked, and its result to the receiver's OnSetCompletion. Input reads run
 * without the I/O lock, so a waiting read does not hold up requests. The device must be open
 * before SetUpForHandleEvents can start the reader.
 */
#include "HidDevice.h"

#include <algorithm>
#include <cstdio>

HidDevice::HidDevice(std::unique_ptr<HidTransport> transport)
    : m_transport(std::move(transport)), m_descriptor(m_transport->Descriptor())
{
    // Started in the body, once the members its loop uses are constructed.
    m_writer = std::thread([this] { writerLoop(); });
}

HidDevice::~HidDevice()
{
    m_reader.Stop();
    {
        std::lock_guard lock(m_queueMutex);
        m_stopWriter = true;
        m_queueChanged.notify_all();
    }
    // The writer uses the locks and the transport: it goes first.
    m_writer.join();
    std::lock_guard lock(m_ioMutex);
    if (m_open)
        m_transport->Close();
}

DeviceDescriptor HidDevice::GetDeviceDescription()
{
    return m_descriptor;
}

int HidDevice::OpenDevice()
{
    {
        std::lock_guard lock(m_ioMutex);
        // Cleared even when the open fails: waiting frames are then taken and reported as failed
        // instead of staying queued.
        m_closed = false;
        if (!m_open)
            m_open = m_transport->Open();
    }
    // Frames that waited while the device was closed go out now.
    std::lock_guard lock(m_queueMutex);
    // Notifying under the queue lock keeps the writer from testing the old closed mark and falling
    // asleep after the wake-up has passed.
    m_queueChanged.notify_all();
    return m_open ? 0 : EDM_NOT_OPEN;
}

int HidDevice::CloseDevice()
{
    // Stopped before the I/O lock is taken: the join would deadlock if the receiver's input call
    // were waiting for that lock in a report request.
    m_reader.Stop();
    std::lock_guard lock(m_ioMutex);
    // Set under the I/O lock, so a frame the writer has already taken is either written before the
    // close or reported as EDM_NOT_OPEN. Frames still queued wait for the next open.
    m_closed = true;
    if (m_open)
        m_transport->Close();
    m_open = false;
    return 0;
}

IDeviceNotification* HidDevice::RegisterForNotification(IDeviceNotification* receiver)
{
    std::lock_guard lock(m_receiverMutex);
    m_receiver = receiver;
    return receiver;
}

// Returns a copy of the pointer, so the receiver is called without the lock and may register
// another from within its call.
IDeviceNotification* HidDevice::receiver()
{
    std::lock_guard lock(m_receiverMutex);
    return m_receiver;
}

int HidDevice::SetUpForHandleEvents(uint32_t length)
{
    // From a host thread, a length of 0 stops the running reader and starts none, which gives
    // EDM_NOT_OPEN.
    const bool reading = m_reader.Restart(
        [&] {
            std::lock_guard lock(m_ioMutex);
            return m_open && length != 0;
        },
        [this, length] { readerLoop(length); });
    return reading ? 0 : EDM_NOT_OPEN;
}

void HidDevice::readerLoop(uint32_t length)
{
    std::vector<uint8_t> report(length);
    while (!m_reader.StopRequested()) {
        const int read = m_transport->ReadInput(report.data(), report.size());
        if (read < 0) {
            std::fprintf(stderr, "device input failed; its reader stops\n");
            return;
        }
        // 0 means the wait ended without a report; one that arrives after a stop request is
        // dropped.
        if (read == 0 || m_reader.StopRequested())
            continue;
        const auto size = static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(read), report.size()));
        // Nothing of an earlier, longer report stays behind the new one.
        std::fill(report.begin() + size, report.end(), 0);
        if (IDeviceNotification* target = receiver())
            target->OnEventOccured(report.data(), size);
    }
}

int HidDevice::GetFeature(uint8_t* report, uint32_t length)
{
    if (!report || length == 0)
        return EDM_BAD_ARGUMENT;
    std::lock_guard lock(m_ioMutex);
    if (!m_open)
        return EDM_NOT_OPEN;
    return m_transport->GetFeature(report, length) < 0 ? EDM_READ_FAILED : 0;
}

int HidDevice::SetFeature(const uint8_t* report, uint32_t length)
{
    if (!report || length == 0)
        return EDM_BAD_ARGUMENT;
    std::lock_guard lock(m_ioMutex);
    if (!m_open)
        return EDM_NOT_OPEN;
    return m_transport->SetFeature(report, length) < 0 ? EDM_WRITE_FAILED : 0;
}

int HidDevice::GetInput(uint8_t* report, uint32_t length)
{
    if (!report || length == 0 || length > m_descriptor.maxInputReportSize)
        return EDM_BAD_ARGUMENT;
    std::lock_guard lock(m_ioMutex);
    if (!m_open)
        return EDM_NOT_OPEN;
    return m_transport->GetInput(report, length) < 0 ? EDM_READ_FAILED : 0;
}

int HidDevice::SetOutput(const uint8_t* report, uint32_t length)
{
    std::lock_guard lock(m_ioMutex);
    return setOutputLocked(report, length);
}

int HidDevice::setOutputLocked(const uint8_t* report, uint32_t length)
{
    // The closed mark is tested before the arguments and m_open after them: a null report gives
    // EDM_NOT_OPEN on a closed device, but EDM_BAD_ARGUMENT after an open that failed.
    if (m_closed)
        return EDM_NOT_OPEN;
    if (!report || length == 0 || length > m_descriptor.maxOutputReportSize)
        return EDM_BAD_ARGUMENT;
    if (!m_open)
        return EDM_NOT_OPEN;
    return m_transport->WriteOutput(report, length) < 0 ? EDM_WRITE_FAILED : 0;
}

void HidDevice::InsertImageToQueue(const uint8_t* frame, uint32_t length)
{
    if (m_closed || !frame)
        return;
    std::lock_guard lock(m_queueMutex);
    m_frames.emplace_back(frame, frame + length);
    m_queueChanged.notify_all();
}

size_t HidDevice::PendingFrames()
{
    std::lock_guard lock(m_queueMutex);
    return m_frames.size();
}

int HidDevice::FlushIOPending()
{
    std::lock_guard lock(m_queueMutex);
    // Dropped frames get no OnSetCompletion; one the writer has already taken still goes out.
    m_frames.clear();
    return 0;
}

void HidDevice::writerLoop()
{
    for (;;) {
        std::vector<uint8_t> frame;
        {
            std::unique_lock lock(m_queueMutex);
            m_queueChanged.wait(lock, [&] { return m_stopWriter || (!m_closed && !m_frames.empty()); });
            if (m_stopWriter)
                return;
            frame = std::move(m_frames.front());
            m_frames.pop_front();
        }
        int result = 0;
        // An empty frame is not written but still reported, with result 0.
        if (!frame.empty()) {
            std::lock_guard lock(m_ioMutex);
            result = setOutputLocked(frame.data(), static_cast<uint32_t>(frame.size()));
        }
        // Every frame is reported, failed ones too.
        if (IDeviceNotification* target = receiver())
            target->OnSetCompletion(result);
    }
}

int SetFeaturePayload(IDevice* io, uint8_t report, std::initializer_list<uint8_t> payload)
{
    if (!io)
        return EDM_NOT_OPEN;
    // Report 3 with payload {1, 2} is sent as the three bytes 3, 1, 2.
    std::vector<uint8_t> bytes {report};
    bytes.insert(bytes.end(), payload);
    return io->SetFeature(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

int GetFeaturePayload(IDevice* io, uint8_t report, std::span<uint8_t> payload)
{
    if (!io)
        return EDM_NOT_OPEN;
    // One byte more than the payload, for the number: a payload of 4 reads 5 bytes, and the last 4
    // are copied back.
    std::vector<uint8_t> bytes(1 + payload.size(), 0);
    bytes[0] = report;
    const int result = io->GetFeature(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (result == 0)
        std::copy(bytes.begin() + 1, bytes.end(), payload.begin());
    return result;
}
