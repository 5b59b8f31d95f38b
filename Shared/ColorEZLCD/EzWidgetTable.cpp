/*
 * Gives widgets numeric handles and shared ownership, for all pages in the process. Adopt
 * registers a widget and returns a share, whose deleter calls Forget before freeing it. Two maps,
 * kept in step under one mutex, serve HandleOf and Find.
 */
#include "EzWidgetTable.h"

#include <limits>

EzWidgetTable& EzWidgetTable::Instance()
{
    // Never destroyed: widgets held by static objects may go after it would.
    static EzWidgetTable* table = new EzWidgetTable;
    return *table;
}

std::shared_ptr<CLCDBase> EzWidgetTable::Adopt(CLCDBase* widget)
{
    if (!widget)
        return nullptr;
    std::lock_guard lock(m_mutex);
    // The entry holds a weak reference, so the table keeps no widget alive; lock() gives null once
    // the last share is gone.
    if (const auto found = m_byWidget.find(widget); found != m_byWidget.end())
        return found->second.share.lock();
    // Handles count up from 1 and start again there after the largest; one
    // still in use is skipped.
    const auto advance = [this] { m_next = m_next == std::numeric_limits<EzWidgetHandle>::max() ? 1 : m_next + 1; };
    while (m_next <= kNoWidget || m_byHandle.contains(m_next))
        advance();
    const EzWidgetHandle handle = m_next;
    advance();
    // The entry goes before the memory does, so Find cannot return a freed widget and a new one at
    // the same address gets a fresh handle.
    std::shared_ptr<CLCDBase> share(widget, [this](CLCDBase* gone) {
        Forget(gone);
        delete gone;
    });
    m_byWidget.emplace(widget, Entry{handle, share});
    m_byHandle.emplace(handle, widget);
    return share;
}

void EzWidgetTable::Forget(CLCDBase* widget)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_byWidget.find(widget);
    if (found == m_byWidget.end())
        return;
    m_byHandle.erase(found->second.handle);
    m_byWidget.erase(found);
}

EzWidgetHandle EzWidgetTable::HandleOf(const CLCDBase* widget) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_byWidget.find(widget);
    return found == m_byWidget.end() ? kNoWidget : found->second.handle;
}

CLCDBase* EzWidgetTable::Find(EzWidgetHandle handle) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_byHandle.find(handle);
    return found == m_byHandle.end() ? nullptr : found->second;
}
