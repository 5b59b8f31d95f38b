/*
 * Runs a search end to end on real folders in a temporary tree and checks the path lists its
 * client receives; the extension filter is also tested alone. A typical test lays out files, calls
 * performSearch and then runs the main loop until a list lands in mHandOvers. That member has no
 * lock, so the lists must arrive on the thread that runs the test. Tests that must act in the
 * middle of a crawl stop the worker with a HeldFolder, installed through setFolderScanHook before
 * the search starts. Watches are counted through /proc, which ties those tests to Linux.
 */
#include "MediaSearch/LCDMVSearchThread.h"
#include "MediaSearch/MediaFolderScan.h"

#include "MainLoop.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

using testsupport::runMainLoopUntil;

namespace {

using namespace std::chrono_literals;

// Watches this process holds, as the kernel lists them.
int inotifyWatchesOfThisProcess()
{
    // The count covers the whole process, so an exact expectation holds only while nothing else in
    // it uses inotify.
    int watches = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The System flag lets QDir list entries that are neither regular files nor folders, as an
    // inotify descriptor is.
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        // readlink writes no terminator, so the comparison below goes by the returned length. A
        // target cut off at 63 bytes cannot equal the 18-character inotify name.
        char target[64] = {};
        const ssize_t length =
            ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
        // A descriptor closed since the listing, such as the one the listing itself used, makes
        // readlink return -1 and is passed over.
        if (length <= 0 || QByteArray(target, length) != "anon_inode:inotify")
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        // The kernel writes one such line per watch, so a single inotify descriptor with two
        // watched folders adds 2.
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("inotify wd:"))
                ++watches;
    }
    return watches;
}

// Gives each test an empty folder to search, mRoot, and a sibling, mOutside, in the same temporary
// folder, so that a rename between the two crosses the edge of the searched tree as a plain move.
class MediaSearch : public ::testing::Test {
public:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running on folders that do not exist.
        ASSERT_TRUE(mTemp.isValid());
        mRoot = mTemp.filePath(QStringLiteral("media"));
        mOutside = mTemp.filePath(QStringLiteral("outside"));
        ASSERT_TRUE(QDir().mkpath(mRoot));
        ASSERT_TRUE(QDir().mkpath(mOutside));
    }

    QString at(const QString& relative) const { return mRoot + QLatin1Char('/') + relative; }

    // Makes missing parent folders too, and empties a file that already exists. A failed assertion
    // leaves only this function; the calling test goes on.
    static void touch(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    }

    // The callback keeps a pointer to the fixture, so the search must not outlive it. The tests
    // hold it in a local, which goes at the end of the test body.
    std::unique_ptr<LCDMVSearchThread> makeSearch(QStringList types = {QStringLiteral("mov"), QStringLiteral("mp4")})
    {
        return std::make_unique<LCDMVSearchThread>(
            MediaSearchClient{types, [this](const QStringList& paths) { mHandOvers.append(paths); }});
    }

    // Turns a path under mRoot into its short form, such as "sub/c.mov". Others stay whole, so
    // that a stray one shows up in a comparison. The slash in the prefix keeps a sibling like
    // "media2/s.mov" from being cut.
    QStringList relative(const QStringList& paths) const
    {
        QStringList names;
        for (const QString& path : paths)
            names.append(path.startsWith(mRoot + QLatin1Char('/')) ? path.mid(mRoot.size() + 1) : path);
        return names;
    }

    // Holds a crawl on the worker before it reads one folder, until released.
    class HeldFolder {
    public:
        // Must hold the path exactly as the crawl spells it, since the hook compares strings.
        explicit HeldFolder(QString folder) : mFolder(std::move(folder)) {}
        ~HeldFolder() { release(); }
        // The hook refers to this object, so it must live as long as the worker may call it. The
        // tests declare it before the search, which is therefore destroyed first.
        std::function<void(const QString&)> hook()
        {
            return [this](const QString& folder) {
                if (folder != mFolder)
                    return;
                std::unique_lock guard(mLock);
                mHeld = true;
                mChanged.notify_all();
                // Once released, the predicate is true at once, so a later crawl through the same
                // folder is not held again.
                mChanged.wait(guard, [&] { return mReleased; });
            };
        }
        bool waitUntilHeld()
        {
            std::unique_lock guard(mLock);
            // The time limit turns a crawl that never gets to the folder into a failed assertion
            // instead of a hang.
            return mChanged.wait_for(guard, 10s, [&] { return mHeld; });
        }
        void release()
        {
            {
                // Set under the lock so that the worker cannot miss the change between testing the
                // predicate and going to sleep.
                std::lock_guard guard(mLock);
                mReleased = true;
            }
            mChanged.notify_all();
        }

    private:
        const QString mFolder;
        std::mutex mLock;
        std::condition_variable mChanged;
        bool mHeld = false;
        bool mReleased = false;
    };

    // Drops order and duplicates, which is why repeated paths need the separate check in
    // expectNoPathTwice.
    static QSet<QString> setOf(const QStringList& list) { return QSet<QString>(list.cbegin(), list.cend()); }

    // Looks at the newest list only, so partial lists on the way there do no harm. An empty
    // expectation still needs at least one hand-over, because last() may not be called on an empty
    // list.
    bool waitForList(const QSet<QString>& expected)
    {
        return runMainLoopUntil(
            [&] { return !mHandOvers.isEmpty() && setOf(relative(mHandOvers.last())) == expected; });
    }

    void expectNoPathTwice() const
    {
        // A repeated path makes the set smaller than its list: two entries of "a.mov" give 1
        // against 2.
        for (const QStringList& list : mHandOvers)
            EXPECT_EQ(setOf(list).size(), list.size()) << list.join(QLatin1Char(' ')).toStdString();
    }

    QTemporaryDir mTemp;
    QString mRoot;
    QString mOutside;
    // Each list received, oldest first. Tests clear it before waiting for a new search, or an old
    // list would end the wait at once.
    QList<QStringList> mHandOvers;
};

TEST_F(MediaSearch, FirstCrawlHandsOverEachMatchingFileOnce)
{
    touch(at("a.mov"));
    touch(at("B.MOV"));
    touch(at("notes.txt"));
    touch(at(".hidden.mov"));
    // Its name is not hidden but its folder is, and neither row expects it: hidden folders are not
    // entered.
    touch(at(".cache/c.mov"));
    touch(at("sub/d.mp4"));
    touch(at("sub/deeper/e.Mp4"));
    touch(at("x.mov/inside.mov")); // a folder named like a movie
    // Expected next to a.mov although both lead to one file, because files are told apart by path.
    ASSERT_TRUE(QFile::link(at("a.mov"), at("link.mov")));
    // The link's target is never made, so following it finds no regular file and the name is left
    // out.
    ASSERT_TRUE(QFile::link(at("gone.mov"), at("dangling.mov")));

    struct Row {
        bool recursive;
        QSet<QString> expected;
    };
    const Row rows[] = {
        {true, {"a.mov", "B.MOV", "link.mov", "sub/d.mp4", "sub/deeper/e.Mp4", "x.mov/inside.mov"}},
        {false, {"a.mov", "B.MOV", "link.mov"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.recursive ? "recursive" : "this folder only");
        mHandOvers.clear();
        auto search = makeSearch();
        search->performSearch({mRoot}, row.recursive);
        // performSearch only starts the work; the search counts as running until the main loop has
        // delivered the result.
        EXPECT_TRUE(search->isSearchInProgress());
        ASSERT_TRUE(runMainLoopUntil([&] { return !mHandOvers.isEmpty(); }));
        // One more turn of the loop lets an unwanted second list show itself before the count is
        // checked.
        testsupport::runMainLoopOnce();
        ASSERT_EQ(mHandOvers.size(), 1);
        EXPECT_FALSE(search->isSearchInProgress());
        EXPECT_EQ(setOf(relative(mHandOvers.first())), row.expected);
        expectNoPathTwice();
    }
}

// Puts each name through both entry points, as UTF-8 bytes and as a QString, since the two must
// agree.
TEST(MediaTypeFilter, TakesTheClientsExtensionsInAnyCase)
{
    // The upper-case MP4 checks that the client's extensions are folded as well as the file names.
    const mediasearch::MediaTypeFilter filter({QStringLiteral("mov"), QStringLiteral("MP4"), QStringLiteral("mkv")});
    struct Row {
        const char* name; // UTF-8
        bool taken;
    };
    // The Kelvin sign row is a name with non-ASCII bytes that still matches "mkv", so comparing
    // ASCII bytes alone would not do. The rows "a.mo" and "a.movie" rule out matching by prefix in
    // either direction.
    const Row rows[] = {
        {"a.mov", true},
        {"A.MOV", true},
        {"a.Mp4", true},
        {"two.dots.mkv", true},
        {"caf\xC3\xA9.mov", true},
        {"a.m\xE2\x84\xAAv", true}, // a Kelvin sign, which folds to k
        {"a.m\xC3\xB6v", false},
        {"a.mov.txt", false},
        {"mov", false},
        {".mov", false},
        {"a.", false},
        {"a.mo", false},
        {"a.movie", false},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(filter.addAnMovieWithName(row.name), row.taken);
        EXPECT_EQ(filter.addAnMovieWithPath(QString::fromUtf8(row.name)), row.taken);
        // The folder has a dot of its own: for the name "mov" the path is "/media/in.mov/mov", and
        // the folder's extension must not be taken for the file's.
        EXPECT_EQ(filter.addAnMovieWithPath(QStringLiteral("/media/in.mov/") + QString::fromUtf8(row.name)),
                  row.taken);
    }
}

// What a crawl keeps and the order it hands it over in: folder by folder,
// depth first, each folder's files in code-unit order.
TEST_F(MediaSearch, OddNamesAndKindsAreHandedOverInFolderOrder)
{
    for (const char* name : {"Zeta.MOV", "alpha.mov", "notes.mov.txt", "no extension", "ends with dot.", ".mov",
                             "caf\xC3\xA9.mov", "\xE6\x98\xA0\xE7\x94\xBB.mp4", "kelvin.m\xE2\x84\xAAv",
                             "folder.mov/inside.mov", "sub dir/b.mov", "sub dir/A.mov", "sub dir/deeper/c.mp4",
                             "sub dir/deeper/skip.txt"})
        touch(at(QString::fromUtf8(name)));
    ASSERT_TRUE(QFile::link(at("alpha.mov"), at("linked.mov")));
    // A pipe with a movie's name is no regular file, so it is missing from the expected list.
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("pipe.mov")).constData(), 0600), 0);
    // A name the file-name encoding cannot carry back could not be opened.
    const QByteArray undecodable = QFile::encodeName(mRoot) + "/bad\xFF.mov";
    // Made with the raw call because the byte FF is not valid UTF-8 and would not survive a trip
    // through QString.
    const int fd = ::open(undecodable.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);

    auto search = makeSearch({QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("mkv")});
    search->performSearch({mRoot}, true);
    ASSERT_TRUE(runMainLoopUntil([&] { return !mHandOvers.isEmpty(); }));
    // Code-unit order puts "Z" (5A) before "a" (61) and the CJK name (first unit 6620) after the
    // ASCII ones. The root's own files come before those of its subfolders, and "sub dir" before
    // "sub dir/deeper".
    const QStringList expected{"Zeta.MOV",
                               "alpha.mov",
                               QString::fromUtf8("caf\xC3\xA9.mov"),
                               QString::fromUtf8("kelvin.m\xE2\x84\xAAv"),
                               "linked.mov",
                               QString::fromUtf8("\xE6\x98\xA0\xE7\x94\xBB.mp4"),
                               "folder.mov/inside.mov",
                               "sub dir/A.mov",
                               "sub dir/b.mov",
                               "sub dir/deeper/c.mp4"};
    EXPECT_EQ(relative(mHandOvers.last()), expected);
}

// Each row starts from the same three files and a new search, makes one kind of change after the
// first list has arrived, and compares the list that follows.
TEST_F(MediaSearch, ChangesReachTheListAsTheyHappen)
{
    struct Row {
        const char* name;
        bool recursive;
        // Takes the fixture as an argument, so the lambdas in the table need no capture.
        std::function<void(MediaSearch&)> change;
        QSet<QString> expected; // besides the marker each row adds last
        // Names that must stand directly before the marker; left empty, the order is not checked.
        QStringList lastInOrder = {};
    };
    const Row rows[] = {
        {"create", true, [](MediaSearch& t) { touch(t.at("new.mov")); }, {"a.mov", "b.mov", "sub/c.mov", "new.mov"}},
        {"delete", true, [](MediaSearch& t) { QFile::remove(t.at("a.mov")); }, {"b.mov", "sub/c.mov"}},
        {"rename", true,
         [](MediaSearch& t) { QFile::rename(t.at("a.mov"), t.at("z.mov")); },
         {"b.mov", "sub/c.mov", "z.mov"},
         {"z.mov"}},
        {"move in", true,
         [](MediaSearch& t) {
             // Created outside first, so that the searched tree sees a finished file moved in and
             // not a file being created.
             touch(t.mOutside + "/in.mov");
             QFile::rename(t.mOutside + "/in.mov", t.at("sub/in.mov"));
         },
         {"a.mov", "b.mov", "sub/c.mov", "sub/in.mov"}},
        {"move out", true,
         [](MediaSearch& t) { QFile::rename(t.at("sub/c.mov"), t.mOutside + "/c.mov"); },
         {"a.mov", "b.mov"}},
        {"folder moved in", true,
         [](MediaSearch& t) {
             // The pack arrives already filled. The files in it cause no reports of their own, so
             // they can be found only by reading the moved folder and its subfolder.
             touch(t.mOutside + "/pack/one.mov");
             touch(t.mOutside + "/pack/inner/two.mov");
             QDir().rename(t.mOutside + "/pack", t.at("pack"));
         },
         {"a.mov", "b.mov", "sub/c.mov", "pack/one.mov", "pack/inner/two.mov"}},
        {"folder made and filled", true,
         [](MediaSearch& t) {
             // The files may be there before the new folders are watched. They must be found all
             // the same, and not listed twice when both a report and a reading show them.
             QDir().mkpath(t.at("fresh/deep"));
             touch(t.at("fresh/one.mov"));
             touch(t.at("fresh/deep/two.mov"));
         },
         {"a.mov", "b.mov", "sub/c.mov", "fresh/one.mov", "fresh/deep/two.mov"}},
        {"folder moved out", true,
         [](MediaSearch& t) { QDir().rename(t.at("sub"), t.mOutside + "/sub"); },
         {"a.mov", "b.mov"}},
        {"new subfolder, this folder only", false,
         [](MediaSearch& t) { touch(t.at("fresh/one.mov")); },
         {"a.mov", "b.mov"}},
        {"sibling folder with a longer name", true,
         [](MediaSearch& t) { touch(t.mRoot + "2/s.mov"); },
         {"a.mov", "b.mov", "sub/c.mov"}},
        {"several at once", true,
         [](MediaSearch& t) {
             touch(t.at("n1.mov"));
             touch(t.at("sub/n2.mov"));
             QFile::remove(t.at("b.mov"));
             // Moves a file between two folders of the tree: it must leave its old path and appear
             // under the new one.
             QFile::rename(t.at("a.mov"), t.at("sub/a2.mov"));
         },
         {"n1.mov", "sub/c.mov", "sub/n2.mov", "sub/a2.mov"}},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(mRoot).removeRecursively();
        QDir(mOutside).removeRecursively();
        // This folder lies beside mRoot, so clearing mRoot leaves it. Its path begins with mRoot's
        // text, which a comparison by characters instead of path components would mistake for
        // being inside.
        QDir(mRoot + "2").removeRecursively();
        // Needed again because a rename does not make the folder it moves into.
        QDir().mkpath(mOutside);
        touch(at("a.mov"));
        touch(at("b.mov"));
        touch(at("sub/c.mov"));
        mHandOvers.clear();

        auto search = makeSearch();
        search->performSearch({mRoot}, row.recursive);
        // Waiting here makes sure that the first crawl is over, so the row's change has to be
        // noticed afterwards.
        ASSERT_TRUE(runMainLoopUntil([&] { return !mHandOvers.isEmpty(); }));

        row.change(*this);
        // A last change that every row can wait for: once it shows, the
        // row's own change has been read too.
        touch(at("zz-marker.mov"));
        QSet<QString> expected = row.expected;
        if (!row.recursive)
            expected.remove(QStringLiteral("sub/c.mov"));
        expected.insert(QStringLiteral("zz-marker.mov"));
        ASSERT_TRUE(waitForList(expected))
            << relative(mHandOvers.last()).join(QLatin1Char(' ')).toStdString();
        // The list must still be the same after another turn of the loop.
        testsupport::runMainLoopOnce();
        EXPECT_EQ(setOf(relative(mHandOvers.last())), expected);
        if (!row.lastInOrder.isEmpty()) {
            // A renamed file leaves its place and comes last (before the marker).
            const QStringList list = relative(mHandOvers.last());
            // For the rename row the list has 4 entries, so mid(4 - 1 - 1, 1) picks index 2,
            // "z.mov", just ahead of the marker at index 3.
            EXPECT_EQ(list.mid(list.size() - 1 - row.lastInOrder.size(), row.lastInOrder.size()), row.lastInOrder);
        }
        expectNoPathTwice();
    }
}

TEST_F(MediaSearch, LoopsUnreadableAndMissingFoldersEndTheCrawl)
{
    touch(at("a/one.mov"));
    touch(at("a/b/two.mov"));
    // Both links lead back to "a". Following them would add paths such as "a/loop/one.mov", which
    // differ as text, so the comparison with the expected set catches them and expectNoPathTwice
    // would not.
    ASSERT_TRUE(QFile::link(at("a"), at("a/b/loop")));
    ASSERT_TRUE(QFile::link(at("a"), at("a/loop")));
    touch(at("locked/hidden.mov"));
    // The mode is put back further down, because the temporary folder cannot be cleared while this
    // one is unreadable.
    ASSERT_EQ(::chmod(QFile::encodeName(at("locked")).constData(), 0), 0);
    // Root reads the folder whatever its mode, so the expectation depends on what access reports.
    const bool permissionsHold = ::access(QFile::encodeName(at("locked")).constData(), R_OK) != 0;

    auto search = makeSearch();
    search->performSearch({mRoot}, true);
    ASSERT_TRUE(runMainLoopUntil([&] { return !mHandOvers.isEmpty(); }));
    QSet<QString> expected{"a/one.mov", "a/b/two.mov"};
    if (!permissionsHold)
        expected.insert(QStringLiteral("locked/hidden.mov")); // running as root
    EXPECT_EQ(setOf(relative(mHandOvers.last())), expected);
    expectNoPathTwice();
    ::chmod(QFile::encodeName(at("locked")).constData(), 0700);

    mHandOvers.clear();
    // The same object starts over on a path that does not exist. The client still gets a list, an
    // empty one, so it is not left waiting.
    search->performSearch({mTemp.filePath(QStringLiteral("no such folder"))}, true);
    ASSERT_TRUE(runMainLoopUntil([&] { return !mHandOvers.isEmpty(); }));
    EXPECT_TRUE(mHandOvers.last().isEmpty());
}

TEST_F(MediaSearch, ASearchedFolderMadeOrRemadeLaterIsSearched)
{
    auto search = makeSearch();
    // There is no folder to watch at first; the short interval keeps the waits below brief.
    search->setRescanInterval(50ms);
    search->performSearch({at("later")}, true);
    ASSERT_TRUE(runMainLoopUntil([&] { return !mHandOvers.isEmpty(); }));
    EXPECT_TRUE(mHandOvers.last().isEmpty());

    touch(at("later/sub/first.mov"));
    EXPECT_TRUE(waitForList({"later/sub/first.mov"}));

    // Gone, and back with other files.
    ASSERT_TRUE(QDir(at("later")).removeRecursively());
    // Losing the searched folder must empty the list and not end the search, since the same path
    // is filled again next.
    EXPECT_TRUE(waitForList({}));
    touch(at("later/second.mp4"));
    EXPECT_TRUE(waitForList({"later/second.mp4"}));
    // Added after the folder came back, to show that the remade folder is followed too and not
    // just read once.
    touch(at("later/third.mov"));
    EXPECT_TRUE(waitForList({"later/second.mp4", "later/third.mov"}));
    expectNoPathTwice();
}

TEST_F(MediaSearch, FoldersBeyondTheWatchLimitAreRereadOnTheTimer)
{
    for (const char* folder : {"s1", "s2", "s3", "s4"})
        touch(at(QString::fromLatin1(folder) + "/first.mov"));

    auto search = makeSearch();
    // The tree has five folders, the root and s1 to s4, so at least three go without a watch.
    search->setWatchLimit(2);
    search->setRescanInterval(50ms);
    search->performSearch({mRoot}, true);
    ASSERT_TRUE(runMainLoopUntil([&] { return !mHandOvers.isEmpty(); }));
    EXPECT_EQ(search->watchedFolderCount(), 2);

    // Every subfolder gets a file, so the test need not know which ones are watched.
    for (const char* folder : {"s1", "s2", "s3", "s4"})
        touch(at(QString::fromLatin1(folder) + "/later.mov"));
    EXPECT_TRUE(waitForList({"s1/first.mov", "s2/first.mov", "s3/first.mov", "s4/first.mov", "s1/later.mov",
                             "s2/later.mov", "s3/later.mov", "s4/later.mov"}));
    expectNoPathTwice();
}

TEST_F(MediaSearch, ChangesLostToAFullReportQueueAreFoundByRereading)
{
    QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    ASSERT_TRUE(limitFile.open(QIODevice::ReadOnly));
    // Text that is no number gives 0, which the next check skips along with limits that would need
    // too many files.
    const int queueLimit = limitFile.readAll().trimmed().toInt();
    if (queueLimit <= 0 || queueLimit > 200'000)
        GTEST_SKIP() << "report queue of " << queueLimit << " events";
    touch(at("sub/first.mov"));

    auto search = makeSearch();
    search->performSearch({mRoot}, true);
    ASSERT_TRUE(runMainLoopUntil([&] { return !mHandOvers.isEmpty(); }));

    // Without the main loop running nobody reads the reports, so these
    // overflow the kernel's queue and the last change's report is lost.
    for (int i = 0; i <= queueLimit; ++i)
        touch(at(QStringLiteral("n%1.txt").arg(i)));
    // Made last, when the queue is already full. The .txt files before it are not of the client's
    // types and stay out of the list.
    touch(at("sub/late.mov"));
    EXPECT_TRUE(waitForList({"sub/first.mov", "sub/late.mov"}));
}

TEST_F(MediaSearch, ANewSearchAbandonsTheRunningCrawlWithoutWaiting)
{
    touch(at("old/slow/held.mov"));
    touch(at("old/first.mov"));
    const QString newFolder = mTemp.filePath(QStringLiteral("new"));
    touch(newFolder + "/fresh.mov");

    HeldFolder hold(at("old/slow"));
    auto search = makeSearch();
    search->setFolderScanHook(hold.hook());
    search->performSearch({at("old")}, true);
    ASSERT_TRUE(hold.waitUntilHeld());
    // A folder is watched before it is read, so the held one already has its watch.
    EXPECT_GE(inotifyWatchesOfThisProcess(), 2); // old and old/slow

    search->performSearch({newFolder}, true); // returns while the old crawl is held
    // Zero means that the old watches went during the call and that the new crawl has not begun to
    // watch.
    EXPECT_EQ(inotifyWatchesOfThisProcess(), 0);
    hold.release();

    ASSERT_TRUE(runMainLoopUntil([&] { return !mHandOvers.isEmpty(); }));
    testsupport::runMainLoopOnce();
    // A second list here would have come from the abandoned crawl.
    ASSERT_EQ(mHandOvers.size(), 1);
    EXPECT_EQ(mHandOvers.first(), QStringList{newFolder + "/fresh.mov"});
    EXPECT_EQ(inotifyWatchesOfThisProcess(), 1);

    // The old tree's changes are no longer heard.
    touch(at("old/after.mov"));
    // Made after the change in the old tree, so waiting for it gives a stray report from there
    // time to show.
    touch(newFolder + "/marker.mov");
    ASSERT_TRUE(runMainLoopUntil([&] { return mHandOvers.last().size() == 2; }));
    for (const QStringList& list : mHandOvers)
        for (const QString& path : list)
            EXPECT_FALSE(path.startsWith(at("old"))) << path.toStdString();
}

TEST_F(MediaSearch, AbortStopsTheSearchWithoutStartingAnother)
{
    touch(at("tree/first.mov"));
    touch(at("tree/slow/held.mov"));
    HeldFolder hold(at("tree/slow"));
    auto search = makeSearch();
    search->setFolderScanHook(hold.hook());
    search->performSearch({at("tree")}, true);
    ASSERT_TRUE(hold.waitUntilHeld());
    EXPECT_TRUE(search->isSearchInProgress());
    EXPECT_EQ(search->searchPaths(), QStringList{at("tree")});

    // Takes effect while the worker is still held: the state and the watches are checked before
    // the release.
    search->setShouldAbortSearch(true);
    EXPECT_FALSE(search->isSearchInProgress());
    EXPECT_EQ(inotifyWatchesOfThisProcess(), 0);
    hold.release();
    // Nothing the stopped crawl found, and no later change, reaches the client.
    touch(at("tree/later.mov"));
    // Here the wait is meant to run out, so false is the good result.
    EXPECT_FALSE(runMainLoopUntil([&] { return !mHandOvers.isEmpty(); }, 1000));
    EXPECT_TRUE(search->paths().isEmpty());

    // A search after it works as ever.
    search->setFolderScanHook({});
    // The file added while the search was stopped appears now, because a new crawl reads the
    // folders afresh.
    search->performSearch({at("tree")}, true);
    EXPECT_TRUE(waitForList({"tree/first.mov", "tree/slow/held.mov", "tree/later.mov"}));
}

} // namespace
