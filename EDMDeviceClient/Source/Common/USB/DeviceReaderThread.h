#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// The thread that reads a device's input, started and stopped from host
// threads and from its own input call (a receiver that closes or reopens
// the device there). It cannot wait for itself: a reader stopped from its
// own thread is joined by the next start, stop or the destructor.
class DeviceReaderThread {
public:
    // `cancelRead` ends a read in progress, so that a stopped reader sees
    // its stop without waiting for input.
    explicit DeviceReaderThread(std::function<void()> cancelRead);
    // The owner stops the reader before it goes.
    ~DeviceReaderThread() = default;
    DeviceReaderThread(const DeviceReaderThread&) = delete;
    DeviceReaderThread& operator=(const DeviceReaderThread&) = delete;

    // Stops the reader, a running read cancelled.
    void Stop();
    // Stops a running reader, then runs `loop` on a new one when `start`
    // (called under the reader's lock) says so; true when a reader runs.
    // From the reader's own thread, the reader goes on when `start` says so.
    bool Restart(const std::function<bool()>& start, std::function<void()> loop);
    // The loop ends once this says so.
    bool StopRequested() const { return m_stop; }

private:
    void stopLocked();

    const std::function<void()> m_cancelRead;
    std::mutex m_mutex;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};
