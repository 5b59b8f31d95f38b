/*
 * Turns each key notification into one call of the playback manager and keeps a record of it.
 * OnNotification copies the event, Play resolves device to family, key and assignment, and the
 * result is appended for HandledEvents to return as a copy. The mutex guards that record alone:
 * the profile and the shift states are read without it, so change them only while no notification
 * is being handled.
 */
#pragma once

// A stand-in for the application controller's handling of P-keys, for tests
// and benchmarks that run the road from a device's key to played input: a
// P-key going down (notification 28) starts the macro that the active
// profile assigns to that key in the current shift state of the device's
// family, going up (27) stops it.

#include "EDM/DeviceEvents.h"
#include "EDM/IQVD_DeviceMgr.h"
#include "Model/Interface/IQVD_Assignment.h"
#include "Model/Interface/IQVD_KeyboardModel.h"
#include "Model/Interface/IQVD_Object.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/Playback/IQVD_PlaybackMgr.h"

#include <QCoreApplication>
#include <QThread>

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

class PKeyController final : public IQVD_Object
{
public:
    struct Handled
    {
        QVD_EVENT event;
        bool onMainThread;
        std::uint32_t result; // of StartMacro or StopMacro; 1 when no macro was asked
    };

    // Keeps references, so all four arguments must outlive the controller. Registration comes
    // last, once the shift states are filled.
    PKeyController(IQVD_PlaybackMgr& playback, IQVD_DeviceMgr& devices, const IQVD_KeyboardModel& keyboard,
                   const IQVD_KeyboardModel& gameboard)
        : m_playback(playback), m_devices(devices), m_keyboard(keyboard), m_gameboard(gameboard)
    {
        m_shiftStates.fill(GAMEKEYSHIFTSTATE_M1);
        RegisterForNotification(NOTIFY_GAMEKEY_DOWN);
        RegisterForNotification(NOTIFY_GAMEKEY_UP);
    }
    ~PKeyController() override { UnregisterForAllNotifications(); }

    void SetActiveProfile(IQVD_Profile* profile) { m_profile = profile; }
    // The family serves as an index into five entries; at() throws for a value outside 0 to 4.
    void SetShiftState(ASSIGNMENT_FAMILY family, GAMEKEY_SHIFTSTATE shiftState)
    {
        m_shiftStates.at(static_cast<std::size_t>(family)) = shiftState;
    }

    void OnNotification(std::uint32_t id, IQVD_Object*, void* context) override
    {
        if ((id != NOTIFY_GAMEKEY_DOWN && id != NOTIFY_GAMEKEY_UP) || !context)
            return;
        Handled handled{};
        // The context must point to a complete QVD_EVENT; the copy keeps the record valid after
        // the sender's event is gone.
        std::memcpy(&handled.event, context, sizeof handled.event);
        handled.onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        handled.result = Play(id == NOTIFY_GAMEKEY_DOWN, handled.event);
        // Locked only after Play has returned, so playback never runs under the mutex and a new
        // entry means that the macro call is finished.
        std::lock_guard lock(m_mutex);
        m_handled.push_back(handled);
    }

    std::vector<Handled> HandledEvents() const
    {
        std::lock_guard lock(m_mutex);
        return m_handled;
    }

private:
    static constexpr std::uint32_t kNothingToPlay = 1;

    // The shift state is looked up on each call, so a release reaches the assignment its press
    // started only if the state has not changed in between.
    std::uint32_t Play(bool down, const QVD_EVENT& event)
    {
        if (!m_profile)
            return kNothingToPlay;
        const ASSIGNMENT_FAMILY family = m_devices.GetAssignmentFamily(event.device);
        if (family != QVDAF_KEYBOARD && family != QVDAF_LHC)
            return kNothingToPlay;
        const IQVD_KeyboardModel& model = family == QVDAF_LHC ? m_gameboard : m_keyboard;
        IQVD_GameKey* key = model.GetGameKeyByCode(static_cast<GAMEKEY_CODE>(event.data));
        if (!key)
            return kNothingToPlay;
        IQVD_Assignment* assignment =
            m_profile->GetAssignment(key, m_shiftStates.at(static_cast<std::size_t>(family)), family);
        if (!assignment)
            return kNothingToPlay;
        void* device = PlaybackDevice(event.device);
        return down ? m_playback.StartMacro(device, m_profile, assignment)
                    : m_playback.StopMacro(device, m_profile, assignment);
    }

    IQVD_PlaybackMgr& m_playback;
    IQVD_DeviceMgr& m_devices;
    const IQVD_KeyboardModel& m_keyboard;
    const IQVD_KeyboardModel& m_gameboard;
    IQVD_Profile* m_profile = nullptr;
    std::array<GAMEKEY_SHIFTSTATE, 5> m_shiftStates{};
    mutable std::mutex m_mutex;
    std::vector<Handled> m_handled;
};
