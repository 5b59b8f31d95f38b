/*
 * Checks the support code applets share: reading an integer setting or a picture, running
 * repeating timers, and claiming the single running copy. The picture tests place files in a
 * program data folder and look them up by name. The manual clock's tests move time by hand and
 * compare what fired with the exact times expected, while the system clock's test has to run the
 * main loop. What concerns the whole process is checked at that level, through its memory map or
 * through forked children.
 */
#include "AppletClock.h"
#include "AppletEnvironment.h"
#include "MainLoop.h"

#include "platform/Places.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include <sys/wait.h>
#include <unistd.h>

TEST(AppletSettings, EachKeyFallsBackToItsOwnDefault)
{
    const QVariantMap stored = {{"face", 13}, {"big", 99}, {"text", QStringLiteral("7")}, {"real", 2.0},
                                {"negative", -1}};
    struct Case {
        const char* key;
        int expected;
    };
    // With default 6 and range 0 to 14, 13 is taken as it is and 2.0 is read as 2 because it is
    // whole. 99 and -1 lie outside the range, "7" is text and "missing" is not stored, so these
    // four give 6.
    const Case cases[] = {{"face", 13}, {"big", 6}, {"text", 6}, {"real", 2}, {"negative", 6}, {"missing", 6}};
    for (const Case& c : cases)
        EXPECT_EQ(applet::SettingInteger(stored, QLatin1String(c.key), 6, 0, 14), c.expected) << c.key;
}

TEST(AppletPictures, FoundByNameWithOrWithoutExtension)
{
    const QString folder = platform::Places::programDataFolder(QStringLiteral("Sample"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QImage face(4, 4, QImage::Format_ARGB32);
    face.fill(Qt::white);
    ASSERT_TRUE(face.save(folder + "/WBface1.png"));
    // Only the PNG exists, so the other suffixes and the bare name must all lead to it.
    for (const char* name : {"WBface1.tif", "WBface1.tiff", "WBface1.icns", "WBface1", "WBface1.png"})
        EXPECT_EQ(applet::AppletPicture(QStringLiteral("Sample"), QLatin1String(name)).size(), QSize(4, 4)) << name;
    // The second name would reach the PNG saved above if it were simply joined to the folder, so a
    // null picture shows that names with a path in them are refused.
    for (const char* name : {"WBface2.tif", "../Sample/WBface1.png", ""})
        EXPECT_TRUE(applet::AppletPicture(QStringLiteral("Sample"), QLatin1String(name)).isNull()) << name;
}

bool imagePlugInsLoaded()
{
    // Linux lists each mapped library here with its path, and Qt keeps its image plug-ins in a
    // folder called imageformats.
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}

TEST(AppletPictures, ReadByTheirSuffixWithoutLoadingImagePlugIns)
{
    // A process of its own, which has decoded nothing yet; the picture is
    // one of the applets' own, since encoding one would load the plug-ins.
    ASSERT_FALSE(imagePlugInsLoaded());
    const QString folder = platform::Places::programDataFolder(QStringLiteral("Plain"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // QFile::copy does not overwrite, so a file left by an earlier run would make the copy fail.
    QFile::remove(folder + "/face.png");
    ASSERT_TRUE(QFile::copy(QStringLiteral(APPLET_SUPPORT_SOURCE_DIR "/resources/ok.png"), folder + "/face.png"));
    for (const char* name : {"face.png", "face.tif", "face"})
        EXPECT_EQ(applet::AppletPicture(QStringLiteral("Plain"), QLatin1String(name)).size(), QSize(16, 16)) << name;
    EXPECT_TRUE(applet::AppletPicture(QStringLiteral("Plain"), QStringLiteral("missing.tif")).isNull());
    // Keep this ahead of the mislabelled file, which only has to be readable and is not required
    // to do without plug-ins.
    EXPECT_FALSE(imagePlugInsLoaded());
    // A file whose content does not match its name is still read.
    QFile::remove(folder + "/mislabelled.jpg");
    ASSERT_TRUE(QFile::copy(folder + "/face.png", folder + "/mislabelled.jpg"));
    EXPECT_EQ(applet::AppletPicture(QStringLiteral("Plain"), QStringLiteral("mislabelled.jpg")),
              applet::AppletPicture(QStringLiteral("Plain"), QStringLiteral("face.png")));
}

TEST(ManualAppletClock, FiresDueTimersInOrderAndMovesWidgetTicks)
{
    applet::ManualAppletClock clock(QDateTime(QDate(2026, 12, 14), QTime(12, 0, 0)));
    std::vector<std::pair<char, qint64>> fired;
    const QDateTime start = clock.now();
    auto fast = clock.repeat(150, [&] { fired.push_back({'f', start.msecsTo(clock.now())}); });
    // Declared before it is assigned so that its own handler can capture it and reset it.
    std::unique_ptr<applet::AppletTimer> slow;
    slow = clock.repeat(300, [&] {
        fired.push_back({'s', start.msecsTo(clock.now())});
        slow.reset(); // a timer may stop itself while it fires
    });
    const uint32_t before = GetTickCount();
    clock.advance(450);
    // Each handler sees the time its timer was due, not the end of the advance. At 300 both are
    // due and the one created first goes first; the slow one then stops itself, so only the fast
    // one fires at 450.
    const std::vector<std::pair<char, qint64>> expected = {{'f', 150}, {'f', 300}, {'s', 300}, {'f', 450}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(GetTickCount() - before, 450u);
    EXPECT_EQ(clock.timerCount(), 1u);
}

TEST(ManualAppletClock, StallFiresEachLateTimerOnceThenAFullPeriodOn)
{
    applet::ManualAppletClock clock(QDateTime(QDate(2026, 12, 14), QTime(12, 0, 0)));
    std::vector<qint64> fired;
    auto second = clock.repeat(1000, [&] { fired.push_back(clock.elapsedMilliseconds()); });
    auto never = clock.repeat(20000, [&] { fired.push_back(-1); });
    clock.advance(1000);
    // The timer was next due at 2000, and the stall ends at 1000 + 5300 = 6300. The five periods
    // missed on the way give one call at 6300, and the next is due a full period later, at 7300,
    // not at 7000.
    clock.stall(5300);
    EXPECT_EQ(fired, (std::vector<qint64>{1000, 6300}));
    clock.advance(999);
    EXPECT_EQ(fired.size(), 2u);
    clock.advance(1);
    EXPECT_EQ(fired.back(), 7300);
    EXPECT_EQ(clock.now(), QDateTime(QDate(2026, 12, 14), QTime(12, 0, 7, 300)));
    // Still busy: nothing fires until the loop runs again, then once.
    clock.busy(2500);
    EXPECT_EQ(fired.size(), 3u);
    // The busy time moved the clock from 7300 to 9800, past the due times 8300 and 9300. Advancing
    // by nothing is enough to run the late timer, once.
    clock.advance(0);
    EXPECT_EQ(fired, (std::vector<qint64>{1000, 6300, 7300, 9800}));
}

TEST(SystemAppletClock, ATimerStoppedByItsOwnHandlerFiresNoMore)
{
    int fired = 0;
    std::unique_ptr<applet::AppletTimer> timer;
    timer = applet::AppletClock::system().repeat(1, [&] {
        ++fired;
        // Destroys the timer while it is still calling this handler, which the clock has to
        // survive.
        timer.reset();
    });
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return fired > 0; }));
    // Another timer's turn shows that the stopped one had its chance too.
    bool later = false;
    auto other = applet::AppletClock::system().repeat(5, [&] { later = true; });
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return later; }));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(timer, nullptr);
}

TEST(AppletInstance, OnlyOneCopyPerUser)
{
    // A second claim in another process fails while this one holds the lock.
    EXPECT_TRUE(applet::ClaimSingleInstance(QStringLiteral("Sample")));
    const pid_t child = ::fork();
    // The child leaves through _exit so that it neither runs the remaining tests nor the parent's
    // exit handlers. Its code is 0 when the claim was refused, as it should be.
    if (child == 0)
        ::_exit(applet::ClaimSingleInstance(QStringLiteral("Sample")) ? 1 : 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const pid_t other = ::fork();
    // A different name can be claimed while "Sample" is held, so here 0 stands for a successful
    // claim.
    if (other == 0)
        ::_exit(applet::ClaimSingleInstance(QStringLiteral("Other")) ? 0 : 1);
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
