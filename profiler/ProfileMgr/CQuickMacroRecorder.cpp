/*
 * Moves a quick macro through idle, waiting and recording, with m_nState deciding what each key
 * event does. ToggleQuickMacro arms, cancels or ends it, and OnGameKeyDown starts the recording. A
 * failed start and the limit event both go through AbortRecording.
 */
#include "ProfileMgr/CQuickMacroRecorder.h"

#include "EDM/IQVD_DeviceMgr.h"
#include "Model/Interface/ModelResults.h"
#include "Model/Interface/NotificationIds.h"

void CQuickMacroRecorder::ToggleQuickMacro()
{
    switch (m_nState) {
    case kIdle:
        m_nState = kWaitingForGameKey;
        SendNotification(NOTIFY_QUICKMACRO_ARMED, nullptr);
        break;
    case kWaitingForGameKey:
        AbortRecording();
        break;
    case kRecording:
        StopRecording();
        m_nState = kIdle;
        // The count is read after StopRecording. The context points at a member that the next
        // target key overwrites.
        SendNotification(GetEventSequence().GetCount() > 0 ? NOTIFY_QUICKMACRO_DONE : NOTIFY_QUICKMACRO_ABORTED,
                         &m_nGameKeyCode);
        break;
    }
}

void CQuickMacroRecorder::OnGameKeyDown(std::uint32_t device, GAMEKEY_CODE code, std::uint32_t)
{
    if (m_nState != kWaitingForGameKey)
        return;
    m_dwRecordingDevice = device;
    m_nGameKeyCode = code;
    // Without a keyboard to watch there is nothing to record: the quick
    // macro ends at once, as an aborted one.
    if (StartRecording(false) != QVD_OK) {
        AbortRecording();
        return;
    }
    m_nState = kRecording;
}

void CQuickMacroRecorder::OnGameKeyUp(std::uint32_t, GAMEKEY_CODE, std::uint32_t)
{
    if (m_nState == kRecording)
        SendNotification(NOTIFY_QUICKMACRO_RECORDING, nullptr);
}

std::uint32_t CQuickMacroRecorder::AbortRecording()
{
    // Set before the notification, so a receiver that reads GetState finds idle.
    m_nState = kIdle;
    SendNotification(NOTIFY_QUICKMACRO_ABORTED, nullptr);
    return CMacroRecorder::AbortRecording();
}

bool CQuickMacroRecorder::IsRecording() const
{
    // Waiting counts as recording, so the target key's press reaches OnGameKeyDown before the base
    // class records anything.
    return CMacroRecorder::IsRecording() || m_nState == kWaitingForGameKey || m_nState == kRecording;
}

void CQuickMacroRecorder::OnMacroRecorderEvent(IQVD_Event* event)
{
    if (event)
        return;
    AbortRecording();
    if (IQVD_DeviceMgr::HasInstance())
        IQVD_DeviceMgr::GetInstance()->EnableLED(0, LED_MR, false);
}
