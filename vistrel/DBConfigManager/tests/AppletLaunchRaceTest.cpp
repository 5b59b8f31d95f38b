// Applet launches against a process that swaps what an applet's path names
// between the check and the start.

#include "DBConfigManager/QVAppletLauncher.h"
#include "StoreTesting.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace storetesting;

namespace {

constexpr uid_t kOtherUser = 65534;

void WriteScript(const QString& path, const QByteArray& line, const QString& log, uid_t owner)
{
    QFile script(path);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho " + line + " >> '" + QFile::encodeName(log) + "'\n");
    script.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, owner), 0);
}

// A child process, as `user`, that exchanges the two names in `folder` over
// and over until it is killed.
int SwapOnce(const QString& folder, const QByteArray& first, const QByteArray& second)
{
    const QByteArray where = QFile::encodeName(folder) + '/';
    return ::renameat2(AT_FDCWD, where + first, AT_FDCWD, where + second, RENAME_EXCHANGE);
}

pid_t StartSwapping(const QString& folder, const QByteArray& first, const QByteArray& second, uid_t user)
{
    const int directory = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(directory, 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(user) != 0 || ::setuid(user) != 0)
            ::_exit(2);
        for (;;) {
            if (::renameat2(directory, first.constData(), directory, second.constData(), RENAME_EXCHANGE) != 0)
                ::_exit(3);
        }
    }
    ::close(directory);
    return child;
}

int Count(const QByteArray& text, char what)
{
    return static_cast<int>(std::count(text.begin(), text.end(), what));
}

} // namespace

// Whatever lies at the applet's path when it is started, only the file that
// was checked runs: never the program swapped in after the check.
TEST(AppletLaunches, ASwapBetweenCheckAndStartNeverRunsTheForeignProgram)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as a second user needs root";
    struct Row {
        const char* what;
        bool otherUserOwnsTheFolderAbove; // else the swap is of the file itself
    };
    for (const Row& row : {Row {"another user swaps the folder holding the applet", true},
                           Row {"another user's program is swapped for the applet", false}}) {
        SCOPED_TRACE(row.what);
        const QString base = ScratchFolder("launch-race");
        const QString log = base + "/ran.log";
        QDir().mkpath(base + "/apps");
        QDir().mkpath(base + "/other");
        ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0755), 0);
        QString swapIn;
        QByteArray swapped[2];
        if (row.otherUserOwnsTheFolderAbove) {
            // The applet sits in a folder of root's, below the other user's
            // folder; the other user swaps in a folder of its own.
            ASSERT_EQ(::chown(QFile::encodeName(base).constData(), kOtherUser, kOtherUser), 0);
            ASSERT_EQ(::chown(QFile::encodeName(base + "/other").constData(), kOtherUser, kOtherUser), 0);
            ASSERT_NO_FATAL_FAILURE(WriteScript(base + "/other/applet", "foreign", log, kOtherUser));
            swapIn = base;
            swapped[0] = "apps";
            swapped[1] = "other";
        } else {
            ASSERT_NO_FATAL_FAILURE(WriteScript(base + "/apps/foreign", "foreign", log, kOtherUser));
            swapIn = base + "/apps";
            swapped[0] = "applet";
            swapped[1] = "foreign";
        }
        ASSERT_NO_FATAL_FAILURE(WriteScript(base + "/apps/applet", "genuine", log, 0));
        const pid_t swapper =
            StartSwapping(swapIn, swapped[0], swapped[1], row.otherUserOwnsTheFolderAbove ? kOtherUser : 0);
        ASSERT_GT(swapper, 0);

        const QString applet = base + "/apps/applet";
        int started = 0;
        for (int launch = 0; launch < 200; ++launch)
            started += LaunchApplet(applet) ? 1 : 0;
        int status = 0;
        ASSERT_EQ(::waitpid(swapper, &status, WNOHANG), 0) << "the swapper stopped early";
        ::kill(swapper, SIGKILL);
        ::waitpid(swapper, &status, 0);

        // Once the swapping has stopped with the applet in its place, it starts
        // (unless a folder above it is another user's).
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(applet).constData(), &info), 0);
        if (info.st_uid != 0) {
            ASSERT_EQ(SwapOnce(swapIn, swapped[0], swapped[1]), 0);
        }
        const bool startsWhenLeftAlone = LaunchApplet(applet);
        EXPECT_NE(startsWhenLeftAlone, row.otherUserOwnsTheFolderAbove);
        started += startsWhenLeftAlone ? 1 : 0;

        // Every start is one line of the log once its program has run.
        QByteArray ran;
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] {
            QFile file(log);
            ran = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            return Count(ran, '\n') >= started;
        }));
        EXPECT_EQ(Count(ran, '\n'), started);
        EXPECT_FALSE(ran.contains("foreign"));
        if (row.otherUserOwnsTheFolderAbove) {
            EXPECT_EQ(started, 0) << "a folder above belongs to another user";
        }
    }
}
