// A HID device's I/O over a simulated device: report limits, the frame
// queue and its writer, and input from the reader thread.

#include "HidDevice.h"
#include "SimulatedHid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using Call = SimulatedHid::Call;

// By default the largest input, output and feature reports are 8, 9 and 4 bytes. The limits tested
// below are written to these numbers, so changing a default means changing those tests too.
DeviceDescriptor Descriptor(uint32_t input = 8, uint32_t output = 9)
{
    return {0xF1D0, 0x0102, 6, 1, input, output, 4};
}

// Hears a device: its input reports and frame completions, in order.
class Receiver : public IDeviceNotification {
public:
    void OnEventOccured(const uint8_t* data, uint32_t length) override
    {
        std::lock_guard lock(m_mutex);
        // The whole buffer the reader holds, to see that nothing stale follows.
        m_reports.emplace_back(data, data + length);
        // Reads beyond the report up to byte 8 of the reader's buffer. This holds only for a
        // device set up with 8 bytes, as the tests here do: a report of 2 bytes leaves a tail of
        // 6, and a full one leaves an empty tail.
        m_tails.emplace_back(data + length, data + 8);
        m_changed.notify_all();
    }
    void OnSetCompletion(ErState result) override
    {
        std::lock_guard lock(m_mutex);
        m_completions.push_back(result);
        m_changed.notify_all();
    }
    // The count is the total since the receiver was made, not the number still to come, and a
    // report that came before the call counts as well. After ten seconds the result is false, so a
    // lost report fails the test instead of hanging it.
    bool WaitForReports(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_reports.size() >= count; });
    }
    // Counts in total like WaitForReports, so a test that has seen three completions waits for the
    // fourth with 4.
    bool WaitForCompletions(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_completions.size() >= count; });
    }
    std::vector<std::vector<uint8_t>> Reports()
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    std::vector<std::vector<uint8_t>> Tails()
    {
        std::lock_guard lock(m_mutex);
        return m_tails;
    }
    std::vector<ErState> Completions()
    {
        std::lock_guard lock(m_mutex);
        return m_completions;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::vector<uint8_t>> m_reports;
    std::vector<std::vector<uint8_t>> m_tails;
    std::vector<ErState> m_completions;
};

class HidDeviceIO : public testing::Test {
protected:
    void SetUp() override
    {
        // The simulated device and the transport are joined by the node path. The test keeps this
        // end to inject input, set failures and read the log, while the HidDevice uses the other.
        simulated = SimulatedHidRegistry::Shared().Add("/dev/hidraw-test", Descriptor());
        device = std::make_unique<HidDevice>(SimulatedHidRegistry::Shared().MakeTransport({"", "/dev/hidraw-test"}));
        // Registered before the device is opened, so that nothing it reports can come before there
        // is a receiver.
        device->RegisterForNotification(&receiver);
        ASSERT_EQ(device->OpenDevice(), 0);
    }
    void TearDown() override
    {
        // The device goes first, while the receiver it points to and the simulated node still
        // exist.
        device.reset();
        SimulatedHidRegistry::Shared().Clear();
    }
    // The log holds other kinds of call too; picking out the output writes keeps their order.
    std::vector<std::vector<uint8_t>> Written()
    {
        std::vector<std::vector<uint8_t>> written;
        for (const SimulatedHid::Logged& entry : simulated->Log())
            if (entry.call == Call::WriteOutput)
                written.push_back(entry.report);
        return written;
    }

    std::shared_ptr<SimulatedHid> simulated;
    Receiver receiver;
    std::unique_ptr<HidDevice> device;
};

} // namespace

TEST_F(HidDeviceIO, OutputReportsUpToTheDescriptorsMaximum)
{
    // The limit is inclusive: 9 bytes pass, while 10 bytes, or a null pointer of any length, give
    // -14. The log with just the 9-byte report shows that the refused ones did not reach the
    // transport.
    const std::vector<uint8_t> largest(9, 0x42);
    const std::vector<uint8_t> tooLarge(10, 0x43);
    EXPECT_EQ(device->SetOutput(tooLarge.data(), 10), -14);
    EXPECT_EQ(device->SetOutput(nullptr, 4), -14);
    EXPECT_EQ(device->SetOutput(largest.data(), 9), 0);
    EXPECT_EQ(Written(), std::vector<std::vector<uint8_t>> {largest});
    // A write that fails in the transport gives -12 and a closed device gives -10, so a caller can
    // tell both from a bad argument.
    simulated->Fail(Call::WriteOutput);
    EXPECT_EQ(device->SetOutput(largest.data(), 9), -12);
    device->CloseDevice();
    EXPECT_EQ(device->SetOutput(largest.data(), 9), -10);
}

TEST_F(HidDeviceIO, FeatureAndInputRequests)
{
    simulated->SetFeatureAnswer(3, {3, 0xAA, 0xBB});
    // The first byte selects the report, and the answer overwrites the buffer. Report 3 has an
    // answer, so 0xAA lands in byte 1; report 7 has none and gives -11.
    uint8_t feature[4] = {3, 0, 0, 0};
    EXPECT_EQ(device->GetFeature(feature, 4), 0);
    EXPECT_EQ(feature[1], 0xAA);
    uint8_t unknown[4] = {7, 0, 0, 0};
    EXPECT_EQ(device->GetFeature(unknown, 4), -11);
    const uint8_t set[3] = {5, 1, 2};
    EXPECT_EQ(device->SetFeature(set, 3), 0);
    simulated->Fail(Call::SetFeature);
    EXPECT_EQ(device->SetFeature(set, 3), -12);
    // Nine bytes exceed the descriptor's 8 and are refused with -14. Eight are allowed, so that
    // request gets as far as the device and fails with -11.
    uint8_t input[9] = {};
    EXPECT_EQ(device->GetInput(input, 9), -14) << "longer than the largest input report";
    EXPECT_EQ(device->GetInput(input, 8), -11) << "no input waiting";
}

TEST_F(HidDeviceIO, QueuedFramesAreWrittenInOrderWithOneCompletionEach)
{
    for (uint8_t frame = 1; frame <= 3; ++frame) {
        // The array ends with each pass while its frame may still be waiting for the writer, so
        // the queue has to hold its own copy of the bytes.
        const uint8_t bytes[3] = {0x02, frame, frame};
        device->InsertImageToQueue(bytes, 3);
    }
    // A frame's completion follows its write, so after three completions the log can be read
    // without a further wait.
    ASSERT_TRUE(receiver.WaitForCompletions(3));
    EXPECT_EQ(Written(), (std::vector<std::vector<uint8_t>> {{2, 1, 1}, {2, 2, 2}, {2, 3, 3}}));
    EXPECT_EQ(receiver.Completions(), (std::vector<ErState> {0, 0, 0}));

    simulated->Fail(Call::WriteOutput);
    const uint8_t failing[2] = {0x02, 9};
    device->InsertImageToQueue(failing, 2);
    // Waiting here keeps the failure in place until the writer has met it. Healing earlier could
    // let this frame succeed and give 0 instead of -12.
    ASSERT_TRUE(receiver.WaitForCompletions(4));
    simulated->Heal(Call::WriteOutput);
    device->InsertImageToQueue(failing, 2);
    ASSERT_TRUE(receiver.WaitForCompletions(5));
    EXPECT_EQ(receiver.Completions(), (std::vector<ErState> {0, 0, 0, -12, 0}));
}

TEST_F(HidDeviceIO, HostReturnsWhileAWriteIsHeldAndFlushEmptiesTheQueue)
{
    simulated->HoldWrites();
    for (uint8_t frame = 1; frame <= 3; ++frame) {
        const uint8_t bytes[2] = {0x02, frame};
        device->InsertImageToQueue(bytes, 2);
    }
    // Until the writer has taken frame 1, the queue may still count three. Once it is held inside
    // that write, frames 2 and 3 are the two pending.
    ASSERT_TRUE(simulated->WaitForBlockedWrite());
    EXPECT_EQ(device->PendingFrames(), 2u);
    // The flush drops the frames that wait but not the one being written. Frame 1 still finishes
    // after Release, with its completion, and is the only one in the log.
    EXPECT_EQ(device->FlushIOPending(), 0);
    EXPECT_EQ(device->PendingFrames(), 0u);
    simulated->Release();
    ASSERT_TRUE(receiver.WaitForCompletions(1));
    device->CloseDevice();
    const uint8_t late[2] = {0x02, 7};
    device->InsertImageToQueue(late, 2);
    EXPECT_EQ(device->PendingFrames(), 0u) << "a frame after close is dropped";
    EXPECT_EQ(Written(), (std::vector<std::vector<uint8_t>> {{2, 1}}));
}

TEST_F(HidDeviceIO, EachInputReportArrivesWithItsLengthAndNoStaleBytes)
{
    ASSERT_EQ(device->SetUpForHandleEvents(8), 0);
    simulated->InjectInput({1, 2, 3, 4, 5, 6, 7, 8});
    simulated->InjectInput({4, 9});
    // Ten bytes are more than the 8 the reader was set up with, so the receiver gets the first 8
    // and the rest is lost.
    simulated->InjectInput({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    ASSERT_TRUE(receiver.WaitForReports(3));
    EXPECT_EQ(receiver.Reports(),
              (std::vector<std::vector<uint8_t>> {{1, 2, 3, 4, 5, 6, 7, 8}, {4, 9}, {1, 2, 3, 4, 5, 6, 7, 8}}));
    // The report before this one filled all 8 bytes. After {4, 9} the remaining 6 must be zero and
    // not 3 to 8 from that earlier report.
    EXPECT_EQ(receiver.Tails()[1], std::vector<uint8_t>(6, 0));
}

TEST_F(HidDeviceIO, ReadErrorStopsOnlyThatDevicesReader)
{
    auto other = SimulatedHidRegistry::Shared().Add("/dev/hidraw-other", Descriptor());
    Receiver otherReceiver;
    // Declared after its receiver, so it is destroyed first and never points to a receiver that is
    // gone.
    HidDevice otherDevice(SimulatedHidRegistry::Shared().MakeTransport({"", "/dev/hidraw-other"}));
    otherDevice.RegisterForNotification(&otherReceiver);
    ASSERT_EQ(otherDevice.OpenDevice(), 0);
    ASSERT_EQ(otherDevice.SetUpForHandleEvents(8), 0);
    ASSERT_EQ(device->SetUpForHandleEvents(8), 0);

    simulated->Fail(Call::ReadInput);
    simulated->InjectInput({1, 1});
    other->InjectInput({2, 2});
    ASSERT_TRUE(otherReceiver.WaitForReports(1));
    // This second report is injected after the first has come through, to show that the other
    // reader goes on reading and did not just deliver what it already had.
    other->InjectInput({2, 3});
    ASSERT_TRUE(otherReceiver.WaitForReports(2));
    EXPECT_TRUE(receiver.Reports().empty());
    EXPECT_EQ(otherDevice.CloseDevice(), 0);
}

TEST_F(HidDeviceIO, ReopenedFromItsOwnInputCallTheReaderGoesOn)
{
    // Closes, reopens and sets up its device from the first input call.
    struct Reopener : Receiver {
        HidDevice* device = nullptr;
        // -1 means that the reopen has not been done. The set-up's result replaces it, so with a
        // result of 0 later calls skip the reopen.
        int setUp = -1;
        void OnEventOccured(const uint8_t* data, uint32_t length) override
        {
            if (setUp < 0) {
                // This runs on the reader's own thread, so CloseDevice cannot wait for that thread
                // to end, as it would wait for itself.
                device->CloseDevice();
                device->OpenDevice();
                setUp = device->SetUpForHandleEvents(8);
            }
            // Recorded after the reopen, so a test that has waited for the first report knows the
            // new set-up is in place. The data is read here after the close, so the buffer must
            // last until this call returns.
            Receiver::OnEventOccured(data, length);
        }
    } reopener;
    reopener.device = device.get();
    device->RegisterForNotification(&reopener);
    ASSERT_EQ(device->SetUpForHandleEvents(8), 0);

    simulated->InjectInput({1, 1});
    ASSERT_TRUE(reopener.WaitForReports(1));
    simulated->InjectInput({2, 2});
    ASSERT_TRUE(reopener.WaitForReports(2)) << "input after the reopen";
    EXPECT_EQ(reopener.setUp, 0);
    EXPECT_EQ(reopener.Reports(), (std::vector<std::vector<uint8_t>> {{1, 1}, {2, 2}}));
    EXPECT_EQ(device->CloseDevice(), 0);
    // The reopener ends with this test, but the device lives until TearDown, so the device is
    // pointed back at the fixture's receiver.
    device->RegisterForNotification(&receiver);
}
