#pragma once

#include <algorithm>
#include <csignal>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Keeps every core busy, as a compile or a game does, while it lives: one
// spinning process per core at normal priority, separate from the measured
// process as other programs are. Each is a shell of its own (vfork and exec:
// the measured process shares no pages with it, so it takes no copy-on-write
// faults from it), ends with this process, and by itself after a minute, so
// a benchmark that fails cannot leave them behind.
class BusyCores {
public:
    BusyCores() : BusyCores(std::max(1u, std::thread::hardware_concurrency())) {}
    explicit BusyCores(unsigned count)
    {
        const pid_t parent = ::getpid();
        for (unsigned n = 0; n < count; ++n) {
            const pid_t child = ::vfork();
            if (child == 0)
                Spin(parent);
            if (child > 0)
                m_children.push_back(child);
        }
    }
    ~BusyCores()
    {
        for (const pid_t child : m_children)
            ::kill(child, SIGKILL);
        for (const pid_t child : m_children)
            ::waitpid(child, nullptr, 0);
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    // In the child, sharing the parent's memory until the exec: system calls
    // only. The death signal and the alarm outlive the exec.
    [[noreturn]] static void Spin(pid_t parent)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(0);
        // Normal scheduling even when the benchmark itself runs real-time
        // (chrt): a spinning real-time process would starve the machine and
        // measure nothing a game or a compile does.
        const sched_param normal {};
        ::sched_setscheduler(0, SCHED_OTHER, &normal);
        ::alarm(60);
        ::execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
        ::_exit(127);
    }

    std::vector<pid_t> m_children;
};
