#pragma once

#include "AlarmSound.h"
#include "AppletClock.h"
#include "CountdownSettings.h"
#include "CountdownTypes.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class CDBaseClass;
class CDStateMachine;
class CountdownSettingsWindow;
namespace platform {
class UserDefaults;
}

// Timerglance's central object: the two timers' engine, the LCD side's
// button actions and the settings window's controller.
//
// A running timer counts by a monotonic clock: its counters follow the whole
// seconds elapsed since it started (a late or missed tick loses nothing), a
// tick comes once a second, and a pause keeps the part of the second already
// run, so the next start waits only the rest of it. Each tick calls the tick
// handler of the page that started the timer.
class CountdownViewController {
public:
    struct Options {
        // Where alarms sound; the sound server, else silently.
        AlarmSound::SinkFactory makeSink;
        // The applet ends when Vistrel does (off in tests that own the process).
        bool quitWithVistrel = true;
    };

    CountdownViewController(platform::UserDefaults& defaults, applet::AppletClock& clock)
        : CountdownViewController(defaults, clock, Options())
    {
    }
    CountdownViewController(platform::UserDefaults& defaults, applet::AppletClock& clock, Options options);
    ~CountdownViewController();
    CountdownViewController(const CountdownViewController&) = delete;
    CountdownViewController& operator=(const CountdownViewController&) = delete;

    // Reads the settings, connects to the LCDs and shows the first page.
    void awakeFromNib();

    // The engine, per timer (kTimerOne or kTimerTwo).
    // Re-reads the stored settings into the working copy and the counters.
    void resetTimerDetails(int which);
    // The counters back to the working copy's start value.
    void resetTimerVariables(int which);
    // A tick by the timer's type: the seconds elapsed since the last one.
    void updateTimer(int which);
    void updateStopwatch(int which);
    void updateCountdownTimer(int which);
    // Starts ticking for the page after the rest of the current second.
    void playCountDownTimer(int which, CDBaseClass* target);
    // Stops ticking; the part of the second already run is kept.
    void invalidateTimer(int which);
    void loadSoundFile(int which);
    void unloadSoundFile(int which);
    QString getTimerStringToDisplay(int which) const;
    // Label and time now, and label and start value.
    QStringList getCurrentTimerData(int which) const;
    QStringList getTimerInitialData(int which) const;
    // The stored dictionary (not the working copy).
    QVariantMap timerDetails(int which) const;
    int timerType(int which) const { return state(which).type; }
    void setTimerType(int which, int type) { state(which).type = type; }
    int timerStatus(int which) const { return state(which).status; }
    // Ready also forgets the part of the second already run.
    void setTimerStatus(int which, int status);
    bool isTimerLoopOptionEnabled(int which) const { return state(which).loop; }
    bool isTimerSoundOptionEnabled(int which) const { return state(which).sound; }
    QString soundFilePath(int which) const { return state(which).soundPath; }
    bool isTicking(int which) const { return state(which).tick != nullptr || state(which).start != nullptr; }
    // Milliseconds of the current second already run.
    qint64 fraction(int which) const;
    AlarmSound* alarm(int which) const { return state(which).alarm.get(); }

    // The LCD side.
    void selectPageToDisplay();
    void displayTheChanges();
    void playCountdownTimer();
    void resetCountdownTimer();
    void playRightCountdownTimer();
    void resetRightCountdownTimer();
    void colorPlayCDtimer();
    void colorResetCDtimer();
    void colorLeftSelection();
    void colorRightSelection();
    void displayPopupMenu();

    // The settings window.
    void onConfigure();
    void configureOK();
    void configureCancel();
    // While the window shows: the LCD pictures last drawn, into its previews.
    void updatePreviews();
    CountdownSettingsWindow* window() const { return m_window.get(); }

    CountdownController& getCountdownController() { return mCountdownController; }
    CDStateMachine* stateMachine() const { return m_stateMachine.get(); }
    applet::AppletClock& clock() const { return m_clock; }
    platform::UserDefaults& defaults() const { return m_defaults; }

private:
    struct TimerState {
        Settings details; // working copy
        int hours = 0;
        int minutes = 0;
        int seconds = 0;
        int type = kCountdown;
        int status = kReady;
        bool loop = false;
        bool sound = false;
        QString soundPath;
        // While running: the clock reading the current run counts from, and
        // the whole seconds handed to the counters since.
        qint64 runStart = 0;
        qint64 secondsCounted = 0;
        // While stopped: the part of the second already run.
        qint64 fraction = 0;
        std::unique_ptr<applet::AppletTimer> start; // the rest of the second
        std::unique_ptr<applet::AppletTimer> tick;  // then every second
        CDBaseClass* target = nullptr;
        std::unique_ptr<AlarmSound> alarm;
    };
    TimerState& state(int which) { return m_timers[which ? 0 : 1]; }
    const TimerState& state(int which) const { return m_timers[which ? 0 : 1]; }
    void fire(int which, bool first);
    // Whole seconds due since the last count.
    qint64 dueSeconds(int which);
    CDBaseClass* currentPage() const;

    platform::UserDefaults& m_defaults;
    applet::AppletClock& m_clock;
    Options m_options;
    CountdownController mCountdownController;
    TimerState m_timers[2]; // timer 1, timer 2
    std::unique_ptr<CountdownSettingsWindow> m_window;
    std::unique_ptr<CDStateMachine> m_stateMachine;
};
