#include "Server/QVUtilities.h"

#include "platform/StringTable.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

TEST(VistrelUtilities, ColourDevicesAreKnownByTheirExactName)
{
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
    platform::StringTable::setMainTable({});
    EXPECT_FALSE(GetCurrentLanguage().isEmpty());
}

TEST(VistrelUtilities, FoldersAndLaunching)
{
    const QString folder = GetCurretDirectory();
    EXPECT_FALSE(folder.endsWith(QLatin1Char('/')));
    EXPECT_TRUE(QDir(folder).exists(QCoreApplication::applicationFilePath().section(QLatin1Char('/'), -1)));

    EXPECT_TRUE(StartApplicationAndWaitForIdle(QStringLiteral("true")));
    EXPECT_FALSE(StartApplicationAndWaitForIdle(QStringLiteral("/nonexistent/program")));
    EXPECT_FALSE(StartApplicationAndWaitForIdle(QStringLiteral("no-such-program-anywhere")));
}
