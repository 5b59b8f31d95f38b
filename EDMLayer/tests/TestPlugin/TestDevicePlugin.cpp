// A device plug-in for tests: it speaks the whole contract for up to five
// simulated devices that tests attach, press and inspect through the control
// functions of TestDevicePluginControl.h. Built several times with different
// settings (device-type key, offered tables, empty entries).

#include "EDMPlugInEntry.h"
#include "TestDevicePluginControl.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#ifndef TEST_PLUGIN_KEY
#define TEST_PLUGIN_KEY "40"
#endif
#ifndef TEST_PLUGIN_FIRST_ID
// Attach gives out ids from here upward, kPoolSize of them: 4001 to 4005 with the default. The
// range must not include 0, which Attach returns when no id is free.
#define TEST_PLUGIN_FIRST_ID 4001
#endif
#ifndef TEST_PLUGIN_FAMILY
#define TEST_PLUGIN_FAMILY 1
#endif
// Offered tables: 1 general, 2 LCD, 4 keyboard, 8 flash.
#ifndef TEST_PLUGIN_TABLES
#define TEST_PLUGIN_TABLES 15
#endif
// Empty entries: 1 key map, 2 EDMSetPage, 4 EDMFlushIOPending,
// 8 LCD backlight, 16 no device-type key, 32 the factory makes nothing.
#ifndef TEST_PLUGIN_EMPTY
#define TEST_PLUGIN_EMPTY 0
#endif
// 0 monochrome 160 x 43, 1 colour 320 x 240.
#ifndef TEST_PLUGIN_LCD_TYPE
#define TEST_PLUGIN_LCD_TYPE 0
#endif

#define TEST_EXPORT extern "C" EDM_PLUGIN_EXPORT

namespace {

constexpr std::uint32_t kPoolSize = 5;
// A page number is one byte, so 256 pages let every value from 0 to 255 address real storage;
// PageData relies on this and checks no range.
constexpr std::uint32_t kFlashPages = 256;
constexpr std::uint32_t kPagesPerSector = 128;
constexpr std::uint32_t kMaxScanValue = 512;
// A frame is four leading bytes and then the pixels: 4 + 160 * 43 = 6884 bytes in monochrome at
// one byte a pixel, 4 + 320 * 240 * 4 = 307204 in colour at four. EDMSetBitmapEx refuses anything
// shorter.
constexpr std::uint32_t kFrameBytes = TEST_PLUGIN_LCD_TYPE == 0 ? 4 + 160 * 43 : 4 + 320 * 240 * 4;

// An injected failure for one flash operation. FlashRefusal uses up skip first, then returns
// result for count calls; a count of 0 means no fault is pending.
struct Fault
{
    std::int32_t result = 0;
    std::uint32_t count = 0;
    std::uint32_t skip = 0; // calls that still succeed before the first failure
};

// Everything the plug-in remembers about one attached device. Records live in Handler::devices,
// and the entries work on them under Handler::lock. The defaults here are the state a device has
// right after Attach, apart from what Attach fills in.
struct SimulatedDevice
{
    std::uint32_t id = 0;
    DeviceDescriptor descriptor{};
    // Set when the arrival is announced, so that it is reported once and a detach is reported only
    // for a device the host was told about.
    bool announced = false;
    EDMButtonCallback buttons = nullptr;
    void* buttonsContext = nullptr;
    EDMFrameWrittenCallback frames = nullptr;
    void* framesContext = nullptr;
    MACRO_LED leds{};
    std::uint32_t ledWrites = 0;
    Brightness keyBacklight{kEDMBrightnessColour, {0, 0, 255}, 0};
    Brightness lcdBacklight{kEDMBrightnessLevel, {2, 0, 0}, 0};
    std::array<std::uint16_t, EDM_TEST_KEY_SLOTS> pendingKeyMap{};
    std::array<std::uint16_t, EDM_TEST_KEY_SLOTS> activeKeyMap{};
    std::uint32_t keyMapFlushes = 0;
    std::uint32_t lastScanValueOffered = 0;
    bool flashOnly = false;
    bool synchronous = true;
    bool flashBusy = false;
    // Page the next EDMGetNextPage returns; as a single byte it wraps from 255 to 0.
    std::uint8_t readPage = 0;
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashPages * EDM_FLASH_PAGE_SIZE, 0xFF);
    std::array<Fault, kEDMTestFlashOperations> faults{};
    bool busyAfterWrite = false;
    std::vector<EDMTestFlashCall> flashCalls;
    LCDDeviceSettings settings{};
    LCDDetails details{};
    std::uint32_t framesWritten = 0;
    std::uint32_t lastFrameBytes = 0;
    std::uint8_t lastFrameFirstPixel = 0;
    std::vector<std::uint8_t> lastFrame;
    bool holdNotices = false;
    bool noticesAtOnce = false;
    std::vector<ErState> heldNotices;
    std::uint32_t noticesSent = 0;
    EDMResult failNextWrite = EDM_OK;
    ErState nextNoticeState = 0;
    float contrast = 0;
    float brightness = 0;
};

// These counters sit outside Handler so that they survive EDMDeinitialize, which destroys the
// handler. They are atomic because entries change them without a common lock.
std::atomic<std::uint32_t> g_getDeviceType{0};
std::atomic<std::int32_t> g_lastApplicationType{-1};
std::atomic<std::uint32_t> g_setupForClient{0};
std::atomic<std::uint32_t> g_getProtocol{0};
std::atomic<std::uint32_t> g_identify{0};
std::atomic<std::uint32_t> g_deinitialize{0};
std::atomic<std::uint32_t> g_handlersBuilt{0};
std::atomic<void*> g_lastInstance{nullptr};
std::atomic<std::uint64_t> g_lastButtonFiredAt{0};

// The plug-in's device handler: devices, callbacks and the monitoring thread.
// Callbacks are called without the lock held, since they call entries again.
class Handler
{
public:
    Handler() { ++g_handlersBuilt; }
    ~Handler() { StopMonitoring(); }

    // Guards the public data below, while m_queueLock guards the queue and the thread. It is not
    // recursive: code holding it must not call WithDevice or any other function that takes it.
    std::mutex lock;
    std::map<std::uint32_t, SimulatedDevice> devices;
    EDMDeviceCallback arrival = nullptr;
    void* arrivalContext = nullptr;
    // Set by EDMGetProtocol and cleared by EDMIdentifyYourSelf; while set, frame, LED, key
    // backlight and key map flush calls return EDM_NOT_OPEN, as do flash reads and writes, and
    // button events are dropped.
    bool suspended = false;
    std::condition_variable_any flashIdle; // the busy bit fell

    bool Monitoring()
    {
        std::lock_guard guard(m_queueLock);
        return m_thread.joinable();
    }

    // Does nothing if the thread runs already. The thread is created under m_queueLock, so Run
    // cannot get past its first lock until m_thread has been assigned.
    void StartMonitoring()
    {
        std::lock_guard guard(m_queueLock);
        if (m_thread.joinable())
            return;
        // A previous StopMonitoring leaves the flag set; without this reset the new thread would
        // end at once.
        m_stop = false;
        m_thread = std::thread([this] { Run(); });
    }

    // Drops the work not yet begun, lets the item in progress finish and, unless called on the
    // thread itself, waits for the thread. A second call finds no joinable thread and returns, so
    // the destructor may run after an explicit stop.
    void StopMonitoring()
    {
        {
            std::lock_guard guard(m_queueLock);
            if (!m_thread.joinable())
                return;
            m_stop = true;
            m_work.clear();
        }
        // The lock is released first because Run needs it to see m_stop and finish; joining while
        // holding it would deadlock.
        m_wake.notify_all();
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }

    // Work runs in the order it was queued. With no thread running, the item stays in the queue
    // until StartMonitoring is called.
    void Queue(std::function<void()> work)
    {
        {
            std::lock_guard guard(m_queueLock);
            m_work.push_back(std::move(work));
        }
        m_wake.notify_all();
    }

    // Waits until the queue is empty and nothing is running, which includes work that queued items
    // add themselves. Without a thread it returns at once, even with items queued. Queued work
    // must not call it, since m_running stays true until that work returns.
    void WaitIdle()
    {
        std::unique_lock guard(m_queueLock);
        m_idle.wait(guard, [this] { return !m_thread.joinable() || (m_work.empty() && !m_running); });
    }

private:
    void Run()
    {
        std::unique_lock guard(m_queueLock);
        for (;;) {
            m_wake.wait(guard, [this] { return m_stop || !m_work.empty(); });
            if (m_stop)
                break;
            std::function<void()> work = std::move(m_work.front());
            m_work.pop_front();
            // Set before the lock is released; otherwise WaitIdle could see an empty queue while
            // the popped item still runs.
            m_running = true;
            guard.unlock();
            work();
            guard.lock();
            m_running = false;
            m_idle.notify_all();
        }
        m_idle.notify_all();
    }

    std::mutex m_queueLock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_work;
    bool m_running = false;
    bool m_stop = false;
    std::thread m_thread;
};

// Lock order: g_handlerLock comes before a handler's own locks, as in EDMTestGetCounters. Calling
// TheHandler with Handler::lock held would reverse that order and could deadlock.
std::mutex g_handlerLock;
std::unique_ptr<Handler> g_handler;

// Every entry reaches the handler through here; the first call builds it.
Handler& TheHandler()
{
    std::lock_guard guard(g_handlerLock);
    if (!g_handler)
        g_handler = std::make_unique<Handler>();
    return *g_handler;
}

// Runs `action` on the device under the handler's lock; -13 for an unknown id.
template <class Action>
EDMResult WithDevice(std::uint32_t id, Action action)
{
    Handler& handler = TheHandler();
    std::lock_guard guard(handler.lock);
    const auto found = handler.devices.find(id);
    if (found == handler.devices.end())
        return EDM_UNKNOWN_DEVICE;
    // The device reference is good only inside the action: once the lock is gone the device may be
    // erased. Actions therefore copy callbacks out, to be called after WithDevice returns.
    return action(handler, found->second);
}

// Tells the host of a device once. EDMSetupForClient and Attach may both queue this for the same
// id; the later one finds announced set and returns, as it does for a device detached meanwhile.
void AnnounceArrival(std::uint32_t id)
{
    Handler& handler = TheHandler();
    EDMDeviceCallback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard guard(handler.lock);
        const auto found = handler.devices.find(id);
        if (found == handler.devices.end() || found->second.announced)
            return;
        found->second.announced = true;
        callback = handler.arrival;
        context = handler.arrivalContext;
    }
    if (callback)
        callback(Device{id, 1, {0, 0, 0}}, context);
}

// ---- general table ----

const char* GetDeviceType(EApplicationType host)
{
    TheHandler();
    ++g_getDeviceType;
    g_lastApplicationType = host;
    return (TEST_PLUGIN_EMPTY & 16) ? nullptr : TEST_PLUGIN_KEY;
}

EDMResult EDMGetProtocol()
{
    ++g_getProtocol;
    Handler& handler = TheHandler();
    std::lock_guard guard(handler.lock);
    handler.suspended = true;
    return 0;
}

EDMResult EDMIdentifyYourSelf()
{
    ++g_identify;
    Handler& handler = TheHandler();
    std::lock_guard guard(handler.lock);
    handler.suspended = false;
    return 0;
}

// Stores the arrival callback before it starts the thread and queues the announcements, so the
// first announcement finds it. Devices attached before this call are announced here; later ones
// are queued by Attach.
EDMResult EDMSetupForClient(EDMDeviceCallback callback, void* context)
{
    ++g_setupForClient;
    Handler& handler = TheHandler();
    std::vector<std::uint32_t> present;
    {
        std::lock_guard guard(handler.lock);
        handler.arrival = callback;
        handler.arrivalContext = context;
        for (const auto& entry : handler.devices)
            present.push_back(entry.first);
    }
    handler.StartMonitoring();
    for (std::uint32_t id : present)
        handler.Queue([id] { AnnounceArrival(id); });
    return 0;
}

DeviceDescriptor EDMGetDeviceDescriptor(std::uint32_t id)
{
    DeviceDescriptor descriptor{};
    WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        descriptor = device.descriptor;
        return 0;
    });
    return descriptor;
}

EDMResult EDMRegisterForButtons(std::uint32_t id, EDMButtonCallback callback, void* context)
{
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        device.buttons = callback;
        device.buttonsContext = context;
        return 0;
    });
}

// Tears the handler down with its devices; the next entry that calls TheHandler builds an empty
// one. Without a handler it does nothing but count the call.
EDMResult EDMDeinitialize()
{
    ++g_deinitialize;
    Handler* running = nullptr;
    {
        std::lock_guard guard(g_handlerLock);
        running = g_handler.get();
    }
    // Stopped while still reachable, so a callback in flight finds its handler.
    if (running)
        running->StopMonitoring();
    // Declared outside the block, so the handler is destroyed after g_handlerLock is released.
    std::unique_ptr<Handler> handler;
    {
        std::lock_guard guard(g_handlerLock);
        handler = std::move(g_handler);
    }
    return 0;
}

// ---- LCD table ----

LCDDeviceSettings* EDMGetDeviceSetting(std::uint32_t id)
{
    LCDDeviceSettings* settings = nullptr;
    WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        // The host gets a pointer into the device's own record, or null for an unknown id. Map
        // nodes keep their address when other devices come or go, so it stays valid until this
        // device is erased or the handler is destroyed.
        settings = &device.settings;
        return 0;
    });
    return settings;
}

EDMResult EDMUpdateUserSttings(std::uint32_t id, LCDDeviceSettings settings)
{
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        // The trailing words are the device's own and are not taken over.
        const LCDDeviceSettings before = device.settings;
        device.settings = settings;
        std::memcpy(device.settings.reserved, before.reserved, sizeof before.reserved);
        device.brightness = settings.brightness;
        device.contrast = settings.contrast;
        return 0;
    });
}

LCDDetails* EDMGetLCDDetails(std::uint32_t id)
{
    LCDDetails* details = nullptr;
    WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        details = &device.details;
        return 0;
    });
    return details;
}

// Hands one frame-written notice to the host on the monitoring thread.
void QueueFrameNotice(std::uint32_t id, ErState state)
{
    // The callback is looked up when the notice runs, so the host gets it through its latest
    // registration. For a device detached by then nothing is found and the notice is lost.
    TheHandler().Queue([id, state] {
        EDMFrameWrittenCallback callback = nullptr;
        void* context = nullptr;
        WithDevice(id, [&](Handler&, SimulatedDevice& device) {
            callback = device.frames;
            context = device.framesContext;
            ++device.noticesSent;
            return 0;
        });
        if (callback)
            callback(id, state, context);
    });
}

// Checks and records the frame under the lock, then reports it in one of three ways: held for
// later, called back at once on the caller's thread, or queued for the monitoring thread. Holding
// wins over the at-once setting.
EDMResult EDMSetBitmapEx(std::uint32_t id, const std::uint8_t* frame, std::uint32_t byteCount)
{
    if (frame == nullptr)
        return EDM_BAD_ARGUMENT;
    bool notify = false;
    bool atOnce = false;
    EDMFrameWrittenCallback callback = nullptr;
    void* context = nullptr;
    ErState state = 0;
    const EDMResult result = WithDevice(id, [&](Handler& handler, SimulatedDevice& device) {
        if (byteCount < kFrameBytes)
            return EDM_BAD_ARGUMENT;
        if (handler.suspended)
            return EDM_NOT_OPEN;
        // The armed failure is cleared as it is used, so the next write can go through. A write
        // refused for its size or while suspended leaves it armed.
        if (device.failNextWrite != EDM_OK) {
            const EDMResult refused = device.failNextWrite;
            device.failNextWrite = EDM_OK;
            return refused;
        }
        ++device.framesWritten;
        device.lastFrameBytes = byteCount;
        // Index 4 is the first pixel, after the four leading bytes; the size check above
        // guarantees that it exists.
        device.lastFrameFirstPixel = frame[4];
        device.lastFrame.assign(frame, frame + byteCount);
        state = device.nextNoticeState;
        device.nextNoticeState = 0;
        if (device.holdNotices)
            device.heldNotices.push_back(state);
        else
            notify = true;
        if (notify && device.noticesAtOnce) {
            atOnce = true;
            callback = device.frames;
            context = device.framesContext;
            ++device.noticesSent;
        }
        return EDM_OK;
    });
    if (atOnce) {
        if (callback)
            callback(id, state, context);
    } else if (notify) {
        QueueFrameNotice(id, state);
    }
    return result;
}

EDMResult EDMSetContrast(std::uint32_t id, float contrast)
{
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        device.contrast = contrast;
        return 0;
    });
}

EDMResult EDMSetBrightness(std::uint32_t id, float brightness)
{
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        device.brightness = brightness;
        return 0;
    });
}

EDMResult EDMRegisterBitmapEx(std::uint32_t id, EDMFrameWrittenCallback callback, void* context)
{
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        device.frames = callback;
        device.framesContext = context;
        return 0;
    });
}

// Reports only whether the id is known: EDMSetBitmapEx copies the frame before it returns, so
// there is no write to wait for. Queued notices are not waited for.
EDMResult EDMFlushIOPending(std::uint32_t id)
{
    return WithDevice(id, [](Handler&, SimulatedDevice&) { return 0; });
}

// ---- keyboard table ----

MACRO_LED EDMGetMacroLED(std::uint32_t id)
{
    MACRO_LED leds{};
    WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        leds = device.leds;
        return 0;
    });
    return leds;
}

std::uint8_t Lit(std::uint8_t value)
{
    return value != 0 ? 1 : 0;
}

EDMResult EDMSetMacroLED(std::uint32_t id, MACRO_LED leds)
{
    return WithDevice(id, [&](Handler& handler, SimulatedDevice& device) {
        if (handler.suspended)
            return EDM_NOT_OPEN;
        device.leds = MACRO_LED{Lit(leds.m1), Lit(leds.m2), Lit(leds.m3), Lit(leds.mr)};
        ++device.ledWrites;
        return EDM_OK;
    });
}

Brightness EDMGetKbdBackLight(std::uint32_t id)
{
    Brightness brightness{};
    WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        brightness = device.keyBacklight;
        return 0;
    });
    return brightness;
}

EDMResult EDMSetKbdBackLight(std::uint32_t id, Brightness brightness)
{
    return WithDevice(id, [&](Handler& handler, SimulatedDevice& device) {
        if (brightness.kind != kEDMBrightnessColour)
            return EDM_BAD_ARGUMENT;
        if (handler.suspended)
            return EDM_NOT_OPEN;
        device.keyBacklight = brightness;
        return EDM_OK;
    });
}

Brightness EDMGetLCDBackLight(std::uint32_t id)
{
    Brightness brightness{};
    WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        brightness = device.lcdBacklight;
        return 0;
    });
    return brightness;
}

EDMResult EDMSetLCDBackLight(std::uint32_t id, Brightness brightness)
{
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        if (brightness.kind != kEDMBrightnessLevel)
            return EDM_BAD_ARGUMENT;
        device.lcdBacklight = brightness;
        return EDM_OK;
    });
}

std::int32_t EDMGetFamily(std::uint32_t)
{
    return TEST_PLUGIN_FAMILY;
}

EDMResult EDMSetPKeyMap(std::uint32_t id, EGameButton key, std::uint32_t scanValue)
{
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        // Recorded before the check, so a test can also see a value that was refused.
        device.lastScanValueOffered = scanValue;
        // With kMaxScanValue at 512, scan value 511 is accepted and 512 refused; the key must fit
        // the EDM_TEST_KEY_SLOTS entries of the map.
        if (key < 0 || key >= EDM_TEST_KEY_SLOTS || scanValue >= kMaxScanValue)
            return EDM_BAD_ARGUMENT;
        device.pendingKeyMap[static_cast<std::size_t>(key)] = static_cast<std::uint16_t>(scanValue);
        return EDM_OK;
    });
}

EDMResult EDMFlushPKeyMap(std::uint32_t id)
{
    return WithDevice(id, [&](Handler& handler, SimulatedDevice& device) {
        if (handler.suspended)
            return EDM_NOT_OPEN;
        // The pending map is copied whole and kept, so a later flush needs only the keys that
        // changed.
        device.activeKeyMap = device.pendingKeyMap;
        ++device.keyMapFlushes;
        return EDM_OK;
    });
}

// ---- flash table ----

// The injected fault of an operation, if one is pending; -15 while busy.
EDMResult FlashRefusal(Handler& handler, SimulatedDevice& device, int operation)
{
    // Suspended and busy are tested before the fault, so calls refused for those reasons use up
    // neither skip nor count.
    if (handler.suspended)
        return EDM_NOT_OPEN;
    if (device.flashBusy && operation != kEDMTestFlashCommit)
        return EDM_FLASH_BUSY;
    Fault& fault = device.faults[static_cast<std::size_t>(operation)];
    if (fault.count > 0) {
        // With skip 2 and count 1, the first two calls return EDM_OK and the third returns result;
        // after that count is 0 and calls succeed again.
        if (fault.skip > 0) {
            --fault.skip;
            return EDM_OK;
        }
        --fault.count;
        return fault.result;
    }
    return EDM_OK;
}

// Appends to the call log and hands the result through, so that an action can log and return in
// one step. The caller must hold Handler::lock. The kernel thread id shows a test which thread
// made the call.
EDMResult Logged(SimulatedDevice& device, int operation, std::int32_t argument, EDMResult result)
{
    const auto thread = static_cast<std::uint64_t>(::syscall(SYS_gettid));
    device.flashCalls.push_back(EDMTestFlashCall{operation, argument, result, thread});
    return result;
}

// A test may stop one flash call before it runs (see EDMTestPauseFlashAt).
struct FlashPause
{
    std::mutex lock;
    std::condition_variable changed;
    std::uint32_t device = 0;
    int operation = -1;
    std::uint32_t remaining = 0;
    bool paused = false;
    bool resumed = false;
};

FlashPause g_pause;

// Blocks the nth matching call until EDMTestResumeFlash; with remaining 3, two matching calls pass
// and the third stops here. A device of 0 matches any id. Flash entries call it before WithDevice,
// so a paused call holds no handler lock and the test can still use the device.
void PauseIfAsked(std::uint32_t id, int operation)
{
    std::unique_lock guard(g_pause.lock);
    if (g_pause.remaining == 0 || (g_pause.device != 0 && g_pause.device != id) || g_pause.operation != operation)
        return;
    if (--g_pause.remaining > 0)
        return;
    g_pause.paused = true;
    // Clears a resume left over from earlier, which would otherwise end this pause at once.
    g_pause.resumed = false;
    g_pause.changed.notify_all();
    g_pause.changed.wait(guard, [] { return g_pause.resumed; });
    g_pause.paused = false;
}

// After a page write or an erase of a device that stays busy: the busy bit
// falls on the monitoring thread; in synchronous mode the caller waits for
// it, at most 5 seconds, as the gameboard's plug-in does.
void SettleAfterWrite(std::uint32_t id)
{
    Handler& handler = TheHandler();
    bool wait = false;
    {
        std::lock_guard guard(handler.lock);
        const auto found = handler.devices.find(id);
        if (found == handler.devices.end() || !found->second.flashBusy)
            return;
        wait = found->second.synchronous;
    }
    auto fall = [id] {
        Handler& handler = TheHandler();
        {
            std::lock_guard guard(handler.lock);
            const auto found = handler.devices.find(id);
            if (found != handler.devices.end())
                found->second.flashBusy = false;
        }
        handler.flashIdle.notify_all();
    };
    // Without the monitoring thread queued work would not run, so the bit falls here.
    if (handler.Monitoring())
        handler.Queue(fall);
    else
        fall();
    if (!wait)
        return;
    std::unique_lock guard(handler.lock);
    auto idle = [&] {
        const auto found = handler.devices.find(id);
        return found == handler.devices.end() || !found->second.flashBusy;
    };
    // wait_for releases the handler's lock while it waits, so the queued work can clear the bit.
    // If this runs on the monitoring thread itself, that work cannot start until it returns and
    // the wait ends by its time limit; the bit is then cleared here, so later calls are not
    // refused.
    if (!handler.flashIdle.wait_for(guard, std::chrono::seconds(5), idle)) {
        const auto found = handler.devices.find(id);
        if (found != handler.devices.end())
            found->second.flashBusy = false;
    }
}

std::uint8_t* PageData(SimulatedDevice& device, std::uint8_t page)
{
    return device.flash.data() + std::size_t{page} * EDM_FLASH_PAGE_SIZE;
}

EDMResult EDMSetFlashOnlyMode(std::uint32_t id, bool on)
{
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        device.flashOnly = on;
        return Logged(device, kEDMTestFlashOnlyMode, on, EDM_OK);
    });
}

EDMResult EDMSetSynchronousMode(std::uint32_t id, bool on)
{
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        device.synchronous = on;
        return Logged(device, kEDMTestFlashSynchronousMode, on, EDM_OK);
    });
}

EDMResult EDMGetPage(std::uint32_t id, LarkFlashPage* page)
{
    if (page == nullptr)
        return EDM_BAD_ARGUMENT;
    PauseIfAsked(id, kEDMTestFlashGet);
    return WithDevice(id, [&](Handler& handler, SimulatedDevice& device) {
        if (const EDMResult refused = FlashRefusal(handler, device, kEDMTestFlashGet))
            return Logged(device, kEDMTestFlashGet, page->page, refused);
        std::memcpy(page->data, PageData(device, page->page), EDM_FLASH_PAGE_SIZE);
        return Logged(device, kEDMTestFlashGet, page->page, EDM_OK);
    });
}

EDMResult EDMSetPage(std::uint32_t id, LarkFlashPage* page)
{
    if (page == nullptr)
        return EDM_BAD_ARGUMENT;
    PauseIfAsked(id, kEDMTestFlashSet);
    const EDMResult result = WithDevice(id, [&](Handler& handler, SimulatedDevice& device) {
        if (const EDMResult refused = FlashRefusal(handler, device, kEDMTestFlashSet))
            return Logged(device, kEDMTestFlashSet, page->page, refused);
        std::memcpy(PageData(device, page->page), page->data, EDM_FLASH_PAGE_SIZE);
        device.flashBusy = device.busyAfterWrite;
        return Logged(device, kEDMTestFlashSet, page->page, EDM_OK);
    });
    // SettleAfterWrite takes the handler's lock itself, so it has to run after WithDevice has
    // released it.
    if (result == EDM_OK)
        SettleAfterWrite(id);
    return result;
}

EDMResult EDMEraseSector(std::uint32_t id, ELarkSector sector)
{
    PauseIfAsked(id, kEDMTestFlashErase);
    const EDMResult result = WithDevice(id, [&](Handler& handler, SimulatedDevice& device) {
        const std::uint32_t number = static_cast<std::uint8_t>(sector);
        if (number >= kFlashPages / kPagesPerSector)
            return Logged(device, kEDMTestFlashErase, sector, EDM_BAD_ARGUMENT);
        if (const EDMResult refused = FlashRefusal(handler, device, kEDMTestFlashErase))
            return Logged(device, kEDMTestFlashErase, sector, refused);
        // Sector 1 starts 1 * 128 pages into the storage, so pages 128 to 255 are filled with
        // 0xFF.
        std::fill_n(device.flash.begin() + number * kPagesPerSector * EDM_FLASH_PAGE_SIZE,
                    kPagesPerSector * EDM_FLASH_PAGE_SIZE, std::uint8_t{0xFF});
        device.flashBusy = device.busyAfterWrite;
        return Logged(device, kEDMTestFlashErase, sector, EDM_OK);
    });
    if (result == EDM_OK)
        SettleAfterWrite(id);
    return result;
}

// Reads on from the page set by EDMSetCurrentReadPage and writes its number to page->page. The
// position moves only on success, so a refused call can be repeated without losing a page.
EDMResult EDMGetNextPage(std::uint32_t id, LarkFlashPage* page)
{
    if (page == nullptr)
        return EDM_BAD_ARGUMENT;
    PauseIfAsked(id, kEDMTestFlashNext);
    return WithDevice(id, [&](Handler& handler, SimulatedDevice& device) {
        if (const EDMResult refused = FlashRefusal(handler, device, kEDMTestFlashNext))
            return Logged(device, kEDMTestFlashNext, device.readPage, refused);
        page->page = device.readPage;
        std::memcpy(page->data, PageData(device, device.readPage), EDM_FLASH_PAGE_SIZE);
        ++device.readPage;
        return Logged(device, kEDMTestFlashNext, page->page, EDM_OK);
    });
}

// Changes no flash data: EDMSetPage has already stored the pages, and a commit only reports and
// logs its result. It is allowed while the flash is busy, and the sector number is not checked.
EDMResult EDMCommitSector(std::uint32_t id, ELarkSector sector)
{
    PauseIfAsked(id, kEDMTestFlashCommit);
    return WithDevice(id, [&](Handler& handler, SimulatedDevice& device) {
        return Logged(device, kEDMTestFlashCommit, sector, FlashRefusal(handler, device, kEDMTestFlashCommit));
    });
}

// Checks the suspended and busy states itself instead of calling FlashRefusal, so injected faults
// do not apply to it.
EDMResult EDMSetCurrentReadPage(std::uint32_t id, std::uint8_t page)
{
    return WithDevice(id, [&](Handler& handler, SimulatedDevice& device) {
        if (handler.suspended)
            return Logged(device, kEDMTestFlashSetReadPage, page, EDM_NOT_OPEN);
        if (device.flashBusy)
            return Logged(device, kEDMTestFlashSetReadPage, page, EDM_FLASH_BUSY);
        device.readPage = page;
        return Logged(device, kEDMTestFlashSetReadPage, page, EDM_OK);
    });
}

// ---- tables and entry ----

#define ENTRY(bit, function) ((TEST_PLUGIN_EMPTY & (bit)) ? nullptr : &function)

const EDMGeneralTable kGeneralTable = {
    EDM_UNKNOWN_ENTRIES, &GetDeviceType,  &EDMGetProtocol,        &EDMIdentifyYourSelf,
    &EDMSetupForClient,  &EDMGetDeviceDescriptor, &EDMRegisterForButtons, &EDMDeinitialize,
};

// ENTRY leaves a null pointer for a function whose bit is set in TEST_PLUGIN_EMPTY. A setting of
// 5, for example, is 1 + 4 and empties the two key map entries and EDMFlushIOPending.
const EDMVistrelTable kVistrelTable = {
    EDM_UNKNOWN_ENTRIES, &EDMGetDeviceSetting, &EDMUpdateUserSttings, &EDMGetLCDDetails,
    &EDMSetBitmapEx,     &EDMSetContrast,      &EDMSetBrightness,     &EDMRegisterBitmapEx,
    ENTRY(4, EDMFlushIOPending),
};

const EDMKeyboardTable kKeyboardTable = {
    EDM_UNKNOWN_ENTRIES,           &EDMGetMacroLED,     &EDMSetMacroLED,
    &EDMGetKbdBackLight,           &EDMSetKbdBackLight, ENTRY(8, EDMGetLCDBackLight),
    ENTRY(8, EDMSetLCDBackLight),  &EDMGetFamily,       ENTRY(1, EDMSetPKeyMap),
    ENTRY(1, EDMFlushPKeyMap),
};

const EDMFlashTable kFlashTable = {
    EDM_UNKNOWN_ENTRIES, &EDMSetFlashOnlyMode, &EDMSetSynchronousMode, &EDMGetPage,
    ENTRY(2, EDMSetPage), &EDMEraseSector,     &EDMGetNextPage,        &EDMCommitSector,
    &EDMSetCurrentReadPage,
};

void InstanceCreated(void* instance)
{
    g_lastInstance = instance;
}

void InstanceDestroyed(void* instance)
{
    // The pointer is cleared only if it still names this instance; a newer one stays recorded. The
    // exchange overwrites expected when it fails, hence the local copy.
    void* expected = instance;
    g_lastInstance.compare_exchange_strong(expected, nullptr);
}

// Each bit of TEST_PLUGIN_TABLES offers one table and a missing bit leaves null: 15 offers all
// four, 5 only the general and keyboard tables.
const EDMPlugInDescription kDescription = {
    (TEST_PLUGIN_TABLES & 1) ? &kGeneralTable : nullptr,
    (TEST_PLUGIN_TABLES & 2) ? &kVistrelTable : nullptr,
    (TEST_PLUGIN_TABLES & 4) ? &kKeyboardTable : nullptr,
    (TEST_PLUGIN_TABLES & 8) ? &kFlashTable : nullptr,
    EDM_FACTORY_ID(0x67),
    &InstanceCreated,
    &InstanceDestroyed,
};

// With the "factory makes nothing" setting the plug-in offers no instance.
const EDMPlugInDescription kNoInstance = {nullptr, nullptr, nullptr, nullptr, EDM_FACTORY_ID(0x67),
                                          nullptr, nullptr};

} // namespace

EDM_DEFINE_PLUGIN_ENTRY((TEST_PLUGIN_EMPTY & 32) ? kNoInstance : kDescription)

// ---- control functions for tests ----

namespace {

// Creates a device under the lowest free id and returns that id, or 0 if all are taken. The
// arrival is queued only after the record is complete and the lock released.
uint32_t Attach(uint16_t vendorID, uint16_t productID, const uint8_t* flash, uint32_t size)
{
    Handler& handler = TheHandler();
    std::uint32_t id = 0;
    {
        std::lock_guard guard(handler.lock);
        // Ids are reused: with 4001 to 4003 attached and 4002 then detached, the next device gets
        // 4002.
        for (std::uint32_t candidate = TEST_PLUGIN_FIRST_ID;
             candidate < TEST_PLUGIN_FIRST_ID + kPoolSize; ++candidate) {
            if (handler.devices.count(candidate) == 0) {
                id = candidate;
                break;
            }
        }
        if (id == 0)
            return 0;
        SimulatedDevice& device = handler.devices[id];
        device.id = id;
        device.descriptor = DeviceDescriptor{vendorID, productID, 6, 1, 8, 8, 0};
        device.details.type = TEST_PLUGIN_FAMILY;
        std::snprintf(device.details.name, sizeof device.details.name, "Test device %u", id);
        device.details.width = TEST_PLUGIN_LCD_TYPE == 0 ? 160 : 320;
        device.details.height = TEST_PLUGIN_LCD_TYPE == 0 ? 43 : 240;
        device.details.bitsPerPixel = TEST_PLUGIN_LCD_TYPE == 0 ? 1 : 32;
        device.details.softButtonCount = 4;
        device.details.lcdType = TEST_PLUGIN_LCD_TYPE;
        device.settings.type = TEST_PLUGIN_FAMILY;
        std::memcpy(device.settings.name, device.details.name, sizeof device.settings.name);
        if (flash != nullptr)
            std::memcpy(device.flash.data(), flash, std::min<std::size_t>(size, device.flash.size()));
    }
    // Without the thread no announcement is queued; EDMSetupForClient announces the device when it
    // is called.
    if (handler.Monitoring())
        handler.Queue([id] { AnnounceArrival(id); });
    return id;
}

} // namespace

TEST_EXPORT uint32_t EDMTestAttach(uint16_t vendorID, uint16_t productID)
{
    return Attach(vendorID, productID, nullptr, 0);
}

TEST_EXPORT uint32_t EDMTestAttachWithFlash(uint16_t vendorID, uint16_t productID, const uint8_t* flash, uint32_t size)
{
    if ((flash == nullptr && size > 0) || size > EDM_TEST_FLASH_BYTES)
        return 0;
    return Attach(vendorID, productID, flash, size);
}

// With the thread running, the removal is queued behind earlier events and 0 means only that it
// was accepted; a test calls EDMTestWaitIdle to be sure that the device is gone.
TEST_EXPORT int32_t EDMTestDetach(uint32_t id)
{
    Handler& handler = TheHandler();
    {
        std::lock_guard guard(handler.lock);
        if (handler.devices.count(id) == 0)
            return EDM_UNKNOWN_DEVICE;
    }
    auto remove = [id] {
        Handler& handler = TheHandler();
        EDMDeviceCallback callback = nullptr;
        void* context = nullptr;
        {
            std::lock_guard guard(handler.lock);
            const auto found = handler.devices.find(id);
            if (found == handler.devices.end())
                return;
            if (found->second.announced) {
                callback = handler.arrival;
                context = handler.arrivalContext;
            }
            // Erased before the callback, so entries called from it with this id already answer
            // EDM_UNKNOWN_DEVICE.
            handler.devices.erase(found);
        }
        if (callback)
            callback(Device{id, 0, {0, 0, 0}}, context);
    };
    if (handler.Monitoring())
        handler.Queue(remove);
    else
        remove();
    return 0;
}

namespace {

// Queues one event for the monitoring thread, the only place where the button callback is called.
// 0 means queued, not delivered: the device, the suspended flag and the callback are looked at
// again when the event's turn comes, and it may then be dropped.
int32_t QueueButton(uint32_t id, ButtonDetail detail, uint32_t stickWord)
{
    Handler& handler = TheHandler();
    {
        std::lock_guard guard(handler.lock);
        if (handler.devices.count(id) == 0)
            return EDM_UNKNOWN_DEVICE;
    }
    if (!handler.Monitoring())
        return EDM_NOT_OPEN;
    handler.Queue([id, detail, stickWord] {
        Handler& handler = TheHandler();
        EDMButtonCallback callback = nullptr;
        void* context = nullptr;
        {
            std::lock_guard guard(handler.lock);
            const auto found = handler.devices.find(id);
            if (found == handler.devices.end() || handler.suspended)
                return;
            const bool key = detail.kind != kEDMButtonSoft;
            if (key && found->second.flashOnly)
                return;
            callback = found->second.buttons;
            context = found->second.buttonsContext;
        }
        if (callback) {
            g_lastButtonFiredAt = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count());
            callback(id, detail, stickWord, context);
        }
    });
    return 0;
}

} // namespace

TEST_EXPORT int32_t EDMTestButton(uint32_t id, int32_t kind, uint8_t keyIndex, uint8_t pressed)
{
    return QueueButton(id, ButtonDetail{kind, keyIndex, pressed, {0, 0}}, 0);
}

TEST_EXPORT int32_t EDMTestStick(uint32_t id, uint8_t vertical, uint8_t horizontal)
{
    // Vertical goes to bits 0 to 7 and horizontal to bits 8 to 15, with bit 16 set: 0x80 and 0x7F
    // give 0x17F80. The word is thus nonzero even at 0, 0, while EDMTestButton passes 0.
    const uint32_t word = vertical | (uint32_t{horizontal} << 8) | (uint32_t{1} << 16);
    return QueueButton(id, ButtonDetail{kEDMButtonStick, 255, 1, {0, 0}}, word);
}

TEST_EXPORT void EDMTestWaitIdle(void)
{
    TheHandler().WaitIdle();
}

TEST_EXPORT uint64_t EDMTestLastButtonFiredAt(void)
{
    return g_lastButtonFiredAt;
}

TEST_EXPORT int32_t EDMTestGetState(uint32_t id, EDMTestDeviceState* out)
{
    if (out == nullptr)
        return EDM_BAD_ARGUMENT;
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        EDMTestDeviceState state{};
        state.deviceID = device.id;
        state.announced = device.announced;
        state.buttonsRegistered = device.buttons != nullptr;
        state.flashOnly = device.flashOnly;
        state.synchronous = device.synchronous;
        state.leds = device.leds;
        state.ledWrites = device.ledWrites;
        state.keyBacklight = device.keyBacklight;
        state.lcdBacklight = device.lcdBacklight;
        std::copy(device.pendingKeyMap.begin(), device.pendingKeyMap.end(), state.pendingKeyMap);
        std::copy(device.activeKeyMap.begin(), device.activeKeyMap.end(), state.activeKeyMap);
        state.keyMapFlushes = device.keyMapFlushes;
        state.lastScanValueOffered = device.lastScanValueOffered;
        state.framesWritten = device.framesWritten;
        state.lastFrameBytes = device.lastFrameBytes;
        state.lastFrameFirstPixel = device.lastFrameFirstPixel;
        state.noticesHeld = static_cast<std::uint32_t>(device.heldNotices.size());
        state.noticesSent = device.noticesSent;
        state.contrast = device.contrast;
        state.brightness = device.brightness;
        *out = state;
        return 0;
    });
}

TEST_EXPORT void EDMTestGetCounters(EDMTestCounters* out)
{
    if (out == nullptr)
        return;
    EDMTestCounters counters{};
    counters.getDeviceType = g_getDeviceType;
    counters.lastApplicationType = g_lastApplicationType;
    counters.setupForClient = g_setupForClient;
    counters.getProtocol = g_getProtocol;
    counters.identifyYourSelf = g_identify;
    counters.deinitialize = g_deinitialize;
    counters.handlersBuilt = g_handlersBuilt;
    counters.liveInstances = edm::plugin::liveInstances();
    void* last = g_lastInstance;
    counters.lastInstanceReferences = last != nullptr ? edm::plugin::referenceCount(last) : 0;
    {
        // Reads g_handler directly, because TheHandler would build a handler and change the count
        // being reported. With none, suspended and monitoring show as false.
        std::lock_guard guard(g_handlerLock);
        if (g_handler) {
            std::lock_guard handlerGuard(g_handler->lock);
            counters.suspended = g_handler->suspended;
        }
    }
    {
        std::lock_guard guard(g_handlerLock);
        counters.monitoring = g_handler && g_handler->Monitoring();
    }
    *out = counters;
}

// Makes the next count calls of the operation return result, replacing any fault pending for it; a
// count of 0 removes the fault. Only operations that pass through FlashRefusal are affected: get,
// set, erase, next and commit.
TEST_EXPORT int32_t EDMTestFlashFault(uint32_t id, int32_t operation, int32_t result, uint32_t count)
{
    if (operation < 0 || operation >= kEDMTestFlashOperations)
        return EDM_BAD_ARGUMENT;
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        device.faults[static_cast<std::size_t>(operation)] = Fault{result, count};
        return 0;
    });
}

TEST_EXPORT int32_t EDMTestSetFlashBusy(uint32_t id, bool busy)
{
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        device.flashBusy = busy;
        return 0;
    });
}

TEST_EXPORT int32_t EDMTestReadFlash(uint32_t id, uint8_t page, uint8_t* out)
{
    if (out == nullptr)
        return EDM_BAD_ARGUMENT;
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        std::memcpy(out, PageData(device, page), EDM_FLASH_PAGE_SIZE);
        return 0;
    });
}

// Copies up to capacity bytes but returns the full length, so a test can see that its buffer was
// short: a 6884-byte frame with capacity 16 copies 16 and returns 6884.
TEST_EXPORT int32_t EDMTestLastFrame(uint32_t id, uint8_t* out, uint32_t capacity)
{
    if (out == nullptr)
        return EDM_BAD_ARGUMENT;
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        const std::size_t length = std::min<std::size_t>(device.lastFrame.size(), capacity);
        if (length > 0) // no frame yet: an empty vector's data() may be null
            std::memcpy(out, device.lastFrame.data(), length);
        return static_cast<EDMResult>(device.lastFrame.size());
    });
}

TEST_EXPORT int32_t EDMTestFrameNoticesAtOnce(uint32_t id, bool atOnce)
{
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        device.noticesAtOnce = atOnce;
        return 0;
    });
}

// Switching the hold off queues the held notices in the order of their frames. They go to the
// monitoring thread even with the at-once setting, and only after the lock is released.
TEST_EXPORT int32_t EDMTestHoldFrameNotices(uint32_t id, bool hold)
{
    std::vector<ErState> released;
    const EDMResult result = WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        device.holdNotices = hold;
        if (!hold)
            released.swap(device.heldNotices);
        return 0;
    });
    for (ErState state : released)
        QueueFrameNotice(id, state);
    return result;
}

TEST_EXPORT int32_t EDMTestFailNextWrite(uint32_t id, int32_t result)
{
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        device.failNextWrite = result;
        return 0;
    });
}

TEST_EXPORT int32_t EDMTestNextNoticeState(uint32_t id, int32_t state)
{
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        device.nextNoticeState = state;
        return 0;
    });
}

TEST_EXPORT int32_t EDMTestLoadFlash(uint32_t id, const uint8_t* data, uint32_t size)
{
    if ((data == nullptr && size > 0) || size > EDM_TEST_FLASH_BYTES)
        return EDM_BAD_ARGUMENT;
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        std::fill(device.flash.begin(), device.flash.end(), std::uint8_t{0xFF});
        if (size > 0)
            std::memcpy(device.flash.data(), data, size);
        return 0;
    });
}

TEST_EXPORT int32_t EDMTestDumpFlash(uint32_t id, uint8_t* out, uint32_t capacity)
{
    if (out == nullptr || capacity < EDM_TEST_FLASH_BYTES)
        return EDM_BAD_ARGUMENT;
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        // Copies the whole storage although capacity was checked against EDM_TEST_FLASH_BYTES, so
        // that constant must not be smaller than kFlashPages * EDM_FLASH_PAGE_SIZE.
        std::memcpy(out, device.flash.data(), device.flash.size());
        return 0;
    });
}

TEST_EXPORT int32_t EDMTestFlashFaultAt(uint32_t id, int32_t operation, int32_t result, uint32_t nth)
{
    if (operation < 0 || operation >= kEDMTestFlashOperations || nth == 0)
        return EDM_BAD_ARGUMENT;
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        // The first nth - 1 calls pass and one fails: nth 3 stores skip 2 and count 1.
        device.faults[static_cast<std::size_t>(operation)] = Fault{result, 1, nth - 1};
        return 0;
    });
}

TEST_EXPORT int32_t EDMTestBusyAfterWrite(uint32_t id, bool on)
{
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        device.busyAfterWrite = on;
        return 0;
    });
}

// Holds one request at a time, so a new one replaces the old. The operations that can stop are
// those that call PauseIfAsked: get, set, erase, next and commit.
TEST_EXPORT int32_t EDMTestPauseFlashAt(uint32_t id, int32_t operation, uint32_t nth)
{
    if (operation < 0 || operation >= kEDMTestFlashOperations || nth == 0)
        return EDM_BAD_ARGUMENT;
    std::lock_guard guard(g_pause.lock);
    g_pause.device = id;
    g_pause.operation = operation;
    g_pause.remaining = nth;
    return 0;
}

// Has no time limit: it returns once a call has stopped in PauseIfAsked, so that call has to be
// made on another thread.
TEST_EXPORT void EDMTestWaitFlashPaused(void)
{
    std::unique_lock guard(g_pause.lock);
    g_pause.changed.wait(guard, [] { return g_pause.paused; });
}

TEST_EXPORT void EDMTestResumeFlash(void)
{
    {
        std::lock_guard guard(g_pause.lock);
        // Also cancels a request that no call has reached yet.
        g_pause.remaining = 0;
        g_pause.resumed = true;
    }
    g_pause.changed.notify_all();
}

// Returns the number of calls logged and empties the log, also of calls that did not fit: 7 logged
// with capacity 5 gives 5 entries and returns 7. With a null out and capacity 0 it just counts and
// clears.
TEST_EXPORT int32_t EDMTestTakeFlashCalls(uint32_t id, EDMTestFlashCall* out, uint32_t capacity)
{
    if (out == nullptr && capacity > 0)
        return EDM_BAD_ARGUMENT;
    return WithDevice(id, [&](Handler&, SimulatedDevice& device) {
        const std::size_t count = std::min<std::size_t>(device.flashCalls.size(), capacity);
        std::copy_n(device.flashCalls.begin(), count, out);
        const auto all = static_cast<EDMResult>(device.flashCalls.size());
        device.flashCalls.clear();
        return all;
    });
}
