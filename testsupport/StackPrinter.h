#pragma once

#include <sys/types.h>

namespace testsupport {

// Prints every thread's stack of the process `pid` (this process or one it
// started) to standard error through gdb, when gdb is installed; waits until
// gdb has let go of the process.
void printStacksOf(pid_t pid);

} // namespace testsupport
