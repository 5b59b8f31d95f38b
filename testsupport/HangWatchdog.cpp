/*
 * Starts a detached thread that sleeps for the given time, then prints the stacks and aborts; a
 * test that ends sooner takes the thread with it.
 */
#include "HangWatchdog.h"

#include "StackPrinter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace testsupport {

namespace {

// Seconds kept back from the limit for printing the stacks.
constexpr int kMargin = 10;

void printStacksAndAbort(int limit)
{
    std::fprintf(stderr, "\n*** test still running close to its time limit of %d s: every thread's stack ***\n", limit);
    printStacksOf(::getpid());
    std::abort();
}

} // namespace

void startHangWatchdog()
{
    // The symbol is weak: its address is null in a program that does not define it, so this is
    // tested before the value is read.
    if (!&suiteTestTimeLimitSeconds || !std::getenv("SUITE_TEST_WATCHDOG"))
        return;
    const int limit = suiteTestTimeLimitSeconds;
    // A limit of 60 fires after 50 seconds; one of 10 or less leaves no room and gets no watchdog.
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
