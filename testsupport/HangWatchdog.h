#pragma once

// A test program may define this (suite_add_test does, with the test's time
// limit in seconds): the hang watchdog's limit.
extern "C" __attribute__((weak)) const int suiteTestTimeLimitSeconds;

namespace testsupport {

// ctest ends a case that overruns its time limit with SIGKILL, leaving
// nothing that shows where it stood. When SUITE_TEST_WATCHDOG is set (the
// test command sets it), a case still running ten seconds before the limit
// gets every thread's stack printed (through gdb, when it is installed) and
// is aborted. Runs by hand, which may run many cases in one process, are
// not watched.
void startHangWatchdog();

// The watchdog itself: prints every thread's stack and aborts once `seconds`
// have passed, naming `limit` as the time limit.
void startHangWatchdog(int seconds, int limit);

} // namespace testsupport
