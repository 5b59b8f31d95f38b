#pragma once

// Shared pieces of the LCD device, virtual LCD and screen saver tests: the
// simulated plug-ins loaded into Vistrel's EDM layer, a recording owner of
// virtual LCDs and a recording stand-in arbitrator.

#include "EventBus/QVEventCodes.h"
#include "EventBus/QVListener.h"
#include "Server/IArbitrator.h"
#include "Server/QVLCDDevice.h"
#include "Server/QVProxyLCD.h"
#include "Server/QVResults.h"

#include "EDMVistrelLayerAPI/VistrelInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "PlugInTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lcdtest {

constexpr auto kPatience = std::chrono::seconds(10);

// A value other threads change, and a way to wait until it is right.
template <class T>
class Watched {
public:
    template <class Change>
    void Update(Change change)
    {
        std::lock_guard lock(m_mutex);
        change(m_value);
        m_changed.notify_all();
    }
    T Get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    template <class Predicate>
    bool WaitUntil(Predicate holds) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return holds(m_value); });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    T m_value {};
};

struct Event {
    int32_t category;
    int32_t code;
    intptr_t value;
    bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Event& event)
{
    return out << event.category << "/" << event.code << " value " << event.value;
}

// The owner of virtual LCDs: records every event and lets go of its virtual
// LCDs when it goes.
class RecordingOwner : public QVListener {
public:
    ~RecordingOwner() override
    {
        StopListening();
        for (QVProxyLCD* proxy : m_held)
            proxy->DeleteReference(this);
    }

    void Hold(QVProxyLCD* proxy) { m_held.push_back(proxy); }

    int CompletionRoutine(int32_t category, int32_t code, intptr_t value, void*) override
    {
        events.Update([&](std::vector<Event>& all) { all.push_back({category, code, value}); });
        return QVResult::kSuccess;
    }

    std::vector<Event> Events() const { return events.Get(); }
    bool WaitForEvents(size_t count)
    {
        return events.WaitUntil([&](const std::vector<Event>& all) { return all.size() >= count; });
    }

    Watched<std::vector<Event>> events;

private:
    std::vector<QVProxyLCD*> m_held;
};

// What the stand-in arbitrator was asked, as readable lines.
struct Call {
    std::string what;
    int value = 0;
    bool pressed = false;
    bool onArbitratorThread = false;
};

// A stand-in arbitrator on a real worker thread: it records what the device
// and the virtual LCDs ask, answers a placement with its group's bound and
// shows whichever virtual LCD the test makes active.
class RecordingArbitrator : public IArbitrator {
public:
    explicit RecordingArbitrator(QVLCDDevice&) { Start(); }
    ~RecordingArbitrator() override
    {
        WaitOnThreadToFinish();
        for (QVProxyLCD* proxy : m_created)
            proxy->DeleteReference(this);
    }

    static QVLCDDevice::ArbitratorMaker Maker(RecordingArbitrator** made = nullptr)
    {
        return [made](QVLCDDevice& device) {
            auto arbitrator = std::make_unique<RecordingArbitrator>(device);
            if (made)
                *made = arbitrator.get();
            return std::unique_ptr<IArbitrator>(std::move(arbitrator));
        };
    }

    static int GroupBound(int priority)
    {
        if (priority <= 0)
            return 0;
        return priority <= 64 ? 64 : priority <= 128 ? 128 : 255;
    }

    void SetActive(QVProxyLCD* proxy)
    {
        std::lock_guard lock(m_activeMutex);
        m_active = proxy;
    }
    std::vector<Call> Calls() const { return calls.Get(); }
    size_t CountOf(const std::string& what) const
    {
        size_t count = 0;
        for (const Call& call : calls.Get())
            count += call.what == what;
        return count;
    }
    bool WaitForCall(const std::string& what, size_t count = 1)
    {
        return calls.WaitUntil([&](const std::vector<Call>& all) {
            size_t seen = 0;
            for (const Call& call : all)
                seen += call.what == what;
            return seen >= count;
        });
    }
    LCDDeviceSettings LastSettings() const
    {
        std::lock_guard lock(m_activeMutex);
        return m_settings;
    }

    QVProxyLCD* CreateProxyLCDForListener(QVLCDDevice* device, QVListener* owner) override
    {
        auto* proxy = new QVProxyLCD(this, device, owner);
        AddListener(proxy);
        proxy->AddReference(owner);
        // Like the real arbitrator, it holds its virtual LCDs while it may
        // still show them.
        proxy->AddReference(this);
        {
            std::lock_guard lock(m_activeMutex);
            m_created.push_back(proxy);
        }
        record("create");
        return proxy;
    }
    QVProxyLCDRef GetActiveProxy() override
    {
        std::lock_guard lock(m_activeMutex);
        return QVProxyLCDRef(m_active);
    }
    void SoftButtonIsDown(int value, bool pressed) override { record("soft", value, pressed); }
    void ReservedButtonIsDown(int value) override { record("reserved", value); }
    void StartBitmapProcessingCycleAgain() override { record("cycle"); }
    void ResetLastBitmapSentState() override
    {
        record("resend");
        if (onResend)
            onResend();
    }
    // Runs in ResetLastBitmapSentState, as the step it wakes may run at once.
    std::function<void()> onResend;
    void SettingsUpdatedByUserThroughUI(const LCDDeviceSettings& settings, bool atArrival) override
    {
        {
            std::lock_guard lock(m_activeMutex);
            m_settings = settings;
        }
        record("settings", atArrival);
    }
    void SetupProxysToGoDown() override
    {
        SetActive(nullptr);
        NotifyAll(QVEvent::Arbitrator::kCategory, QVEvent::Arbitrator::kGoDown, 0, nullptr);
        record("godown");
    }
    int ChangeProxyPriority(QVProxyLCD* proxy, int priority) override
    {
        record("place", priority);
        if (!proxy)
            return -1;
        return priority == -1 ? -1 : GroupBound(priority);
    }
    bool PrivateLock(QVProxyLCD*) override
    {
        record("lock");
        return grantLock;
    }
    bool PrivateUnLock(QVProxyLCD*) override
    {
        record("unlock");
        return true;
    }
    bool SetAsForegroundApp(int flag, QVProxyLCD*) override
    {
        record("foreground", flag);
        return true;
    }
    bool HandleProxyLeavingForeground(QVProxyLCD*) override
    {
        record("leave-foreground");
        return true;
    }

    Watched<std::vector<Call>> calls;
    bool grantLock = true;

private:
    void record(const std::string& what, int value = 0, bool pressed = false)
    {
        const bool own = RunLoop().IsCurrentThread();
        calls.Update([&](std::vector<Call>& all) { all.push_back({what, value, pressed, own}); });
    }

    mutable std::mutex m_activeMutex;
    QVProxyLCD* m_active = nullptr;
    std::vector<QVProxyLCD*> m_created;
    LCDDeviceSettings m_settings {};
};

// Vistrel's EDM layer over a private folder with the monochrome keyboard
// plug-in (key 40) and the colour LCD plug-in (key 30), each with one device.
class PlugIns {
public:
    PlugIns()
    {
        m_folder.Add("edmtest_keyboard", "keyboard.so");
        m_folder.Add("edmtest_lcdonly", "lcdonly.so");
        EDMInit(m_folder.Path().c_str());
        mono = std::make_unique<edmtest::PlugInControl>(EDMVistrelRegistry().PlugInPath("40"));
        color = std::make_unique<edmtest::PlugInControl>(EDMVistrelRegistry().PlugInPath("30"));
        EDMSetupForVistrel(&PlugIns::OnDevice, nullptr);
        monoId = mono->Attach(0x1111, 0x2222);
        colorId = color->Attach(0x1111, 0x3333);
        mono->WaitIdle();
        color->WaitIdle();
    }
    ~PlugIns()
    {
        mono.reset();
        color.reset();
        EDMDeIntialize();
    }

    edmtest::PlugInControl& Control(int lcdType) { return lcdType == QVLCDKind::kMonochrome ? *mono : *color; }
    uint32_t Id(int lcdType) const { return lcdType == QVLCDKind::kMonochrome ? monoId : colorId; }

    std::unique_ptr<edmtest::PlugInControl> mono;
    std::unique_ptr<edmtest::PlugInControl> color;
    uint32_t monoId = 0;
    uint32_t colorId = 0;

private:
    static void OnDevice(Device, void*) {}
    edmtest::PlugInFolder m_folder;
};

// A whole bitmap of an LCD kind, every pixel `fill`.
inline std::vector<uint8_t> Bitmap(int lcdType, uint8_t fill)
{
    std::vector<uint8_t> bitmap(QVLCDKind::BitmapBytesOf(lcdType), fill);
    const uint32_t format = QVLCDKind::FormatOf(lcdType);
    std::memcpy(bitmap.data(), &format, sizeof format);
    return bitmap;
}

} // namespace lcdtest
