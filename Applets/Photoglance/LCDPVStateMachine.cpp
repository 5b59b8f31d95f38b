/*
 * Runs the slide show as three states, one current at a time, each driven by its own repeating
 * timer. setSlideShowState stops the old state's timer, lets the new one prepare in
 * willBecomeActive and starts it with run. The still state counts seconds, advances the index and
 * hands over; the transition state plays the frames and hands back; the manual state only
 * refreshes the LCD until the user acts. What passes between them is the controller's current
 * index and current transition, so both must be set before the switch.
 */
#include "LCDPVStateMachine.h"

#include "LCDPVAppController.h"
#include "LCDPVTransition.h"

#include <cmath>

namespace {

// Compared with transitionName(), so both names must stay equal, letter for letter, to the strings
// the transitions return.
const QString kNoTransitionName = QStringLiteral("LCDPVNoTransition");
const QString kRippleName = QStringLiteral("Circle Wipe");

} // namespace

void LCDPVState::startTimer(int milliseconds)
{
    mSlideShowTimer = m_clock.repeat(milliseconds, [this] { timerFired(true); });
}

int LCDPVState::previousIndex() const
{
    const int index = m_controller.currentItemIndex();
    return (index == 0 ? m_controller.numberOfItems() : index) - 1;
}

int LCDPVState::nextIndex() const
{
    const int index = m_controller.currentItemIndex();
    // `>=` also wraps an index one past the end, which the still state sets on its way to the
    // first picture.
    return index >= m_controller.numberOfItems() - 1 ? 0 : index + 1;
}

void LCDPVState::showCurrentPicture()
{
    const QImage picture = m_controller.itemAtIndex(m_controller.currentItemIndex());
    if (!picture.isNull())
        m_controller.updateBitmap(picture);
}

// The still state.

void LCDPVStillState::willBecomeActive()
{
    mTimerLoopCount = 0;
    showCurrentPicture();
}

void LCDPVStillState::run()
{
    // Counts the start as 1, so with a duration of 5 the fourth tick, 4 s later, reaches 5 and
    // hands over.
    timerFired(false);
    startTimer(1000);
}

void LCDPVStillState::timerFired(bool fromTimer)
{
    mTimerLoopCount += 1;
    if (std::lround(mTimerLoopCount) < m_controller.slideDuration()) {
        m_controller.updateLCD();
        return;
    }
    // The call from run() must not switch states, or run() would go on to start a timer on a state
    // that is no longer current.
    if (!fromTimer || !mSlideShowTimer)
        return;
    m_controller.selectTransitionAtIndex(m_controller.transitionIndexToSelect());
    // No wrap here: with 3 pictures index 2 becomes 3, and the transition state finds the old
    // picture at 3 - 1 before it sets the index to 0.
    m_controller.setCurrentItemIndex(m_controller.currentItemIndex() + 1);
    mStateMachine.setSlideShowState(mStateMachine.transitionState());
}

void LCDPVStillState::showPreviousImage()
{
    m_controller.setCurrentItemIndex(previousIndex());
    mStateMachine.setSlideShowState(this);
}

void LCDPVStillState::showNextImage()
{
    m_controller.setCurrentItemIndex(nextIndex());
    mStateMachine.setSlideShowState(this);
}

void LCDPVStillState::pauseSlideShow()
{
    mStateMachine.setSlideShowState(mStateMachine.manualState());
}

// Play while playing acts as pause; the manual state's playSlideShow leads back here, so the one
// command toggles.
void LCDPVStillState::playSlideShow()
{
    mStateMachine.setSlideShowState(mStateMachine.manualState());
}

// The transition state.

void LCDPVTransitionState::willBecomeActive()
{
    mTimerLoopCount = 0;
    LCDPVTransition* transition = m_controller.currentTransition();
    if (!transition)
        return;
    const bool ripple = transition->transitionName() == kRippleName;
    const int index = m_controller.currentItemIndex();
    QImage older = m_controller.itemAtIndex(index - 1);
    QImage newer;
    if (index >= m_controller.numberOfItems()) {
        m_controller.setCurrentItemIndex(0);
        newer = m_controller.itemAtIndex(0);
    } else {
        newer = m_controller.itemAtIndex(index);
    }
    // The circle wipe runs backwards: the old picture shrinks into the
    // centre over the new one.
    transition->setSourceImage(ripple ? newer : older);
    transition->setTargetImage(ripple ? older : newer);
}

void LCDPVTransitionState::run()
{
    const LCDPVTransition* transition = m_controller.currentTransition();
    const bool plain = !transition || transition->transitionName() == kNoTransitionName;
    startTimer(plain ? kNoTransitionInterval : kFrameInterval);
}

void LCDPVTransitionState::timerFired(bool)
{
    // Without a colour device the frame count stands still, so the transition waits and resumes
    // where it was.
    if (!m_controller.IsColorDeviceAvailable()) {
        m_controller.updateLCD();
        return;
    }
    LCDPVTransition* transition = m_controller.currentTransition();
    if (!transition || transition->transitionName() == kNoTransitionName) {
        if (transition) {
            const QImage picture = transition->outputImage();
            if (!picture.isNull())
                m_controller.updateBitmap(picture);
        }
        finish();
        return;
    }
    if (mTimerLoopCount < kFrames) {
        // Runs from 0.1 at frame 0 to 0.1 + 39 x 0.0225 = 0.9775 at frame 39; the still state then
        // shows the new picture whole. The circle wipe gets one minus this, 0.9 down to 0.0225.
        const auto time = static_cast<float>(static_cast<double>(mTimerLoopCount) * 0.0225 + 0.1);
        if (transition->transitionName() == kRippleName)
            transition->setReverseTransitionTime(time);
        else
            transition->setTransitionTime(time);
        const QImage frame = transition->outputImage();
        if (!frame.isNull())
            m_controller.updateBitmap(frame);
        mTimerLoopCount += 1;
        return;
    }
    finish();
}

void LCDPVTransitionState::finish()
{
    if (!mSlideShowTimer)
        return;
    m_controller.selectTransitionAtIndex(m_controller.transitionIndexToSelect());
    mStateMachine.setSlideShowState(mStateMachine.stillState());
}

void LCDPVTransitionState::showPreviousImage()
{
    // The index already names the incoming picture, so one back is the picture being left.
    m_controller.setCurrentItemIndex(previousIndex());
    mStateMachine.setSlideShowState(mStateMachine.stillState());
}

void LCDPVTransitionState::showNextImage()
{
    // Right lands on the picture the transition was heading for.
    const int index = m_controller.currentItemIndex();
    m_controller.setCurrentItemIndex(index >= m_controller.numberOfItems() - 1 ? 0 : index);
    mStateMachine.setSlideShowState(mStateMachine.stillState());
}

void LCDPVTransitionState::pauseSlideShow()
{
    mStateMachine.setSlideShowState(mStateMachine.manualState());
}

void LCDPVTransitionState::playSlideShow()
{
    mStateMachine.setSlideShowState(mStateMachine.manualState());
}

// The manual state.

void LCDPVManualState::willBecomeActive()
{
    showCurrentPicture();
}

void LCDPVManualState::run()
{
    startTimer(kRefreshInterval);
}

void LCDPVManualState::timerFired(bool)
{
    m_controller.updateLCD();
}

void LCDPVManualState::showPreviousImage()
{
    m_controller.setCurrentItemIndex(previousIndex());
    mStateMachine.setSlideShowState(this);
}

void LCDPVManualState::showNextImage()
{
    m_controller.setCurrentItemIndex(nextIndex());
    mStateMachine.setSlideShowState(this);
}

void LCDPVManualState::playSlideShow()
{
    mStateMachine.setSlideShowState(mStateMachine.stillState());
}

// The machine.

LCDPVStateMachine::LCDPVStateMachine(LCDPVAppController& controller, applet::AppletClock& clock)
    : mTransitionState(std::make_unique<LCDPVTransitionState>(*this, controller, clock)),
      mStillState(std::make_unique<LCDPVStillState>(*this, controller, clock)),
      mManualState(std::make_unique<LCDPVManualState>(*this, controller, clock))
{
}

LCDPVStateMachine::~LCDPVStateMachine()
{
    // The timer's callback holds a raw pointer to its state, so it is stopped before the states
    // are destroyed.
    if (mCurrentState)
        mCurrentState->resignCurrentState();
}

void LCDPVStateMachine::setSlideShowState(LCDPVState* state)
{
    if (mCurrentState)
        mCurrentState->resignCurrentState();
    mCurrentState = state;
    // Null leaves no state current and no state timer running.
    if (!state)
        return;
    state->willBecomeActive();
    state->run();
}
