#include "platform/FileContents.h"

#include "TestHome.h"

#include <QFile>

#include <gtest/gtest.h>

using platform::readFileContents;

TEST(FileContents, ReadsWholeFilesAndRefusesWhatItCannotOrShouldNot)
{
    const QString small = testsupport::homeFolder() + "/small.txt";
    {
        QFile file(small);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100'000, 'x'));
    }
    const struct {
        QString path;
        qint64 limit;
        std::optional<QByteArray> contents;
        const char* error;
    } cases[] = {
        {small, 100'000, QByteArray(100'000, 'x'), ""},
        {small, 99'999, std::nullopt, "is larger than 99999 bytes"},
        {testsupport::homeFolder() + "/missing", 10, std::nullopt, "cannot open"},
        {testsupport::homeFolder(), 10, std::nullopt, ""},  // a folder
        // Reports no size and never ends: the limit must stop it.
        {"/dev/zero", 1'000'000, std::nullopt, "is larger than 1000000 bytes"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path.toStdString());
        QString error;
        const auto contents = readFileContents(row.path, row.limit, &error);
        EXPECT_EQ(contents, row.contents);
        if (!row.contents) {
            EXPECT_TRUE(error.contains(row.path)) << error.toStdString();
            EXPECT_TRUE(error.contains(QLatin1String(row.error))) << error.toStdString();
        }
    }
    // Files that report no size still read whole.
    const auto status = readFileContents("/proc/self/status", 1'000'000);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->contains("Pid:"));
}
