/*
 * Checks when the termination watcher reports that an application has ended, using real processes
 * started from a private copy of the sleep program. The fixture collects each reported path in a
 * list, and the tests turn the main loop until a report arrives. One test covers an application
 * with two processes, the other an application that is not running and a watch that is stopped.
 */
#include "platform/desktop/ApplicationTerminationWatcher.h"

#include "MainLoop.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A program of a name no other test runs: a copy of sleep.
class TerminationWatcher : public ::testing::Test {
protected:
    // The program is copied into a temporary folder of this fixture, so other sleep processes on
    // the machine run from a different path. QFile::copy keeps the permissions, so the copy can be
    // executed.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        program = QFileInfo(folder.filePath("watched-app")).absoluteFilePath();
        ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable("sleep"), program));
        watcher.setListener([this](const QString& path) { ended << path; });
    }

    // Sleeps for 60 seconds, so a process ends during a test because it is killed, not by itself.
    // EXPECT is used because ASSERT cannot return from a function with a result.
    std::unique_ptr<QProcess> start()
    {
        auto process = std::make_unique<QProcess>();
        process->start(program, {"60"});
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    QTemporaryDir folder;
    QString program;
    platform::ApplicationTerminationWatcher watcher;
    QStringList ended;
};

} // namespace

TEST_F(TerminationWatcher, ReportsOnceTheLastProcessOfTheApplicationEnds)
{
    auto first = start();
    auto second = start();
    // Both processes must be visible under the copied path before the watch begins, or it could
    // start out knowing just one of them.
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return platform::ApplicationTerminationWatcher::processesRunning(program).size() == 2; }));
    watcher.watch(program);

    // Killed but not yet reaped: still ended.
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    testsupport::runMainLoopOnce();
    EXPECT_TRUE(ended.isEmpty()) << "another process of the application still runs";

    second->kill();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended, QStringList{program});
    EXPECT_FALSE(watcher.isWatching());
    first->waitForFinished();
    second->waitForFinished();
}

TEST_F(TerminationWatcher, ApplicationNotRunningIsReportedEndedAndStopCancels)
{
    watcher.watch(program);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended, QStringList{program});

    // Drops the first report, so the final check sees only what the second watch brings.
    ended.clear();
    auto process = start();
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return platform::ApplicationTerminationWatcher::processesRunning(program).size() == 1; }));
    watcher.watch(program);
    // Stopped while the process still runs, so its end just below must go unreported.
    watcher.stop();
    process->kill();
    process->waitForFinished();
    testsupport::runMainLoopOnce();
    EXPECT_TRUE(ended.isEmpty());
}
