#pragma once

#include "EDMPlugInInterface.h"

#include <cstdint>
#include <mutex>

// The host's frame-written callback of one device: registered from host
// threads, told on the device's writer thread after each queued frame.
class FrameWrittenReporter {
public:
    // A null callback stops the reports.
    void Register(EDMFrameWrittenCallback callback, void* context);
    // Tells the registered callback, if any, outside the lock.
    void Report(uint32_t id, ErState result) const;

private:
    mutable std::mutex m_mutex;
    EDMFrameWrittenCallback m_callback = nullptr;
    void* m_context = nullptr;
};
