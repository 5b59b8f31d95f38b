// An applet's settings file as another program writes it (python3's
// plistlib), read through the user defaults and the per-key
// reads every applet uses, and saves that fail in ways root cannot get past.
#include "AppletEnvironment.h"

#include "platform/Places.h"
#include "platform/UserDefaults.h"

#include "Python.h"
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

namespace {

const QString kIdentifier = QStringLiteral("test.SampleApplet");
const QString kSettings = QStringLiteral("SampleSettings");

// Writes each value of `filesAndValues` (a python dictionary of path to
// value) with plistlib as an XML property list; empty on success, else what
// python said.
QString writeWithPlistlib(const QString& filesAndValues)
{
    const QString script = QStringLiteral("import plistlib\n"
                                          "for path, value in (%1).items():\n"
                                          "    with open(path, 'wb') as f:\n"
                                          "        plistlib.dump(value, f)\n")
                               .arg(filesAndValues);
    const testsupport::PythonRun run = testsupport::runPython(script);
    return run.ok ? QString() : QStringLiteral("python3 failed: ") + run.output;
}

QString writeWithPlistlib(const QString& path, const QString& pythonValue)
{
    return writeWithPlistlib(QStringLiteral("{'%1': %2}").arg(path, pythonValue));
}

// The value plistlib reads back for `key` of the file, as python prints it
// (or what python said on failure).
QString readWithPlistlib(const QString& path, const QString& key)
{
    const testsupport::PythonRun run =
        testsupport::runPython(QStringLiteral("import plistlib, sys\n"
                                              "with open(sys.argv[1], 'rb') as f:\n"
                                              "    print(repr(plistlib.load(f).get(sys.argv[2])))\n"),
                               {path, key});
    return run.output.trimmed();
}

QString settingsPath()
{
    return platform::Places::preferencesFolder() + "/" + kIdentifier + ".plist";
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The applet's reads: each key of its settings dictionary with its own
// default and range.
struct SampleSettings {
    int face;
    int hand;
    int size;
    bool operator==(const SampleSettings&) const = default;
};

SampleSettings readSettings(const platform::UserDefaults& defaults)
{
    const QVariantMap stored = defaults.dictionary(kSettings);
    return {applet::SettingInteger(stored, QStringLiteral("face"), 6, 0, 14),
            applet::SettingInteger(stored, QStringLiteral("hand"), 1, 0, 1),
            applet::SettingInteger(stored, QStringLiteral("size"), 2, 1, 4)};
}

std::ostream& operator<<(std::ostream& out, const SampleSettings& s)
{
    return out << "{face " << s.face << ", hand " << s.hand << ", size " << s.size << "}";
}

QStringList& caughtWarnings()
{
    static QStringList warnings;
    return warnings;
}

void catchWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        caughtWarnings().append(message);
}

} // namespace

TEST(AppletSettingsFile, EachBadOrMissingKeyGetsItsOwnDefaultAndReadingWritesNothing)
{
    struct Case {
        const char* stored; // the settings dictionary, in python
        SampleSettings expected;
    };
    const Case cases[] = {
        {"{'face': 3, 'hand': 0, 'size': 4}", {3, 0, 4}},
        {"{'face': 3, 'size': 4}", {3, 1, 4}},                       // one key missing
        {"{'face': '3', 'hand': 0, 'size': 4}", {6, 0, 4}},          // text where a number belongs
        {"{'face': 15, 'hand': -1, 'size': 4}", {6, 1, 4}},          // out of range, both ends
        {"{'face': [3], 'hand': {'a': 1}, 'size': 4.0}", {6, 1, 4}}, // containers; a whole real is fine
        {"{'face': 2**40, 'hand': 0, 'size': 1}", {6, 0, 1}},        // beyond an int
        {"'not a dictionary'", {6, 1, 2}},
    };
    // All fixtures in one run of python, each in a file of its own.
    const QString fixtures = testsupport::homeFolder() + "/fixtures";
    ASSERT_TRUE(QDir().mkpath(fixtures));
    QStringList files;
    for (const Case& c : cases)
        files << QStringLiteral("'%1/%2.plist': {'%3': %4, 'Other': 'kept'}")
                     .arg(fixtures)
                     .arg(files.size())
                     .arg(kSettings, QLatin1String(c.stored));
    ASSERT_EQ(writeWithPlistlib(QStringLiteral("{%1}").arg(files.join(QStringLiteral(", ")))), QString());

    const QString path = settingsPath();
    for (size_t index = 0; index < std::size(cases); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.stored);
        QDir(platform::Places::preferencesFolder()).removeRecursively();
        QDir().mkpath(platform::Places::preferencesFolder());
        ASSERT_TRUE(QFile::copy(QStringLiteral("%1/%2.plist").arg(fixtures).arg(index), path));
        const QByteArray before = fileBytes(path);
        const QDateTime modified = QFileInfo(path).lastModified();
        {
            platform::UserDefaults defaults(kIdentifier);
            EXPECT_EQ(readSettings(defaults), c.expected);
            EXPECT_EQ(defaults.string(QStringLiteral("Other")), QStringLiteral("kept"));
            EXPECT_TRUE(defaults.synchronize()); // nothing changed: reads again, writes nothing
        }
        EXPECT_EQ(fileBytes(path), before);
        EXPECT_EQ(QFileInfo(path).lastModified(), modified);
        EXPECT_EQ(QDir(platform::Places::preferencesFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                  QStringList{kIdentifier + ".plist"});
    }
}

TEST(AppletSettingsFile, SavingOneDictionaryKeepsTheOtherKeysForPlistlib)
{
    const QString path = settingsPath();
    ASSERT_EQ(writeWithPlistlib(path, QStringLiteral("{'%1': {'face': 3}, 'Other': 'kept'}").arg(kSettings)),
              QString());
    platform::UserDefaults defaults(kIdentifier);
    const SampleSettings read = readSettings(defaults);
    ASSERT_TRUE(defaults.setValue(kSettings, QVariantMap{{"face", read.face}, {"hand", 0}, {"size", read.size}}));
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(readWithPlistlib(path, kSettings), QStringLiteral("{'face': 3, 'hand': 0, 'size': 2}"));
    EXPECT_EQ(readWithPlistlib(path, QStringLiteral("Other")), QStringLiteral("'kept'"));
}

// Each obstacle stops root too; none is a permission. The save is reported
// as failed, whatever stood at the file's place is left as it was, and the
// change stays pending until the obstacle is gone.
TEST(AppletSettingsFile, FailedSaveIsReportedAndKeepsTheOldFile)
{
    struct Obstacle {
        const char* name;
        std::function<void()> put;
        std::function<void()> remove;
    };
    const QString home = testsupport::homeFolder();
    const QString folderAsFile = home + "/config-is-a-file";
    const QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    rlimit previousLimit {};
    ::getrlimit(RLIMIT_FSIZE, &previousLimit);
    const Obstacle obstacles[] = {
        {"the settings folder's place holds a file",
         [&] {
             QFile file(folderAsFile);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("not a folder");
             qputenv("XDG_CONFIG_HOME", QFile::encodeName(folderAsFile));
         },
         [&] {
             EXPECT_EQ(fileBytes(folderAsFile), QByteArray("not a folder"));
             qputenv("XDG_CONFIG_HOME", savedConfigHome);
             QFile::remove(folderAsFile);
         }},
        {"a folder stands where the file belongs",
         [&] { ASSERT_TRUE(QDir().mkpath(settingsPath() + "/inside")); },
         [&] {
             EXPECT_TRUE(QFileInfo(settingsPath() + "/inside").isDir());
             QDir(settingsPath()).removeRecursively();
         }},
        {"the file size limit is below the new file's size",
         [&] {
             ASSERT_EQ(writeWithPlistlib(settingsPath(), QStringLiteral("{'%1': {'face': 3}}").arg(kSettings)),
                       QString());
             ::signal(SIGXFSZ, SIG_IGN);
             const rlimit tiny {64, previousLimit.rlim_max};
             ::setrlimit(RLIMIT_FSIZE, &tiny);
         },
         [&] {
             ::setrlimit(RLIMIT_FSIZE, &previousLimit);
             EXPECT_EQ(readWithPlistlib(settingsPath(), kSettings), QStringLiteral("{'face': 3}"));
         }},
    };
    for (const Obstacle& obstacle : obstacles) {
        SCOPED_TRACE(obstacle.name);
        QDir(platform::Places::preferencesFolder()).removeRecursively();
        obstacle.put();
        platform::UserDefaults defaults(kIdentifier);
        const QVariantMap wanted{{"face", 9}, {"hand", 0}, {"size", 3}};
        defaults.setValue(kSettings, wanted);
        caughtWarnings().clear();
        const QtMessageHandler previousHandler = qInstallMessageHandler(catchWarning);
        const bool saved = defaults.synchronize();
        qInstallMessageHandler(previousHandler);
        obstacle.remove();
        EXPECT_FALSE(saved);
        EXPECT_EQ(caughtWarnings().filter(QLatin1String("cannot save")).size(), 1) << caughtWarnings().join('\n').toStdString();
        EXPECT_EQ(readSettings(defaults), (SampleSettings{9, 0, 3})); // kept in memory
        // Once the obstacle is gone, the same change saves.
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(readWithPlistlib(defaults.filePath(), kSettings), QStringLiteral("{'face': 9, 'hand': 0, 'size': 3}"));
    }
}
