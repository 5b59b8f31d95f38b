#pragma once

#include "Threads/QVMutex.h"
#include "Threads/QVQueue.h"

#include <cstdint>

class QVListener;

// Sender of events on the bus. Subscription is symmetric and idempotent:
// AddListener here and AddNotifierListeningTo on the listener reach the same
// state, and so do the two removals. Events are delivered synchronously on
// the calling thread.
//
// One-shot deliveries (Notify, NotifyAll, NotifyListener) end the receiver's
// subscription and run with the notifier's lock held. The keeping
// deliveries that cross threads (NotifyAndKeep, NotifyAndKeepListener,
// NotifyAllAndKeep) release the lock before each call, so a receiver may call
// back into the sender.
class QVNotifier {
public:
    QVNotifier() = default;
    virtual ~QVNotifier();
    QVNotifier(const QVNotifier&) = delete;
    QVNotifier& operator=(const QVNotifier&) = delete;

    virtual void AddListener(QVListener* listener);
    virtual void RemoveListener(QVListener* listener);
    virtual void RemoveAllListeners();

    virtual int Notify(int32_t category, int32_t code, intptr_t value, void* data);
    virtual int NotifyAndKeep(int32_t category, int32_t code, intptr_t value, void* data);
    virtual int NotifyAll(int32_t category, int32_t code, intptr_t value, void* data);
    virtual int NotifyAndKeepListener(QVListener* listener, int32_t category, int32_t code, intptr_t value,
                                      void* data);
    virtual int NotifyListener(QVListener* listener, int32_t category, int32_t code, intptr_t value, void* data);
    virtual int NotifyAllAndKeep(int32_t category, int32_t code, intptr_t value, void* data);
    virtual int NotifyAllAndKeepExcept(QVListener* except, int32_t category, int32_t code, intptr_t value,
                                       void* data);

    bool HasListener(const QVListener* listener) const { return m_listeners.IsItemInList(listener); }
    int ListenerCount() const { return m_listeners.GetSize(); }

private:
    // Calls the listener after the lock is released; false when it was not
    // (or no longer) subscribed.
    bool deliverKeeping(QVListener* listener, int32_t category, int32_t code, intptr_t value, void* data);
    void deliverOneShot(QVListener* listener, int32_t category, int32_t code, intptr_t value, void* data);

    mutable QVMutex m_mutex;
    QVQueue<QVListener> m_listeners;
};
