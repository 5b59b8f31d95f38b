#pragma once

#include <memory>
#include <mutex>

// The one handler of a plug-in: built by the first entry-point call, taken
// down by EDMDeinitialize, built anew by the next call after that. Callers
// hold a share of it for the length of their call, so a call that races the
// take-down finishes on a handler that is still whole. Unloading the plug-in
// takes a handler still up down too.
template <class Handler>
class PlugInHandlerSingleton {
public:
    using Maker = std::shared_ptr<Handler> (*)();

    explicit PlugInHandlerSingleton(Maker maker) : m_maker(maker) {}
    ~PlugInHandlerSingleton() { Destroy(); }
    PlugInHandlerSingleton(const PlugInHandlerSingleton&) = delete;
    PlugInHandlerSingleton& operator=(const PlugInHandlerSingleton&) = delete;

    std::shared_ptr<Handler> Get()
    {
        std::lock_guard lock(m_mutex);
        if (!m_handler)
            m_handler = m_maker();
        return m_handler;
    }

    // Monitoring stopped and every device closed before it returns; the
    // handler's own lock is not held meanwhile, so callbacks that call
    // entry points do not wait on it.
    void Destroy()
    {
        std::shared_ptr<Handler> handler;
        {
            std::lock_guard lock(m_mutex);
            handler.swap(m_handler);
        }
        if (handler)
            handler->CloseYourself();
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<Handler> m_handler;
    Maker m_maker;
};
