#pragma once

#include <QString>

// Scheduling for threads whose wake-ups must be on time (the playback
// timer): real-time where the process may have it, else the best niceness
// it may take. Such a thread only sleeps and posts, so a real-time one never
// starves the desktop; should it ever run too long without sleeping, the
// kernel's run-time limit (RLIMIT_RTTIME) sends SIGXCPU and the thread is
// put back to normal scheduling. The program goes on.
namespace TimeCriticalScheduling {

enum class Kind
{
    Normal,
    Realtime, // SCHED_FIFO set by the process itself (CAP_SYS_NICE or RLIMIT_RTPRIO)
    RealtimeKit, // real-time granted by the desktop's RealtimeKit daemon
    Nice, // a lower nice value, no real-time
};

struct Result
{
    Kind kind = Kind::Normal;
    int priority = 0; // real-time priority, or the nice value
    // For logs and benchmarks: "SCHED_FIFO priority 10 (set directly)" and
    // the like.
    QString Describe() const;
};

// The real-time priority asked for: above every normal thread, below what
// sound servers take.
inline constexpr int kRealtimePriority = 10;
// The real-time run time a thread may use without sleeping: past the soft
// limit the thread is demoted, the hard limit is what RealtimeKit insists on.
inline constexpr long kRunTimeSoftLimitUs = 100'000;
inline constexpr long kRunTimeHardLimitUs = 200'000;

// Raises the calling thread: SCHED_FIFO directly, else through RealtimeKit
// on the system bus (only while a Qt application object exists), else the
// lowest nice value allowed. The thread's timer slack is set to its minimum
// in every case. Logs what the thread got.
Result MakeCurrentThreadTimeCritical(const char* threadRole);

// Puts the calling thread back to normal scheduling and forgets it.
void ReturnCurrentThreadToNormal();

// How many times a real-time thread was demoted for running past its limit.
int DemotionCount();

} // namespace TimeCriticalScheduling
