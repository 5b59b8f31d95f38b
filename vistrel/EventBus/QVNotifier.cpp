/*
 * Keeps one sender's subscribers and calls them on the sending thread through two private helpers,
 * which differ in whether the subscription survives and whether m_mutex is held during the call.
 * Adding and removing echo to the listener, which echoes back, so one thread takes m_mutex again
 * while already holding it; the list test at the top of each method ends that exchange.
 */
#include "EventBus/QVNotifier.h"

#include "EventBus/QVListener.h"

#include <vector>

QVNotifier::~QVNotifier()
{
    RemoveAllListeners();
}

void QVNotifier::AddListener(QVListener* listener)
{
    StLock lock(m_mutex);
    if (!listener || m_listeners.IsItemInList(listener))
        return;
    m_listeners.AddItem(listener);
    // The listener records us and calls AddListener again. That second call must find it listed,
    // so the list is changed before this line.
    listener->AddNotifierListeningTo(this);
}

void QVNotifier::RemoveListener(QVListener* listener)
{
    StLock lock(m_mutex);
    // Removing before telling the listener ends the echo: its call back into RemoveListener finds
    // nothing to remove.
    if (!listener || !m_listeners.RemoveItem(listener))
        return;
    listener->RemoveNotifierListeningTo(this);
}

void QVNotifier::RemoveAllListeners()
{
    StLock lock(m_mutex);
    while (QVListener* listener = m_listeners.GetAndRemoveNextItem())
        listener->RemoveNotifierListeningTo(this);
}

void QVNotifier::deliverOneShot(QVListener* listener, int32_t category, int32_t code, intptr_t value, void* data)
{
    listener->CompletionRoutine(category, code, value, data);
    // The caller has already taken the listener off our list, so this clears the listener's side.
    // A subscription renewed inside CompletionRoutine is undone here as well.
    listener->RemoveNotifierListeningTo(this);
}

bool QVNotifier::deliverKeeping(QVListener* listener, int32_t category, int32_t code, intptr_t value, void* data)
{
    {
        StLock lock(m_mutex);
        // While we hold the lock the listener cannot finish unsubscribing, so
        // it is alive; BeginDelivery keeps its destructor waiting until the
        // call below has returned.
        if (!listener || !m_listeners.IsItemInList(listener) || !listener->BeginDelivery())
            return false;
    }
    listener->CompletionRoutine(category, code, value, data);
    listener->EndDelivery();
    return true;
}

int QVNotifier::Notify(int32_t category, int32_t code, intptr_t value, void* data)
{
    StLock lock(m_mutex);
    if (QVListener* first = m_listeners.GetAndRemoveNextItem())
        deliverOneShot(first, category, code, value, data);
    return 1;
}

int QVNotifier::NotifyAndKeep(int32_t category, int32_t code, intptr_t value, void* data)
{
    deliverKeeping(m_listeners.GetNextItem(), category, code, value, data);
    return 1;
}

int QVNotifier::NotifyAll(int32_t category, int32_t code, intptr_t value, void* data)
{
    StLock lock(m_mutex);
    const std::vector<QVListener*> receivers = m_listeners.Snapshot();
    // Emptied before the first call, so a NotifyAll made from inside a receiver does not deliver
    // to the same listeners again.
    m_listeners.RemoveAllItems();
    for (QVListener* listener : receivers)
        deliverOneShot(listener, category, code, value, data);
    return 1;
}

int QVNotifier::NotifyAndKeepListener(QVListener* listener, int32_t category, int32_t code, intptr_t value,
                                      void* data)
{
    deliverKeeping(listener, category, code, value, data);
    return 1;
}

int QVNotifier::NotifyListener(QVListener* listener, int32_t category, int32_t code, intptr_t value, void* data)
{
    StLock lock(m_mutex);
    if (listener && m_listeners.RemoveItem(listener))
        deliverOneShot(listener, category, code, value, data);
    return 1;
}

int QVNotifier::NotifyAllAndKeep(int32_t category, int32_t code, intptr_t value, void* data)
{
    // Every listener subscribed at the start gets the event once, unless it
    // unsubscribed before its turn; a listener that leaves during the walk
    // does not make the next one miss its turn.
    for (QVListener* listener : m_listeners.Snapshot())
        deliverKeeping(listener, category, code, value, data);
    return 1;
}

int QVNotifier::NotifyAllAndKeepExcept(QVListener* except, int32_t category, int32_t code, intptr_t value,
                                       void* data)
{
    // Unlike NotifyAllAndKeep, this holds the lock through the whole walk, so other threads cannot
    // subscribe or unsubscribe until it ends.
    StLock lock(m_mutex);
    for (QVListener* listener : m_listeners.Snapshot()) {
        // An earlier receiver may have unsubscribed this one on this same thread, so the snapshot
        // is checked against the live list.
        if (listener != except && m_listeners.IsItemInList(listener))
            listener->CompletionRoutine(category, code, value, data);
    }
    return 1;
}
