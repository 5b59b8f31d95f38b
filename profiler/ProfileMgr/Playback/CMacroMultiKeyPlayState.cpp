/*
 * Turns a multi-key macro into a flat list of timed steps and posts them as keyboard, mouse and
 * character input. SetMacro builds the list and Initialize sets the pass count for the play mode;
 * then NextEventAt says when the step at m_nCurrentStep is due and AdvanceStep posts it, one step
 * per call. PressTrigger and ReleaseTrigger steer playback through m_nRepeatCount, except that
 * releasing a nested chord aborts it. Keys and buttons that are down are kept in two lists, so
 * that an abort or shutdown can let go of them.
 */
#include "ProfileMgr/Playback/CMacroMultiKeyPlayState.h"

#include "Model/Interface/IQVD_Event.h"
#include "Model/Shared/CMacros.h"
#include "ProfileMgr/Playback/PlaybackServices.h"

#include "platform/Assert.h"

#include <algorithm>

namespace {

INPUT KeyboardRecord(std::int32_t code, bool keyUp)
{
    INPUT record;
    record.type = INPUT::INPUT_KEYBOARD;
    record.ki.wVk = static_cast<std::uint16_t>(code);
    record.ki.bKeyUp = keyUp ? 1 : 0;
    return record;
}

INPUT MouseRecord(const CMacroMultiKeyPlayState::MBUTTON_EVENT& mouse)
{
    INPUT record;
    record.type = INPUT::INPUT_MOUSE;
    record.mi.dx = mouse.x;
    record.mi.dy = mouse.y;
    record.mi.dwEvent = mouse.dwEvent;
    record.mi.mouseData = mouse.data;
    record.mi.dwButtonNumber = mouse.dwButtonNumber;
    return record;
}

void Post(const INPUT& record)
{
    IQVD_MacroPlayState::SendInput(1, &record, sizeof record);
}

// The press kind that a release kind ends.
std::uint32_t PressOf(std::uint32_t release)
{
    switch (release) {
    case kCGEventLeftMouseUp:
        return kCGEventLeftMouseDown;
    case kCGEventRightMouseUp:
        return kCGEventRightMouseDown;
    case kCGEventOtherMouseUp:
        return kCGEventOtherMouseDown;
    default:
        return 0;
    }
}

// Notes a press as the most recent one held; a press already held moves.
template <class Code>
void NoteHeld(std::vector<Code>& held, Code code)
{
    std::erase(held, code);
    held.push_back(code);
}

} // namespace

// Each step's time is the sum of the delays before it; the delays themselves become no steps.
// Press, delay 50, release, delay 30 gives a press at 0, a release at 50 and a closing pause at
// 80.
std::uint32_t CMacroMultiKeyPlayState::SetMacro(IQVD_Macro* macro)
{
    QVD_ASSERT(NULL != macro);
    auto* multiKey = QVD_DynamicCast<CMacroMultiKey>(static_cast<IQVD_Object*>(macro));
    if (!multiKey)
        return QVD_E_INVALIDARG;

    m_Steps.clear();
    std::uint32_t total = 0;
    // The id PLUA rules out nesting from the start; the events below can only clear the flag.
    m_bIsNested = m_GameKeySID.c_str().compare(QStringLiteral("PLUA"), Qt::CaseInsensitive) != 0;
    bool releaseSeen = false;
    const IQVD_EventSequence* sequence = multiKey->GetEventSequence();
    for (int i = 0; i < sequence->GetCount(); ++i) {
        const IQVD_Event* event = sequence->GetByNo(i);
        if (!event)
            continue;
        KEY_DELAY step;
        step.dwTime = total;
        switch (event->GetEventType()) {
        case IQVD_Event::ET_KEYDOWN:
            step.bDown = true;
            step.nKeyCode = event->GetScanCode();
            // A press after a release breaks the chord: A down, B down, A up, B up stays nested,
            // but A down, A up, B down does not.
            m_bIsNested = m_bIsNested && !releaseSeen;
            break;
        case IQVD_Event::ET_KEYUP:
            step.nKeyCode = event->GetScanCode();
            releaseSeen = true;
            break;
        case IQVD_Event::ET_UNICODE:
            step.nKeyCode = event->GetScanCode();
            step.bUnicode = true;
            releaseSeen = true;
            m_bIsNested = false;
            break;
        case IQVD_Event::ET_MOUSEDOWN:
        case IQVD_Event::ET_MOUSEUP:
            step.bMouse = true;
            step.bButton = true;
            step.bDown = event->GetEventType() == IQVD_Event::ET_MOUSEDOWN;
            step.mouse.dwEvent = event->GetMouseEvent();
            step.mouse.data = event->GetWheelDelta();
            step.mouse.dwButtonNumber = static_cast<std::uint32_t>(event->GetButtonNo());
            if (step.bDown)
                m_bIsNested = m_bIsNested && !releaseSeen;
            else
                releaseSeen = true;
            break;
        case IQVD_Event::ET_MOUSEWHEEL:
            step.bMouse = true;
            step.bWheel = true;
            step.mouse.dwEvent = event->GetMouseEvent();
            step.mouse.x = event->GetMousePos().x;
            step.mouse.y = event->GetMousePos().y;
            step.mouse.data = event->GetWheelDelta();
            m_bIsNested = false;
            break;
        case IQVD_Event::ET_DELAY:
            total += event->GetDelay();
            m_bIsNested = false;
            continue;
        default:
            continue;
        }
        m_Steps.push_back(step);
    }
    const auto presses = [this](bool mouse) {
        return static_cast<std::size_t>(std::count_if(m_Steps.begin(), m_Steps.end(), [mouse](const KEY_DELAY& step) {
            return step.bDown && step.bMouse == mouse;
        }));
    };
    m_KeysDown.reserve(presses(false));
    m_MouseButtonsDown.reserve(presses(true));
    // Without this step a pass would end at its last event and the delay after it would be lost
    // before the next pass. A macro of delays alone gets no steps, and Initialize rejects it.
    if (!m_Steps.empty() && total > m_Steps.back().dwTime) {
        KEY_DELAY pause;
        pause.bPause = true;
        pause.dwTime = total;
        m_Steps.push_back(pause);
    }
    m_nRepeatCount = 0;
    return QVD_OK;
}

std::uint32_t CMacroMultiKeyPlayState::Initialize(std::uint32_t now)
{
    if (m_Steps.empty())
        return QVD_E_FAIL;
    switch (m_ePlayMode) {
    case QVDAPM_REPEAT:
    case QVDAPM_TOGGLE:
        m_nRepeatCount = static_cast<std::int32_t>(kDurationForever);
        break;
    case QVDAPM_ONESHOT:
        if (m_bIsNested) {
            // A chord's presses are all due at once and its releases are put off for ever; the
            // keys come up through InternalAbort when the P-key is released.
            for (auto& step : m_Steps)
                step.dwTime = step.bDown ? 0 : kDurationForever;
        }
        // RestartMacro below takes this pass off again, so the count holds the passes still to
        // come: 0 while a single pass plays.
        m_nRepeatCount = 1;
        break;
    default:
        QVD_UNHANDLED_SWITCH();
        // Any other mode (cycle among them) plays the macro once.
        m_nRepeatCount = 1;
        break;
    }
    m_bAborting = false;
    m_dwNotBefore = 0;
    RestartMacro(now);
    return QVD_OK;
}

// A limited count is charged when a pass starts. The forever value is left alone, so it lasts
// until a trigger or an abort changes it.
void CMacroMultiKeyPlayState::RestartMacro(std::uint32_t now)
{
    m_nCurrentStep = 0;
    m_dwStartTime = now;
    if (m_nRepeatCount != static_cast<std::int32_t>(kDurationForever) && m_nRepeatCount > 0)
        --m_nRepeatCount;
}

// Asking also moves playback on: at the end of a pass with more to come, this starts the next one
// and returns false. After a successful Initialize, false means that m_nCurrentStep is a valid
// index, which NextEventAt, AdvanceStep and Abort rely on when they index m_Steps.
bool CMacroMultiKeyPlayState::IsDone()
{
    if (!IsEndOfMacro())
        return false;
    if (!ContinueOnEndOfMacro())
        return true;
    // The next pass waits out the spacing after the last step as well.
    RestartMacro(std::max(PlaybackServices::Now(), m_dwNotBefore));
    return false;
}

// Gives 0 for a finished or aborting state, kDurationForever for a release that waits for the
// P-key, and otherwise a clock time. In repeat mode with a pass started at 1000, posting the step
// at 0 on time holds back a step at 5 until 1010 instead of 1005.
std::uint32_t CMacroMultiKeyPlayState::NextEventAt()
{
    if (IsAborting() || IsDone())
        return 0;
    const std::uint32_t time = m_Steps[m_nCurrentStep].dwTime;
    if (time == kDurationForever)
        return kDurationForever;
    return std::max(m_dwStartTime + time, m_dwNotBefore);
}

std::uint32_t CMacroMultiKeyPlayState::AdvanceStep(std::uint32_t now)
{
    // Comes first, so that an aborted macro posts its releases and none of its remaining steps.
    if (IsAborting()) {
        InternalAbort();
        return QVD_OK;
    }
    if (IsDone())
        return QVD_OK;
    const KEY_DELAY& step = m_Steps[m_nCurrentStep];
    if (step.bPause) {
        // nothing to post
    } else if (step.bUnicode) {
        SendUnicode(step.nKeyCode);
    } else if (!step.bMouse) {
        if (step.bDown)
            SendKeyDown(step.nKeyCode);
        else
            SendKeyUp(step.nKeyCode);
    } else if (step.bButton) {
        if (step.bDown)
            SendMouseDown(step.mouse);
        else
            SendMouseUp(step.mouse);
    } else if (step.bWheel) {
        SendMouseMove(step.mouse);
    }
    ++m_nCurrentStep;
    // Repeating macros keep their events apart by a pause before the next
    // step instead of sleeping here, where the play queue's lock is held.
    if (m_ePlayMode != QVDAPM_ONESHOT)
        m_dwNotBefore = now + kRepeatStepSpacing;
    return QVD_OK;
}

// Only the pass count changes here; the pass that is playing runs on to its end. In toggle mode a
// second press sets the count to 0, so playback stops after the current pass, and a third press
// before that end makes it endless again.
std::uint32_t CMacroMultiKeyPlayState::PressTrigger()
{
    switch (m_ePlayMode) {
    case QVDAPM_REPEAT:
        m_nRepeatCount = static_cast<std::int32_t>(kDurationForever);
        break;
    case QVDAPM_TOGGLE:
        m_nRepeatCount = m_nRepeatCount != 0 ? 0 : static_cast<std::int32_t>(kDurationForever);
        break;
    case QVDAPM_ONESHOT:
        // Presses beyond the limit are not counted.
        if (m_nRepeatCount < kMaxRepeatCount)
            ++m_nRepeatCount;
        break;
    default:
        QVD_UNHANDLED_SWITCH();
        break;
    }
    return QVD_OK;
}

void CMacroMultiKeyPlayState::ReleaseTrigger()
{
    switch (m_ePlayMode) {
    case QVDAPM_REPEAT:
        // The current pass still plays out, and a new press before its end restores the endless
        // count.
        m_nRepeatCount = 0;
        break;
    case QVDAPM_TOGGLE:
        break;
    case QVDAPM_ONESHOT:
        if (m_bIsNested)
            Abort();
        break;
    default:
        QVD_UNHANDLED_SWITCH();
        break;
    }
}

// Only marks the state; the releases are posted by the next AdvanceStep or by Shutdown. A macro
// that is already done is left as it is.
std::uint32_t CMacroMultiKeyPlayState::Abort()
{
    if (IsDone())
        return QVD_OK;
    m_Steps[m_nCurrentStep].dwTime = 0;
    m_dwNotBefore = 0;
    m_bAborting = true;
    return QVD_OK;
}

std::uint32_t CMacroMultiKeyPlayState::Shutdown()
{
    // Nothing is held once it played to its end or its abort; a play state
    // that goes before that (the application ending) lets go here.
    InternalAbort();
    return QVD_OK;
}

// Keys come up first, then mouse buttons, the most recent press first in each list. The loops end
// because SendKeyUp and SendMouseUp take what they release off the lists. Moving the index to the
// end and the count to 0 makes IsDone true, and a second call finds nothing held.
void CMacroMultiKeyPlayState::InternalAbort()
{
    for (std::int32_t code = GetNextKeyCurrentlyDown(); code != -1; code = GetNextKeyCurrentlyDown()) {
        SendKeyUp(code);
        ++m_nCurrentStep;
    }
    for (std::uint32_t press = GetNextMouseButtonCurrentlyDown(); press != 0;
         press = GetNextMouseButtonCurrentlyDown()) {
        MBUTTON_EVENT release;
        switch (press) {
        case kCGEventLeftMouseDown:
            release.dwEvent = kCGEventLeftMouseUp;
            release.dwButtonNumber = 1;
            break;
        case kCGEventRightMouseDown:
            release.dwEvent = kCGEventRightMouseUp;
            release.dwButtonNumber = 2;
            break;
        default:
            release.dwEvent = kCGEventOtherMouseUp;
            release.dwButtonNumber = 3;
            break;
        }
        SendMouseUp(release);
        ++m_nCurrentStep;
    }
    m_nCurrentStep = m_Steps.size();
    m_nRepeatCount = 0;
    UnbindFromGamekey();
}

void CMacroMultiKeyPlayState::SendKeyDown(std::int32_t code)
{
    Post(KeyboardRecord(code, false));
    NoteHeld(m_KeysDown, code);
}

void CMacroMultiKeyPlayState::SendKeyUp(std::int32_t code)
{
    Post(KeyboardRecord(code, true));
    std::erase(m_KeysDown, code);
}

void CMacroMultiKeyPlayState::SendUnicode(std::int32_t code)
{
    // A character event types its character and holds no key.
    if (code <= 0)
        return;
    if (const auto poster = PlaybackServices::Poster()) {
        poster->typeCharacter(static_cast<char32_t>(code));
        poster->finishTyping();
    }
}

void CMacroMultiKeyPlayState::SendMouseDown(const MBUTTON_EVENT& mouse)
{
    // A press of an unknown kind (from a damaged file) posts nothing.
    if (mouse.dwEvent != kCGEventLeftMouseDown && mouse.dwEvent != kCGEventRightMouseDown
        && mouse.dwEvent != kCGEventOtherMouseDown && mouse.dwEvent != kCGEventScrollWheel)
        return;
    Post(MouseRecord(mouse));
    // A wheel turn has no release, so it must not enter the list that InternalAbort empties.
    if (mouse.dwEvent != kCGEventScrollWheel)
        NoteHeld(m_MouseButtonsDown, mouse.dwEvent);
}

void CMacroMultiKeyPlayState::SendMouseUp(const MBUTTON_EVENT& mouse)
{
    Post(MouseRecord(mouse));
    // The list holds press kinds, so the release is mapped back to its press. An unknown kind maps
    // to 0, which SendMouseDown never puts there.
    if (mouse.dwEvent != kCGEventScrollWheel)
        std::erase(m_MouseButtonsDown, PressOf(mouse.dwEvent));
}

void CMacroMultiKeyPlayState::SendMouseMove(const MBUTTON_EVENT& mouse)
{
    // Only wheel events pass; other mouse kinds are dropped.
    if (mouse.dwEvent != kCGEventScrollWheel)
        return;
    Post(MouseRecord(mouse));
}

std::int32_t CMacroMultiKeyPlayState::GetNextKeyCurrentlyDown() const
{
    // The value -1 stands for no key and ends the loop in InternalAbort.
    return m_KeysDown.empty() ? -1 : m_KeysDown.back();
}

std::uint32_t CMacroMultiKeyPlayState::GetNextMouseButtonCurrentlyDown() const
{
    return m_MouseButtonsDown.empty() ? 0 : m_MouseButtonsDown.back();
}
