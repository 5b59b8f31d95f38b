/*
 * Runs one-shot calls through QTimer; a single clock, built on the first call of system(), serves
 * the whole process.
 */
#include "AgentClock.h"

#include <QTimer>

namespace {

class SystemAgentClock final : public AgentClock {
public:
    void after(int milliseconds, QObject* context, std::function<void()> fire) override
    {
        QTimer::singleShot(milliseconds, Qt::PreciseTimer, context, std::move(fire));
    }
};

} // namespace

AgentClock& AgentClock::system()
{
    static SystemAgentClock clock;
    return clock;
}
