/*
 * Checks where the suite's folders and programs are found, and with which permissions. Most tests
 * set environment variables through scoped objects, ask for a folder and compare the path; for
 * private folders they also read the mode from the file system. The last test starts real
 * processes and changes their program files under them.
 */
#include "platform/Places.h"

#include "ScopedEnvironment.h"
#include "TestHome.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace Places = platform::Places;

TEST(Places, PerUserFoldersFollowTheXdgVariables)
{
    const QString home = testsupport::homeFolder();
    EXPECT_EQ(Places::preferencesFolder(), home + "/config");
    // The suite's name is part of this path but not of the preferences folder, and the folder must
    // exist once its path has been returned.
    EXPECT_EQ(Places::applicationSupportFolder(), home + "/data/" SUITE_NAME);
    EXPECT_TRUE(QFileInfo(Places::applicationSupportFolder()).isDir());
    EXPECT_EQ(Places::temporaryItemsFolder(), home + "/runtime");
}

TEST(Places, RelativeXdgValuesAreIgnored)
{
    testsupport::ScopedEnvironment relative("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(Places::preferencesFolder(), testsupport::homeFolder() + "/.config");
}

TEST(Places, RuntimeFolderThatOthersCanReadIsNotUsed)
{
    const QString open = testsupport::homeFolder() + "/open-runtime";
    ::mkdir(QFile::encodeName(open).constData(), 0755);
    testsupport::ScopedEnvironment moved("XDG_RUNTIME_DIR", QFile::encodeName(open));
    const QString folder = Places::temporaryItemsFolder();
    EXPECT_NE(folder, open);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also holds. 0700 leaves the folder to its
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Another user holding /tmp/<suite>-<uid> must not split the user's
// processes over private folders of their own: they all meet in one folder
// in the home folder.
TEST(Places, TakenTemporaryNameFallsBackToOneFolderInTheHome)
{
    const QString root = testsupport::homeFolder() + "/taken-tmp";
    const QString taken = root + QStringLiteral("/" SUITE_NAME "-%1").arg(::getuid());
    ASSERT_TRUE(QDir().mkpath(taken));
    ::chmod(QFile::encodeName(taken).constData(), 0755);
    if (::getuid() == 0) {
        // Root would own the folder it just made, so it is handed to another user id. An ordinary
        // user may not do that; there, the mode 0755 alone has to make the folder unfit.
        ASSERT_EQ(::chown(QFile::encodeName(taken).constData(), 65534, 65534), 0);
    }
    const QString home = testsupport::homeFolder() + "/someone";
    testsupport::ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", "");
    testsupport::ScopedEnvironment temporary("TMPDIR", QFile::encodeName(root));
    // This home does not exist yet, so the fallback has to create its whole path.
    testsupport::ScopedEnvironment user("HOME", QFile::encodeName(home));

    const QString folder = Places::temporaryItemsFolder();
    EXPECT_EQ(folder, home + "/.cache/" SUITE_NAME "/runtime");
    EXPECT_EQ(Places::temporaryItemsFolder(), folder) << "the same folder on every call and in every process";
    struct stat info {};
    // lstat() does not follow links, so a symbolic link in place of the folder would show its own
    // mode and fail the check.
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());

    // A fallback folder of the user's that others could read is closed first.
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // Unlike the open runtime folder, which is passed over, this one is kept and its mode
    // repaired; moving elsewhere would split the processes again.
    EXPECT_EQ(Places::temporaryItemsFolder(), folder);
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Places, InstalledFoldersSitBesideTheBinFolder)
{
    // Test programs live in tests/ of the build tree, a sibling of bin/.
    EXPECT_TRUE(Places::installedDataFolder().endsWith("/share/" SUITE_NAME));
    EXPECT_TRUE(Places::pluginFolder().endsWith("/lib/" SUITE_NAME "/LCDDevices"));
    EXPECT_EQ(Places::programFolder(), QFileInfo(Places::executableFolder() + "/../bin").absoluteFilePath());
    // The variable's value is returned as it stands, with no suite name added and without the
    // folder having to exist.
    testsupport::ScopedEnvironment moved("SUITE_PLUGIN_DIR", "/somewhere/plugins");
    EXPECT_EQ(Places::pluginFolder(), "/somewhere/plugins");
    testsupport::ScopedEnvironment movedPrograms("SUITE_PROGRAM_DIR", "/somewhere/bin");
    EXPECT_EQ(Places::programFolder(), "/somewhere/bin");
}

// A program file replaced or removed while it runs (a rebuild, an upgrade)
// still names the program: the kernel's " (deleted)" is not part of it.
TEST(Places, ExecutablePathOfAProgramWhoseFileWasReplacedOrRemoved)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced" : "removed");
        const QString program = folder.filePath(replaced ? "replaced-sleep" : "removed-sleep");
        ASSERT_TRUE(QFile::copy("/bin/sleep", program));
        QProcess process;
        process.start(program, {"30"});
        ASSERT_TRUE(process.waitForStarted());
        EXPECT_EQ(Places::executablePath(process.processId()), program);
        ASSERT_TRUE(QFile::remove(program));
        // The copy has the same path but is a new file. The process still runs the old one, so the
        // kernel reports it as deleted in both rounds.
        if (replaced) {
            ASSERT_TRUE(QFile::copy("/bin/sleep", program));
        }
        // Confirms that the kernel did add its suffix; without it the next check would prove
        // nothing.
        EXPECT_TRUE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(process.processId())).endsWith(" (deleted)"));
        EXPECT_EQ(Places::executablePath(process.processId()), program);
        process.kill();
        process.waitForFinished();
    }
    EXPECT_EQ(Places::executablePath(), QFile::symLinkTarget("/proc/self/exe"));
    EXPECT_EQ(Places::executablePath(-1), QString());
}
