#pragma once

// A test program may define this to prepare the process before the shared
// test main makes the Qt application (for example, to point Qt at an X
// server of the program's own). It runs after the temporary home is set up.
extern "C" __attribute__((weak)) void suiteTestBeforeApplication(int argc, char** argv);
