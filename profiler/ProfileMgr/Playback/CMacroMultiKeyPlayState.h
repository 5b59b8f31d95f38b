#pragma once

#include "Model/Interface/IQVD_MacroPlayState.h"

#include <cstdint>
#include <vector>

// Plays a recorded key sequence in one of the play modes one-shot, repeat
// and toggle. A one-shot macro whose presses all come before its first
// release, without delays, wheel turns or characters (a chord), is nested:
// it presses its keys when the P-key goes down and holds them until the
// P-key comes up.
class CMacroMultiKeyPlayState : public IQVD_MacroPlayState
{
public:
    struct MBUTTON_EVENT
    {
        std::uint32_t dwEvent = 0;
        std::int32_t data = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::uint32_t dwButtonNumber = 0;
    };

    struct KEY_DELAY
    {
        bool bPause = false;
        bool bMouse = false;
        bool bButton = false;
        bool bWheel = false;
        bool bDown = false;
        std::uint32_t dwTime = 0; // from the start of the pass
        std::int32_t nKeyCode = 0;
        bool bUnicode = false;
        MBUTTON_EVENT mouse;
    };

    // Repeat and toggle modes space their posted events at least this far
    // apart.
    static constexpr std::uint32_t kRepeatStepSpacing = 10;
    // The most passes a one-shot macro can have queued by repeated presses.
    static constexpr std::int32_t kMaxRepeatCount = 50;

    CMacroMultiKeyPlayState() = default;

    std::uint32_t SetMacro(IQVD_Macro* macro) override;
    std::uint32_t Initialize(std::uint32_t now) override;
    std::uint32_t NextEventAt() override;
    std::uint32_t AdvanceStep(std::uint32_t now) override;
    std::uint32_t PressTrigger() override;
    void ReleaseTrigger() override;
    bool IsDone() override;
    std::uint32_t Abort() override;
    // Releases the keys and buttons it still holds.
    std::uint32_t Shutdown() override;
    ASSIGNMENT_PLAYMODE PlayMode() const override { return m_ePlayMode; }
    std::optional<std::uint32_t> PassStartedAt() const override { return m_dwStartTime; }

    bool IsNested() const { return m_bIsNested; }
    const std::vector<KEY_DELAY>& Steps() const { return m_Steps; }
    std::int32_t RepeatCount() const { return m_nRepeatCount; }

private:
    void RestartMacro(std::uint32_t now);
    bool IsAborting() const { return m_bAborting; }
    bool IsEndOfMacro() const { return m_nCurrentStep >= m_Steps.size(); }
    bool ContinueOnEndOfMacro() const { return m_nRepeatCount != 0; }
    void InternalAbort();
    void SendKeyDown(std::int32_t code);
    void SendKeyUp(std::int32_t code);
    void SendMouseDown(const MBUTTON_EVENT& mouse);
    void SendMouseUp(const MBUTTON_EVENT& mouse);
    void SendMouseMove(const MBUTTON_EVENT& mouse);
    void SendUnicode(std::int32_t code);
    std::int32_t GetNextKeyCurrentlyDown() const;
    std::uint32_t GetNextMouseButtonCurrentlyDown() const;

    std::int32_t m_nRepeatCount = 0;
    std::uint32_t m_dwStartTime = 0;
    std::size_t m_nCurrentStep = 0;
    std::vector<KEY_DELAY> m_Steps;
    // Each held key and button press kind once, the most recent last. Room
    // for every press the macro has is taken when it is set, so playing on
    // the real-time timer thread never allocates (the allocator's locks are
    // shared with normal threads).
    std::vector<std::int32_t> m_KeysDown;
    std::vector<std::uint32_t> m_MouseButtonsDown;
    bool m_bIsNested = false;
    bool m_bAborting = false;
    // Repeat and toggle modes post nothing before this time.
    std::uint32_t m_dwNotBefore = 0;
};
