#pragma once

#include "EventBus/QVListener.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// Keeps what a bus delivers, for the test thread to take: the recorder turns
// an event into a record, or into nothing for events the test ignores. The
// recorder runs on the sender's thread.
template <class Seen>
class RecordingListener final : public QVListener {
public:
    using Recorder = std::function<std::optional<Seen>(int32_t category, int32_t code, intptr_t value, void* data)>;

    explicit RecordingListener(Recorder recorder) : m_recorder(std::move(recorder)) {}
    ~RecordingListener() override { StopListening(); }

    int CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data) override
    {
        std::optional<Seen> seen = m_recorder(category, code, value, data);
        if (!seen)
            return 1;
        std::lock_guard lock(m_mutex);
        m_seen.push_back(std::move(*seen));
        return 1;
    }

    // What was kept since the last call.
    std::vector<Seen> Take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_seen, {});
    }

private:
    const Recorder m_recorder;
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};
