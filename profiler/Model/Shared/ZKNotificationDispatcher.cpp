/*
 * Keeps a list of listeners for each notification id and passes on what the bus delivers. The
 * first listener for an id makes the entry and registers the bridge; the last one to leave removes
 * the entry only.
 */
#include "Model/Shared/ZKNotificationDispatcher.h"

#include <algorithm>

void ZKNotificationDispatcher::AddObserverForNotification(ZKCocoaNotifListener* observer, std::uint32_t id)
{
    if (!observer)
        return;
    const auto found = m_Observers.find(id);
    if (found == m_Observers.end()) {
        m_Observers[id].push_back(observer);
        // An id whose entry was removed earlier comes through here again; the bus ignores the
        // repeated registration.
        RegisterForNotification(id);
        return;
    }
    std::vector<ZKCocoaNotifListener*>& observers = found->second;
    if (std::find(observers.begin(), observers.end(), observer) == observers.end())
        observers.push_back(observer);
}

void ZKNotificationDispatcher::UnregisterForNotification(ZKCocoaNotifListener* observer, std::uint32_t id)
{
    const auto found = m_Observers.find(id);
    if (found == m_Observers.end())
        return;
    std::erase(found->second, observer);
    // With the entry gone, OnNotification finds nothing for the id and returns.
    if (found->second.empty())
        m_Observers.erase(found);
}

void ZKNotificationDispatcher::RemoveObserver(ZKCocoaNotifListener* observer)
{
    for (auto entry = m_Observers.begin(); entry != m_Observers.end();) {
        std::erase(entry->second, observer);
        // Erasing invalidates the entry's iterator, so the loop goes on from the one erase
        // returns.
        entry = entry->second.empty() ? m_Observers.erase(entry) : std::next(entry);
    }
}

bool ZKNotificationDispatcher::IsObserving(std::uint32_t id, ZKCocoaNotifListener* observer) const
{
    // Searches the map afresh on each call, because a listener that just ran may have removed the
    // id's entry and made older iterators invalid.
    const auto found = m_Observers.find(id);
    return found != m_Observers.end() &&
           std::find(found->second.begin(), found->second.end(), observer) != found->second.end();
}

void ZKNotificationDispatcher::OnNotification(std::uint32_t id, IQVD_Object* sender, void* context)
{
    const auto found = m_Observers.find(id);
    if (found == m_Observers.end())
        return;
    // Listeners may add and remove listeners while they run: walk a copy,
    // and skip any that was removed meanwhile, since it may be gone.
    const std::vector<ZKCocoaNotifListener*> observers = found->second;
    for (ZKCocoaNotifListener* observer : observers) {
        if (IsObserving(id, observer))
            observer->notificationDidOccur(id, sender, context);
    }
}
