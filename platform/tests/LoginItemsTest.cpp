// Login items as XDG autostart entries in the temporary home's
// $XDG_CONFIG_HOME/autostart.

#include "platform/LoginItems.h"
#include "platform/Places.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

using platform::LoginItem;
using platform::LoginItems;

namespace {

// A file that cannot be opened gives "<missing>" and not an empty array, so an absent entry is not
// mistaken for an empty one and a failed comparison shows the cause.
QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The folder must exist already, since opening a file does not create one. WriteOnly truncates, so
// an earlier entry is replaced whole. ASSERT_TRUE returns from this helper alone: the calling test
// is marked as failed but runs on.
void Write(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

class LoginItemsTest : public testing::Test {
protected:
    // The tests share one folder, so each starts with it gone. A test that begins with add()
    // therefore also requires add() to create the folder.
    void SetUp() override { QDir(items.folder()).removeRecursively(); }
    void TearDown() override { QDir(items.folder()).removeRecursively(); }

    LoginItems items;
    const LoginItem vistrel {"com.quorvant.Vistrel", "Vistrel", "/opt/quorvant/bin/Vistrel", {}};
};

} // namespace

TEST_F(LoginItemsTest, AddWritesOneEntryInTheAutostartFolderEvenTwice)
{
    EXPECT_EQ(items.folder(), platform::Places::preferencesFolder() + "/autostart");
    EXPECT_FALSE(items.contains(vistrel.id));
    ASSERT_TRUE(items.add(vistrel));
    ASSERT_TRUE(items.add(vistrel));
    EXPECT_TRUE(items.contains(vistrel.id));
    EXPECT_EQ(QDir(items.folder()).entryList(QDir::Files), QStringList {"com.quorvant.Vistrel.desktop"});
    EXPECT_EQ(Contents(items.folder() + "/com.quorvant.Vistrel.desktop"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Vistrel\n"
              "Exec=/opt/quorvant/bin/Vistrel\n"
              "Terminal=false\n");
}

TEST_F(LoginItemsTest, RemoveTakesOnlyOurOwnEntry)
{
    // Entries of other programs, some with names much like ours.
    const QStringList others {"Vistrel.desktop", "org.other.Vistrel.desktop", "com.quorvant.Vistrel.desktop.bak",
                              "com.quorvant.VistrelPane.desktop"};
    // SetUp() has removed the folder and Write() does not create it.
    QDir().mkpath(items.folder());
    for (const QString& other : others)
        Write(items.folder() + "/" + other, "[Desktop Entry]\nExec=/usr/bin/Vistrel\n");
    ASSERT_TRUE(items.add(vistrel));

    EXPECT_TRUE(items.remove(vistrel.id));
    EXPECT_FALSE(items.contains(vistrel.id));
    EXPECT_TRUE(items.remove(vistrel.id)); // none left either way
    QStringList left = QDir(items.folder()).entryList(QDir::Files);
    QStringList expected = others;
    left.sort();
    expected.sort();
    EXPECT_EQ(left, expected);
}

TEST_F(LoginItemsTest, ExecValuesAreQuotedAndEscaped)
{
    // An Exec value is escaped twice: first as a quoted argument, then as a string value of the
    // file. So a$b becomes a\$b, and doubling the backslash gives "a\\$b" in the file; a single
    // backslash ends up as four. A percent sign is doubled but needs no quotes, while an empty
    // argument needs them to be kept at all. An empty exec marks input that must be refused.
    const struct {
        const char* program;
        QStringList arguments;
        const char* exec; // as it stands in the file
    } rows[] = {
        {"/usr/bin/HalvexZentrik", {"--login"}, "/usr/bin/HalvexZentrik --login"},
        {"/opt/my apps/Vistrel", {}, "\"/opt/my apps/Vistrel\""},
        {"/opt/q/bin/p", {"100%", "a$b", "say \"hi\""}, "/opt/q/bin/p 100%% \"a\\\\$b\" \"say \\\\\"hi\\\\\"\""},
        {"/opt/q/bin/p", {"back\\slash", ""}, "/opt/q/bin/p \"back\\\\\\\\slash\" \"\""},
        // What cannot be written at all.
        {"bin/Vistrel", {}, ""},
        {"/opt/q/bin/p", {"two\nlines"}, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(LoginItems::execValue(row.program, row.arguments), row.exec) << row.program;

    LoginItem withArguments = vistrel;
    withArguments.arguments = {"--from login"};
    ASSERT_TRUE(items.add(withArguments));
    // The line breaks on both sides make this match a whole line, so nothing may stand before Exec
    // or after the closing quote.
    EXPECT_TRUE(Contents(items.entryPath(vistrel.id)).contains("\nExec=/opt/quorvant/bin/Vistrel \"--from login\"\n"));
}

TEST_F(LoginItemsTest, BadIdsAndItemsAreRefusedWithoutWritingAnything)
{
    for (const char* id : {"", ".hidden", "../escape", "a/b", "name with space", "tab\tid"}) {
        EXPECT_FALSE(LoginItems::isValidId(id)) << id;
        LoginItem item = vistrel;
        item.id = id;
        EXPECT_FALSE(items.add(item)) << id;
        // A bad id is an error here, unlike a valid id without an entry, for which remove()
        // returns true.
        EXPECT_FALSE(items.remove(id)) << id;
        EXPECT_FALSE(items.contains(id)) << id;
    }
    LoginItem relative = vistrel;
    relative.program = "Vistrel";
    EXPECT_FALSE(items.add(relative));
    LoginItem badName = vistrel;
    // A line break in the name would end the Name line and turn the rest into a line of its own.
    badName.name = "Vis\ntrel";
    EXPECT_FALSE(items.add(badName));
    EXPECT_TRUE(QDir(items.folder()).entryList(QDir::Files).isEmpty());
}

TEST_F(LoginItemsTest, AnEntryTheUserSwitchedOffDoesNotCount)
{
    ASSERT_TRUE(items.add(vistrel));
    for (const QByteArray& switchedOff : {QByteArray("Hidden=true\n"), QByteArray("X-GNOME-Autostart-enabled=false\n")}) {
        // Each key is tried alone, so either one must be enough to switch the entry off.
        Write(items.entryPath(vistrel.id), "[Desktop Entry]\nExec=/opt/quorvant/bin/Vistrel\n" + switchedOff);
        EXPECT_FALSE(items.contains(vistrel.id)) << switchedOff.constData();
    }
    // The same keys in another group change nothing.
    Write(items.entryPath(vistrel.id), "[Desktop Entry]\nExec=/x\n[Desktop Action a]\nHidden=true\n");
    EXPECT_TRUE(items.contains(vistrel.id));
    // Adding again switches it back on.
    Write(items.entryPath(vistrel.id), "[Desktop Entry]\nHidden=true\n");
    // add() has to replace the whole file: a Hidden line left behind would keep the entry switched
    // off.
    ASSERT_TRUE(items.add(vistrel));
    EXPECT_TRUE(items.contains(vistrel.id));
}

TEST_F(LoginItemsTest, ABuildTreesProgramGetsNoEntry)
{
    // A build tree: CMake's cache beside bin/ and lib/quorvant/.
    const QString tree = QDir::tempPath() + QStringLiteral("/login-items-build-%1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(QDir().mkpath(tree + "/bin") && QDir().mkpath(tree + "/lib/quorvant"));
    Write(tree + "/bin/Vistrel", "");
    Write(tree + "/CMakeCache.txt", "");
    LoginItem built = vistrel;
    built.program = tree + "/bin/Vistrel";
    EXPECT_FALSE(items.add(built));
    EXPECT_FALSE(items.contains(built.id));
    // The program and both folders stay in place, so the cache file is the one thing that differs
    // between the two add() calls.
    QFile::remove(tree + "/CMakeCache.txt");
    EXPECT_TRUE(items.add(built)) << "the same layout without the cache is an install";
    QDir(tree).removeRecursively();
}
