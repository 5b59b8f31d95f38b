#include "WidgetClock.h"

#include <chrono>
#include <utility>

namespace {

uint32_t monotonicMilliseconds()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Widget trees live on one thread each (see CLCDBase); the source is
// replaced only by tests and tools before any tree runs.
WidgetTickSource& tickSource()
{
    static WidgetTickSource source;
    return source;
}

} // namespace

uint32_t GetTickCount()
{
    const WidgetTickSource& source = tickSource();
    return source ? source() : monotonicMilliseconds();
}

void SetWidgetTickSource(WidgetTickSource source)
{
    tickSource() = std::move(source);
}

ManualWidgetClock::ManualWidgetClock(uint32_t start)
    : m_now(start)
{
    SetWidgetTickSource([this] { return m_now; });
}

ManualWidgetClock::~ManualWidgetClock()
{
    SetWidgetTickSource({});
}
