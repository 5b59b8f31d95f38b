// The handler base over the simulated monitor and devices: ids, suspend and
// resume, set-up and take-down, and host calls racing removals.

#include "DeviceHandler.h"
#include "HidDevice.h"
#include "SimulatedDeviceMonitor.h"
#include "SimulatedHid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace {

constexpr EDevice kKeyboard = 8;
// The ids have to stay the same as the ones Keyboard() puts in its descriptor and service, so that
// those services belong to this entry.
const ModelTable kModels {{kKeyboard, {0xF1D0, 0x0105}}};

// A plug-in device reduced to one HidDevice: the calls the handler makes pass straight through to
// m_io and its results go back unchanged. It is also the receiver of m_io's notifications, with
// empty callbacks, as the tests here look at the handler and not at reports.
class TestDevice : public IPlugInDevice, public IDeviceNotification {
public:
    explicit TestDevice(const DeviceService& service)
        : m_io(SimulatedHidRegistry::Shared().MakeTransport(service))
    {
        m_io.RegisterForNotification(this);
    }
    // Runs before m_io is destroyed and while this class's callbacks are still in place, so m_io
    // gives up the pointer before the object behind it goes away.
    ~TestDevice() override { m_io.RegisterForNotification(nullptr); }

    int OpenDevice() override { return m_io.OpenDevice(); }
    int CloseDevice() override { return m_io.CloseDevice(); }
    int SetUpForHandlingEvents() override
    {
        // The size comes from the device's own descriptor. A keyboard made with maxInput 0
        // therefore asks for a set-up with no bytes to read, which is how a test makes starting
        // input fail.
        return m_io.SetUpForHandleEvents(m_io.GetDeviceDescription().maxInputReportSize);
    }
    void SetDeviceId(uint32_t id) override { m_id = id; }
    int Output(uint8_t value)
    {
        const uint8_t report[2] = {1, value};
        return m_io.SetOutput(report, 2);
    }

    void OnEventOccured(const uint8_t*, uint32_t) override {}
    void OnSetCompletion(ErState) override {}

private:
    HidDevice m_io;
    std::atomic<uint32_t> m_id {0};
};

class TestHandler : public DeviceHandler {
public:
    // The pool holds five ids, so a sixth device finds none left. The base is constructed before
    // m_present, so MakeMonitor may run from SetUpYourself on, but not from the base's
    // constructor.
    explicit TestHandler(std::vector<DeviceService> present = {})
        : DeviceHandler({4001, 4002, 4003, 4004, 4005}, kModels), m_present(std::move(present))
    {
    }
    // Take-down has to happen here and not in the base's destructor: by then m_present would be
    // gone and the overrides of this class could no longer be reached. A test may have called
    // CloseYourself already, so a second call must do no harm.
    ~TestHandler() override { CloseYourself(); }

    // Borrowed from the unique_ptr that MakeMonitor hands to the handler. It is null until the
    // first set-up and must not be used after the handler has let its monitor go.
    SimulatedDeviceMonitor* monitor = nullptr;
    std::atomic<int> monitorsMade {0};

    int Output(uint32_t id, uint8_t value)
    {
        // Route looks the device up by id and runs the lambda on it. The lambda's result becomes
        // the result here, and an id without a device, such as 4009, gives kUnknownDevice instead.
        return Route<TestDevice>(id, [&](TestDevice& device) { return device.Output(value); });
    }

protected:
    std::unique_ptr<DeviceManager> MakeMonitor(const ModelTable& models) override
    {
        ++monitorsMade;
        auto made = std::make_unique<SimulatedDeviceMonitor>(models, m_present);
        monitor = made.get();
        return made;
    }
    std::shared_ptr<IPlugInDevice> MakeDevice(const DeviceService& service, EDevice model) override
    {
        return model == kKeyboard ? std::make_shared<TestDevice>(service) : nullptr;
    }

private:
    std::vector<DeviceService> m_present;
};

// What the host heard, as "+4001" for an arrival and "-4001" for a removal.
struct HostLog {
    // The handler's callback appends while a test may be reading from another thread, so both
    // sides take this lock, and Entries() hands out a copy.
    std::mutex mutex;
    std::vector<std::string> entries;

    static void Callback(Device device, void* context)
    {
        // The context is the pointer passed to SetUpYourself, so two logs can share this one
        // callback and still be told apart.
        auto* log = static_cast<HostLog*>(context);
        std::lock_guard lock(log->mutex);
        log->entries.push_back((device.state ? "+" : "-") + std::to_string(device.deviceID));
    }
    std::vector<std::string> Entries()
    {
        std::lock_guard lock(mutex);
        return entries;
    }
};

// Adds a simulated node to the shared registry and returns the service that leads to it. Number 4
// gives "/dev/hidraw-kb4" and "/sys/devices/usb/kb4"; the same number gives the same paths again,
// so a test can detach a device with a fresh call.
DeviceService Keyboard(int number, uint32_t maxInput = 8)
{
    const std::string node = "/dev/hidraw-kb" + std::to_string(number);
    SimulatedHidRegistry::Shared().Add(node, DeviceDescriptor {0xF1D0, 0x0105, 6, 1, maxInput, 9, 0});
    return {"/sys/devices/usb/kb" + std::to_string(number), node, 0xF1D0, 0x0105};
}

std::shared_ptr<SimulatedHid> Simulated(int number)
{
    // The name must be built exactly as in Keyboard(), since the node path is the key.
    return SimulatedHidRegistry::Shared().Find("/dev/hidraw-kb" + std::to_string(number));
}

class Handler : public testing::Test {
protected:
    // The registry is shared by the tests of the whole process, so nodes left here could be found
    // by the next test.
    void TearDown() override { SimulatedHidRegistry::Shared().Clear(); }
};

} // namespace

TEST_F(Handler, IdsComeFromThePoolInOrderAndASixthDeviceIsRefused)
{
    const DeviceService first = Keyboard(1);
    const DeviceService second = Keyboard(2);
    TestHandler handler({first, second});
    HostLog host;
    ASSERT_EQ(handler.SetUpYourself(&HostLog::Callback, &host), 0);
    ASSERT_TRUE(handler.monitor->WaitUntilReported());
    EXPECT_EQ(host.Entries(), (std::vector<std::string> {"+4001", "+4002"}));

    // Detaching the first keyboard frees 4001 and attaching it again takes 4001 back. Keyboards 3,
    // 4 and 5 then get 4003 to 4005, and number 6 meets an empty pool, so the host hears nothing
    // of it.
    handler.monitor->Detach(first);
    handler.monitor->Attach(first);
    for (int number = 3; number <= 6; ++number)
        handler.monitor->Attach(Keyboard(number));
    ASSERT_TRUE(handler.monitor->WaitUntilReported());
    EXPECT_EQ(host.Entries(),
              (std::vector<std::string> {"+4001", "+4002", "-4001", "+4001", "+4003", "+4004", "+4005"}));
    EXPECT_EQ(handler.GetDeviceCount(), 5);
    EXPECT_FALSE(Simulated(6)->IsOpen()) << "the sixth is not opened";

    // Keyboard 4 holds 4004, so its removal leaves that as the one free id for keyboard 7.
    handler.monitor->Detach(Keyboard(4));
    handler.monitor->Attach(Keyboard(7));
    ASSERT_TRUE(handler.monitor->WaitUntilReported());
    EXPECT_EQ(host.Entries().back(), "+4004") << "the released id is the next one given";
    EXPECT_EQ(handler.GetAllDeviceId(), (std::vector<uint32_t> {4001, 4002, 4003, 4004, 4005}));
    EXPECT_EQ(handler.Output(4009, 1), DeviceHandler::kUnknownDevice);
    EXPECT_EQ(handler.Output(4002, 1), 0);
}

TEST_F(Handler, DevicesThatCannotOpenOrStartInputAreNeverReported)
{
    TestHandler handler;
    HostLog host;
    handler.SetUpYourself(&HostLog::Callback, &host);
    const DeviceService broken = Keyboard(1);
    // The failure is set after Keyboard() has made the node and before Attach, because the handler
    // may open the device as soon as it arrives.
    Simulated(1)->Fail(SimulatedHid::Call::Open);
    handler.monitor->Attach(broken);
    handler.monitor->Attach(Keyboard(2, 0));  // no input reports to read
    handler.monitor->Attach(Keyboard(3));
    ASSERT_TRUE(handler.monitor->WaitUntilReported());
    // The third keyboard gets 4001, so neither failed device has used up an id.
    EXPECT_EQ(host.Entries(), std::vector<std::string> {"+4001"});
    EXPECT_FALSE(Simulated(2)->IsOpen());
}

TEST_F(Handler, SuspendedDevicesAreReportedButOpenedOnlyAtResume)
{
    const DeviceService attached = Keyboard(1);
    TestHandler handler({attached});
    HostLog host;
    handler.SetUpYourself(&HostLog::Callback, &host);
    ASSERT_TRUE(handler.monitor->WaitUntilReported());
    // Suspending closes the devices but keeps them and their ids: 4001 stays taken, and the
    // keyboard attached next becomes 4002.
    handler.CloseAllDevices();
    EXPECT_FALSE(Simulated(1)->IsOpen());

    handler.monitor->Attach(Keyboard(2));
    handler.monitor->Detach(attached);
    ASSERT_TRUE(handler.monitor->WaitUntilReported());
    EXPECT_EQ(host.Entries(), (std::vector<std::string> {"+4001", "+4002", "-4001"}));
    EXPECT_FALSE(Simulated(2)->IsOpen());
    // The one close is that of CloseAllDevices; the removal that follows adds none.
    EXPECT_EQ(Simulated(1)->CloseCount(), 1) << "a suspended device is not closed again";

    handler.OpenAllDevices();
    EXPECT_TRUE(Simulated(2)->IsOpen());
    EXPECT_EQ(handler.Output(4002, 5), 0);
}

TEST_F(Handler, SecondSetUpKeepsTheMonitorAndTakeDownSilencesEveryCallback)
{
    TestHandler handler;
    HostLog first;
    HostLog second;
    handler.SetUpYourself(&HostLog::Callback, &first);
    // The second set-up replaces the callback's context but makes no new monitor, so arrivals from
    // here on go to the second log alone.
    handler.SetUpYourself(&HostLog::Callback, &second);
    EXPECT_EQ(handler.monitorsMade, 1);
    handler.monitor->Attach(Keyboard(1));
    ASSERT_TRUE(handler.monitor->WaitUntilReported());
    EXPECT_TRUE(first.Entries().empty());
    EXPECT_EQ(second.Entries(), std::vector<std::string> {"+4001"});

    // Arrivals and removals keep coming while the handler goes down.
    for (int round = 0; round < 20; ++round) {
        // The numbers run through 2, 3 and 4 in turn. Nothing waits for these reports, so
        // CloseYourself can meet some still under way.
        handler.monitor->Attach(Keyboard(2 + round % 3));
        handler.monitor->Detach(Keyboard(2 + round % 3));
    }
    handler.CloseYourself();
    const size_t heard = second.Entries().size();
    EXPECT_EQ(handler.GetDeviceCount(), 0);
    EXPECT_EQ(second.Entries().size(), heard) << "nothing after take-down";
    EXPECT_FALSE(Simulated(1)->IsOpen());
}

TEST_F(Handler, HostCallsRacingRemovalsFinishOnWholeDevices)
{
    TestHandler handler;
    HostLog host;
    handler.SetUpYourself(&HostLog::Callback, &host);
    std::atomic<bool> done {false};
    std::thread caller([&] {
        while (!done) {
            for (uint32_t id = 4001; id <= 4003; ++id)
                handler.Output(id, 1);
        }
    });
    std::thread suspender([&] {
        for (int round = 0; round < 20; ++round) {
            handler.CloseAllDevices();
            handler.OpenAllDevices();
        }
    });
    for (int round = 0; round < 50; ++round) {
        const DeviceService service = Keyboard(1 + round % 3);
        handler.monitor->Attach(service);
        handler.monitor->Detach(service);
    }
    ASSERT_TRUE(handler.monitor->WaitUntilReported());
    suspender.join();
    // The flag is the caller's only way out of its loop, so it must be set before the join.
    // Setting it after the suspender has ended keeps host calls running through all the suspend
    // rounds.
    done = true;
    caller.join();
    EXPECT_EQ(handler.GetDeviceCount(), 0);
}
