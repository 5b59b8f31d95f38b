#pragma once

#include "DeviceInterfaces.h"
#include "DeviceReaderThread.h"
#include "HidTransport.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

// A HID device's I/O: synchronous report requests, input reports from a
// reader thread, and a frame queue that a writer thread drains, so that a
// host thread never waits for the device. One I/O lock keeps the host's
// report requests and the writer's writes from crossing.
class HidDevice : public IDevice {
public:
    explicit HidDevice(std::unique_ptr<HidTransport> transport);
    ~HidDevice() override;
    HidDevice(const HidDevice&) = delete;
    HidDevice& operator=(const HidDevice&) = delete;

    DeviceDescriptor GetDeviceDescription() override;
    int OpenDevice() override;
    int CloseDevice() override;
    IDeviceNotification* RegisterForNotification(IDeviceNotification* receiver) override;
    int SetUpForHandleEvents(uint32_t length) override;
    int InsertBitmap(const uint8_t*, uint32_t) override { return 0; }
    int GetFeature(uint8_t* report, uint32_t length) override;
    int SetFeature(const uint8_t* report, uint32_t length) override;
    int FlushIOPending() override;
    int SetOutput(const uint8_t* report, uint32_t length) override;

    int GetInput(uint8_t* report, uint32_t length);
    // Queues a copy of the frame for the writer; dropped while closed.
    void InsertImageToQueue(const uint8_t* frame, uint32_t length);
    size_t PendingFrames();

private:
    void writerLoop();
    void readerLoop(uint32_t length);
    int setOutputLocked(const uint8_t* report, uint32_t length);
    IDeviceNotification* receiver();

    std::unique_ptr<HidTransport> m_transport;
    DeviceDescriptor m_descriptor {};

    // Guards the transport's requests, its open state and the closed mark.
    std::mutex m_ioMutex;
    bool m_open = false;
    std::atomic<bool> m_closed {true};

    std::mutex m_receiverMutex;
    IDeviceNotification* m_receiver = nullptr;

    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<std::vector<uint8_t>> m_frames;
    bool m_stopWriter = false;
    std::thread m_writer;

    DeviceReaderThread m_reader {[this] { m_transport->CancelRead(); }};
};

// A feature report by its number and payload, the bytes after the number:
// sent, or read, with the payload left as it was when the read fails. -10
// for a device without I/O (NULL).
int SetFeaturePayload(IDevice* io, uint8_t report, std::initializer_list<uint8_t> payload);
int GetFeaturePayload(IDevice* io, uint8_t report, std::span<uint8_t> payload);
