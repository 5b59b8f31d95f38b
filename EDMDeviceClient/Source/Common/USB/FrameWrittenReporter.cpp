/*
 * Stores the callback and its context as a pair under one lock and calls a copy of them after
 * unlocking, so the callback can itself call Register without deadlock.
 */
#include "FrameWrittenReporter.h"

void FrameWrittenReporter::Register(EDMFrameWrittenCallback callback, void* context)
{
    std::lock_guard lock(m_mutex);
    m_callback = callback;
    m_context = context;
}

void FrameWrittenReporter::Report(uint32_t id, ErState result) const
{
    EDMFrameWrittenCallback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard lock(m_mutex);
        callback = m_callback;
        context = m_context;
    }
    if (callback)
        callback(id, result, context);
}
