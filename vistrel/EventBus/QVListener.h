#pragma once

#include "Threads/QVQueue.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class QVNotifier;

// Receiver of events on the bus. Events arrive on the sender's thread;
// a receiver that works on its own thread copies what it needs (the pointer
// is the sender's and valid only during the call) and hands it over.
//
// A listener that other threads notify must call StopListening first thing
// in its destructor: it unsubscribes and waits for deliveries still running
// on other threads, while the object is whole.
class QVListener {
public:
    QVListener() = default;
    virtual ~QVListener();
    QVListener(const QVListener&) = delete;
    QVListener& operator=(const QVListener&) = delete;

    virtual void AddNotifierListeningTo(QVNotifier* notifier);
    virtual void RemoveNotifierListeningTo(QVNotifier* notifier);
    virtual void RemoveOurselfFromAllNotifiers();

    // 1 when the event was taken; receivers answer 1 for codes they ignore
    // (some 0x80000001 for categories they do not handle). Senders ignore it.
    virtual int CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data) = 0;

    bool IsListeningTo(const QVNotifier* notifier) const { return m_notifiers.IsItemInList(notifier); }
    int NotifierCount() const { return m_notifiers.GetSize(); }

protected:
    void StopListening();

private:
    friend class QVNotifier;
    // A delivery that runs without the notifier's lock brackets its call with
    // these; BeginDelivery fails once the listener is going away.
    bool BeginDelivery();
    void EndDelivery();

    QVQueue<QVNotifier> m_notifiers;
    std::mutex m_deliveryMutex;
    std::condition_variable m_deliveryEnded;
    std::vector<std::thread::id> m_deliveries;
    bool m_goingAway = false;
};
