#include "platform/QuitAtExit.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Static data made before the way out is armed, as a program's is; taken
// down, it would change the status.
struct StaticData {
    ~StaticData() { ::_exit(9); }
};

} // namespace

TEST(QuitAtExit, AnExitInTheLoopRunsTheWayOutAndEndsWithItsStatusLeavingStaticDataAlone)
{
    EXPECT_EXIT(
        {
            static StaticData data;
            const platform::QuitAtExit quitAtExit([] { std::fputs("way out ran\n", stderr); });
            std::exit(4);
        },
        testing::ExitedWithCode(4), "way out ran");
}

// Qt's X11 plug-in says why before its exit(); the way out then runs while
// static data made after the object is still there.
TEST(QuitAtExit, AnExitAnnouncedAsTheDisplayConnectionBreakingRunsTheWayOutFirst)
{
    struct MadeLater {
        ~MadeLater() { std::fputs("later static data gone\n", stderr); }
    };
    EXPECT_EXIT(
        {
            const platform::QuitAtExit quitAtExit([] { std::fputs("way out ran\n", stderr); });
            static MadeLater later;
            qWarning("The X11 connection broke (error 1). Did the X11 server die?");
            std::exit(1);
        },
        testing::ExitedWithCode(1), "The X11 connection broke.*way out ran.*later static data gone");
}

TEST(QuitAtExit, AWayOutThatHangsEndsTheProcessWithStatusOneAtTheLimit)
{
    EXPECT_EXIT(
        {
            const platform::QuitAtExit quitAtExit(
                [] {
                    for (;;)
                        ::pause();
                },
                200ms);
            std::exit(0);
        },
        testing::ExitedWithCode(1), "the way out did not end within 200 ms");
}

// The normal way out runs the steps itself; an exit() on a thread of its own
// would race the thread that owns what they take down.
TEST(QuitAtExit, NothingRunsOnceTheObjectIsGoneNorForAnExitOnAnotherThread)
{
    EXPECT_EXIT(
        {
            { const platform::QuitAtExit quitAtExit([] { ::_exit(7); }); }
            std::exit(3);
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EXIT(
        {
            const platform::QuitAtExit quitAtExit([] { ::_exit(7); });
            std::thread([] { std::exit(3); }).join();
        },
        testing::ExitedWithCode(3), "");
}
