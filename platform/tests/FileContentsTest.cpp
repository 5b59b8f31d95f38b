/*
 * Checks two ways to get at a regular file, reading it whole up to a limit and opening it for a
 * descriptor, against tables of good and bad paths. The files, FIFOs and links to a device are
 * made in the test home folder first, and each row is then run through the same checks. A refusal
 * has to leave a message that holds both the path and the reason.
 */
#include "platform/FileContents.h"

#include "TestHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using platform::readFileContents;

TEST(FileContents, ReadsWholeFilesAndRefusesWhatItCannotOrShouldNot)
{
    const QString small = testsupport::homeFolder() + "/small.txt";
    {
        // The inner block closes the file, and so flushes it, before anything reads it back.
        QFile file(small);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100'000, 'x'));
    }
    const QString fifo = testsupport::homeFolder() + "/fifo";
    const QString deviceLink = testsupport::homeFolder() + "/device";
    // Leftovers of an earlier run would make mkfifo and QFile::link fail, as neither replaces an
    // existing entry. Removing the link leaves the device alone.
    QFile::remove(fifo);
    QFile::remove(deviceLink);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", deviceLink));
    // The first two rows sit on either side of the limit: 100000 bytes pass a limit of 100000 and
    // are refused at 99999. The empty error of a successful row is not compared.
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

// A listing that named an entry a regular file may be out of date by the
// open: whatever took the file's place is refused at once all the same.
TEST(FileContents, ListedRegularFileIsCheckedOnItsDescriptor)
{
    // A folder of its own keeps these names apart from those of the case above.
    const QString folder = testsupport::homeFolder() + "/listed";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + "/file", fifo = folder + "/fifo", deviceLink = folder + "/device";
    for (const QString& path : {file, fifo, deviceLink})
        QFile::remove(path);
    {
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::WriteOnly));
        written.write("contents");
    }
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", deviceLink));
    // The 8 is the length of "contents", which the descriptor's status must report.
    const struct {
        QString path;
        qint64 size; // -1: refused
        const char* error;
    } cases[] = {
        {file, 8, ""},
        {folder + "/missing", -1, "cannot open"},
        {folder, -1, "is not a regular file"},
        {fifo, -1, "is not a regular file"},
        {deviceLink, -1, "is not a regular file"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path.toStdString());
        struct stat status {};
        QString error;
        const int descriptor = platform::openListedRegularFile(row.path, status, &error);
        if (row.size >= 0) {
            // An assertion, so that a failed open ends the case before the status is read or -1 is
            // passed to close. On success the descriptor belongs to the caller.
            ASSERT_GE(descriptor, 0) << error.toStdString();
            EXPECT_TRUE(S_ISREG(status.st_mode));
            EXPECT_EQ(status.st_size, row.size);
            ::close(descriptor);
        } else {
            // A refused path yields exactly -1, which leaves the caller nothing to close.
            EXPECT_EQ(descriptor, -1);
            EXPECT_TRUE(error.contains(row.path)) << error.toStdString();
            EXPECT_TRUE(error.contains(QLatin1String(row.error))) << error.toStdString();
        }
    }
}
