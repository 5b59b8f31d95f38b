/*
 * Runs the profile store against real files and compares bytes, file names and result codes. Most
 * cases build profiles through the fixture, save or export them, then read the folder back or load
 * it into new profile objects. Expected file contents come from exporting the same profile to a
 * buffer, so they follow the profile's current state. Loaded profiles belong to the test and are
 * handed to keep(). Batched and background writes must be ended or waited for before their files
 * are checked.
 */
#include "ProfileStoreFixture.h"

#include "Model/Interface/DefaultScript.h"
#include "Model/Interface/NotificationIds.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The ids sort as A, B, C, so the sorted folder listings below can be written down in that order.
const QString kGuidA = "AAAAAAAA-0000-4000-8000-00000000000A";
const QString kGuidB = "BBBBBBBB-0000-4000-8000-00000000000B";
const QString kGuidC = "CCCCCCCC-0000-4000-8000-00000000000C";

class ProfileStore : public ProfileStoreFixture
{
protected:
    // The bytes the store writes for one profile.
    QByteArray exported(IQVD_Profile* profile)
    {
        // The container does not own what it holds: it goes out of scope here while the profile
        // lives on.
        IQVD_ProfileContainer one;
        one.AddObjectWithID(profile);
        QByteArray bytes;
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
        // has a result.
        EXPECT_EQ(m_Store.ExportToBuffer(bytes, &one, true), QVD_OK);
        return bytes;
    }

    // Each call creates new profile objects, even for files loaded before. They are already kept,
    // so a caller must neither keep nor destroy them again.
    std::vector<IQVD_Profile*> loadAll(const QString& folder)
    {
        IQVD_ProfileContainer loaded;
        EXPECT_EQ(m_Store.GetProfilesFromDir(&loaded, folder), QVD_OK);
        std::vector<IQVD_Profile*> profiles;
        for (IQVD_Profile* profile : loaded)
            profiles.push_back(keep(profile));
        return profiles;
    }
};

} // namespace

// One whole file stands among entries that must not load: a wrong ending, cut contents, an id that
// is a path, a folder, a fifo and a device. One bad entry must not stop the others from being
// read.
TEST_F(ProfileStore, OnlyLowerCaseQvpFilesLoadAndDamagedOnesAreReported)
{
    const QByteArray a = exported(keep(makeProfile(kGuidA, "A")));
    const QByteArray b = exported(keep(makeProfile(kGuidB, "B")));
    writeFile(m_Folder + "/A.qvp", a);
    writeFile(m_Folder + "/B.QVP", b);
    writeFile(m_Folder + "/notes.txt", b);
    // Half the bytes end before the closing tags, so the XML is incomplete.
    writeFile(m_Folder + "/damaged.qvp", a.left(a.size() / 2));
    // This file is whole except for its id, so it is the id check that must turn it away, not the
    // parser.
    writeFile(m_Folder + "/escape.qvp", QByteArray(a).replace(kGuidA.toUtf8(), "../../outside"));
    ASSERT_TRUE(QDir(m_Folder).mkdir("folder.qvp"));
    // Opening these would wait for a writer or read without end.
    ASSERT_EQ(::mkfifo(QFile::encodeName(m_Folder + "/fifo.qvp").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", m_Folder + "/device.qvp"));

    const auto profiles = loadAll(m_Folder);
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(nameOf(profiles[0]), "A");
    const QString problems = m_Store.TakeReadProblems().join('\n');
    EXPECT_TRUE(problems.contains("damaged.qvp")) << problems.toStdString();
    EXPECT_TRUE(problems.contains("escape.qvp")) << problems.toStdString();
    EXPECT_TRUE(problems.contains("fifo.qvp")) << problems.toStdString();
    EXPECT_TRUE(problems.contains("device.qvp")) << problems.toStdString();
    // The search is case-sensitive, so "damaged.qvp" and the other lower-case names do not match
    // "A.qvp".
    EXPECT_FALSE(problems.contains("A.qvp")) << problems.toStdString();
}

TEST_F(ProfileStore, FileWithTwoProfilesLoadsBothInOrder)
{
    IQVD_ProfileContainer two;
    // The profile with the higher id goes in first. Sorting by id or by name would swap the two,
    // so the checks below hold only if file order is kept.
    two.AddObject(keep(makeProfile(kGuidB, "second-in-name-first-in-file")));
    two.AddObject(keep(makeProfile(kGuidA, "first")));
    ASSERT_EQ(m_Store.Export(m_Folder + "/two.qvp", &two, true), QVD_OK);
    const auto profiles = loadAll(m_Folder);
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(nameOf(profiles[0]), "second-in-name-first-in-file");
    EXPECT_EQ(nameOf(profiles[1]), "first");
}

// A folder large enough to be read by several threads at once comes back
// exactly as one thread would read it: every profile whole, in the order of
// the file names, and every damaged file reported, in that order too. A few
// files are too large to be parsed ahead and are read as they are parsed.
TEST_F(ProfileStore, ALargeFolderLoadsWholeInNameOrder)
{
    constexpr int kFiles = 150;
    const QString longDescription(300'000, QLatin1Char('d'));
    QStringList expectedNames;
    QStringList expectedProblems;
    for (int n = 0; n < kFiles; ++n) {
        // Padding to three digits makes name order equal number order: "009" sorts before "010",
        // while a bare "9" would sort after "10".
        const QString name = QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
        // Adding 0x10000000 always yields eight hex digits, the length of an id's first group: n =
        // 10 gives "1000000a".
        const QString guid = QStringLiteral("%1-0000-4000-8000-000000000000").arg(n + 0x10000000, 8, 16);
        const QString path = m_Folder + "/" + name + ".qvp";
        // True for 5, 42, 79 and 116. These four fifos must be reported without being waited on.
        if (n % 37 == 5) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            expectedProblems << path;
            continue;
        }
        IQVD_Profile* profile = makeProfile(guid, name, "/usr/bin/game-" + name, 1 + n % 4);
        // True for 20, 70 and 120. None of them is a fifo or gets cut below, so all three long
        // files have to load whole.
        if (n % 50 == 20)
            profile->SetDescription(longDescription);
        const QByteArray bytes = exported(profile);
        // Only the bytes are needed from here on, and the loader creates its own objects, so the
        // profile is not kept.
        m_ProfileFactory.Destroy(profile);
        // True for the 15 numbers ending in 3, none of which is a fifo. With the four fifos that
        // makes 19 problems and leaves 131 profiles to load.
        if (n % 10 == 3) {
            // Cutting the tail leaves the root element unclosed, so the fault shows only at the
            // end of an otherwise good file.
            writeFile(path, bytes.left(bytes.size() - 20));
            expectedProblems << path;
        } else {
            writeFile(path, bytes);
            expectedNames << name;
        }
    }

    const auto profiles = loadAll(m_Folder);
    QStringList names;
    // Each name is also the number its contents were derived from, so a mix-up between files shows
    // as a mismatch. Name "070" reads as 70 in base ten: 1 + 70 % 4 = 3 macros, and 70 % 50 = 20
    // means the long description.
    for (IQVD_Profile* profile : profiles) {
        names << nameOf(profile);
        IQVD_String target;
        profile->GetTarget(target);
        EXPECT_EQ(QString(target.c_str()), "/usr/bin/game-" + nameOf(profile));
        EXPECT_EQ(int(profile->GetMacroCount()), 1 + nameOf(profile).toInt() % 4) << nameOf(profile).toStdString();
        IQVD_String description;
        profile->GetDescription(description);
        EXPECT_EQ(QString(description.c_str()).size(), nameOf(profile).toInt() % 50 == 20 ? longDescription.size() : 0)
            << nameOf(profile).toStdString();
    }
    EXPECT_EQ(names, expectedNames);
    QStringList problemFiles;
    for (const QString& problem : m_Store.TakeReadProblems())
        problemFiles << problem.section(QStringLiteral(": "), 0, 0);
    EXPECT_EQ(problemFiles, expectedProblems);
}

TEST_F(ProfileStore, SaveWritesTheGuidFileAndDeleteRemovesIt)
{
    // The file is named after the id and not the profile's name, which is why the rename below
    // rewrites the same file instead of adding a second one.
    IQVD_Profile* profile = keep(makeProfile(kGuidA, "A"));
    ASSERT_EQ(m_Store.SaveProfile(profile), QVD_OK);
    EXPECT_EQ(folderEntries(), QStringList{kGuidA + ".qvp"});
    EXPECT_EQ(readFile(m_Folder + "/" + kGuidA + ".qvp"), exported(profile));

    profile->SetName("renamed");
    ASSERT_EQ(m_Store.SaveProfile(profile), QVD_OK);
    EXPECT_TRUE(readFile(m_Folder + "/" + kGuidA + ".qvp").contains("name=\"renamed\""));
    EXPECT_EQ(folderEntries().size(), 1);

    EXPECT_EQ(m_Store.DeleteProfile(profile), QVD_OK);
    EXPECT_TRUE(folderEntries().isEmpty());
    // The file is already gone, and a delete that finds no file reports failure.
    EXPECT_EQ(m_Store.DeleteProfile(profile), QVD_E_FAIL);
}

// Saves in a batch replace no file before the batch ends; then each file
// holds its profile's last save, keeps its permissions, a profile deleted in
// the batch stays deleted, and nothing else is left in the folder.
TEST_F(ProfileStore, ABatchReplacesItsFilesOnlyWhenItEnds)
{
    const QString pathA = m_Folder + "/" + kGuidA + ".qvp";
    IQVD_Profile* a = keep(makeProfile(kGuidA, "A"));
    IQVD_Profile* b = keep(makeProfile(kGuidB, "B"));
    IQVD_Profile* c = keep(makeProfile(kGuidC, "C"));
    ASSERT_EQ(m_Store.SaveProfile(a), QVD_OK);
    const QByteArray before = readFile(pathA);
    // This mode is 0640. A replacement file created with default permissions would most likely
    // differ from it, so the check after the batch shows that the old mode was carried over.
    ASSERT_TRUE(QFile::setPermissions(pathA, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));

    m_Store.BeginWriteBatch();
    a->SetName("first change");
    // Both saves of A succeed although nothing reaches its file yet; the second must supersede the
    // first when the batch ends.
    EXPECT_EQ(m_Store.SaveProfile(a), QVD_OK);
    a->SetName("second change");
    EXPECT_EQ(m_Store.SaveProfile(a), QVD_OK);
    EXPECT_EQ(m_Store.SaveProfile(b), QVD_OK);
    EXPECT_EQ(m_Store.SaveProfile(c), QVD_OK);
    // The result tells only whether a file was on disk. The waiting save of C must still be
    // dropped, or ending the batch would create its file.
    EXPECT_EQ(m_Store.DeleteProfile(c), QVD_E_FAIL); // its file was never there
    EXPECT_EQ(readFile(pathA), before);
    EXPECT_FALSE(QFile::exists(m_Folder + "/" + kGuidB + ".qvp"));
    EXPECT_EQ(m_Store.EndWriteBatch(), QVD_OK);

    EXPECT_EQ(folderEntries(), (QStringList{kGuidA + ".qvp", kGuidB + ".qvp"}));
    EXPECT_EQ(readFile(pathA), exported(a));
    EXPECT_EQ(readFile(m_Folder + "/" + kGuidB + ".qvp"), exported(b));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(pathA).constData(), &status), 0);
    // The mask removes the file type and keeps the permission bits along with set-user, set-group
    // and sticky.
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // After the batch a save writes at once again.
    a->SetName("third change");
    EXPECT_EQ(m_Store.SaveProfile(a), QVD_OK);
    EXPECT_EQ(readFile(pathA), exported(a));
}

// A batch as large as a first start's is flushed by several threads at its
// end: every profile still lands in its own file, and nothing else is left.
TEST_F(ProfileStore, ALargeBatchLandsEveryProfileInItsFile)
{
    std::vector<IQVD_Profile*> profiles;
    QStringList expected;
    for (int n = 0; n < 100; ++n) {
        // The number is padded to the twelve digits of an id's last group, so the names collected
        // in expected are already in the order the folder lists them.
        const QString guid = QStringLiteral("DDDDDDDD-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
        profiles.push_back(keep(makeProfile(guid, QStringLiteral("profile %1").arg(n))));
        expected << guid + ".qvp";
    }
    m_Store.BeginWriteBatch();
    for (IQVD_Profile* profile : profiles)
        ASSERT_EQ(m_Store.SaveProfile(profile), QVD_OK);
    // Only the ending is checked, so files under other names may exist while the batch is open.
    // They must be gone at the comparison after it.
    for (const QString& name : folderEntries())
        EXPECT_FALSE(name.endsWith(".qvp")) << "no profile file before the batch ends: " << name.toStdString();
    EXPECT_EQ(m_Store.EndWriteBatch(), QVD_OK);

    EXPECT_EQ(folderEntries(), expected);
    // Comparing each file with its own profile would show contents that landed under another
    // profile's name.
    for (std::size_t n = 0; n < profiles.size(); ++n)
        EXPECT_EQ(readFile(m_Folder + "/" + expected[qsizetype(n)]), exported(profiles[n])) << n;
}

TEST_F(ProfileStore, OnlyGuidTextNamesAFile)
{
    // A relative path, an absolute path, no text, an id with a path after it, and an id in braces.
    // The last two contain a proper id, so the whole text has to match and not just a part of it.
    for (const char* sid : {"../../escaped", "/tmp/absolute", "", "AAAAAAAA-0000-4000-8000-00000000000A/../x",
                            "{AAAAAAAA-0000-4000-8000-00000000000A}"}) {
        IQVD_Profile* profile = keep(makeProfile(sid, "bad"));
        EXPECT_EQ(m_Store.SaveProfile(profile), QVD_E_INVALIDARG) << sid;
        EXPECT_EQ(m_Store.DeleteProfile(profile), QVD_E_FAIL) << sid;
    }
    EXPECT_TRUE(folderEntries().isEmpty());
    EXPECT_FALSE(QFile::exists(testsupport::homeFolder() + "/escaped.qvp"));
    // Lower-case ids are accepted and keep their case in the file name. The path is formed whether
    // or not the file exists.
    EXPECT_EQ(m_Store.ProfilePath("aaaaaaaa-0000-4000-8000-00000000000a"),
              m_Folder + "/aaaaaaaa-0000-4000-8000-00000000000a.qvp");
}

// Nothing calls the store here: it acts on the dispatcher's notifications by itself. The folder is
// checked right after sending, so the work must be done before SendNotification returns.
TEST_F(ProfileStore, ChangedAndDeletedNotificationsSaveAndDelete)
{
    IQVD_Profile* stored = keep(makeProfile(kGuidA, "A"));
    IQVD_Profile* fromDevice = keep(makeProfile(kGuidB, "B"));
    // A profile with a device handle lives on its device, so its change must not create a file.
    // The handle is only a marker and points at no object.
    fromDevice->SetProfilesToGoDeviceHandle(reinterpret_cast<void*>(std::uintptr_t(0x40000001)));
    m_Dispatcher.SendNotification(NOTIFY_PROFILE_CHANGED, nullptr, stored);
    m_Dispatcher.SendNotification(NOTIFY_PROFILE_CHANGED, nullptr, fromDevice);
    // A notification without a profile must be ignored.
    m_Dispatcher.SendNotification(NOTIFY_PROFILE_CHANGED, nullptr, nullptr);
    EXPECT_EQ(folderEntries(), QStringList{kGuidA + ".qvp"});
    m_Dispatcher.SendNotification(NOTIFY_PROFILE_DELETED, nullptr, stored);
    EXPECT_TRUE(folderEntries().isEmpty());
}

// The first announcement of a profile just loaded (start-up's) leaves its
// file alone when neither changed since the read; a change to either, or
// any later announcement, writes the file.
TEST_F(ProfileStore, AnnouncedProfilesUnchangedSinceTheLoadAreNotRewritten)
{
    const QString pathA = m_Folder + "/" + kGuidA + ".qvp";
    const QString pathB = m_Folder + "/" + kGuidB + ".qvp";
    // Hand-written, not as the store would write it.
    const QByteArray handA = "<profiles><profile guid=\"" + kGuidA.toUtf8() + "\" name=\"A\"/></profiles>";
    const QByteArray handB = "<profiles><profile guid=\"" + kGuidB.toUtf8() + "\" name=\"B\"/></profiles>";
    writeFile(pathA, handA);
    writeFile(pathB, handB);
    IQVD_ProfileContainer loaded;
    ASSERT_EQ(m_Store.GetProfiles(&loaded), QVD_OK);
    IQVD_Profile* a = keep(loaded.GetBySID(IQVD_String(kGuidA)));
    IQVD_Profile* b = keep(loaded.GetBySID(IQVD_String(kGuidB)));
    ASSERT_TRUE(a && b);

    // This save succeeds without writing. It also uses up the exemption, so the next save writes
    // although the profile is still the same.
    EXPECT_EQ(m_Store.SaveProfile(a), QVD_OK);
    EXPECT_EQ(readFile(pathA), handA) << "unchanged profile, unchanged file";
    EXPECT_EQ(m_Store.SaveProfile(a), QVD_OK);
    EXPECT_EQ(readFile(pathA), exported(a)) << "a second announcement is a change";

    // Another program rewrote B's file after the load: the profile in memory wins.
    writeFile(pathB, handB + "\n");
    EXPECT_EQ(m_Store.SaveProfile(b), QVD_OK);
    EXPECT_EQ(readFile(pathB), exported(b));

    // A second load brings new objects and a new exemption for each of them. A's file is now in
    // the store's own form.
    IQVD_ProfileContainer again;
    ASSERT_EQ(m_Store.GetProfiles(&again), QVD_OK);
    IQVD_Profile* changed = keep(again.GetBySID(IQVD_String(kGuidA)));
    for (IQVD_Profile* profile : again) {
        // The changed profile was kept above; keeping it again would destroy it twice at the end.
        if (profile != changed)
            keep(profile);
    }
    // This is the first save since the load, so only the changed script can cause the write.
    changed->SetScriptContent("-- changed after the load\n");
    EXPECT_EQ(m_Store.SaveProfile(changed), QVD_OK);
    EXPECT_TRUE(readFile(pathA).contains("changed after the load"));
}

// The default script that a profile read without one is given at every
// load is no change to write; any other change, or that script given to a
// profile that had its own, is.
TEST_F(ProfileStore, OnlyTheDefaultScriptGivenAfterTheLoadIsNoChange)
{
    const QByteArray withoutScript = "<profiles><profile guid=\"" + kGuidA.toUtf8() + "\" name=\"A\"/></profiles>";
    const QByteArray withScript =
        "<profiles><profile guid=\"" + kGuidA.toUtf8() + "\" name=\"A\"><script>-- mine</script></profile></profiles>";
    // A row loads its file, applies the change and saves once. The flag tells whether that save
    // must replace the file or leave its bytes alone.
    struct Case
    {
        const char* name;
        QByteArray file;
        std::function<void(IQVD_Profile*)> change;
        bool rewritten;
    };
    const std::vector<Case> cases = {
        {"default script given", withoutScript, [](IQVD_Profile* p) { p->SetScriptContent(kDefaultScript); }, false},
        {"another script given", withoutScript, [](IQVD_Profile* p) { p->SetScriptContent("-- other\n"); }, true},
        {"default script given, then renamed", withoutScript,
         [](IQVD_Profile* p) {
             p->SetScriptContent(kDefaultScript);
             p->SetName("renamed");
         },
         true},
        {"own script replaced by the default", withScript, [](IQVD_Profile* p) { p->SetScriptContent(kDefaultScript); },
         true},
    };
    const QString path = m_Folder + "/" + kGuidA + ".qvp";
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Every row writes the same path anew and loads it into a fresh object, so no row depends
        // on what the one before it left.
        writeFile(path, row.file);
        IQVD_ProfileContainer loaded;
        ASSERT_EQ(m_Store.GetProfiles(&loaded), QVD_OK);
        // Fatal, because the next line dereferences the first element.
        ASSERT_EQ(loaded.GetCount(), 1);
        IQVD_Profile* profile = keep(*loaded.begin());
        row.change(profile);
        EXPECT_EQ(m_Store.SaveProfile(profile), QVD_OK);
        if (row.rewritten)
            EXPECT_EQ(readFile(path), exported(profile));
        else
            EXPECT_EQ(readFile(path), row.file);
    }
}

TEST_F(ProfileStore, FailedSaveLeavesTheOldFile)
{
    IQVD_Profile* profile = keep(makeProfile(kGuidA, "old"));
    ASSERT_EQ(m_Store.SaveProfile(profile), QVD_OK);
    const QByteArray old = readFile(m_Folder + "/" + kGuidA + ".qvp");

    // It has the same id and therefore the same file. Its 400 macros make it larger than the 8192
    // bytes allowed below.
    IQVD_Profile* big = keep(makeProfile(kGuidA, "new", QString(), 400));
    // The child's file-size limit makes the save fail halfway, as a full
    // disk or a crash would.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The limit is set in a child because it would stay in force for the rest of the process.
    // Ignoring the signal turns an oversized write into an error return instead of ending the
    // process. Leaving with _exit skips the exit handlers and buffered output inherited from the
    // parent.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{8192, 8192};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(m_Store.SaveProfile(big) == QVD_E_FAIL ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False if a signal ended the child, in which case there would be no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(m_Folder + "/" + kGuidA + ".qvp"), old);
    // The partly written data must not stay behind under another name either.
    EXPECT_EQ(folderEntries(), QStringList{kGuidA + ".qvp"});
}

TEST_F(ProfileStore, AFailedExportSaysWhichFileAndWhyOnce)
{
    IQVD_Profile* profile = keep(makeProfile(kGuidA, "one"));
    // The folder in this path does not exist, so opening the file fails with ENOENT, whose text
    // the problem has to carry.
    const QString unwritable = m_Folder + "/missing/one.qvp";
    EXPECT_EQ(m_Store.Export(unwritable, profile, true), QVD_E_FAIL);
    // A later success must neither add a problem nor clear the one already recorded.
    ASSERT_EQ(m_Store.Export(m_Folder + "/written.qvp", profile, true), QVD_OK);
    const QStringList problems = m_Store.TakeExportProblems();
    ASSERT_EQ(problems.size(), 1) << problems.join('\n').toStdString();
    EXPECT_TRUE(problems.front().contains(unwritable));
    EXPECT_TRUE(problems.front().contains(QString::fromLocal8Bit(std::strerror(ENOENT)))) << problems.front().toStdString();
    // Taking the problems empties the list, so each one is reported once.
    EXPECT_TRUE(m_Store.TakeExportProblems().isEmpty());
}

TEST_F(ProfileStore, ImportCopiesIntoTheStoreAndHandsTheProfilesOut)
{
    const QString outside = testsupport::homeFolder() + "/exported.qvp";
    IQVD_Profile* original = keep(makeProfile(kGuidA, "A", "/usr/games/a"));
    ASSERT_EQ(m_Store.Export(outside, original, false), QVD_OK);
    const QByteArray file = readFile(outside);
    EXPECT_EQ(file, exported(original));

    IQVD_ProfileContainer without;
    // Reads the file and hands its profiles out but writes nothing to the store's folder, as the
    // empty listing below confirms.
    ASSERT_EQ(m_Store.ImportWithoutOverwrite(outside, &without), QVD_OK);
    ASSERT_EQ(without.GetCount(), 1);
    // The container hands its profiles to the caller, so each import needs its own keep().
    keep(without.GetByNo(0));
    EXPECT_EQ(nameOf(without.GetByNo(0)), "A");
    EXPECT_TRUE(folderEntries().isEmpty());

    IQVD_ProfileContainer imported;
    ASSERT_EQ(m_Store.Import(outside, &imported), QVD_OK);
    ASSERT_EQ(imported.GetCount(), 1);
    keep(imported.GetByNo(0));
    EXPECT_EQ(folderEntries(), QStringList{kGuidA + ".qvp"});
    // Reading and writing again must reproduce the exported file byte for byte.
    EXPECT_EQ(readFile(m_Folder + "/" + kGuidA + ".qvp"), file);

    // Without a container the profiles read are given back, not leaked.
    EXPECT_EQ(m_Store.Import(outside, nullptr), QVD_OK);
    // A missing file does not make the call fail.
    EXPECT_EQ(m_Store.ImportWithoutOverwrite(testsupport::homeFolder() + "/missing.qvp", nullptr), QVD_OK);
}

// Export puts both profiles into one file, and import splits them into one file per id, so each
// can later be saved or deleted alone.
TEST_F(ProfileStore, ImportOfSeveralProfilesWritesOneFileEach)
{
    const QString outside = testsupport::homeFolder() + "/two.qvp";
    IQVD_ProfileContainer two;
    two.AddObject(keep(makeProfile(kGuidA, "A")));
    two.AddObject(keep(makeProfile(kGuidB, "B")));
    ASSERT_EQ(m_Store.Export(outside, &two, true), QVD_OK);
    IQVD_ProfileContainer imported;
    ASSERT_EQ(m_Store.Import(outside, &imported), QVD_OK);
    for (IQVD_Profile* profile : imported)
        keep(profile);
    EXPECT_EQ(imported.GetCount(), 2);
    EXPECT_EQ(folderEntries(), (QStringList{kGuidA + ".qvp", kGuidB + ".qvp"}));
    EXPECT_EQ(loadAll(m_Folder).size(), 2u);
}

// Does not use the fixture, because its own store must be initialized while the changed variable
// is in force.
TEST(ProfileStoreWithoutFolder, LoadsNothingAndSavesNowhere)
{
    // No folder can be created below a regular file, so a data home that points at one leaves the
    // store without a directory.
    const QString blocker = testsupport::homeFolder() + "/not-a-folder";
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", blocker.toUtf8());
    {
        CQVDProfileStoreMgr store;
        store.Initialize();
        EXPECT_TRUE(store.GetLocalStoreDirectory().isEmpty());
        IQVD_ProfileContainer loaded;
        EXPECT_EQ(store.GetProfiles(&loaded), QVD_OK);
        EXPECT_EQ(loaded.GetCount(), 0);
        // Without a folder even a proper id yields an empty path, not one relative to the working
        // directory.
        EXPECT_EQ(store.ProfilePath(kGuidA), "");
        EXPECT_EQ(store.Import(blocker, nullptr), QVD_OK);
    }
    // The environment belongs to the whole process, so later cases would otherwise look for their
    // store below the blocker.
    qputenv("XDG_DATA_HOME", saved);
}

// Saved in the background, each file ends with its profile's last save:
// a save back to what the disk still holds is not taken for no change while
// another is on its way, and a profile deleted right after a save stays
// deleted.
TEST_F(ProfileStore, BackgroundSavesEndWithTheLastAndDeletesAreNotUndone)
{
    // From here on a successful save means the write was accepted. The file may be read only after
    // WaitForWrites().
    m_Store.WriteInBackground();
    IQVD_Profile* profile = keep(makeProfile(kGuidA, "first"));
    const QString file = m_Folder + "/" + kGuidA + ".qvp";
    ASSERT_EQ(m_Store.SaveProfile(profile), QVD_OK);
    m_Store.WaitForWrites();
    const QByteArray first = readFile(file);
    ASSERT_TRUE(first.contains("name=\"first\""));

    // The last name equals what the file held at the start. If the final save were compared with
    // the disk while "second" or "third" was waiting, it would be skipped and the file would end
    // with an older name.
    for (const char* name : {"second", "third", "first"}) {
        profile->SetName(name);
        ASSERT_EQ(m_Store.SaveProfile(profile), QVD_OK);
    }
    m_Store.WaitForWrites();
    EXPECT_EQ(readFile(file), first);
    // Twenty quick saves may overtake one another; only the last, "name 19", may remain.
    for (int n = 0; n < 20; ++n) {
        profile->SetName(QStringLiteral("name %1").arg(n));
        ASSERT_EQ(m_Store.SaveProfile(profile), QVD_OK);
    }
    m_Store.WaitForWrites();
    EXPECT_TRUE(readFile(file).contains("name=\"name 19\""));

    IQVD_Profile* doomed = keep(makeProfile(kGuidB, "doomed"));
    ASSERT_EQ(m_Store.SaveProfile(doomed), QVD_OK);
    // The delete succeeds whether or not the save has reached the disk yet, unlike in a batch.
    // Waiting afterwards gives a leftover write the chance to bring the file back, which must not
    // happen.
    EXPECT_EQ(m_Store.DeleteProfile(doomed), QVD_OK);
    m_Store.WaitForWrites();
    EXPECT_EQ(folderEntries(), QStringList{kGuidA + ".qvp"});
}
