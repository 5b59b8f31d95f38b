#pragma once

#include "DeviceInterfaces.h"
#include "DeviceReaderThread.h"
#include "UsbTransport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

// A USB device's I/O through the pipes of its vendor interface: whole
// frames go out on the out pipe from a writer thread, so that a host thread
// never waits for a transfer; short input transfers on the in pipe (bulk
// or interrupt) arrive on a reader thread; control requests go out on the
// caller's thread. Only the vendor interface is claimed.
//
// Feature reports are not part of a bulk interface: the IDevice defaults
// answer them (0, nothing sent).
class BulkDevice : public IDevice {
public:
    // How long the last frame of StopWithLastFrame may take by default.
    static constexpr std::chrono::milliseconds kLastFrameWait {1000};

    // `inputBytes`: the size of each read from the in pipe.
    BulkDevice(std::unique_ptr<UsbTransport> transport, uint32_t inputBytes);
    ~BulkDevice() override;
    BulkDevice(const BulkDevice&) = delete;
    BulkDevice& operator=(const BulkDevice&) = delete;

    DeviceDescriptor GetDeviceDescription() override { return m_descriptor; }
    // Opens the transport and, when the interface has an in pipe, starts
    // the reader; 0 or -10. Frames queued while closed go out now.
    int OpenDevice() override;
    // Stops the reader and closes the transport; 0, or -10 when not open.
    // Queued frames stay and wait for the next open.
    int CloseDevice() override;
    // A null receiver keeps the one set before; returns the argument.
    IDeviceNotification* RegisterForNotification(IDeviceNotification* receiver) override;
    // Input arrives through the reader thread whenever the device is open.
    int SetUpForHandleEvents(uint32_t) override { return 0; }
    // Queues a copy of the frame; 0, -14 for none, -10 while closed.
    int InsertBitmap(const uint8_t* frame, uint32_t length) override;
    // Queues the frame itself, built by the caller for this one transfer.
    int InsertFrame(std::vector<uint8_t> frame);
    // Drops every queued frame; 0.
    int FlushIOPending() override;
    // The brightness request on the control pipe: vendor request 0x0A to the
    // interface (type 0x41), value 0, index 0, four bytes {level, 0, 0, 0}
    // with the low byte of `level`. `report` is not read. 0; -10 while
    // closed; -12 when the device refuses it.
    int SetOutput(const uint8_t* report, uint32_t level) override;

    // The end of the device's life: no more notifications, the queue
    // dropped and, while the device is open, `frame` queued and waited for
    // at most `wait`; the writer stops after it, or at once when it cannot
    // go out in time. Called once, before destruction.
    void StopWithLastFrame(std::vector<uint8_t> frame, std::chrono::milliseconds wait = kLastFrameWait);

    size_t PendingFrames();

private:
    void writerLoop();
    void readerLoop();
    int write(const std::vector<uint8_t>& frame);
    IDeviceNotification* receiver();

    const std::unique_ptr<UsbTransport> m_transport;
    const DeviceDescriptor m_descriptor;
    const uint32_t m_inputBytes;

    // Transfers hold it shared; opening and closing hold it alone, so the
    // transport is never closed under a transfer.
    std::shared_mutex m_transportMutex;
    std::atomic<bool> m_closed {true};

    std::mutex m_receiverMutex;
    IDeviceNotification* m_receiver = nullptr;

    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<std::vector<uint8_t>> m_frames;
    bool m_stopWriter = false;
    // Counts frames taken by the writer and finished, to wait for one.
    uint64_t m_framesTaken = 0;
    uint64_t m_framesDone = 0;
    std::thread m_writer;

    DeviceReaderThread m_reader {[this] { m_transport->CancelRead(); }};
};
