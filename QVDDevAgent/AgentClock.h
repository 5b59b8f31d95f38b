#pragma once

#include <QObject>

#include <functional>

// The agent's timers: one-shot calls on the main loop. The system clock runs
// them with QTimer; tests move a clock of their own by hand.
class AgentClock {
public:
    virtual ~AgentClock() = default;
    // Calls `fire` once, `milliseconds` from now, unless `context` is gone by
    // then.
    virtual void after(int milliseconds, QObject* context, std::function<void()> fire) = 0;

    static AgentClock& system();
};
