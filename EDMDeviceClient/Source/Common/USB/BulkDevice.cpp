/*
 * Sends whole frames to a USB device from a queue that one writer thread drains, and passes input
 * from a second thread to the registered receiver. InsertBitmap and InsertFrame only queue;
 * writerLoop takes the oldest frame, sends it through write() and reports the result. The writer
 * runs from construction until StopWithLastFrame or destruction, while OpenDevice starts the
 * reader and CloseDevice stops it. m_closed is tested again under the transport lock before each
 * transfer, as the device may close after a frame was taken.
 */
#include "BulkDevice.h"

#include <cstdio>

namespace {

constexpr uint8_t kVendorToInterface = 0x41;
constexpr uint8_t kBrightnessRequest = 0x0A;
constexpr uint16_t kBrightnessBytes = 4;

} // namespace

BulkDevice::BulkDevice(std::unique_ptr<UsbTransport> transport, uint32_t inputBytes)
    : m_transport(std::move(transport)), m_descriptor(m_transport->Descriptor()), m_inputBytes(inputBytes)
{
    m_writer = std::thread([this] { writerLoop(); });
}

BulkDevice::~BulkDevice()
{
    {
        std::lock_guard lock(m_receiverMutex);
        m_receiver = nullptr;
    }
    m_reader.Stop();
    {
        std::lock_guard lock(m_queueMutex);
        m_frames.clear();
        m_stopWriter = true;
        m_queueChanged.notify_all();
    }
    // The join waits for a write in flight, so it must come before the transport closes and before
    // the members the loop uses are destroyed.
    m_writer.join();
    std::unique_lock lock(m_transportMutex);
    m_closed = true;
    m_transport->Close();
}

int BulkDevice::OpenDevice()
{
    bool hasInput = false;
    {
        std::unique_lock lock(m_transportMutex);
        // When the device is already open, the transport is left alone and the call goes on to the
        // reader.
        if (m_closed && !m_transport->Open())
            return EDM_NOT_OPEN;
        m_closed = false;
        hasInput = m_transport->Pipes().in.address != 0;
    }
    // Reopened from its own input call, the reader goes on.
    m_reader.Restart([&] { return hasInput && m_inputBytes > 0; }, [this] { readerLoop(); });
    // Frames that waited while the device was closed go out now.
    std::lock_guard lock(m_queueMutex);
    // Notified under the queue lock although m_closed is not guarded by it: a writer that had just
    // tested its condition could otherwise miss the change and sleep on with frames waiting.
    m_queueChanged.notify_all();
    return 0;
}

int BulkDevice::CloseDevice()
{
    // The reader holds the transport lock shared during a read, so it is stopped before the
    // exclusive lock below is requested.
    m_reader.Stop();
    // Marked first, so that the writer takes no further frame while a
    // write in flight ends.
    if (m_closed.exchange(true))
        return EDM_NOT_OPEN;
    std::unique_lock lock(m_transportMutex);
    m_transport->Close();
    return 0;
}

IDeviceNotification* BulkDevice::RegisterForNotification(IDeviceNotification* receiver)
{
    std::lock_guard lock(m_receiverMutex);
    if (receiver)
        m_receiver = receiver;
    return receiver;
}

IDeviceNotification* BulkDevice::receiver()
{
    std::lock_guard lock(m_receiverMutex);
    return m_receiver;
}

int BulkDevice::InsertBitmap(const uint8_t* frame, uint32_t length)
{
    if (!frame || length == 0)
        return EDM_BAD_ARGUMENT;
    return InsertFrame(std::vector<uint8_t>(frame, frame + length));
}

int BulkDevice::InsertFrame(std::vector<uint8_t> frame)
{
    if (frame.empty())
        return EDM_BAD_ARGUMENT;
    if (m_closed)
        return EDM_NOT_OPEN;
    std::lock_guard lock(m_queueMutex);
    if (m_stopWriter)
        return EDM_NOT_OPEN;
    m_frames.push_back(std::move(frame));
    m_queueChanged.notify_all();
    return 0;
}

int BulkDevice::FlushIOPending()
{
    std::lock_guard lock(m_queueMutex);
    m_frames.clear();
    return 0;
}

size_t BulkDevice::PendingFrames()
{
    std::lock_guard lock(m_queueMutex);
    return m_frames.size();
}

int BulkDevice::SetOutput(const uint8_t*, uint32_t level)
{
    const uint8_t data[kBrightnessBytes] = {static_cast<uint8_t>(level & 0xFF), 0, 0, 0};
    std::shared_lock lock(m_transportMutex);
    if (m_closed)
        return EDM_NOT_OPEN;
    return m_transport->ControlOut(kVendorToInterface, kBrightnessRequest, 0, 0, data, kBrightnessBytes) < 0
        ? EDM_WRITE_FAILED
        : 0;
}

void BulkDevice::StopWithLastFrame(std::vector<uint8_t> frame, std::chrono::milliseconds wait)
{
    {
        std::lock_guard lock(m_receiverMutex);
        m_receiver = nullptr;
    }
    std::unique_lock lock(m_queueMutex);
    m_frames.clear();
    if (!m_closed && !frame.empty() && !m_stopWriter) {
        // The queue is empty, so the writer takes this one next.
        const uint64_t last = m_framesTaken + 1;
        m_frames.push_back(std::move(frame));
        m_queueChanged.notify_all();
        // m_framesTaken includes a frame still in flight: with 5 taken and 4 done, `last` is 6, so
        // finishing the fifth does not end the wait.
        m_queueChanged.wait_for(lock, wait, [&] { return m_framesDone >= last || m_closed; });
    }
    // Drops a last frame that was not taken in time and anything other threads queued during the
    // wait. From here on m_stopWriter makes InsertFrame refuse new frames.
    m_frames.clear();
    m_stopWriter = true;
    m_queueChanged.notify_all();
}

int BulkDevice::write(const std::vector<uint8_t>& frame)
{
    std::shared_lock lock(m_transportMutex);
    if (m_closed)
        return EDM_NOT_OPEN;
    // A short transfer is a failure too: 512 bytes written of 1024 gives EDM_WRITE_FAILED.
    return m_transport->BulkWrite(frame.data(), frame.size()) == static_cast<int>(frame.size()) ? 0 : EDM_WRITE_FAILED;
}

void BulkDevice::writerLoop()
{
    for (;;) {
        std::vector<uint8_t> frame;
        {
            std::unique_lock lock(m_queueMutex);
            // A stop wins over queued frames. While the device is closed the writer sleeps even
            // with frames queued, which is what keeps them for the next open.
            m_queueChanged.wait(lock, [&] { return m_stopWriter || (!m_closed && !m_frames.empty()); });
            if (m_stopWriter)
                return;
            frame = std::move(m_frames.front());
            m_frames.pop_front();
            ++m_framesTaken;
        }
        // The queue lock is free during the transfer and the notification, so callers can go on
        // queueing. A frame that fails is not put back.
        const int result = write(frame);
        // Every frame is reported, failed ones too.
        if (IDeviceNotification* target = receiver())
            target->OnSetCompletion(result);
        std::lock_guard lock(m_queueMutex);
        ++m_framesDone;
        m_queueChanged.notify_all();
    }
}

void BulkDevice::readerLoop()
{
    std::vector<uint8_t> input(m_inputBytes);
    while (!m_reader.StopRequested()) {
        int read = 0;
        {
            std::shared_lock lock(m_transportMutex);
            // The lock is taken anew for each read, so that an open or close can get in between
            // two reads.
            read = m_closed ? -1 : m_transport->BulkRead(input.data(), input.size());
        }
        if (read < 0) {
            if (!m_reader.StopRequested())
                std::fprintf(stderr, "device input failed; its reader stops\n");
            return;
        }
        // An empty read is no error and just goes round again; input that arrives together with a
        // stop request is dropped.
        if (read == 0 || m_reader.StopRequested())
            continue;
        if (IDeviceNotification* target = receiver())
            target->OnEventOccured(input.data(), static_cast<uint32_t>(read));
    }
}
