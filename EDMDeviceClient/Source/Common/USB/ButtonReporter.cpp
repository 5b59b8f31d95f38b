/*
 * Holds the host's button callback and tells it of key flips and other events; Toggle changes the
 * key first, then goes through Report.
 */
#include "ButtonReporter.h"

void ButtonReporter::Register(EDMButtonCallback callback, void* context)
{
    std::lock_guard lock(m_mutex);
    m_callback = callback;
    m_context = context;
}

void ButtonReporter::Toggle(uint32_t id, EButtonType kind, Key& key)
{
    key.pressed = key.pressed ? 0 : 1;
    Report(id, ButtonDetail {kind, key.index, key.pressed, {}}, 0);
}

void ButtonReporter::Report(uint32_t id, const ButtonDetail& detail, uint32_t stickWord)
{
    EDMButtonCallback callback = nullptr;
    void* context = nullptr;
    {
        // Copied as a pair under one lock, so a callback never runs with another's context.
        std::lock_guard lock(m_mutex);
        callback = m_callback;
        context = m_context;
    }
    if (callback)
        callback(id, detail, stickWord, context);
}
