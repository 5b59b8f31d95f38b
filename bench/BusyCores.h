#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

// Keeps every core busy, as a compile or a game does, while it lives: one
// spinning thread per core at normal priority. Each thread also stops by
// itself after a minute, so a benchmark that fails cannot leave them behind.
class BusyCores {
public:
    BusyCores() : BusyCores(std::max(1u, std::thread::hardware_concurrency())) {}
    explicit BusyCores(unsigned count)
    {
        for (unsigned n = 0; n < count; ++n)
            m_threads.emplace_back([this] { Spin(); });
        std::unique_lock lock(m_mutex);
        m_started.wait(lock, [&] { return m_running == count; });
    }
    ~BusyCores()
    {
        m_stop = true;
        for (auto& thread : m_threads)
            thread.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    void Spin()
    {
        // Normal scheduling even when the benchmark itself runs real-time
        // (chrt): a spinning real-time thread would starve the machine and
        // measure nothing a game or a compile does.
        const sched_param normal{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
        {
            std::lock_guard lock(m_mutex);
            ++m_running;
        }
        m_started.notify_all();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        std::uint64_t work = 1;
        while (!m_stop.load(std::memory_order_relaxed)) {
            for (int n = 0; n < 10000; ++n)
                work = work * 6364136223846793005u + 1442695040888963407u;
            if (std::chrono::steady_clock::now() > limit)
                break;
        }
        m_sink = work;
    }

    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_sink{0};
    std::mutex m_mutex;
    std::condition_variable m_started;
    unsigned m_running = 0;
    std::vector<std::thread> m_threads;
};
