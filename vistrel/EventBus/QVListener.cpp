#include "EventBus/QVListener.h"

#include "EventBus/QVNotifier.h"

#include <algorithm>

QVListener::~QVListener()
{
    StopListening();
}

void QVListener::AddNotifierListeningTo(QVNotifier* notifier)
{
    if (!notifier || m_notifiers.IsItemInList(notifier))
        return;
    m_notifiers.AddItemIfNotPresent(notifier);
    notifier->AddListener(this);
}

void QVListener::RemoveNotifierListeningTo(QVNotifier* notifier)
{
    if (!notifier || !m_notifiers.RemoveItem(notifier))
        return;
    notifier->RemoveListener(this);
}

void QVListener::RemoveOurselfFromAllNotifiers()
{
    while (QVNotifier* notifier = m_notifiers.GetAndRemoveNextItem())
        notifier->RemoveListener(this);
}

void QVListener::StopListening()
{
    {
        std::lock_guard lock(m_deliveryMutex);
        m_goingAway = true;
    }
    RemoveOurselfFromAllNotifiers();
    // Deliveries on this very thread are the caller's own frames; waiting
    // for them would never end.
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(m_deliveryMutex);
    m_deliveryEnded.wait(lock, [&] {
        return std::all_of(m_deliveries.begin(), m_deliveries.end(),
                           [&](std::thread::id id) { return id == self; });
    });
}

bool QVListener::BeginDelivery()
{
    std::lock_guard lock(m_deliveryMutex);
    if (m_goingAway)
        return false;
    m_deliveries.push_back(std::this_thread::get_id());
    return true;
}

void QVListener::EndDelivery()
{
    // Notified under the lock: once it is released, the waiting destructor
    // may go on and destroy the condition variable.
    std::lock_guard lock(m_deliveryMutex);
    auto mine = std::find(m_deliveries.begin(), m_deliveries.end(), std::this_thread::get_id());
    if (mine != m_deliveries.end())
        m_deliveries.erase(mine);
    m_deliveryEnded.notify_all();
}
