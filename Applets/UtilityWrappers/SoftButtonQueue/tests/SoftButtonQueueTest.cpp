/*
 * Feeds button masks into a SoftButtonHost through its client callback and compares the button
 * calls that come out with an expected transcript. TranscriptHost starts the queue when built;
 * Send plays the client library, and Drain runs the main loop until the queue is empty, so the
 * transcript is compared only after a Drain where records went through the queue. The duringDown
 * hook lets a test flush, send or run a nested loop in the middle of a call. The last tests use
 * CDataQueue and CMutex without a host.
 */
#include "SoftButtonHost.h"
#include "qvDataQueue.h"
#include "qvMutex.h"

#include "MainLoop.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The one handle that IsCurrentDeviceColor below accepts as colour; 3, 42 and 99 all count as
// monochrome.
constexpr int32_t kColorDevice = 7;
constexpr int32_t kMonochromeDevice = 3;

std::string Call(const char* what, int mask)
{
    // The longest text made from "down" or "up" is "down 0xffffffff", 15 characters and a
    // terminator, so 32 bytes are enough.
    char text[32];
    std::snprintf(text, sizeof text, "%s 0x%x", what, mask);
    return text;
}

// Writes down every button call, and lets a test act inside one.
class TranscriptHost : public SoftButtonHost {
public:
    explicit TranscriptHost(SoftButtonVariant variant = SoftButtonVariant::DeviceTested) : SoftButtonHost(variant)
    {
        StartSoftButtonQueue();
    }
    // Stopping has to happen here: once this body ends, calls and duringDown are destroyed and
    // virtual calls no longer reach the overrides below.
    ~TranscriptHost() override { StopSoftButtonQueue(); }

    // Hands masks to the callback as the client library would.
    void Send(int32_t device, const std::vector<uint32_t>& masks)
    {
        const qvLcdSoftbuttonsChangedContext context = SoftButtonContext();
        for (uint32_t mask : masks)
            EXPECT_EQ(context.callback(device, mask, context.context), 1);
    }
    // Runs the main loop until every queued record has been processed: the
    // soft-button thread drops a record only after the main thread is done.
    void Drain()
    {
        // A failed ASSERT leaves only Drain, not the test that called it, so that test still goes
        // on to compare its transcript.
        ASSERT_TRUE(testsupport::runMainLoopUntil([this] { return ButtonQueue()->IsQueueEmpty(); }));
    }

    std::vector<std::string> calls;
    std::function<void(int)> duringDown;

protected:
    void OnLCDButtonDown(int mask) override
    {
        // The call is written down before the hook runs, so whatever the hook adds comes after it
        // in the transcript.
        calls.push_back(Call("down", mask));
        if (duringDown)
            duringDown(mask);
    }
    void OnLCDButtonUp(int mask) override { calls.push_back(Call("up", mask)); }
    bool IsCurrentDeviceColor(int32_t device) const override { return device == kColorDevice; }
};

struct TranscriptRow {
    const char* name;
    SoftButtonVariant variant;
    int32_t device;
    std::vector<uint32_t> masks;
    std::vector<std::string> expected;
};

// GoogleTest finds this by argument type and prints the row's name in failures instead of its raw
// bytes.
void PrintTo(const TranscriptRow& row, std::ostream* out) { *out << row.name; }

class SoftButtonTranscript : public ::testing::TestWithParam<TranscriptRow> {};

TEST_P(SoftButtonTranscript, MasksBecomeButtonCallsInOrder)
{
    const TranscriptRow& row = GetParam();
    TranscriptHost host(row.variant);
    host.Send(row.device, row.masks);
    host.Drain();
    EXPECT_EQ(host.calls, row.expected);
}

using V = SoftButtonVariant;
// Each row gives the masks sent and the full list of calls expected. A call's mask is not always a
// single button: sending 0x3 and then 0 to a monochrome device expects one down with 0x3 but two
// ups, 0x3 and then 0x1. The burst ends with 0x400 still held, so its last press has no up. The
// lambda at the end turns row names into test names, so they must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Rows, SoftButtonTranscript,
    ::testing::Values(
        TranscriptRow{"ColorPressRelease", V::DeviceTested, kColorDevice, {0x100, 0}, {"down 0x100", "up 0x100"}},
        // Left acts a second time once right is let go.
        TranscriptRow{"HoldLeftTapRight",
                      V::DeviceTested,
                      kColorDevice,
                      {0x100, 0x300, 0x100, 0},
                      {"down 0x100", "up 0x300", "down 0x300", "down 0x100", "up 0x100", "up 0x200"}},
        TranscriptRow{"TwoMonoButtonsInOneChange",
                      V::DeviceTested,
                      kMonochromeDevice,
                      {0x3, 0},
                      {"down 0x3", "up 0x3", "up 0x1"}},
        TranscriptRow{"ColorDeviceIgnoresMonoBits", V::DeviceTested, kColorDevice, {0x1, 0}, {}},
        TranscriptRow{"MonoDeviceIgnoresColorBits", V::DeviceTested, kMonochromeDevice, {0x400, 0}, {}},
        // An unknown device counts as monochrome.
        TranscriptRow{"UnknownDeviceReadsMonoBits", V::DeviceTested, 99, {0x8, 0}, {"down 0x8", "up 0x8"}},
        TranscriptRow{"ColorBitsOnlyWhateverTheDevice",
                      V::ColorBitsOnly,
                      kMonochromeDevice,
                      {0x4000, 0x1, 0},
                      {"down 0x4000", "up 0x4000"}},
        TranscriptRow{"MaskOnlyReadsColorBits", V::MaskOnly, 42, {0x800, 0}, {"down 0x800", "up 0x800"}},
        TranscriptRow{"BurstOfFiveInOrder",
                      V::DeviceTested,
                      kColorDevice,
                      {0x100, 0, 0x200, 0, 0x400},
                      {"down 0x100", "up 0x100", "down 0x200", "up 0x200", "down 0x400"}}),
    [](const ::testing::TestParamInfo<TranscriptRow>& info) { return info.param.name; });

// The second Send carries only 0, so the up call can name 0x1000 only if the host remembers the
// earlier mask after its queue has run empty.
TEST(SoftButtonHost, PressedButtonsCarryOverBetweenSends)
{
    TranscriptHost host;
    host.Send(kColorDevice, {0x1000});
    host.Drain();
    host.Send(kColorDevice, {0});
    host.Drain();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"down 0x1000", "up 0x1000"}));
}

TEST(SoftButtonHost, FlushInsideAHandlerDropsWhatWaitsButNotWhatComesAfter)
{
    TranscriptHost host;
    host.duringDown = [&](int mask) {
        if (mask != 0x100)
            return;
        host.flushSoftButtonNotificationQueue();
        // Arrives after the flush, while the flushed record is still being
        // handled: it must survive that record's removal.
        host.Send(kColorDevice, {0});
    };
    // All four are queued before the main thread runs the first one.
    host.Send(kColorDevice, {0x100, 0, 0x200, 0});
    host.Drain();
    // If the flush missed the waiting records, down 0x200 and up 0x200 would follow. If the front
    // record were dropped without checking which one it is, the late 0 would go instead and up
    // 0x100 would be missing.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"down 0x100", "up 0x100"}));
}

TEST(SoftButtonHost, NestedEventLoopGetsNextRecordOnlyAfterReturning)
{
    TranscriptHost host;
    host.duringDown = [&](int) {
        // This release is queued while the press is still being handled, so it is waiting during
        // the whole nested loop.
        host.Send(kColorDevice, {0});
        bool sentinelRan = false;
        // The sentinel shows that the nested loop really ran events; without it, a loop that did
        // nothing would pass the test too.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { sentinelRan = true; }, Qt::QueuedConnection);
        host.calls.push_back("nested loop");
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return sentinelRan; }));
        // One more pass gives the waiting release another chance to be delivered too early.
        testsupport::runMainLoopOnce();
        host.calls.push_back("nested loop done");
    };
    host.Send(kColorDevice, {0x100});
    host.Drain();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"down 0x100", "nested loop", "nested loop done", "up 0x100"}));
}

TEST(SoftButtonHost, StopsWhileARecordWaitsForTheMainThread)
{
    {
        TranscriptHost host;
        host.Send(kColorDevice, {0x100, 0});
        // The thread now waits for a main thread that never runs the record.
    }
    // A call still posted for the destroyed host would run here. The test passes by neither
    // hanging in the destructor above nor crashing now.
    testsupport::runMainLoopOnce();
    SUCCEED();
}

TEST(SoftButtonHost, StoppedHostKeepsRecordsAndMaskOnlyQueuesDeviceZero)
{
    TranscriptHost host(SoftButtonVariant::MaskOnly);
    // The host's destructor stops the queue again, so StopSoftButtonQueue has to bear being called
    // twice.
    host.StopSoftButtonQueue();
    host.Send(kColorDevice, {0x200});
    // This must be an ASSERT, since GetData may be called only on a non-empty queue.
    ASSERT_EQ(host.ButtonQueue()->SizeOFQueue(), 1);
    const QueueData record = host.ButtonQueue()->GetData();
    // The record was sent for device 7, but the MaskOnly variant stores 0.
    EXPECT_EQ(record.device, 0);
    EXPECT_EQ(record.buttons, 0x200u);
    testsupport::runMainLoopOnce();
    EXPECT_TRUE(host.calls.empty());
}

TEST(SoftButtonHost, RecordBytesAreDeviceThenButtonsInHostOrder)
{
    // Builds the 8 bytes of a QueueData, 4 for each field. QByteArray copies them, so taking the
    // addresses of the lambda's own parameters is fine.
    const auto bytes = [](int32_t device, uint32_t buttons) {
        QByteArray record(reinterpret_cast<const char*>(&device), 4);
        record.append(reinterpret_cast<const char*>(&buttons), 4);
        return record;
    };
    TranscriptHost host;
    // These calls bypass the queue and act on the test's own thread, so no Drain is needed before
    // comparing.
    host.processSoftButtonEvent(bytes(kColorDevice, 0x400));
    // A short record reads as zeros past its end (device 0, no buttons):
    // no crash, and monochrome bits only.
    host.processSoftButtonEvent(bytes(kColorDevice, 0x400).left(2));
    host.processSoftButtonEvent(bytes(kColorDevice, 0));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"down 0x400", "up 0x400"}));
}

// The queue on its own: records that arrive before anyone observes are all
// handed over, in order, at the first wake-up.
TEST(CDataQueue, RecordsQueuedBeforeObservingArriveInOrderInOneWakeUp)
{
    struct Seen {
        std::mutex mutex;
        int wakeUps = 0;
        std::vector<uint32_t> buttons;
        CDataQueue* queue = nullptr;
    } seen;
    CDataQueue queue;
    seen.queue = &queue;
    // Nobody observes yet, so Signal finds no source and these five signals are lost;
    // StartObserving makes up for them with a single one.
    for (uint32_t mask : {0x1u, 0x2u, 0x4u, 0x8u, 0x100u})
        queue.InsertData(QueueData{1, mask}, true);

    std::thread observer([&] {
        queue.StartObserving(
            [](CDataQueue* q, void* data) {
                auto* s = static_cast<Seen*>(data);
                std::lock_guard guard(s->mutex);
                ++s->wakeUps;
                // The callback has to take everything in one go, because no further signal will
                // come for the records left behind.
                while (!q->IsQueueEmpty()) {
                    s->buttons.push_back(q->GetData().buttons);
                    q->RemoveData();
                }
                // Stopping from inside the callback works because neither the queue's lock nor the
                // source's is held while it runs. RunObserving then finds the source invalidated
                // and returns, which lets join finish.
                if (s->buttons.size() == 5)
                    s->queue->StopObserving();
            },
            &seen);
        queue.RunObserving();
    });
    observer.join();
    EXPECT_EQ(seen.wakeUps, 1);
    EXPECT_EQ(seen.buttons, (std::vector<uint32_t>{0x1, 0x2, 0x4, 0x8, 0x100}));
}

TEST(CDataQueue, NothingIsDeliveredAfterStopping)
{
    int calls = 0;
    CDataQueue queue;
    queue.StartObserving([](CDataQueue*, void* data) { ++*static_cast<int*>(data); }, &calls);
    queue.StopObserving();
    queue.InsertData(QueueData{1, 0x1}, true);
    // The callback pointer is still set after stopping; DataReceived returns before reading it
    // because the source is gone.
    queue.DataReceived();
    queue.RunObserving(); // returns at once
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(queue.SizeOFQueue(), 1);
}

TEST(CMutex, IsRecursive)
{
    CMutex mutex;
    EXPECT_EQ(mutex.Lock(), 0);
    // On a mutex of the normal type this second Lock would deadlock the test.
    EXPECT_EQ(mutex.Lock(), 0);
    EXPECT_EQ(mutex.UnLock(), 0);
    EXPECT_EQ(mutex.UnLock(), 0);
}

} // namespace
