// Waiting on the main loop: how often the condition is asked.
#include "MainLoop.h"

#include <gtest/gtest.h>

#include <QTimer>

TEST(MainLoop, AsksTheConditionOnceATurnAndNeverAgainOnceItHolds)
{
    struct Row {
        int holdsAtAsk; // 0: never
        int limitMs;
        bool result;
        int asks; // 0: at least two, however many turns the limit gave
    };
    const Row rows[] = {
        {1, 10'000, true, 1},
        {3, 10'000, true, 3},
        {0, 0, false, 1},
        {0, 50, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "holds at ask " << row.holdsAtAsk << ", limit " << row.limitMs);
        int asks = 0;
        const bool result = testsupport::runMainLoopUntil([&] { return ++asks == row.holdsAtAsk; }, row.limitMs);
        EXPECT_EQ(result, row.result);
        if (row.asks != 0) {
            EXPECT_EQ(asks, row.asks);
        } else {
            EXPECT_GE(asks, 2);
        }
    }
}

TEST(MainLoop, RunsWhatIsHandedToTheMainThreadWhileWaiting)
{
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return ran; }));
}
