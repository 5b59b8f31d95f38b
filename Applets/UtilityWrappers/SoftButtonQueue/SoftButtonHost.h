#pragma once

#include "qvDataQueue.h"
#include "qvLcd.h"

#include <QByteArray>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

// How a host reads a record's mask.
enum class SoftButtonVariant {
    // The colour bits when the record's device is the colour LCD, else the
    // monochrome bits.
    DeviceTested,
    // The colour bits of every record, whatever device sent it.
    ColorBitsOnly,
    // As ColorBitsOnly; the callback passes only the mask and records carry
    // device 0.
    MaskOnly,
};

// The object of an applet that owns its EZ wrapper and receives its soft
// buttons. The client library's callback only queues the change; a
// soft-button thread hands each record, in arrival order and one at a time,
// to the main thread, where the mask becomes OnLCDButtonDown and
// OnLCDButtonUp calls. Construct, start and destroy the host on the main
// thread; disconnect from Vistrel before the host goes, since the callback
// holds the host as its context.
class SoftButtonHost {
public:
    explicit SoftButtonHost(SoftButtonVariant variant = SoftButtonVariant::DeviceTested);
    SoftButtonHost(const SoftButtonHost&) = delete;
    SoftButtonHost& operator=(const SoftButtonHost&) = delete;
    // Stops and joins the soft-button thread, also while a record waits for
    // the main thread (that record is then not delivered).
    virtual ~SoftButtonHost();

    // The soft-button context to connect with: this host's callback and
    // itself.
    qvLcdSoftbuttonsChangedContext SoftButtonContext();
    // Makes the queue and starts the soft-button thread. Call once, in the
    // same main-thread step that connects, so that no callback can come
    // before the queue exists.
    void StartSoftButtonQueue();
    // Ends the soft-button thread and waits for it; records still queued
    // stay queued. A derived host calls it first in its destructor when its
    // button maps use its own members.
    void StopSoftButtonQueue();

    // The client library's soft-button callback; the context is the host.
    static int SoftButtonCallback(int32_t device, uint32_t buttons, void* context);
    // Body of the soft-button thread; the argument is the host.
    static void* Run(void* host);
    // The queue's observer on the soft-button thread: delivers every record
    // waiting, one at a time.
    static void DataReceivedFromQueue(CDataQueue* queue, void* host);

    void startObservingSoftButtonNotifications();
    void notificationReceivedForButton(const QueueData& record);
    // Mask-only hosts: queues {0, buttons}.
    void notificationReceivedForButton(unsigned long buttons);
    // Main thread: one record's 8 bytes in host byte order.
    void processSoftButtonEvent(const QByteArray& record);
    // Main thread: one bit of a record's mask against the pressed mask.
    void handleButtonState(unsigned long state, unsigned long bit);
    // Drops every queued record without delivering it.
    void flushSoftButtonNotificationQueue();

    CDataQueue* ButtonQueue() const { return mButtonNotifQueue.get(); }

protected:
    // The applet's button maps, on the main thread. A press is handed the
    // whole mask; a release the whole mask or, once no button is down, the
    // single bit released.
    virtual void OnLCDButtonDown(int mask) = 0;
    virtual void OnLCDButtonUp(int mask) = 0;
    // Device-tested hosts: whether the device is the colour LCD (usually the
    // EZ wrapper's answer). Anything else counts as monochrome.
    virtual bool IsCurrentDeviceColor(int32_t device) const;

private:
    // Hands the record to the main thread and waits for it to be processed;
    // false when the host stops meanwhile.
    bool ProcessOnMainThreadAndWait(const QueueData& record);

    const SoftButtonVariant m_variant;
    std::unique_ptr<CDataQueue> mButtonNotifQueue;
    // Pressed buttons; touched on the main thread only.
    uint16_t bp = 0;

    // The hand-over to the main thread and the stop mark, under one lock.
    std::mutex m_handoffMutex;
    std::condition_variable m_handoffDone;
    bool m_stopping = false;
    uint64_t m_postedRecords = 0;
    uint64_t m_processedRecords = 0;
    // Lives on the main thread; queued hand-overs die with it.
    std::unique_ptr<QObject> m_mainThreadContext;
    std::thread m_thread;
};
