#pragma once

#include "ProfileMgr/CMacroRecorder.h"

#include "Model/Interface/GameKeyTypes.h"

#include <cstdint>

// Records a quick macro with the keyboard's macro-record key MR: the first
// MR press arms it (notification 0), the next P-key press chooses the target
// key and starts a non-exclusive recording (the game keeps its keys), P-key
// releases while recording send notification 1, and the next MR press ends
// it with notification 2 (keys were recorded) or 3 (none), the address of
// the target key's code as context. The application controller turns these
// into the MR LED and the saved macro.
class CQuickMacroRecorder : public CMacroRecorder
{
public:
    enum State : std::int32_t
    {
        kIdle = 0,
        kWaitingForGameKey = 1,
        kRecording = 2,
    };

    CQuickMacroRecorder() = default;

    // The MR key went down.
    void ToggleQuickMacro();
    // A P-key went down or up while IsRecording.
    void OnGameKeyDown(std::uint32_t device, GAMEKEY_CODE code, std::uint32_t time);
    void OnGameKeyUp(std::uint32_t device, GAMEKEY_CODE code, std::uint32_t time);

    // From any state: back to idle with notification 3 (no context).
    std::uint32_t AbortRecording() override;

    bool IsRecording() const override;
    bool IsWaitingForGameKey() const { return m_nState == kWaitingForGameKey; }
    // The target key's code; -1 until the first target key.
    GAMEKEY_CODE GetGameKeyCode() const { return m_nGameKeyCode; }
    State GetState() const { return m_nState; }

    // The limit was reached (NULL): the recording is aborted and the MR LED
    // of every device switched off.
    void OnMacroRecorderEvent(IQVD_Event* event) override;

private:
    State m_nState = kIdle;
    GAMEKEY_CODE m_nGameKeyCode = GAMEKEY_CODE_NONE;
};
