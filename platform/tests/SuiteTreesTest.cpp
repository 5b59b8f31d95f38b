/*
 * Checks which copy of the suite a path belongs to, and how a stored program path is turned into
 * the matching program of the copy in use. The fixture lays out real files in a temporary folder,
 * and the expected paths are put together by the same small helpers that made the trees. The
 * programs are empty files that no case runs.
 */
#include "platform/SuiteTrees.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace SuiteTrees = platform::SuiteTrees;

namespace {

// Two copies of the suite side by side: an install and a build tree (the
// CMake cache beside bin/), each with bin/Vistrel and an applets folder.
class Trees : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        // Both trees get the same programs at the same relative paths, so a path from one has a
        // counterpart in the other.
        for (const QString& tree : {Install(), Build()}) {
            Program(tree + "/bin/Vistrel");
            Program(tree + "/lib/quorvant/Applets/Clockglance");
            Program(tree + "/lib/quorvant/Applets/Color Only/Camglance");
        }
        // The cache stays empty: that it exists is enough for the tree to count as a build tree.
        QFile cache(Build() + "/CMakeCache.txt");
        ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
    }

    QString Install() const { return m_root.path() + "/prefix"; }
    QString Build() const { return m_root.path() + "/clone/build/normal"; }
    QString Applets(const QString& tree) const { return tree + "/lib/quorvant/Applets"; }

    static void Program(const QString& path)
    {
        // Opening a file for writing does not create its folders, so they are made first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A newly written file has no execute permission, which a program needs.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QTemporaryDir m_root;
};

} // namespace

TEST_F(Trees, TreeOfAPathIsTheFolderHoldingBinVistrelBesideLibQuorvant)
{
    EXPECT_EQ(SuiteTrees::treeOf(Applets(Install()) + "/Color Only/Camglance"), Install());
    EXPECT_EQ(SuiteTrees::treeOf(Build() + "/bin/Vistrel"), Build());
    EXPECT_EQ(SuiteTrees::treeOf(m_root.path() + "/elsewhere/Clockglance"), QString());
    EXPECT_FALSE(SuiteTrees::isBuildTree(Install()));
    EXPECT_TRUE(SuiteTrees::isBuildTree(Build()));
    EXPECT_TRUE(SuiteTrees::isInstalledProgram(Install() + "/bin/Vistrel"));
    EXPECT_FALSE(SuiteTrees::isInstalledProgram(Build() + "/bin/Vistrel"));
    EXPECT_FALSE(SuiteTrees::isInstalledProgram(Applets(Build()) + "/Clockglance"));
    // A path in no tree counts as installed too, even though no such file was made here; the build
    // tree's programs are the ones answered with false.
    EXPECT_TRUE(SuiteTrees::isInstalledProgram(m_root.path() + "/elsewhere/program"));
}

TEST_F(Trees, StoredProgramFollowsTheTreeInUse)
{
    // This path is never created, so its old tree cannot be looked at on disk.
    const QString gone = m_root.path() + "/deleted-clone/build/normal/lib/quorvant/Applets/Clockglance";
    const QString outside = m_root.path() + "/own/Clockglance";
    Program(outside);
    // A path below an Applets folder keeps its part after that folder, "Color Only/Camglance" for
    // instance, under the tree in use. A missing program without such a folder in its path is
    // searched for by file name, which finds Camglance in its subfolder. An existing program
    // outside the trees is left as it is.
    const struct {
        const char* what;
        QString stored;
        QString ownTree;
        QString expected;
    } cases[] = {
        {"own tree's program stays", Applets(Install()) + "/Clockglance", Install(),
         Applets(Install()) + "/Clockglance"},
        {"build tree's program, from the install", Applets(Build()) + "/Clockglance", Install(),
         Applets(Install()) + "/Clockglance"},
        {"install's program, from the build tree", Applets(Install()) + "/Color Only/Camglance", Build(),
         Applets(Build()) + "/Color Only/Camglance"},
        {"a deleted clone's program", gone, Install(), Applets(Install()) + "/Clockglance"},
        {"a program outside any tree stays", outside, Install(), outside},
        {"colour-only program found by name", m_root.path() + "/gone/Camglance", Install(),
         Applets(Install()) + "/Color Only/Camglance"},
        {"no program of that name", Applets(Build()) + "/Mailglance", Install(), QString()},
    };
    for (const auto& testCase : cases) {
        const QString own = testCase.ownTree;
        QString why;
        EXPECT_EQ(SuiteTrees::resolveStoredProgram(testCase.stored, Applets(own), own, &why), testCase.expected)
            << testCase.what;
        // The reason is filled in exactly when no program was found, so an empty result comes with
        // an explanation and a found one without.
        EXPECT_EQ(why.isEmpty(), !testCase.expected.isEmpty()) << testCase.what << ": " << qPrintable(why);
    }
}
