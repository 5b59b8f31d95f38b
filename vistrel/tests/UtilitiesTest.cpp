/*
 * Checks the helper functions against fixed inputs: device names, string lookup, the program's
 * folder, and launching other programs. The first three tests compare return values directly. The
 * last one writes small shell scripts, launches them and reads back the arguments they recorded,
 * so it needs a writable home folder and a running main loop.
 */
#include "Server/QVUtilities.h"

#include "platform/StringTable.h"

#include "MainLoop.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

TEST(VistrelUtilities, ColourDevicesAreKnownByTheirExactName)
{
    // The false entries each miss a true one narrowly: an added space, lower case, a trailing
    // space, a missing first word, or nothing at all.
    const std::vector<std::pair<QString, bool>> names = {
        {"Quorvant VireoGneiss", true}, {"Color Facsimor", true},   {"Quorvant Vireo Gneiss", false},
        {"quorvant vireogneiss", false}, {"Color Facsimor ", false}, {"Facsimor", false},
        {"", false},
    };
    for (const auto& [name, colour] : names)
        EXPECT_EQ(IsColorDevice(name), colour) << qPrintable(name);
    EXPECT_FALSE(IsJapanese());
}

TEST(VistrelUtilities, LocalizedStringsFallBackToTheirKey)
{
    platform::StringTable table;
    table.addText("IDS_SCREENSAVER = Screen saver\n");
    platform::StringTable::setMainTable(table);
    EXPECT_EQ(LoadCFLocalizedString(QStringLiteral("IDS_SCREENSAVER")), "Screen saver");
    EXPECT_EQ(LoadCFLocalizedString(QStringLiteral("IDS_MISSING")), "IDS_MISSING");
    // The main table is set through a static call and would outlast this test, so an empty one
    // replaces it.
    platform::StringTable::setMainTable({});
    EXPECT_FALSE(GetCurrentLanguage().isEmpty());
}

TEST(VistrelUtilities, FoldersAndLaunching)
{
    const QString folder = GetCurretDirectory();
    EXPECT_FALSE(folder.endsWith(QLatin1Char('/')));
    // Section -1 is the text after the last slash: "/a/b/prog" gives "prog", which must exist in
    // the returned folder.
    EXPECT_TRUE(QDir(folder).exists(QCoreApplication::applicationFilePath().section(QLatin1Char('/'), -1)));

    EXPECT_TRUE(StartApplicationAndWaitForIdle(QStringLiteral("true")));
    EXPECT_FALSE(StartApplicationAndWaitForIdle(QStringLiteral("/nonexistent/program")));
    EXPECT_FALSE(StartApplicationAndWaitForIdle(QStringLiteral("no-such-program-anywhere")));
}

// The profiler that Vistrel starts (for its LCD pages, or when the settings
// program asks) starts without its window; an applet gets no arguments.
TEST(VistrelUtilities, TheProfilerStartsWithoutItsWindowAndAppletsPlain)
{
    const QString folder = testsupport::homeFolder() + QStringLiteral("/started-by-vistrel");
    // A mark left by an earlier run would end the wait below before the new script had written
    // anything.
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    for (const auto& [name, told] : {std::pair{"HalvexZentrik", "<--login-item>"}, std::pair{"Clockglance", ""}}) {
        SCOPED_TRACE(name);
        const QString program = folder + QLatin1Char('/') + QLatin1String(name);
        const QByteArray mark = QFile::encodeName(program + QStringLiteral(".args"));
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each argument is written in angle brackets, so one argument gives "<--login-item>" and
        // none gives an empty file. The rename at the end makes the mark appear only once its
        // content is complete.
        file.write("#!/bin/sh\n{ for a; do printf '<%s>' \"$a\"; done; } > '" + mark + ".part' && mv '" + mark
                   + ".part' '" + mark + "'\n");
        // Closing flushes the script and releases the write handle; Linux refuses to execute a
        // file still open for writing.
        file.close();
        ::chmod(QFile::encodeName(program).constData(), 0755);
        ASSERT_TRUE(StartApplicationAndWaitForIdle(program));
        // A successful launch doesn't mean the script has finished, so wait for its mark.
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return QFile::exists(QString::fromLocal8Bit(mark)); }));
        QFile result(QString::fromLocal8Bit(mark));
        ASSERT_TRUE(result.open(QIODevice::ReadOnly));
        EXPECT_EQ(result.readAll(), QByteArray(told));
    }
}
