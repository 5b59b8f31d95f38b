#pragma once

#include "platform/joystick/VirtualJoystick.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform::joystick {

// A sink for tests: keeps every report the backend wrote, and whether the
// joystick is there now. Shared between the backend that owns
// it and the test that reads it (hand the backend a RecordingJoystickSink::
// Handle).
class RecordingJoystickSink
{
public:
    std::vector<JoystickReport> Reports()
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_reports.clear();
    }
    bool WaitForReports(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_reports.size() >= count; });
    }
    bool Created()
    {
        std::lock_guard lock(m_mutex);
        return m_created;
    }

    // The backend's side of the recorder.
    class Handle final : public JoystickSink
    {
    public:
        explicit Handle(std::shared_ptr<RecordingJoystickSink> recorder) : m_recorder(std::move(recorder)) {}
        const char* name() const override { return "recording"; }
        bool isAvailable() const override { return true; }
        Result open() override { return 0; }
        void close() override {}
        Result create() override { return m_recorder->setCreated(true); }
        Result destroy() override { return m_recorder->setCreated(false); }
        Result write(const JoystickReport& report) override { return m_recorder->record(report); }

    private:
        std::shared_ptr<RecordingJoystickSink> m_recorder;
    };

private:
    Result setCreated(bool created)
    {
        std::lock_guard lock(m_mutex);
        m_created = created;
        return 0;
    }
    Result record(const JoystickReport& report)
    {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(report);
        m_changed.notify_all();
        return 0;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<JoystickReport> m_reports;
    bool m_created = false;
};

// Puts a fresh recorder behind `backend` and hands it to the test.
inline std::shared_ptr<RecordingJoystickSink> recordJoystick(JoystickBackend& backend)
{
    auto recorder = std::make_shared<RecordingJoystickSink>();
    backend.replaceSink(std::make_unique<RecordingJoystickSink::Handle>(recorder));
    return recorder;
}

} // namespace platform::joystick
