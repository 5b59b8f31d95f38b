#pragma once

// Timer 1 (shown on the left) and timer 2 (on the right), as the settings
// store selects them.
inline constexpr int kTimerOne = 1;
inline constexpr int kTimerTwo = 0;

// A timer's status.
enum TimerStatus : int { kRunning = 1, kPaused = 2, kReady = 3, kFinished = 4 };
// A timer's mode.
enum TimerMode : int { kCountdown = 0, kStopwatch = 1 };
