#include "platform/FileContents.h"

#include "TestHome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using platform::readFileContents;

TEST(FileContents, ReadsWholeFilesAndRefusesWhatItCannotOrShouldNot)
{
    const QString small = testsupport::homeFolder() + "/small.txt";
    {
        QFile file(small);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100'000, 'x'));
    }
    const QString fifo = testsupport::homeFolder() + "/fifo";
    const QString deviceLink = testsupport::homeFolder() + "/device";
    QFile::remove(fifo);
    QFile::remove(deviceLink);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", deviceLink));
    const struct {
        QString path;
        qint64 limit;
        std::optional<QByteArray> contents;
        const char* error;
    } cases[] = {
        {small, 100'000, QByteArray(100'000, 'x'), ""},
        {small, 99'999, std::nullopt, "is larger than 99999 bytes"},
        {testsupport::homeFolder() + "/missing", 10, std::nullopt, "cannot open"},
        {testsupport::homeFolder(), 10, std::nullopt, "is not a regular file"},
        // Never ends, and is refused before a byte is read.
        {"/dev/zero", 1'000'000, std::nullopt, "is not a regular file"},
        // Would hold the open until someone writes.
        {fifo, 10, std::nullopt, "is not a regular file"},
        {deviceLink, 10, std::nullopt, "is not a regular file"},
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
