#pragma once

#include "AppletClock.h"

#include <memory>

class LCDPVAppController;
class LCDPVStateMachine;

// One state of the slide show. Each owns one repeating timer while it is
// the current state; the machine resigns it (the timer stops) before
// another becomes current.
class LCDPVState {
public:
    LCDPVState(LCDPVStateMachine& machine, LCDPVAppController& controller, applet::AppletClock& clock)
        : mStateMachine(machine), m_controller(controller), m_clock(clock)
    {
    }
    virtual ~LCDPVState() = default;
    LCDPVState(const LCDPVState&) = delete;
    LCDPVState& operator=(const LCDPVState&) = delete;

    LCDPVStateMachine& stateMachine() const { return mStateMachine; }

    virtual void willBecomeActive() {}
    virtual void resignCurrentState() { mSlideShowTimer.reset(); }
    virtual void run() {}
    virtual void showPreviousImage() {}
    virtual void showNextImage() {}
    virtual void pauseSlideShow() {}
    virtual void playSlideShow() {}
    // `fromTimer` is false for the call a state makes itself at start.
    virtual void timerFired(bool fromTimer) { (void)fromTimer; }

    float timerLoopCount() const { return mTimerLoopCount; }
    bool hasTimer() const { return mSlideShowTimer != nullptr; }

protected:
    void startTimer(int milliseconds);
    // The index before and after the current one, wrapping.
    int previousIndex() const;
    int nextIndex() const;
    void showCurrentPicture();

    LCDPVStateMachine& mStateMachine;
    LCDPVAppController& m_controller;
    applet::AppletClock& m_clock;
    std::unique_ptr<applet::AppletTimer> mSlideShowTimer;
    float mTimerLoopCount = 0;
};

// Shows the current picture for the display interval, then hands over to
// the transition state.
class LCDPVStillState final : public LCDPVState {
public:
    using LCDPVState::LCDPVState;
    void willBecomeActive() override;
    void run() override;
    void timerFired(bool fromTimer) override;
    void showPreviousImage() override;
    void showNextImage() override;
    void pauseSlideShow() override;
    void playSlideShow() override;
};

// Plays the change to the current picture frame by frame: 40 frames 0.05 s
// apart with a filter, one picture after 1 s without.
class LCDPVTransitionState final : public LCDPVState {
public:
    static constexpr int kFrames = 40;
    static constexpr int kFrameInterval = 50;
    static constexpr int kNoTransitionInterval = 1000;

    using LCDPVState::LCDPVState;
    void willBecomeActive() override;
    void run() override;
    void timerFired(bool fromTimer) override;
    void showPreviousImage() override;
    void showNextImage() override;
    void pauseSlideShow() override;
    void playSlideShow() override;

private:
    void finish();
};

// Holds the current picture until the user resumes.
class LCDPVManualState final : public LCDPVState {
public:
    static constexpr int kRefreshInterval = 3000;

    using LCDPVState::LCDPVState;
    void willBecomeActive() override;
    void run() override;
    void timerFired(bool fromTimer) override;
    void showPreviousImage() override;
    void showNextImage() override;
    void playSlideShow() override;
};

class LCDPVStateMachine {
public:
    LCDPVStateMachine(LCDPVAppController& controller, applet::AppletClock& clock);
    ~LCDPVStateMachine();

    // Resigns the current state, then makes this one current and starts it;
    // the state already current is restarted.
    void setSlideShowState(LCDPVState* state);
    LCDPVState* currentState() const { return mCurrentState; }
    LCDPVState* transitionState() const { return mTransitionState.get(); }
    LCDPVState* stillState() const { return mStillState.get(); }
    LCDPVState* manualState() const { return mManualState.get(); }

private:
    LCDPVState* mCurrentState = nullptr;
    std::unique_ptr<LCDPVState> mTransitionState;
    std::unique_ptr<LCDPVState> mStillState;
    std::unique_ptr<LCDPVState> mManualState;
};
