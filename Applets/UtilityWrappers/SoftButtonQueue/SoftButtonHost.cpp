/*
 * Carries soft-button changes from the client library's callback to the applet's handlers on the
 * main thread. The callback only inserts a record; the thread begun by StartSoftButtonQueue
 * observes the queue, posts one record at a time to the main thread and waits until it has been
 * processed. There the mask is compared with the pressed bits kept in bp. One mutex guards the
 * stop mark and the hand-over counters, so a stop can end that wait.
 */
#include "SoftButtonHost.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned long kColorBits[] = {0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000};
constexpr unsigned long kMonochromeBits[] = {0x1, 0x2, 0x4, 0x8};

int MaskOnlySoftButtonCallback(int32_t, uint32_t buttons, void* context)
{
    static_cast<SoftButtonHost*>(context)->notificationReceivedForButton(static_cast<unsigned long>(buttons));
    return 1;
}

} // namespace

SoftButtonHost::SoftButtonHost(SoftButtonVariant variant) : m_variant(variant) {}

// The thread uses this object's members and must end before they go; destroying a std::thread that
// is still joinable terminates the program.
SoftButtonHost::~SoftButtonHost() { StopSoftButtonQueue(); }

bool SoftButtonHost::IsCurrentDeviceColor(int32_t) const { return false; }

qvLcdSoftbuttonsChangedContext SoftButtonHost::SoftButtonContext()
{
    if (m_variant == SoftButtonVariant::MaskOnly)
        return {MaskOnlySoftButtonCallback, this};
    return {SoftButtonCallback, this};
}

void SoftButtonHost::StartSoftButtonQueue()
{
    if (mButtonNotifQueue)
        return;
    mButtonNotifQueue = std::make_unique<CDataQueue>();
    m_mainThreadContext = std::make_unique<QObject>();
    // Queued calls run on the thread their context object belongs to, so the context is moved to
    // the application's thread.
    if (QCoreApplication* application = QCoreApplication::instance())
        m_mainThreadContext->moveToThread(application->thread());
    // Started last because the new thread uses the queue and the context.
    m_thread = std::thread(Run, this);
}

void SoftButtonHost::StopSoftButtonQueue()
{
    // Covers a host that was never started, which has no queue to stop, and a second stop, such as
    // the destructor's after a derived host's own.
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard guard(m_handoffMutex);
        m_stopping = true;
    }
    // Wakes a soft-button thread waiting for a hand-over. Without this the join below could hang:
    // the main thread, blocked here, cannot run the posted record that the other thread waits for.
    m_handoffDone.notify_all();
    mButtonNotifQueue->StopObserving();
    m_thread.join();
    // After the join nothing posts any more; a hand-over still queued for
    // the main thread goes with its context and never runs.
    m_mainThreadContext.reset();
}

void* SoftButtonHost::Run(void* host)
{
    if (host)
        static_cast<SoftButtonHost*>(host)->startObservingSoftButtonNotifications();
    return nullptr;
}

void SoftButtonHost::startObservingSoftButtonNotifications()
{
    {
        // Under the hand-over lock, so that a stop either comes first and is
        // seen here or comes after and ends the observation begun here.
        std::lock_guard guard(m_handoffMutex);
        if (m_stopping)
            return;
        mButtonNotifQueue->StartObserving(DataReceivedFromQueue, this);
    }
    // Called after the lock is released, since delivering a record takes the same mutex.
    mButtonNotifQueue->RunObserving();
}

int SoftButtonHost::SoftButtonCallback(int32_t device, uint32_t buttons, void* context)
{
    static_cast<SoftButtonHost*>(context)->notificationReceivedForButton(QueueData{device, buttons});
    return 1;
}

void SoftButtonHost::notificationReceivedForButton(const QueueData& record)
{
    if (mButtonNotifQueue)
        mButtonNotifQueue->InsertData(record, true);
}

void SoftButtonHost::notificationReceivedForButton(unsigned long buttons)
{
    notificationReceivedForButton(QueueData{0, static_cast<uint32_t>(buttons)});
}

void SoftButtonHost::DataReceivedFromQueue(CDataQueue* queue, void* host)
{
    auto* self = static_cast<SoftButtonHost*>(host);
    QueueData record;
    uint64_t arrival = 0;
    while (queue->PeekData(record, arrival)) {
        // The record is only peeked at so far, so it stays queued when a stop prevents its
        // delivery.
        if (!self->ProcessOnMainThreadAndWait(record))
            return;
        // The handler may have flushed the queue, and new records may have
        // come since: drop only the record just delivered.
        queue->RemoveDataIfFirst(arrival);
    }
}

bool SoftButtonHost::ProcessOnMainThreadAndWait(const QueueData& record)
{
    // The posted call gets its own copy, because a stop can end the wait while the call is still
    // queued, after which the caller's record may be gone.
    QByteArray bytes(reinterpret_cast<const char*>(&record), sizeof record);
    std::unique_lock lock(m_handoffMutex);
    if (m_stopping)
        return false;
    const uint64_t ticket = ++m_postedRecords;
    QMetaObject::invokeMethod(
        m_mainThreadContext.get(),
        [this, bytes, ticket] {
            // Runs before the mutex is taken, so a slow button handler does not hold up others
            // that need the lock.
            processSoftButtonEvent(bytes);
            {
                std::lock_guard guard(m_handoffMutex);
                m_processedRecords = ticket;
            }
            m_handoffDone.notify_all();
        },
        Qt::QueuedConnection);
    // Waiting releases the mutex, which the posted call needs to store its ticket. Checking the
    // ticket also keeps a spurious wake-up from passing as a delivery. If the record was processed
    // and a stop came as well, the result is still true.
    m_handoffDone.wait(lock, [&] { return m_processedRecords == ticket || m_stopping; });
    return m_processedRecords == ticket;
}

void SoftButtonHost::processSoftButtonEvent(const QByteArray& bytes)
{
    QueueData record;
    // Copies no more than the record's size, so neither a short nor a long array is read or
    // written out of bounds.
    std::memcpy(&record, bytes.constData(), std::min<size_t>(sizeof record, static_cast<size_t>(bytes.size())));
    // A device-tested host that does not override IsCurrentDeviceColor gets the base answer,
    // false, and so reads the monochrome bits of each record.
    const bool colorBits = m_variant != SoftButtonVariant::DeviceTested || IsCurrentDeviceColor(record.device);
    if (colorBits) {
        for (unsigned long bit : kColorBits)
            handleButtonState(record.buttons, bit);
    } else {
        for (unsigned long bit : kMonochromeBits)
            handleButtonState(record.buttons, bit);
    }
}

// With nothing pressed, a mask of 0x400 sets that bit in bp and reports a press with 0x400. A mask
// of 0 after it clears the bit and reports a release with 0x400, taken from the bit because the
// mask no longer carries it.
void SoftButtonHost::handleButtonState(unsigned long state, unsigned long bit)
{
    if ((state & bp) != 0 && (state & bit) != 0) {
        bp = static_cast<uint16_t>(bp & ~bit);
        OnLCDButtonUp(static_cast<int>(state));
    } else if ((state & bp) == 0 && (state & bit) != 0) {
        bp = static_cast<uint16_t>(bp | bit);
        OnLCDButtonDown(static_cast<int>(state));
    } else if (state == 0 && (bp & bit) != 0) {
        bp = static_cast<uint16_t>(bp & ~bit);
        OnLCDButtonUp(static_cast<int>(bit));
    }
}

void SoftButtonHost::flushSoftButtonNotificationQueue()
{
    if (!mButtonNotifQueue)
        return;
    // Tests for emptiness anew each time, so records that arrive during the loop are dropped too.
    while (!mButtonNotifQueue->IsQueueEmpty())
        mButtonNotifQueue->RemoveData();
}
