#pragma once

#include "AgentClock.h"

#include <QPointer>

#include <list>

// A clock the test moves by hand: advance() fires every call that falls
// due, in the order of their due times (earlier-made first on a tie).
class ManualAgentClock final : public AgentClock {
public:
    void after(int milliseconds, QObject* context, std::function<void()> fire) override
    {
        m_pending.push_back({m_now + milliseconds, context, std::move(fire)});
    }

    void advance(int milliseconds)
    {
        const qint64 end = m_now + milliseconds;
        for (;;) {
            auto next = m_pending.end();
            for (auto call = m_pending.begin(); call != m_pending.end(); ++call)
                if (call->due <= end && (next == m_pending.end() || call->due < next->due))
                    next = call;
            if (next == m_pending.end())
                break;
            m_now = next->due;
            Call call = std::move(*next);
            m_pending.erase(next);
            if (call.context)
                call.fire();
        }
        m_now = end;
    }

    size_t pending() const { return m_pending.size(); }

private:
    struct Call {
        qint64 due;
        QPointer<QObject> context;
        std::function<void()> fire;
    };
    qint64 m_now = 0;
    std::list<Call> m_pending;
};
