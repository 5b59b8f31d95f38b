/*
 * Checks the rules on who owns a file and who may write to it, from bare numbers up to paths, open
 * descriptors and the folders above them. Each case builds its own folder under the test home
 * folder, after removing what an earlier run left, and sets modes with chmod because the umask
 * would alter those given at creation. One case also starts small shell scripts and reads back
 * what environment and arguments they were given.
 */
#include "platform/FileTrust.h"

#include "MainLoop.h"
#include "ScopedEnvironment.h"
#include "TestHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(FileTrust, OwnerAndModeRules)
{
    struct Row {
        unsigned owner;
        unsigned mode;
        bool trusted;
    };
    const unsigned me = ::geteuid();
    // Some user other than the one running the test. For an ordinary user that is root, whose
    // files the rules accept, so the last row expects true; when root runs the test it is 65534
    // and the row expects false.
    const unsigned stranger = me == 0 ? 65534 : 0;
    const bool strangerIsRoot = stranger == 0;
    // Write permission for the group (0775) or for others (0757) is enough for a refusal, and root
    // as owner does not make up for it (0777).
    for (const Row& row : {Row {me, 0755, true}, Row {0, 0755, true}, Row {me, 0775, false}, Row {me, 0757, false},
                           Row {0, 0777, false}, Row {stranger, 0755, strangerIsRoot}}) {
        SCOPED_TRACE(testing::Message() << row.owner << " " << std::oct << row.mode);
        // The file type bits are added because a mode taken from stat carries them too.
        EXPECT_EQ(platform::isTrustedOwnerAndMode(row.owner, S_IFREG | row.mode), row.trusted);
    }
}

TEST(FileTrust, ExecutableMustBeAbsoluteWholeAndInATrustedFolder)
{
    const QString folder = testsupport::homeFolder() + "/trust";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + "/open");
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ::chmod(QFile::encodeName(folder + "/open").constData(), 0777);
    // Makes a file in the case's folder with exactly the given mode and returns its path. The name
    // may contain a subfolder, as "open/inside" does.
    auto make = [&](const QString& name, mode_t mode) {
        const QString path = folder + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    };
    const QString good = make("good", 0755);
    // Executable, but the group may write to it.
    const QString writable = make("writable", 0775);
    QFile::link(writable, folder + "/link-to-writable");
    // The target is fine, but the link lies in a folder where anybody could replace it, so the
    // path through it must be refused.
    QFile::link(good, folder + "/open/link-to-good");
    QFile::link(good, folder + "/link-to-good");

    struct Row {
        QString path;
        bool trusted;
    };
    // The calls to make run while the list is built, so those files exist before the first row is
    // checked. "good" alone fails for being relative, "plain" for having no execute bit, and
    // "open/inside" for its folder although its own mode is 0755.
    for (const Row& row : {Row {good, true}, Row {folder + "/link-to-good", true}, Row {"good", false},
                           Row {make("plain", 0644), false}, Row {writable, false},
                           Row {folder + "/link-to-writable", false}, Row {make("open/inside", 0755), false},
                           Row {folder + "/open/link-to-good", false}, Row {folder + "/missing", false},
                           Row {folder, false}}) {
        SCOPED_TRACE(row.path.toStdString());
        EXPECT_EQ(platform::isTrustedExecutable(row.path), row.trusted);
    }
    EXPECT_TRUE(platform::isTrustedFolder(folder));
    EXPECT_FALSE(platform::isTrustedFolder(folder + "/open"));
    // A regular file is no folder, however strict its mode.
    EXPECT_FALSE(platform::isTrustedFolder(good));
}

// A program started in the background is told so, and only then: a start
// in the foreground by a program that was itself started in the background
// does not pass the word on.
TEST(FileTrust, AProgramStartedInTheBackgroundIsToldSo)
{
    const QString folder = testsupport::homeFolder() + "/started";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    struct Row {
        platform::StartMode mode;
        const char* ours; // this program's own value; null: none
        const char* told;
        QStringList arguments = {};
    };
    // The third row is the one that shows the word is not passed on: this program has the variable
    // set to 1, yet a foreground start must print empty brackets. The last row shows that "two
    // words" arrives as one argument.
    const Row rows[] = {{platform::StartMode::Background, nullptr, "[1]"},
                        {platform::StartMode::Foreground, nullptr, "[]"},
                        {platform::StartMode::Foreground, "1", "[]"},
                        {platform::StartMode::Background, "1", "[1]"},
                        {platform::StartMode::Background, nullptr, "[1]<--login-item><two words>",
                         {QStringLiteral("--login-item"), QStringLiteral("two words")}}};
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(n);
        const QString told = folder + "/told" + QString::number(n);
        // The number is raised only here, after the line above used it, so round 0 pairs told0
        // with program0.
        const QString program = folder + "/program" + QString::number(n++);
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The variable in brackets, then each argument in angle brackets.
        file.write("#!/bin/sh\n{ printf '[%s]' \"$" + QByteArray(platform::kStartedInBackgroundVariable)
                   + "\"; for a; do printf '<%s>' \"$a\"; done; } > '" + QFile::encodeName(told) + ".part' && mv '"
                   + QFile::encodeName(told) + ".part' '" + QFile::encodeName(told) + "'\n");
        // Must come before the start: Linux refuses to execute a file that is still open for
        // writing.
        file.close();
        ::chmod(QFile::encodeName(program).constData(), 0755);
        // Filled only in rows that give this program a value, and destroyed at the end of the
        // round so that the next row does not begin with it.
        std::optional<testsupport::ScopedEnvironment> ours;
        if (row.ours)
            ours.emplace(platform::kStartedInBackgroundVariable, row.ours);
        // Asks about this program itself, whose answer depends on its own variable and not on the
        // start that follows.
        EXPECT_EQ(platform::startedInBackground(), row.ours != nullptr);
        ASSERT_TRUE(platform::startTrustedExecutable(program, row.mode, row.arguments));
        // The script writes to a .part file and renames it when done, so once the final name
        // exists its contents are complete.
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return QFile::exists(told); }));
        QFile result(told);
        ASSERT_TRUE(result.open(QIODevice::ReadOnly));
        EXPECT_EQ(result.readAll(), QByteArray(row.told));
    }
}

// The checks on open descriptors that loaders load through.
TEST(FileTrust, OpenFoldersAndFilesAndTheFoldersAboveThem)
{
    const QString folder = testsupport::homeFolder() + "/trust-open";
    QDir(folder).removeRecursively();
    // Three parents, each with a plugins folder inside; only the parents' modes are changed below.
    for (const char* inner : {"/mine/plugins", "/open/plugins", "/sticky/plugins"})
        QDir().mkpath(folder + inner);
    ::chmod(QFile::encodeName(folder + "/open").constData(), 0777);
    ::chmod(QFile::encodeName(folder + "/sticky").constData(), 01777);
    const auto place = [&](const QString& name, mode_t mode) {
        const QString path = folder + "/mine/plugins/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    };
    // Read-only opening works for folders as well as files, so one helper serves both kinds.
    const auto open = [](const QString& path) { return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC); };

    struct Row {
        QString path;
        platform::TrustedKind kind;
        bool trusted;
    };
    using platform::TrustedKind;
    // The last two rows have acceptable modes but ask for the wrong kind: a folder as a regular
    // file, and a regular file as a folder.
    for (const Row& row : {Row {folder + "/mine/plugins", TrustedKind::Folder, true},
                           Row {folder + "/open", TrustedKind::Folder, false},
                           Row {place("kept.so", 0644), TrustedKind::RegularFile, true},
                           Row {place("shared.so", 0664), TrustedKind::RegularFile, false},
                           Row {folder + "/mine/plugins", TrustedKind::RegularFile, false},
                           Row {place("file.so", 0644), TrustedKind::Folder, false}}) {
        SCOPED_TRACE(row.path.toStdString());
        const int descriptor = open(row.path);
        ASSERT_GE(descriptor, 0);
        EXPECT_EQ(platform::isTrustedDescriptor(descriptor, row.kind, row.path), row.trusted);
        ::close(descriptor);
    }

    // The parents make the difference. In a folder of mode 0777 anyone may rename or replace what
    // lies inside; the sticky bit of 01777 keeps that to the owners, so the sticky parent is
    // accepted.
    for (const auto& [inner, trusted] : {std::pair {"/mine/plugins", true}, std::pair {"/open/plugins", false},
                                         std::pair {"/sticky/plugins", true}}) {
        SCOPED_TRACE(inner);
        const int descriptor = open(folder + inner);
        ASSERT_GE(descriptor, 0);
        EXPECT_EQ(platform::areFoldersAboveTrusted(descriptor, folder + inner), trusted);
        ::close(descriptor);
    }
}
