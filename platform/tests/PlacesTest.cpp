#include "platform/Places.h"

#include "ScopedEnvironment.h"
#include "TestHome.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace Places = platform::Places;

TEST(Places, PerUserFoldersFollowTheXdgVariables)
{
    const QString home = testsupport::homeFolder();
    EXPECT_EQ(Places::preferencesFolder(), home + "/config");
    EXPECT_EQ(Places::applicationSupportFolder(), home + "/data/" SUITE_NAME);
    EXPECT_TRUE(QFileInfo(Places::applicationSupportFolder()).isDir());
    EXPECT_EQ(Places::temporaryItemsFolder(), home + "/runtime");
}

TEST(Places, RelativeXdgValuesAreIgnored)
{
    testsupport::ScopedEnvironment relative("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(Places::preferencesFolder(), testsupport::homeFolder() + "/.config");
}

TEST(Places, RuntimeFolderThatOthersCanReadIsNotUsed)
{
    const QString open = testsupport::homeFolder() + "/open-runtime";
    ::mkdir(QFile::encodeName(open).constData(), 0755);
    testsupport::ScopedEnvironment moved("XDG_RUNTIME_DIR", QFile::encodeName(open));
    const QString folder = Places::temporaryItemsFolder();
    EXPECT_NE(folder, open);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Places, InstalledFoldersSitBesideTheBinFolder)
{
    // Test programs live in tests/ of the build tree, a sibling of bin/.
    EXPECT_TRUE(Places::installedDataFolder().endsWith("/share/" SUITE_NAME));
    EXPECT_TRUE(Places::pluginFolder().endsWith("/lib/" SUITE_NAME "/LCDDevices"));
    testsupport::ScopedEnvironment moved("SUITE_PLUGIN_DIR", "/somewhere/plugins");
    EXPECT_EQ(Places::pluginFolder(), "/somewhere/plugins");
}
