/*
 * Checks a settings store with three layers, where a volatile value hides the user's value and
 * that one hides the registered default. Setters change memory alone; synchronize() brings the
 * object's own changes and the file together, so the cases look at the file through a second
 * object or as raw bytes. The cases use different identifiers, which keeps their files apart.
 * Warnings are gathered in one list for the whole process, so a case that counts them clears the
 * list first.
 */
#include "platform/UserDefaults.h"

#include "platform/Places.h"
#include "platform/PropertyList.h"

#include "TestHome.h"
#include "VariantTesting.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::PropertyList;
using platform::UserDefaults;
using testsupport::sameValue;

namespace {

// Collects the warnings written while it lives.
class WarningCatcher {
public:
    // Qt has one message handler for the whole process and hands back the one it replaces, which
    // is kept so that the destructor can restore it.
    WarningCatcher() { m_previous = qInstallMessageHandler(&WarningCatcher::handle); }
    ~WarningCatcher() { qInstallMessageHandler(m_previous); }
    // Qt takes a plain function without a context pointer, so the list has to be static. It
    // outlives the catcher, and warnings from an earlier one stay in it until a case clears them.
    static QStringList& warnings()
    {
        static QStringList caught;
        return caught;
    }

private:
    // Messages are not passed on to the previous handler, so while a catcher lives other kinds of
    // message are dropped.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtWarningMsg)
            warnings().append(message);
    }
    QtMessageHandler m_previous;
};

// Builds the path without asking a settings object, so a case can prepare the file before one is
// opened.
QString settingsFile(const QString& identifier)
{
    return platform::Places::preferencesFolder() + "/" + identifier + ".plist";
}

// Puts the bytes down exactly as given, which lets a case plant a file that is damaged or in
// another form.
void writeRaw(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

// A file that cannot be opened reads as empty, just like one that holds nothing.
QByteArray readRaw(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(UserDefaults, ValuesKeepTheirShapeAcrossSaveAndReopen)
{
    const QString identifier = SUITE_ID_PREFIX ".test.shape";
    // Maps and lists are nested in each other, with a negative number, a fraction and a letter
    // beyond ASCII, so that a loss at any depth shows in the comparison.
    const QVariantMap layout{
        {"Devices", QVariantList{QVariantMap{{"Name", QStringLiteral(u"Tastatur ä")}, {"Id", qint64(0x10001)}},
                                 QVariantMap{{"Name", "Speaker"}, {"Keys", QVariantList{qint64(1), qint64(2)}}}}},
        {"Window", QVariantMap{{"Geometry", QVariantMap{{"x", qint64(-5)}, {"scale", 1.25}}}}},
    };
    {
        UserDefaults defaults(identifier);
        EXPECT_EQ(defaults.filePath(), platform::Places::preferencesFolder() + "/" + identifier + ".plist");
        ASSERT_TRUE(defaults.setValue("Layout", layout));
        // The length is given because the first byte is zero and would otherwise end the data at
        // once.
        ASSERT_TRUE(defaults.setValue("Raw", QByteArray("\0\xff", 2)));
        ASSERT_TRUE(defaults.setValue("Seen", QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC)));
        EXPECT_FALSE(QFile::exists(settingsFile(identifier)));  // nothing saved before synchronize()
        ASSERT_TRUE(defaults.synchronize());
    }
    // A new object has to take its values from the file; the first one would answer from memory.
    UserDefaults reopened(identifier);
    EXPECT_TRUE(sameValue(reopened.dictionary("Layout"), layout)) << testing::PrintToString(reopened.value("Layout"));
    EXPECT_EQ(reopened.data("Raw"), QByteArray("\0\xff", 2));
    EXPECT_TRUE(sameValue(reopened.value("Seen"), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC)));
    // The file is a plain property list with the user's values at its root.
    const auto file = PropertyList::readFile(settingsFile(identifier));
    ASSERT_TRUE(file);
    EXPECT_TRUE(sameValue(*file, reopened.userValues()));
}

TEST(UserDefaults, TypedReadsFallBackToTheRegisteredDefault)
{
    using Read = std::function<QVariant(const UserDefaults&, const QString&)>;
    // Each getter is wrapped to return a QVariant, so that one table can drive them all through
    // the same loop.
    const Read string = [](auto& d, auto& k) { return QVariant(d.string(k)); };
    const Read integer = [](auto& d, auto& k) { return QVariant(d.integer(k)); };
    const Read boolean = [](auto& d, auto& k) { return QVariant(d.boolean(k)); };
    const Read real = [](auto& d, auto& k) { return QVariant(d.real(k)); };
    const Read data = [](auto& d, auto& k) { return QVariant(d.data(k)); };
    const Read array = [](auto& d, auto& k) { return QVariant(d.array(k)); };
    const Read dictionary = [](auto& d, auto& k) { return QVariant(d.dictionary(k)); };
    const QVariantMap fallbackMap{{"fallback", true}};
    // A user value counts if it can be read as the type asked for; otherwise the registered
    // default is used. Asked for an integer with 7 as default, "42" gives 42 and 3.9 gives 3,
    // while "4x" and 1e300, too large for 64 bits, give 7. With neither value set, the result is
    // the type's empty value, such as 0.
    const struct {
        const char* name;
        QVariant registered;  // empty: none
        QVariant user;        // empty: none
        Read read;
        QVariant expected;
    } cases[] = {
        {"string default", "abc", {}, string, "abc"},
        {"string user", "abc", "xyz", string, "xyz"},
        {"number is no string", "abc", 12, string, "abc"},
        {"nothing at all", {}, {}, string, QString()},
        {"integer from text", 7, "42", integer, qint64(42)},
        {"integer from real", 7, 3.9, integer, qint64(3)},
        {"integer from bad text", 7, "4x", integer, qint64(7)},
        {"integer from huge real", 7, 1e300, integer, qint64(7)},
        {"integer none", {}, {}, integer, qint64(0)},
        {"boolean YES", false, "YES", boolean, true},
        {"boolean zero", true, 0, boolean, false},
        {"boolean bad text", true, "maybe", boolean, true},
        {"real from integer", 1.5, 2, real, 2.0},
        {"real from text", 1.5, "2.5", real, 2.5},
        {"data", QByteArray("d"), QByteArray("u"), data, QByteArray("u")},
        {"text is no data", QByteArray("d"), "u", data, QByteArray("d")},
        {"array", QVariantList{1}, QVariantList{2, 3}, array, QVariantList{2, 3}},
        {"map is no array", QVariantList{1}, fallbackMap, array, QVariantList{1}},
        {"dictionary", fallbackMap, QVariantMap{{"user", 1}}, dictionary, QVariantMap{{"user", 1}}},
        {"array is no dictionary", fallbackMap, QVariantList{}, dictionary, fallbackMap},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A new object for each row, so that a default registered for one row does not answer for
        // the next.
        UserDefaults defaults(SUITE_ID_PREFIX ".test.typed");
        // An invalid variant in the table means the layer is left out, which is not the same as
        // registering an empty value.
        if (row.registered.isValid())
            defaults.registerDefaults({{"key", row.registered}});
        if (row.user.isValid()) {
            ASSERT_TRUE(defaults.setValue("key", row.user));
        }
        EXPECT_TRUE(sameValue(row.read(defaults, "key"), row.expected))
            << testing::PrintToString(row.read(defaults, "key"));
    }
}

TEST(UserDefaults, RemovedValueRevealsTheDefaultAfterReopening)
{
    const QString identifier = SUITE_ID_PREFIX ".test.remove";
    {
        UserDefaults defaults(identifier);
        defaults.setValue("Speed", 9);
        defaults.setValue("Other", "kept");
        // This first save puts 9 in the file, so the removal below has something on disk to
        // delete. A removal that stayed in memory would let 9 come back on reopening.
        ASSERT_TRUE(defaults.synchronize());
        defaults.remove("Speed");
        ASSERT_TRUE(defaults.synchronize());
    }
    UserDefaults reopened(identifier);
    // Defaults are not read from the file; the new object has to be given them again.
    reopened.registerDefaults({{"Speed", 3}});
    EXPECT_FALSE(reopened.hasUserValue("Speed"));
    EXPECT_EQ(reopened.integer("Speed"), 3);
    EXPECT_EQ(reopened.string("Other"), "kept");
}

TEST(UserDefaults, VolatileValueOverridesTheUsersWhileItLastsAndIsNeverSaved)
{
    const QString identifier = SUITE_ID_PREFIX ".test.volatile";
    UserDefaults defaults(identifier);
    defaults.registerDefaults({{"Profile", "default"}});
    ASSERT_TRUE(defaults.setValue("Profile", "mine"));
    // The volatile value lies over the user's without replacing it: value() now gives "forced",
    // while userValues() still holds "mine".
    defaults.setVolatileValue("Profile", "forced");
    defaults.setVolatileValue("OnlyForced", 5);
    EXPECT_EQ(defaults.value("Profile"), QVariant("forced"));
    EXPECT_EQ(defaults.integer("OnlyForced"), 5);
    EXPECT_FALSE(defaults.hasUserValue("OnlyForced"));
    EXPECT_TRUE(sameValue(defaults.userValues(), QVariantMap{{"Profile", "mine"}}));

    // The user changes the setting meanwhile: saved, but still overridden.
    ASSERT_TRUE(defaults.setValue("Profile", "changed"));
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(defaults.string("Profile"), "forced");
    ASSERT_TRUE(defaults.synchronize());  // reading the file again keeps the override
    EXPECT_EQ(defaults.string("Profile"), "forced");
    // Another object does not share the override, so it shows what the save really wrote.
    EXPECT_TRUE(sameValue(UserDefaults(identifier).userValues(), QVariantMap{{"Profile", "changed"}}));
    EXPECT_FALSE(readRaw(settingsFile(identifier)).contains("forced"));

    defaults.removeVolatileValue("Profile");
    // Setting an invalid value takes an override away, just as removeVolatileValue() does.
    defaults.setVolatileValue("OnlyForced", QVariant());
    EXPECT_EQ(defaults.string("Profile"), "changed");
    EXPECT_FALSE(defaults.value("OnlyForced").isValid());
    EXPECT_TRUE(defaults.volatileValues().isEmpty());
}

TEST(UserDefaults, TypedReadsPassOverAVolatileValueOfAnotherType)
{
    UserDefaults defaults(SUITE_ID_PREFIX ".test.volatile-typed");
    defaults.registerDefaults({{"Interval", 7}, {"Flag", true}});
    ASSERT_TRUE(defaults.setValue("Interval", "42"));
    // A list cannot be read as an integer, so integer() goes on to the next layer and finds the
    // user's "42", not the default 7. The same key read as an array still gives the volatile list.
    defaults.setVolatileValue("Interval", QVariantList{1});
    defaults.setVolatileValue("Flag", "NO");
    EXPECT_EQ(defaults.integer("Interval"), 42);
    EXPECT_TRUE(defaults.array("Interval") == QVariantList{1});
    // The text "NO" can be read as a boolean, so here the volatile value does win over the default
    // of true.
    EXPECT_FALSE(defaults.boolean("Flag"));
}

TEST(UserDefaults, ProcessKilledWhileAValueIsForcedLeavesTheUsersValueInTheFile)
{
    const QString identifier = SUITE_ID_PREFIX ".test.volatile-killed";
    // The child reports through this pipe once its save is done, so the parent does not kill it
    // before the file is written.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UserDefaults defaults(identifier);
        defaults.setValue("Profile", "mine");
        defaults.setVolatileValue("Profile", "forced");
        defaults.setValue("Other", 1);
        const bool saved = defaults.synchronize();
        const char report = saved ? 'y' : 'n';
        // Leaving with _exit() keeps the child from running the exit handlers and static
        // destructors it inherited from the test program.
        if (write(ready[1], &report, 1) != 1)
            _exit(1);
        // The child stays here with the settings object alive and the value still forced, so no
        // destructor can tidy up before the kill.
        for (;;)
            pause();
    }
    // With the parent's own write end closed, read() returns 0 if the child dies before it
    // reports. Left open, that end would keep read() waiting forever.
    close(ready[1]);
    char report = 0;
    const ssize_t got = read(ready[0], &report, 1);
    close(ready[0]);
    // The child is ended and waited for before the results are asserted, since a failed assertion
    // leaves the case and would leave the child running.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, 1);
    ASSERT_EQ(report, 'y');
    // Ending by a signal shows that the child was still waiting when it was killed, so what the
    // file holds was saved during the override.
    EXPECT_TRUE(WIFSIGNALED(status));
    // Both of the user's values are there, and Profile has the value that was hidden, not the
    // forced one.
    const QVariantMap saved{{"Profile", "mine"}, {"Other", qint64(1)}};
    EXPECT_TRUE(sameValue(UserDefaults(identifier).userValues(), saved));
}

TEST(UserDefaults, UnreadableFileIsReportedReadAsEmptyAndNeverOverwritten)
{
    // The second row gives its length because its contents start with a zero byte.
    const struct {
        const char* name;
        QByteArray contents;
    } cases[] = {
        {"truncated", "<?xml version=\"1.0\"?><plist><dict><key>Speed</key><integer>4"},
        {"not XML", QByteArray("\x00\x01garbage", 9)},
        {"array at the root", "<plist><array><integer>1</integer></array></plist>"},
        {"binary, its trailer cut short", QByteArray::fromHex("62706c6973743030 d1 01 02 51 6b 09 08 0b 0d"
                                                              "000000000000 01 01 0000000000000003 00000000")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const QString identifier = SUITE_ID_PREFIX ".test.damaged";
        const QString path = settingsFile(identifier);
        // Each row ends with a sound file under this same name, so the damage has to be written
        // anew.
        writeRaw(path, row.contents);
        // The catcher has to be in place before the settings object, because the damaged file is
        // already reported while that object is set up.
        WarningCatcher catcher;
        WarningCatcher::warnings().clear();
        UserDefaults defaults(identifier);
        defaults.registerDefaults({{"Speed", 3}});
        ASSERT_EQ(WarningCatcher::warnings().size(), 1);
        EXPECT_TRUE(WarningCatcher::warnings().first().contains(path)) << WarningCatcher::warnings().first().toStdString();
        EXPECT_TRUE(defaults.userValues().isEmpty());
        EXPECT_EQ(defaults.integer("Speed"), 3);

        // With no change waiting there is nothing to write, so the call succeeds and the damaged
        // bytes stay as they are.
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(readRaw(path), row.contents);

        // Saving would lose whatever the file holds: the save is refused and
        // the change waits, until the file is mended or removed.
        defaults.setValue("Speed", 5);
        WarningCatcher::warnings().clear();
        EXPECT_FALSE(defaults.synchronize());
        EXPECT_EQ(readRaw(path), row.contents);
        EXPECT_EQ(WarningCatcher::warnings().filter("cannot save").size(), 1)
            << WarningCatcher::warnings().join('\n').toStdString();
        // A refused save keeps the change in memory, where it goes on hiding the default of 3.
        EXPECT_EQ(defaults.integer("Speed"), 5);

        // Once the damaged file is gone, the next save writes the waiting change without its being
        // set again. The file then holds Speed as 5 alone, as registered defaults are not saved.
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(defaults.synchronize());
        const auto saved = PropertyList::readFile(path);
        ASSERT_TRUE(saved);
        EXPECT_TRUE(sameValue(*saved, QVariantMap{{"Speed", qint64(5)}}));
    }
}

// A FIFO, a folder or a device in the settings file's place is refused at
// once (opening a FIFO would wait for a writer), with a warning naming it:
// the settings read as empty and saves leave it alone.
TEST(UserDefaults, SettingsFileThatIsNotARegularFileIsRefusedAtOnce)
{
    const QString identifier = SUITE_ID_PREFIX ".test.special";
    const QString path = settingsFile(identifier);
    // Each make() reports whether it could put its object in place, so a failed setup stops the
    // case. The device is reached through a link, and reading /dev/zero would not come to an end.
    const struct {
        const char* kind;
        std::function<bool()> make;
    } kinds[] = {
        {"FIFO", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"folder", [&] { return QDir().mkpath(path); }},
        {"device", [&] { return QFile::link("/dev/zero", path); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.kind);
        // Both calls are needed: the first removes a FIFO or a link but not a folder, the second a
        // folder. With the link removed first, the second cannot follow it to the device.
        QFile::remove(path);
        QDir(path).removeRecursively();
        ASSERT_TRUE(kind.make());
        WarningCatcher catcher;
        WarningCatcher::warnings().clear();
        UserDefaults defaults(identifier);
        EXPECT_TRUE(defaults.userValues().isEmpty());
        EXPECT_FALSE(WarningCatcher::warnings().filter(path + " is not a regular file").isEmpty())
            << WarningCatcher::warnings().join('\n').toStdString();
        defaults.setValue("Speed", 5);
        EXPECT_FALSE(defaults.synchronize());
        // A save that put a new file in this place would leave a regular file here, so this shows
        // that the object was not replaced.
        EXPECT_TRUE(QFileInfo(path).exists() && !QFileInfo(path).isFile());
    }
    QFile::remove(path);
}

// A settings file another program left in the binary form: its values are
// read, and the next save keeps them (in XML).
TEST(UserDefaults, BinaryFileIsReadAndItsValuesKeptByTheNextSave)
{
    const QString identifier = SUITE_ID_PREFIX ".test.binary";
    const QString path = settingsFile(identifier);
    // {"Name": "Tern", "Speed": 4}
    writeRaw(path, QByteArray::fromHex("62706c6973743030 d2 01 02 03 04  54 4e616d65  55 5370656564  54 5465726e  10 04"
                                       "  08 0d 12 18 1d  000000000000 01 01 0000000000000005 0000000000000000 "
                                       "000000000000001f"));
    UserDefaults defaults(identifier);
    EXPECT_EQ(defaults.string("Name"), "Tern");
    EXPECT_EQ(defaults.integer("Speed"), 4);

    // Just Speed is changed, so the Name in the saved file can have come from nowhere but the
    // binary one.
    defaults.setValue("Speed", 5);
    ASSERT_TRUE(defaults.synchronize());
    const auto saved = PropertyList::readFile(path);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(sameValue(*saved, QVariantMap{{"Name", QStringLiteral("Tern")}, {"Speed", qint64(5)}}));
    EXPECT_TRUE(readRaw(path).startsWith("<?xml"));
}

TEST(UserDefaults, SynchronizeKeepsWhatAnotherWriterSaved)
{
    const QString identifier = SUITE_ID_PREFIX ".test.merge";
    // Both objects are opened before either saves, so the second has not seen the first one's
    // values when it writes. It has to merge its changes with the file, not replace the file with
    // its own view.
    UserDefaults first(identifier);
    UserDefaults second(identifier);
    first.setValue("FromFirst", 1);
    first.setValue("Shared", "first");
    ASSERT_TRUE(first.synchronize());
    second.setValue("FromSecond", 2);
    second.setValue("Shared", "second");
    ASSERT_TRUE(second.synchronize());

    ASSERT_TRUE(first.synchronize());  // no own changes: reads the file again
    // Keys that one writer alone set are all kept; for Shared, which both set, the later save
    // wins.
    const QVariantMap expected{{"FromFirst", qint64(1)}, {"FromSecond", qint64(2)}, {"Shared", "second"}};
    EXPECT_TRUE(sameValue(first.userValues(), expected)) << testing::PrintToString(QVariant(first.userValues()));
    EXPECT_TRUE(sameValue(UserDefaults(identifier).userValues(), expected));
}

// A file is replaced only when what it holds changes; setting a value
// again, as programs do at every start, writes (and flushes) nothing.
TEST(UserDefaults, SaveThatChangesNothingLeavesTheFileAlone)
{
    const QString identifier = SUITE_ID_PREFIX ".test.unchanged";
    const QString path = settingsFile(identifier);
    UserDefaults defaults(identifier);
    defaults.setValue("Name", "Tern");
    defaults.setValue("Speed", 4);
    defaults.setValue("Sizes", QVariantList{1, 2.5});
    ASSERT_TRUE(defaults.synchronize());
    // A save that writes puts a new file in the old one's place, so a changed inode number means
    // that the file was replaced. Zero stands for a file that could not be examined.
    const auto inode = [&] {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    // The rows build on one another and their order matters: each starts from the file the row
    // before it left, so the 4.0 set in the third row is still expected in the last. An int and a
    // qint64 of equal value count as the same, while 4 and 4.0 do not, although they compare equal
    // as numbers.
    const struct
    {
        const char* what;
        std::function<void()> change;
        bool replaced;
        QVariantMap holds;
    } rows[] = {
        {"the same values again", [&] {
             defaults.setValue("Name", "Tern");
             defaults.setValue("Speed", qint64(4));
             defaults.setValue("Sizes", QVariantList{qint64(1), 2.5});
         }, false, {{"Name", "Tern"}, {"Speed", qint64(4)}, {"Sizes", QVariantList{qint64(1), 2.5}}}},
        {"a key removed that the file does not hold", [&] { defaults.remove("Absent"); }, false,
         {{"Name", "Tern"}, {"Speed", qint64(4)}, {"Sizes", QVariantList{qint64(1), 2.5}}}},
        {"a number of another kind", [&] { defaults.setValue("Speed", 4.0); }, true,
         {{"Name", "Tern"}, {"Speed", 4.0}, {"Sizes", QVariantList{qint64(1), 2.5}}}},
        {"an element of an array", [&] { defaults.setValue("Sizes", QVariantList{qint64(1), 3.5}); }, true,
         {{"Name", "Tern"}, {"Speed", 4.0}, {"Sizes", QVariantList{qint64(1), 3.5}}}},
        {"a key removed", [&] { defaults.remove("Name"); }, true,
         {{"Speed", 4.0}, {"Sizes", QVariantList{qint64(1), 3.5}}}},
    };
    for (const auto& row : rows) {
        const ino_t before = inode();
        ASSERT_NE(before, ino_t(0)) << row.what;
        row.change();
        // A save that finds nothing to write still reports success.
        ASSERT_TRUE(defaults.synchronize()) << row.what;
        EXPECT_EQ(inode() != before, row.replaced) << row.what;
        const auto saved = PropertyList::readFile(path);
        ASSERT_TRUE(saved) << row.what;
        EXPECT_TRUE(sameValue(*saved, row.holds)) << row.what << ": " << testing::PrintToString(*saved);
        EXPECT_TRUE(sameValue(UserDefaults(identifier).userValues(), row.holds)) << row.what;
    }
    // Another writer's change is still read back by a save that changes
    // nothing of the file.
    UserDefaults other(identifier);
    // The last row removed Name and saved that, so the removal is no longer waiting and must not
    // delete the value this writer adds.
    other.setValue("Name", "Finch");
    ASSERT_TRUE(other.synchronize());
    // The file already holds 4.0, so this save has nothing to write, yet it has to take in the
    // other writer's Name.
    defaults.setValue("Speed", 4.0);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(defaults.string("Name"), "Finch");
}

TEST(UserDefaults, UnstorableValueIsRefusedAndDoesNotBlockLaterSaves)
{
    const QString identifier = SUITE_ID_PREFIX ".test.unstorable";
    UserDefaults defaults(identifier);
    // The list is not examined here; the catcher just keeps the expected warnings out of the
    // output.
    WarningCatcher catcher;
    // The text ends in the bell control character, which XML 1.0 cannot hold.
    EXPECT_FALSE(defaults.setValue("Bell", QStringLiteral("ding\a")));
    // The check goes down into containers: the map is refused because of the invalid value inside
    // it.
    EXPECT_FALSE(defaults.setValue("Nested", QVariantMap{{"empty", QVariant()}}));
    EXPECT_FALSE(defaults.hasUserValue("Bell"));
    EXPECT_TRUE(defaults.setValue("Fine", 1));
    // The refused values were not kept, so they cannot make this save fail.
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults(identifier).integer("Fine"), 1);
}

TEST(UserDefaults, IdentifierThatCannotNameAFileStaysInMemory)
{
    const QString configFolder = platform::Places::preferencesFolder();
    const QStringList before = QDir(testsupport::homeFolder()).entryList();
    // Path separators and ".." could lead out of the preferences folder, and an empty or dotted
    // name would make a hidden file. The trailing newline and the accented letter are refused as
    // well.
    for (const QString& identifier : {QStringLiteral("../escape"), QString(), QStringLiteral(".hidden"),
                                      QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("name\n"),
                                      QStringLiteral(u"caf\u00e9")}) {
        SCOPED_TRACE(identifier.toStdString());
        WarningCatcher catcher;
        UserDefaults defaults(identifier);
        EXPECT_TRUE(defaults.filePath().isEmpty());
        defaults.setValue("Key", 1);
        // The store still works without a file; synchronize() returning false is what tells the
        // caller that nothing was saved.
        EXPECT_EQ(defaults.integer("Key"), 1);
        EXPECT_FALSE(defaults.synchronize());
    }
    EXPECT_EQ(QDir(testsupport::homeFolder()).entryList(), before);
    // The listing above leaves out hidden entries and does not go into folders, so this name is
    // looked for by its path.
    EXPECT_FALSE(QFile::exists(configFolder + "/.hidden.plist"));
}

TEST(UserDefaults, ConcurrentSettersAndSavesLoseNothing)
{
    const QString identifier = SUITE_ID_PREFIX ".test.threads";
    UserDefaults defaults(identifier);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        // The thread number is captured by value, because the loop changes it while the threads
        // run; everything else is shared by reference.
        threads.emplace_back([&, thread] {
            for (int item = 0; item < 50; ++item) {
                // The keys run from t0-0 to t3-49 with no two alike, so a missing one is a lost
                // value and not an overwritten one.
                defaults.setValue(QStringLiteral("t%1-%2").arg(thread).arg(item), item);
                // Each thread saves at items 0, 10, 20, 30 and 40 while the others go on setting
                // values. A value that arrives during a save has to stay waiting for a later one.
                if (item % 10 == 0)
                    defaults.synchronize();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Items set after a thread's last save, such as 41 to 49, may not be in the file yet, so one
    // more save follows the joins.
    ASSERT_TRUE(defaults.synchronize());
    // The count is taken from a new object, and so from the file: four threads with 50 items each
    // make 200.
    EXPECT_EQ(UserDefaults(identifier).userValues().size(), 4 * 50);
}
