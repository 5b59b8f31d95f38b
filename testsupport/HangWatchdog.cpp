#include "HangWatchdog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

constexpr int kMargin = 10;

void printStacksAndAbort(int limit)
{
    std::fprintf(stderr, "\n*** test still running close to its time limit of %d s: every thread's stack ***\n", limit);
    std::fflush(stderr);
    // Systems with Yama let a process be traced by its ancestors only.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string pid = std::to_string(::getpid());
    const char* arguments[] = {"gdb",         "-p",   pid.c_str(), "-batch", "-nx", "-ex", "set pagination off",
                               "-ex",         "thread apply all bt", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // gdb's own output goes where the test's errors go.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t child = 0;
    if (::posix_spawnp(&child, "gdb", &actions, nullptr, const_cast<char**>(arguments), environ) == 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
    } else {
        std::fprintf(stderr, "(gdb is not installed: no stacks)\n");
    }
    posix_spawn_file_actions_destroy(&actions);
    std::fflush(stderr);
    std::abort();
}

} // namespace

void startHangWatchdog()
{
    if (!&suiteTestTimeLimitSeconds || !std::getenv("SUITE_TEST_WATCHDOG"))
        return;
    const int limit = suiteTestTimeLimitSeconds;
    if (limit > kMargin)
        startHangWatchdog(limit - kMargin, limit);
}

void startHangWatchdog(int seconds, int limit)
{
    std::thread([seconds, limit] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        printStacksAndAbort(limit);
    }).detach();
}

} // namespace testsupport
