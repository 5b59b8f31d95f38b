/*
 * Checks that a failed assertion ends the process with its place and condition, and that the other
 * macros let it continue.
 */
#include "platform/Assert.h"

#include <gtest/gtest.h>

TEST(AssertDeathTest, FailedAssertionNamesFileLineAndCondition)
{
    const int value = 3;
    // The statement runs in a child process, whose stderr must match.
    EXPECT_DEATH(QVD_ASSERT(value == 4), "AssertTest.cpp:[0-9]+: failed assertion `value == 4'");
}

TEST(Assert, PassingAssertionDoesNothing)
{
    QVD_ASSERT(1 + 1 == 2);
    SUCCEED();
}

TEST(Assert, UnhandledSwitchWritesItsMessageAndCarriesOn)
{
    testing::internal::CaptureStdout();
    QVD_UNHANDLED_SWITCH();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unhandled switch statement.\n");
}
