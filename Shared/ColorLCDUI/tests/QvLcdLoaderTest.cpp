// The loader shim against stand-in client libraries. The shim's table lives
// for the process, so these cases run in this order: refused, loaded, then a
// library that lacks one function.
#include "fake/LoadFakeQvLcd.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Sets the path for the next qvLcdInit. The variable outlives the test that set it, so each case
// calls this first and does not rely on an earlier value.
void useLibrary(const QString& path)
{
    qputenv("SUITE_QVLCD_LIBRARY", QFile::encodeName(path));
}

} // namespace

TEST(QvLcdLoader, WithoutALibraryEveryCallAnswersMinusOneAndTouchesNothing)
{
    useLibrary(QStringLiteral("/nonexistent/libqvlcd.so"));
    EXPECT_EQ(qvLcdDeInit(), -1); // before any init
    EXPECT_EQ(qvLcdInit(), -1);
    // The marker values 1234, 77 and 55 are there to be found unchanged: a failing call must leave
    // the caller's structures as they were.
    qvLcdConnectContext connect{};
    connect.connection = 1234;
    EXPECT_EQ(qvLcdConnectEx(&connect), -1);
    EXPECT_EQ(connect.connection, 1234);
    qvLcdDeviceDesc description{77, 0, 0, 0};
    EXPECT_EQ(qvLcdEnumerate(7, 0, &description), -1);
    EXPECT_EQ(description.width, 77u);
    qvLcdOpenContext open{};
    open.device = 55;
    EXPECT_EQ(qvLcdOpen(&open), -1);
    EXPECT_EQ(open.device, 55);
    EXPECT_EQ(qvLcdGetAppsList(), -1);
    EXPECT_EQ(qvLcdSetAsLCDForegroundApp(100, 1), -1);
}

TEST(QvLcdLoader, ALibraryOthersMayWriteIsNotLoaded)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString copy = folder.filePath(QStringLiteral("libqvlcd.so"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(FAKE_QVLCD_LIBRARY), copy));
    // Mode 0757 gives write permission to others but not to the group, so this one bit is what
    // makes the copy unacceptable.
    ASSERT_EQ(::chmod(QFile::encodeName(copy).constData(), 0757), 0);
    useLibrary(copy);
    EXPECT_EQ(qvLcdInit(), -1);
    // A null answer shows the library was not brought into the process at all, which the -1 from
    // qvLcdInit alone would not prove.
    EXPECT_EQ(LoadedFakeQvLcd(QFile::encodeName(copy).constData()), nullptr);
    // A path that does not start at the root is refused as well.
    useLibrary(QStringLiteral("relative/libqvlcd.so"));
    EXPECT_EQ(qvLcdInit(), -1);
}

TEST(QvLcdLoader, ALibraryInAFolderOthersMayWriteOrNotAFileIsNotLoaded)
{
    struct Row {
        const char* name;
        mode_t folderMode;
        bool folderInPlaceOfTheLibrary;
    };
    // In the first two rows the file itself is a plain copy and only the folder's mode differs.
    // The third has an acceptable mode, so the refusal must come from the entry not being a file.
    const Row rows[] = {
        {"folder others may write", 0777, false},
        {"folder its group may write", 0770, false},
        {"a folder named as the library", 0755, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString library = folder.filePath(QStringLiteral("libqvlcd.so"));
        if (row.folderInPlaceOfTheLibrary)
            ASSERT_TRUE(QDir().mkdir(library));
        else
            ASSERT_TRUE(QFile::copy(QStringLiteral(FAKE_QVLCD_LIBRARY), library));
        ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), row.folderMode), 0);
        useLibrary(library);
        EXPECT_EQ(qvLcdInit(), -1);
        EXPECT_EQ(LoadedFakeQvLcd(QFile::encodeName(library).constData()), nullptr);
        // Gives the owner sole access again before QTemporaryDir removes the folder at the end of
        // the round.
        ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0700), 0);
    }
}

TEST(QvLcdLoader, ALoadedLibraryAnswersThroughTheShim)
{
    useLibrary(QStringLiteral(FAKE_QVLCD_LIBRARY));
    EXPECT_EQ(qvlcd::LibraryPath(), QStringLiteral(FAKE_QVLCD_LIBRARY));
    ASSERT_EQ(qvLcdInit(), 0);
    // Fetches the state of the library the shim has just loaded, so it must follow a successful
    // qvLcdInit. The test sets the devices there and reads back what arrived.
    FakeQvLcd* fake = LoadedFakeQvLcd(FAKE_QVLCD_LIBRARY);
    ASSERT_NE(fake, nullptr);
    fake->devices = {{160, 43, 1, 0}};

    qvLcdConnectContext connect{};
    connect.friendlyName = "Shim test";
    connect.capabilities = 3;
    EXPECT_EQ(qvLcdConnectEx(&connect), 0);
    // The connection number is written by the library into the caller's structure, which shows the
    // pointer is passed through and not a copy.
    EXPECT_EQ(connect.connection, 7);
    EXPECT_EQ(fake->friendlyName, "Shim test");
    qvLcdDeviceDesc description{};
    EXPECT_EQ(qvLcdEnumerate(7, 0, &description), 0);
    EXPECT_EQ(description.bpp, 1u);
    // Only index 0 exists. The library's own code 259 must reach the caller unchanged, apart from
    // the shim's -1.
    EXPECT_EQ(qvLcdEnumerate(7, 1, &description), 259);
    EXPECT_EQ(qvLcdResumeAppPriority(), 120);
    EXPECT_EQ(qvLcdElevateAppPriority(), 120);
    EXPECT_EQ(qvLcdGetAppsList(), 120);
    EXPECT_EQ(qvLcdDeInit(), 0);
    EXPECT_EQ(fake->Count("qvLcdInit"), 1);
    EXPECT_EQ(fake->Count("qvLcdGetAppsList"), 1);
}

TEST(QvLcdLoader, AMissingFunctionAloneAnswersMinusOne)
{
    useLibrary(QStringLiteral(FAKE_QVLCD_WITHOUT_ENUMERATE));
    ASSERT_EQ(qvLcdInit(), 0);
    FakeQvLcd* fake = LoadedFakeQvLcd(FAKE_QVLCD_WITHOUT_ENUMERATE);
    ASSERT_NE(fake, nullptr);
    // The width 99 is a marker again: the shim answers for the absent function itself and does not
    // write to the description.
    qvLcdDeviceDesc description{99, 0, 0, 0};
    EXPECT_EQ(qvLcdEnumerate(7, 0, &description), -1);
    EXPECT_EQ(description.width, 99u);
    qvLcdConnectContext connect{};
    // The other functions of the same library still work, so one missing name does not disable the
    // whole table.
    EXPECT_EQ(qvLcdConnectEx(&connect), 0);
    EXPECT_EQ(fake->Count("qvLcdConnectEx"), 1);
}
