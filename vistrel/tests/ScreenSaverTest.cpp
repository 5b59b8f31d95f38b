// The screen saver on a virtual LCD of a stand-in arbitrator.

#include "LCDTestSupport.h"
#include "Server/QVScreenSaver.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>

using namespace lcdtest;

namespace {

// Checks a screen saver against a recording arbitrator, for both LCD kinds where the test takes a
// parameter. Each test builds a fresh scene, which wires device, saver and proxy together, and
// hands the proxy to the saver's Init before looking at the page, the recorded calls or the
// bitmap. Members are built in declaration order, so the device exists before the proxy is asked
// of it.
struct SaverScene {
    explicit SaverScene(int lcdType)
        : type(lcdType)
        , device(plugIns.Id(lcdType), lcdType, RecordingArbitrator::Maker(&arbitrator))
        , saver(arbitrator, lcdType)
        , proxy(device.CreateProxyLCDForDevice(&saver))
    {
    }

    std::vector<uint8_t> Picture()
    {
        // Sized for the whole bitmap, including the four bytes ahead of the pixels that the tests
        // skip.
        std::vector<uint8_t> picture(QVLCDKind::BitmapBytesOf(type), 0);
        proxy->RetrieveCurrentBitmap(picture.data(), picture.size());
        return picture;
    }

    int type;
    PlugIns plugIns;
    // Declared ahead of the device, whose maker gets this pointer's address: declared later, its
    // null initializer would run after the device's construction and wipe what was stored.
    RecordingArbitrator* arbitrator = nullptr;
    QVLCDDevice device;
    QVScreenSaver saver;
    QVProxyLCD* proxy;
};

class ScreenSaver : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(BothKinds, ScreenSaver, ::testing::Values(QVLCDKind::kMonochrome, QVLCDKind::kColor),
                         [](const auto& info) { return info.param == 0 ? "Monochrome" : "Colour"; });

} // namespace

TEST_P(ScreenSaver, HandsItsVirtualLCDOneSynchronousPictureAtPriority128)
{
    SaverScene s(GetParam());
    ASSERT_EQ(s.saver.Init(s.proxy), QVResult::kSuccess);
    EXPECT_EQ(s.arbitrator->CountOf("place"), 1u);
    // back() reads the latest call, so the placement must also be the last one recorded.
    EXPECT_EQ(s.arbitrator->Calls().back().value, 128);
    EXPECT_EQ(s.proxy->GetPriority(), 128);
    EXPECT_EQ(s.proxy->PendingSynchronousUpdates(), 1);
    EXPECT_TRUE(s.proxy->HasNewBitmap());
    EXPECT_EQ(s.saver.PageObjectCount(), 2);

    // A pixel of the logo's ring, drawn 1:1 from the picture.
    const std::vector<uint8_t> picture = s.Picture();
    // Offsets are 4 + row * width + column: row 21, column 8 gives 4 + 3360 + 8 = 3372. Colour
    // takes four bytes a pixel, so row 40, column 160 starts at 4 + 12960 * 4 = 51844.
    if (GetParam() == QVLCDKind::kMonochrome) {
        EXPECT_EQ(picture[4 + 21 * 160 + 8], 255);   // on the ring
        EXPECT_EQ(picture[4 + 21 * 160 + 22], 0);    // its hollow middle is black, not lit
    } else {
        const size_t at = 4 + (40 * 320 + 160) * 4;  // top of the ring: blue
        EXPECT_EQ(std::vector<uint8_t>(picture.begin() + at, picture.begin() + at + 4),
                  (std::vector<uint8_t> {40, 140, 230, 255}));
    }
}

TEST_P(ScreenSaver, AnswersOnlyItsVirtualLCDsEvents)
{
    SaverScene s(GetParam());
    s.saver.Init(s.proxy);
    EXPECT_EQ(s.saver.CompletionRoutine(16, QVEvent::VirtualLCD::kSynchronousBitmapProcessed, 1, s.proxy),
              QVResult::kSuccess);
    EXPECT_EQ(s.saver.PageObjectCount(), 2);
    EXPECT_FALSE(s.saver.IsGoingDown());
    // A foreign event gets the error code, negative as an int, and must not start the shutdown.
    EXPECT_EQ(s.saver.CompletionRoutine(64, QVEvent::Arbitrator::kSetBitmapCompletion, 1, nullptr),
              static_cast<int>(0x80000001u));
    EXPECT_FALSE(s.saver.IsGoingDown());
}

TEST_P(ScreenSaver, GoesDownWhenItsDeviceIsLost)
{
    SaverScene s(GetParam());
    s.saver.Init(s.proxy);
    s.device.GoDown();
    // Checked without waiting, so the loss must have reached the saver by the time GoDown returns.
    EXPECT_TRUE(s.saver.IsDeviceLost());
    EXPECT_TRUE(s.saver.IsGoingDown());
    EXPECT_EQ(s.saver.PageObjectCount(), 0);
}

TEST(ScreenSaverPicture, MissingPictureStillSendsAPage)
{
    QTemporaryDir empty;
    const QByteArray before = qgetenv("SUITE_DATA_DIR");
    // Set before the scene exists and put back only after Init, so that the saver starts up
    // against a folder without pictures.
    qputenv("SUITE_DATA_DIR", empty.path().toUtf8());
    SaverScene s(QVLCDKind::kMonochrome);
    ASSERT_EQ(s.saver.Init(s.proxy), QVResult::kSuccess);
    qputenv("SUITE_DATA_DIR", before);

    EXPECT_EQ(s.proxy->PendingSynchronousUpdates(), 1);
    const std::vector<uint8_t> picture = s.Picture();
    EXPECT_TRUE(std::all_of(picture.begin() + 4, picture.end(), [](uint8_t pixel) { return pixel == 0; }));
}
