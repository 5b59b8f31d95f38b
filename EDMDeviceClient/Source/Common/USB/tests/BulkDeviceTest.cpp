// A bulk device's I/O over a simulated USB device: frames through the
// writer thread, input from the reader thread, the brightness request on
// the control pipe, and the last frame at the end of its life.

#include "BulkDevice.h"
#include "SimulatedUsb.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using UsbCall = SimulatedUsb::Call;
using Bytes = std::vector<uint8_t>;

// Used as the transfer type of the endpoints below, where 2 means bulk; it is not an endpoint
// address.
constexpr uint8_t kBulkEndpoint = 2;
// Bounds each wait on the receiver, so a missing notification fails the test instead of hanging
// it.
constexpr auto kLimit = std::chrono::seconds(10);
const char* const kNode = "/dev/bus/usb/003/004";

// Hears a device: its input transfers and frame completions, in order.
class BulkReceiver : public IDeviceNotification {
public:
    void OnEventOccured(const uint8_t* data, uint32_t length) override
    {
        std::lock_guard lock(m_mutex);
        m_inputs.emplace_back(data, data + length);
        m_changed.notify_all();
    }
    void OnSetCompletion(ErState result) override
    {
        std::lock_guard lock(m_mutex);
        m_completions.push_back(result);
        m_changed.notify_all();
    }
    // Both counts are minimums and run from the receiver's creation, so a test passes running
    // totals, not the number of new events.
    bool WaitFor(size_t inputs, size_t completions)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kLimit, [&] {
            return m_inputs.size() >= inputs && m_completions.size() >= completions;
        });
    }
    std::vector<Bytes> Inputs()
    {
        std::lock_guard lock(m_mutex);
        return m_inputs;
    }
    std::vector<ErState> Completions()
    {
        std::lock_guard lock(m_mutex);
        return m_completions;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Bytes> m_inputs;
    std::vector<ErState> m_completions;
};

class BulkDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Interface 0 has only an interrupt in endpoint, so the transport passes over it and
        // claims interface 1, with 0x82 in and 0x01 out.
        usb = SimulatedUsbRegistry::Shared().Add(
            kNode, DeviceDescriptor {0xF1D0, 0x0105, 0, 0, 0, 0, 0},
            std::vector<UsbInterfaceSetting> {{0, 0, {{0x81, 3}}},
                                              {1, 0, {{0x82, kBulkEndpoint}, {0x01, kBulkEndpoint}}}});
        device = std::make_unique<BulkDevice>(
            SimulatedUsbRegistry::Shared().MakeTransport({"", kNode, 0xF1D0, 0x0105}), 2);
        receiver = std::make_unique<BulkReceiver>();
        device->RegisterForNotification(receiver.get());
    }
    void TearDown() override
    {
        // Lets a held write go first, so that destroying the device does not meet a writer still
        // stuck in it. The registry is emptied last.
        usb->Release();
        device.reset();
        SimulatedUsbRegistry::Shared().Clear();
    }
    std::vector<Bytes> Written()
    {
        std::vector<Bytes> frames;
        for (const SimulatedUsb::Logged& logged : usb->Log())
            if (logged.call == UsbCall::BulkWrite)
                frames.push_back(logged.data);
        return frames;
    }

    // Declared before the device and therefore destroyed after it, since the device holds a raw
    // pointer to it.
    std::unique_ptr<BulkReceiver> receiver;
    std::shared_ptr<SimulatedUsb> usb;
    std::unique_ptr<BulkDevice> device;
};

} // namespace

TEST_F(BulkDeviceTest, FramesGoOutOneWriteEachWithTheirResultsAndTheHostNeverWaits)
{
    const Bytes first {1, 2, 3}, second {4, 5}, third {6};
    EXPECT_EQ(device->InsertBitmap(first.data(), 3), EDM_NOT_OPEN) << "closed";
    EXPECT_EQ(device->PendingFrames(), 0u);
    ASSERT_EQ(device->OpenDevice(), 0);
    EXPECT_EQ(device->GetDeviceDescription().productID, 0x0105);
    EXPECT_EQ(device->InsertBitmap(nullptr, 3), EDM_BAD_ARGUMENT);

    // Holding the writes pins the first frame in flight, which makes the queue length below
    // predictable: the second frame is pending, the first no longer counts.
    usb->HoldWrites();
    EXPECT_EQ(device->InsertBitmap(first.data(), 3), 0);
    ASSERT_TRUE(usb->WaitForBlockedWrite());
    // The write is held; the host's calls still return at once.
    EXPECT_EQ(device->InsertBitmap(second.data(), 2), 0);
    EXPECT_EQ(device->PendingFrames(), 1u);
    usb->Release();
    ASSERT_TRUE(receiver->WaitFor(0, 2));

    usb->Fail(UsbCall::BulkWrite);
    EXPECT_EQ(device->InsertBitmap(third.data(), 1), 0);
    ASSERT_TRUE(receiver->WaitFor(0, 3));
    usb->Heal(UsbCall::BulkWrite);
    EXPECT_EQ(device->InsertBitmap(third.data(), 1), 0);
    ASSERT_TRUE(receiver->WaitFor(0, 4));
    // The third frame was sent twice but is written once below, because the simulated device logs
    // only writes that succeed.
    EXPECT_EQ(receiver->Completions(), (std::vector<ErState> {0, 0, EDM_WRITE_FAILED, 0}));
    EXPECT_EQ(Written(), (std::vector<Bytes> {first, second, third}));
    for (const SimulatedUsb::Logged& logged : usb->Log())
        EXPECT_EQ(logged.endpointOrRequest, 0x01) << "the bulk-out pipe of the vendor interface";
}

TEST_F(BulkDeviceTest, ClosingKeepsQueuedFramesForTheNextOpenAndFlushDropsThem)
{
    ASSERT_EQ(device->OpenDevice(), 0);
    usb->HoldWrites();
    const Bytes frame {9, 9};
    ASSERT_EQ(device->InsertBitmap(frame.data(), 2), 0);
    ASSERT_TRUE(usb->WaitForBlockedWrite());
    ASSERT_EQ(device->InsertBitmap(frame.data(), 2), 0);
    // The close runs on a thread of its own so that this one can watch it begin and then release
    // the held write.
    std::thread closer([&] { EXPECT_EQ(device->CloseDevice(), 0); });
    // Frames go into the queue until the close has begun.
    while (device->InsertBitmap(frame.data(), 2) != EDM_NOT_OPEN)
        std::this_thread::yield();
    usb->Release();
    closer.join();
    ASSERT_TRUE(receiver->WaitFor(0, 1));
    // The loop above may have queued further frames before the close began, so the number is read
    // rather than assumed; the second insert guarantees at least one.
    const size_t kept = device->PendingFrames();
    EXPECT_GE(kept, 1u) << "kept while closed";
    EXPECT_EQ(Written().size(), 1u);
    EXPECT_EQ(device->CloseDevice(), EDM_NOT_OPEN);

    ASSERT_EQ(device->OpenDevice(), 0);
    // One completion came before the close and one follows for each kept frame: with 3 kept, the
    // total is 4.
    ASSERT_TRUE(receiver->WaitFor(0, 1 + kept));
    EXPECT_EQ(Written().size(), 1u + kept);

    usb->HoldWrites();
    ASSERT_EQ(device->InsertBitmap(frame.data(), 2), 0);
    ASSERT_TRUE(usb->WaitForBlockedWrite());
    ASSERT_EQ(device->InsertBitmap(frame.data(), 2), 0);
    // The first of these two frames is already in the held write, so the flush can drop only the
    // second.
    EXPECT_EQ(device->FlushIOPending(), 0);
    EXPECT_EQ(device->PendingFrames(), 0u);
    usb->Release();
    ASSERT_TRUE(receiver->WaitFor(0, 2 + kept));
    EXPECT_EQ(Written().size(), 2u + kept) << "the frame in flight goes, the flushed one not";
}

TEST_F(BulkDeviceTest, InputArrivesWhileOpenAndTheReaderEndsWithTheClose)
{
    ASSERT_EQ(device->OpenDevice(), 0);
    usb->FeedBulkRead({0x02, 0x00});
    usb->FeedBulkRead({0x00});
    ASSERT_TRUE(receiver->WaitFor(2, 0));
    EXPECT_EQ(receiver->Inputs(), (std::vector<Bytes> {{0x02, 0x00}, {0x00}}));

    ASSERT_EQ(device->CloseDevice(), 0);
    // Fed while no interface is claimed. The simulated device keeps it queued, so only a reader
    // started by the reopen can deliver it.
    usb->FeedBulkRead({0x01, 0x00});
    ASSERT_EQ(device->OpenDevice(), 0);
    ASSERT_TRUE(receiver->WaitFor(3, 0)) << "a new reader after the reopen";
    EXPECT_EQ(receiver->Inputs().back(), (Bytes {0x01, 0x00}));

    // A failed read ends the reader; the next open starts another.
    usb->Fail(UsbCall::BulkRead);
    // The close succeeds even though reads are failing. The failure is healed before the reopen so
    // that the new reader does not end as well.
    ASSERT_EQ(device->CloseDevice(), 0);
    usb->Heal(UsbCall::BulkRead);
    ASSERT_EQ(device->OpenDevice(), 0);
    usb->FeedBulkRead({0x04, 0x00});
    ASSERT_TRUE(receiver->WaitFor(4, 0));
}

TEST_F(BulkDeviceTest, BrightnessIsAVendorRequestToTheInterface)
{
    EXPECT_EQ(device->SetOutput(nullptr, 50), EDM_NOT_OPEN);
    ASSERT_EQ(device->OpenDevice(), 0);
    // 0x164 is 356; its low byte 0x64, which is 100, is sent as the first of four data bytes and
    // the rest are 0.
    EXPECT_EQ(device->SetOutput(nullptr, 0x164), 0) << "the low byte";
    EXPECT_EQ(usb->Log(), (std::vector<SimulatedUsb::Logged> {{UsbCall::ControlOut, 0x0A, {0x64, 0, 0, 0}}}));
    // In the request type 0x41, 0x40 marks a vendor request and 1 addresses it to an interface,
    // sent from host to device.
    EXPECT_EQ(usb->Controls(), (std::vector<SimulatedUsb::Control> {{0x41, 0x0A, 0, 0}}));
    usb->Fail(UsbCall::ControlOut);
    EXPECT_EQ(device->SetOutput(nullptr, 50), EDM_WRITE_FAILED);
    // Feature reports are not the bulk interface's: nothing goes out.
    uint8_t report[2] = {5, 0};
    // Both calls return 0 without touching the report, and the log still holds just the one
    // brightness request, since the failed one was not logged.
    EXPECT_EQ(device->SetFeature(report, 2), 0);
    EXPECT_EQ(device->GetFeature(report, 2), 0);
    EXPECT_EQ(report[1], 0);
    EXPECT_EQ(usb->Log().size(), 1u);
}

TEST_F(BulkDeviceTest, TheLastFrameGoesOutLastWhileOpenAndNeverLate)
{
    const Bytes frame {1, 1}, last {0, 0, 0};
    struct Row {
        const char* what;
        bool open;
        bool held;  // an earlier frame's write hangs past the wait
        std::vector<Bytes> written;
    };
    for (const Row& row : {
             Row {"open", true, false, {frame, last}},
             Row {"closed", false, false, {frame}},
             Row {"a write hangs", true, true, {frame}},
         }) {
        SCOPED_TRACE(row.what);
        // Each row needs a new device, log and receiver, so the fixture is torn down and set up
        // again, the first time replacing the one the framework made.
        TearDown();
        SetUp();
        ASSERT_EQ(device->OpenDevice(), 0);
        if (row.held)
            usb->HoldWrites();
        ASSERT_EQ(device->InsertBitmap(frame.data(), 2), 0);
        // Brings the earlier frame to a known point: stuck in its write in the held row, completed
        // in the others.
        if (row.held)
            ASSERT_TRUE(usb->WaitForBlockedWrite());
        else
            ASSERT_TRUE(receiver->WaitFor(0, 1));
        if (!row.open) {
            ASSERT_EQ(device->CloseDevice(), 0);
            ASSERT_EQ(device->InsertBitmap(frame.data(), 2), EDM_NOT_OPEN);
        }
        // The held row waits 0 ms, so the stop gives up while the write still hangs; the other
        // rows allow 10 seconds, ample for the last frame to go out.
        device->StopWithLastFrame(last, std::chrono::milliseconds(row.held ? 0 : 10000));
        // The hung write now finishes, which is why the held row still expects the earlier frame.
        // Reading the log only after the device is destroyed would also show a last frame sent
        // late.
        usb->Release();
        device.reset();
        EXPECT_EQ(Written(), row.written);
        // Only the earlier frame may complete. In the open row two writes went out, yet at most
        // one completion is allowed.
        EXPECT_LE(receiver->Completions().size(), 1u) << "the last frame is not reported";
    }
}
