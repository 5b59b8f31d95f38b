/*
 * Lets a test run repeating actions without waiting for real time. Scheduling puts a shared State
 * into the source's list and hands the caller a ZKTimer on that same State; stopping or destroying
 * the timer clears the State's valid flag, and the next advance() drops it. Actions run only
 * inside advance(), so a test schedules first and then moves the clock.
 */
#pragma once

#include "ViewControllers/ZKTimers.h"

#include <algorithm>
#include <memory>
#include <vector>

// Timers on a clock the test moves by hand: advance() fires every timer that
// falls due, in time order, as the event loop would.
class FakeTimers final : public ZKTimerSource
{
public:
    struct State
    {
        std::chrono::milliseconds interval;
        std::function<void()> action;
        std::chrono::milliseconds due;
        bool valid = true;
    };

    std::unique_ptr<ZKTimer> scheduleRepeating(std::chrono::milliseconds interval, std::function<void()> action) override
    {
        ++m_created;
        auto state = std::make_shared<State>(State{interval, std::move(action), m_now + interval});
        m_states.push_back(state);
        return std::make_unique<Timer>(state);
    }

    void advance(std::chrono::milliseconds by)
    {
        const std::chrono::milliseconds until = m_now + by;
        for (;;) {
            std::erase_if(m_states, [](const auto& state) { return !state->valid; });
            // Of timers due at the same moment the one scheduled first fires first, as min_element
            // returns the first smallest.
            auto next = std::min_element(m_states.begin(), m_states.end(),
                                         [](const auto& a, const auto& b) { return a->due < b->due; });
            if (next == m_states.end() || (*next)->due > until)
                break;
            // The copy keeps the State alive while its action schedules other timers, which may
            // reallocate the list.
            const std::shared_ptr<State> state = *next;
            m_now = state->due;
            // Moved on before the action runs: a 100 ms timer advanced by 250 fires at 100 and 200
            // and is then due at 300. The interval must be above zero, or due would never pass the
            // end.
            state->due += state->interval;
            state->action();
        }
        m_now = until;
    }

    // The intervals of the timers that run now, shortest first.
    std::vector<std::chrono::milliseconds> running() const
    {
        std::vector<std::chrono::milliseconds> intervals;
        // Stopped timers stay listed until the next advance(), hence the check.
        for (const auto& state : m_states)
            if (state->valid)
                intervals.push_back(state->interval);
        std::sort(intervals.begin(), intervals.end());
        return intervals;
    }
    std::size_t created() const { return m_created; }
    std::size_t count(std::chrono::milliseconds interval) const
    {
        const auto all = running();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), interval));
    }
    bool runs(std::chrono::milliseconds interval) const { return count(interval) > 0; }

private:
    class Timer final : public ZKTimer
    {
    public:
        explicit Timer(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        ~Timer() override { m_state->valid = false; }
        std::chrono::milliseconds interval() const override { return m_state->interval; }
        void invalidate() override { m_state->valid = false; }
        bool isValid() const override { return m_state->valid; }

    private:
        std::shared_ptr<State> m_state;
    };

    std::chrono::milliseconds m_now{0};
    std::size_t m_created = 0;
    std::vector<std::shared_ptr<State>> m_states;
};
