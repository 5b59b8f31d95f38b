#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace testsupport {

// Waits until a condition holds, at most `timeout`; true when it does. For
// what one X connection posts and another one reads back: the answer
// changes once the server has processed the event.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs `work` on a thread of its own and waits at most `timeout` for it to
// end; false when it has not. A call that would block for ever then fails
// the test instead of hanging it (the thread is left blocked, detached).
template <typename Work>
bool finishesWithin(Work work, std::chrono::milliseconds timeout)
{
    struct Finish {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    const auto finish = std::make_shared<Finish>();
    std::thread([finish, work = std::move(work)]() mutable {
        work();
        std::lock_guard lock(finish->mutex);
        finish->finished = true;
        finish->done.notify_all();
    }).detach();
    std::unique_lock lock(finish->mutex);
    return finish->done.wait_for(lock, timeout, [&] { return finish->finished; });
}

// A thread that does its work and then stays until it is destroyed, so that
// no thread started meanwhile can be taken for it: libraries that note which
// thread holds a lock see a new thread as the old one when it reuses the
// ended thread's identity.
class LingeringThread {
public:
    template <typename Work>
    explicit LingeringThread(Work work)
        : m_thread([this, work = std::move(work)]() mutable {
            work();
            std::unique_lock lock(m_mutex);
            m_worked = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_leave; });
        })
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_worked; });
    }
    ~LingeringThread()
    {
        {
            std::lock_guard lock(m_mutex);
            m_leave = true;
            m_changed.notify_all();
        }
        m_thread.join();
    }
    LingeringThread(const LingeringThread&) = delete;
    LingeringThread& operator=(const LingeringThread&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_worked = false;
    bool m_leave = false;
    std::thread m_thread;
};

} // namespace testsupport
