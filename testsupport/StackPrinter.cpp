#include "StackPrinter.h"

#include <cstdio>
#include <string>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

void printStacksOf(pid_t pid)
{
    std::fflush(stderr);
    // Systems with Yama let a process be traced by its ancestors only.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string number = std::to_string(pid);
    const char* arguments[] = {"gdb",         "-p",   number.c_str(), "-batch", "-nx", "-ex", "set pagination off",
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
}

} // namespace testsupport
