/*
 * Builds macros from compact steps and plays them against a clock moved by hand, so that each
 * posted call has an exact time. A test makes a macro with one of the builders, hands it to Start,
 * then alternates Play with triggers such as a release. m_now is the shared time source: Start,
 * Step, the services' clock and the recording poster read it. Macros are kept until TearDown,
 * while a play state must be destroyed before that, by Step once it is done or by the test itself.
 */
#pragma once

#include "ModelFactories.h"
#include "RecordingPoster.h"

#include "Model/Interface/IQVD_Event.h"
#include "Model/Shared/CMacros.h"
#include "ProfileMgr/Playback/CMacroPlayStateFactory.h"
#include "ProfileMgr/Playback/PlaybackServices.h"

#include <initializer_list>
#include <memory>
#include <optional>

// One event of a multi-key macro, written compactly.
struct MacroStep
{
    IQVD_Event::EVENT_TYPE type;
    std::int32_t value = 0;     // key code, delay, character or wheel delta
    std::uint32_t kind = 0;     // mouse event kind
    std::int32_t button = 0;
};
inline MacroStep Down(std::int32_t code) { return {IQVD_Event::ET_KEYDOWN, code}; }
inline MacroStep Up(std::int32_t code) { return {IQVD_Event::ET_KEYUP, code}; }
inline MacroStep Delay(std::int32_t ms) { return {IQVD_Event::ET_DELAY, ms}; }
// The code point travels in value, and MakeEvent passes it to SetScanCode just like a key code.
inline MacroStep Character(char32_t c) { return {IQVD_Event::ET_UNICODE, static_cast<std::int32_t>(c)}; }
inline MacroStep MouseDown(std::uint32_t kind, std::int32_t button) { return {IQVD_Event::ET_MOUSEDOWN, 0, kind, button}; }
inline MacroStep MouseUp(std::uint32_t kind, std::int32_t button) { return {IQVD_Event::ET_MOUSEUP, 0, kind, button}; }
inline MacroStep Wheel(std::int32_t delta) { return {IQVD_Event::ET_MOUSEWHEEL, delta, kCGEventScrollWheel}; }

// The model's factories, the play-state factory and the services the play
// states use, for one test.
class PlayStateTest : public ModelTest
{
protected:
    void SetUp() override
    {
        PlaybackServices::ResetCapsLockState();
        // Reads m_now at each call, so the services follow the clock as Play moves it.
        PlaybackServices::SetClock([this] { return m_now; });
    }

    void TearDown() override
    {
        for (IQVD_Macro* macro : m_Macros)
            m_MacroFactory.Destroy(macro);
        m_Macros.clear();
        PlaybackServices::SetPoster(nullptr);
        // The clock's lambda holds a pointer to this fixture, so it must not stay installed after
        // the test.
        PlaybackServices::SetClock({});
        PlaybackServices::SetLaunchGate({});
        PlaybackServices::SetShiftStateSwitch({});
        EXPECT_EQ(m_PlayStateFactory.GetLiveCount(), 0u) << "play states not returned to the factory";
        ModelTest::TearDown();
    }

    // A poster that notes the fake clock's time with every call.
    std::shared_ptr<RecordingPoster> UseRecordingPoster()
    {
        auto poster = std::make_shared<RecordingPoster>([this] { return m_now; });
        PlaybackServices::SetPoster(poster);
        return poster;
    }

    IQVD_Event* MakeEvent(const MacroStep& step)
    {
        m_EventFactory.BeginConstruction();
        m_EventFactory.SetEventType(step.type);
        switch (step.type) {
        case IQVD_Event::ET_DELAY:
            m_EventFactory.SetDelay(static_cast<std::uint32_t>(step.value));
            break;
        case IQVD_Event::ET_MOUSEDOWN:
        case IQVD_Event::ET_MOUSEUP:
            m_EventFactory.SetMouseEvent(step.kind);
            m_EventFactory.SetButtonNo(step.button);
            break;
        case IQVD_Event::ET_MOUSEWHEEL:
            m_EventFactory.SetMouseEvent(step.kind);
            m_EventFactory.SetWheelDelta(step.value);
            break;
        default:
            // Keys and characters both end up here; the event type set above tells a key code from
            // a code point.
            m_EventFactory.SetScanCode(step.value);
            break;
        }
        return m_EventFactory.GetProduct();
    }

    // A macro owned by the test, given back at its end.
    IQVD_Macro* Keep(IQVD_Macro* macro)
    {
        EXPECT_NE(macro, nullptr);
        // A null macro fails the test without stopping it. It is not kept, so TearDown does not
        // pass null to Destroy.
        if (macro)
            m_Macros.push_back(macro);
        return macro;
    }

    IQVD_Macro* MultiKey(std::initializer_list<MacroStep> steps)
    {
        m_MacroFactory.BeginConstruction();
        m_MacroFactory.SetMacroFamily(QVDM_MULTI_KEY);
        m_MacroFactory.GenerateSID();
        for (const MacroStep& step : steps) {
            IQVD_Event* event = MakeEvent(step);
            EXPECT_NE(event, nullptr);
            m_MacroFactory.AddEvent(event);
        }
        return Keep(m_MacroFactory.GetProduct());
    }

    IQVD_Macro* SingleKey(std::int32_t code, std::uint16_t modifiers)
    {
        m_MacroFactory.BeginConstruction();
        m_MacroFactory.SetMacroFamily(QVDM_SINGLE_KEY);
        m_MacroFactory.GenerateSID();
        m_MacroFactory.SetSingleKeyScanCode(code);
        m_MacroFactory.SetSingleKeyModifierBits(modifiers);
        return Keep(m_MacroFactory.GetProduct());
    }

    IQVD_Macro* TextBlock(const QString& text, std::uint32_t delay, bool unicode)
    {
        m_MacroFactory.BeginConstruction();
        m_MacroFactory.SetMacroFamily(QVDM_TEXTBLOCK);
        m_MacroFactory.GenerateSID();
        m_MacroFactory.SetTextBlock(text, unicode);
        m_MacroFactory.SetTextBlockDelay(delay);
        return Keep(m_MacroFactory.GetProduct());
    }

    // Sets a family and an SID but no content.
    IQVD_Macro* OfFamily(MACRO_FAMILY family)
    {
        m_MacroFactory.BeginConstruction();
        m_MacroFactory.SetMacroFamily(family);
        m_MacroFactory.GenerateSID();
        return Keep(m_MacroFactory.GetProduct());
    }

    // Builds and initialises a play state the way the playback manager does.
    IQVD_MacroPlayState* Start(IQVD_Macro* macro, ASSIGNMENT_PLAYMODE mode = QVDAPM_ONESHOT,
                               const QString& key = QStringLiteral("P1"))
    {
        m_PlayStateFactory.BeginConstruction();
        m_PlayStateFactory.SetMacro(macro);
        m_PlayStateFactory.SetGameKeySID(key);
        m_PlayStateFactory.SetShiftState(GAMEKEYSHIFTSTATE_M1);
        m_PlayStateFactory.SetPlayMode(mode);
        m_PlayStateFactory.SetFamily(QVDAF_KEYBOARD);
        IQVD_MacroPlayState* playState = m_PlayStateFactory.GetProduct();
        // The result is dropped, so a test that expects Initialize to fail has to build its play
        // state by hand. For a single key this call already posts the presses, before the first
        // Step.
        if (playState)
            playState->Initialize(m_now);
        return playState;
    }

    // Plays a play state as the playback thread does, one millisecond at a
    // time up to `until`. Returns the time it was done at (it is then
    // destroyed), or nullopt while it still runs.
    std::optional<std::uint32_t> Play(IQVD_MacroPlayState*& playState, std::uint32_t until)
    {
        for (; m_now <= until; ++m_now) {
            if (Step(playState))
                return m_now;
        }
        // The loop has run one past `until`. Setting the clock back lets the next Play step that
        // same millisecond again: after Play(playState, 50), an abort is acted on at 50, not at
        // 51.
        m_now = until;
        return std::nullopt;
    }

    // Everything due now; true when the play state was done and destroyed.
    bool Step(IQVD_MacroPlayState*& playState)
    {
        // The time is asked for again after each step, so steps due in the same millisecond run in
        // one call. A null play state does nothing and returns false, which Play treats as still
        // running.
        while (playState && playState->NextEventAt() <= m_now) {
            playState->AdvanceStep(m_now);
            if (playState->IsDone()) {
                // Shutdown has to come before Destroy. The caller's pointer is then cleared
                // through the reference, so neither this loop nor the test touches the destroyed
                // object.
                playState->Shutdown();
                m_PlayStateFactory.Destroy(playState);
                playState = nullptr;
                return true;
            }
        }
        return false;
    }

    // In milliseconds. Starts at 0 for each test, because gtest builds a new fixture for each one.
    std::uint32_t m_now = 0;
    CMacroPlayStateFactory m_PlayStateFactory;
    std::vector<IQVD_Macro*> m_Macros;
};
