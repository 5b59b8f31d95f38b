#pragma once

// A stand-in applet session for the managers' tests: it holds an applet
// record, reports to the applet manager as a session does, and records each
// call the managers make on it with the thread it came on.

#include "EventBus/QVEventCodes.h"
#include "Server/IAppletSession.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class StandInAppletSession : public IAppletSession {
public:
    // Devices the session counts as having an open virtual LCD on.
    std::vector<const QVLCDDevice*> devicesInUse;

    struct Call {
        std::string what;
        std::thread::id thread;
        int64_t first = 0;
        int64_t second = 0;
    };

    // `takenDown` counts deletions that came after PrepareForTakeDown.
    explicit StandInAppletSession(QVClientInformation record, int* takenDown = nullptr)
        : m_record(std::move(record)), m_takenDown(takenDown)
    {
    }
    ~StandInAppletSession() override
    {
        StopListening();
        if (m_takenDown && CountOf("takedown") == 1)
            ++*m_takenDown;
    }

    QVClientInformation GetCopyOfClientInformation() const override
    {
        std::lock_guard lock(m_mutex);
        return m_record;
    }
    void* AsEventData() { return static_cast<IAppletSessionRecord*>(this); }

    // Reports to one listener (the applet manager), as a session does.
    void Report(QVListener* manager, int32_t code, intptr_t value, void* data)
    {
        NotifyAndKeepListener(manager, QVEvent::AppletSession::kCategory, code, value, data);
    }

    void UpdateInformation(const QVClientInformation& information) override
    {
        std::lock_guard lock(m_mutex);
        m_record.SetPriority(information.GetPriority());
        m_record.SetEnableState(information.GetEnableState());
        Record("update", information.GetEnableState());
    }
    void DoClientConfigurationInServerClientThread() override
    {
        std::lock_guard lock(m_mutex);
        Record("configure");
    }
    void DoClientDevPermitChangedInServerClientThread(const LCDDBDevicePermission& permission) override
    {
        std::lock_guard lock(m_mutex);
        Record("permission", permission.deviceId, permission.permission);
    }
    void DoDeviceArrivalInServerClientThread(uint32_t family, int32_t deviceId) override
    {
        std::lock_guard lock(m_mutex);
        Record("arrival", family, deviceId);
    }
    bool AreYouAlreadyRunningOnThisDevice(const QVLCDDevice* device) override
    {
        std::lock_guard lock(m_mutex);
        return std::find(devicesInUse.begin(), devicesInUse.end(), device) != devicesInUse.end();
    }
    void PrepareForTakeDownInServerClientThread() override
    {
        std::lock_guard lock(m_mutex);
        Record("takedown");
    }
    int CompletionRoutine(int32_t, int32_t, intptr_t, void*) override { return 1; }

    std::vector<Call> Calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    size_t CountOf(const std::string& what) const
    {
        size_t count = 0;
        for (const Call& call : Calls())
            count += call.what == what ? 1 : 0;
        return count;
    }
    // Waits (bounded, for a hung run to fail) until a call of that kind came.
    bool WaitFor(const std::string& what, size_t count = 1) const
    {
        std::unique_lock lock(m_mutex);
        return m_called.wait_for(lock, std::chrono::seconds(20), [&] {
            size_t seen = 0;
            for (const Call& call : m_calls)
                seen += call.what == what ? 1 : 0;
            return seen >= count;
        });
    }

private:
    void Record(std::string what, int64_t first = 0, int64_t second = 0)
    {
        m_calls.push_back({std::move(what), std::this_thread::get_id(), first, second});
        m_called.notify_all();
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_called;
    QVClientInformation m_record;
    std::vector<Call> m_calls;
    int* m_takenDown;
};
