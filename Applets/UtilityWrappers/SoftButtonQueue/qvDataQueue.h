#pragma once

#include "qvMutex.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

// One soft-button change as the client library reports it.
struct QueueData {
    int32_t device = 0;   // the client library's device handle
    uint32_t buttons = 0; // the whole soft-button mask after the change
};
static_assert(sizeof(QueueData) == 8, "a soft-button record travels as exactly 8 bytes");

// A first-in first-out list of soft-button records that one thread observes:
// inserting with the signal flag wakes the observing thread, which then hands
// the queue to its observer callback. Every member is guarded by one
// recursive lock, so a record inserted while observation starts is never
// missed.
class CDataQueue {
public:
    using ObserverCallback = void (*)(CDataQueue* queue, void* userData);

    CDataQueue();
    CDataQueue(const CDataQueue&) = delete;
    CDataQueue& operator=(const CDataQueue&) = delete;
    ~CDataQueue();

    // On the thread that is to receive the records, once: keeps the callback
    // and makes that thread's wake-up source; records already waiting are
    // signalled at once.
    void StartObserving(ObserverCallback callback, void* userData);
    // Ends observation: the observing thread's RunObserving returns and no
    // record is delivered afterwards. Safe from any thread.
    void StopObserving();
    // The observing thread's loop: waits for signals and runs the observer
    // for each, until StopObserving. Returns at once when not observing.
    void RunObserving();

    void InsertData(const QueueData& record, bool signal);
    // The first record, left in the list; only on a non-empty queue.
    QueueData GetData();
    // Drops the first record; only on a non-empty queue.
    void RemoveData();
    // The first record and its arrival number; false on an empty queue.
    bool PeekData(QueueData& record, uint64_t& arrival);
    // Drops the first record only when it is the one of that arrival
    // number, so that a record that came in after a flush is never dropped
    // in place of one already flushed.
    void RemoveDataIfFirst(uint64_t arrival);
    int SizeOFQueue();
    bool IsQueueEmpty();
    // Wakes the observing thread, when there is one.
    void Signal();
    // Runs the observer callback, when one is set, on the calling thread.
    void DataReceived();

private:
    // Stands where a thread's run loop would: a wake-up flag its owner waits
    // on, and a mark that ends the wait for good.
    struct WakeSource {
        std::mutex mutex;
        std::condition_variable wake;
        bool signalled = false;
        bool invalidated = false;
    };

    void CreateRunLoopSouce();
    static void DataNotificationProc(void* info);

    struct Entry {
        uint64_t arrival;
        QueueData record;
    };
    std::deque<Entry> m_records;
    uint64_t m_arrivals = 0;
    CMutex m_mutex;
    ObserverCallback m_callback = nullptr;
    void* m_userData = nullptr;
    std::shared_ptr<WakeSource> m_source;
};
