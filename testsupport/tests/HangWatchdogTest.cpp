#include "HangWatchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

[[noreturn]] __attribute__((noinline)) void HangsInAFunctionOfItsOwn()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

} // namespace

// A case that hangs shows where it hangs before it is ended.
TEST(HangWatchdog, AHangingCasePrintsItsStacksAndAborts)
{
    EXPECT_DEATH(
        {
            testsupport::startHangWatchdog(1, 120);
            HangsInAFunctionOfItsOwn();
        },
        "time limit of 120 s: every thread's stack(.|\n)*Thread [0-9]+(.|\n)*HangsInAFunctionOfItsOwn");
}
