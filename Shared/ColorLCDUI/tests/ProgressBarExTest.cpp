/*
 * Checks the block-drawing progress bar by two routes: the block counts it reports and the pixels
 * it leaves in a rendered colour record. Most tests take a bar from makeBar, change one or two
 * settings, then call renderColor, which draws the widget on a black page with a fresh target and
 * returns a copy of the record. Expected pixels are worked out from the bar's origin, a 50-pixel
 * allowance in its width and the block width. The last two tests look through Parts() at the inner
 * bar and the label that the widget sets and lays out.
 */
#include "LCDCollection.h"
#include "LCDGfx.h"
#include "LCDProgressBarEx.h"
#include "RenderHelpers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

using namespace lcdtest;

namespace {

// progress-block.png: columns 1 to 8 of each 10-pixel block are lit.
const Rgba kLit{90, 200, 255, 255};

// Allows two levels either way for rounding in the blend: 0.35 x 200 = 70 and 0.35 x 255 = 89.25,
// and 0.35 x 90 = 31.5 may end up as 31 or 32.
bool isFaded(const Rgba& pixel)
{
    // 0.35 of the block over black.
    return std::abs(pixel.r - 32) <= 2 && std::abs(pixel.g - 70) <= 2 && std::abs(pixel.b - 89) <= 2;
}

// Range comes before position because SetPos clamps to the range in force at that moment. The
// origin (10, 100) and height 20 are the base of the pixel sums in the tests.
std::unique_ptr<CLCDProgressBarEx> makeBar(int width, float position)
{
    auto bar = std::make_unique<CLCDProgressBarEx>();
    bar->Initialize();
    bar->SetOrigin(10, 100);
    bar->SetSize(width, 20);
    bar->SetRange(0, 100);
    bar->SetPos(position);
    bar->SetBitmapBlock(QStringLiteral("progress-block.png"), QStringLiteral("progress-block-dim"), QStringLiteral("png"));
    return bar;
}

} // namespace

TEST(ProgressBarEx, TheShareOfThePositionIsOpaqueAndTheRestFaded)
{
    struct Case {
        float position;
        int filled;
    };
    // With 25 blocks, position 40 fills 40% of them, which is 10; the two ends check that none or
    // all are filled.
    for (const Case c : {Case{40, 10}, Case{0, 0}, Case{100, 25}}) {
        SCOPED_TRACE(c.position);
        const auto bar = makeBar(300, c.position);
        // The row is 300 - 50 = 250 pixels long, and blocks 10 pixels wide fit 25 times.
        EXPECT_EQ(bar->BlockCount(), 25);
        EXPECT_EQ(bar->FilledBlockCount(), c.filled);
        const std::vector<uint8_t> record = renderColor(*bar);
        for (int i = 0; i < 25; ++i) {
            // Samples column 4 and row 8 of block i: the row starts 40 right of the bar and 2
            // below its top. Column 4 is inside the lit columns 1 to 8, so the gap between blocks
            // is not hit.
            const Rgba pixel = rgba(record, 10 + 40 + i * 10 + 4, 100 + 2 + 8);
            if (i < c.filled)
                EXPECT_EQ(pixel, kLit) << i;
            else
                EXPECT_TRUE(isFaded(pixel)) << i;
        }
        EXPECT_EQ(rgba(record, 10 + 40 + 24 * 10 + 1, 105).a, 255); // the last block at x + 280
        // Column 49 is the last one before the first block and column 300 the first one after the
        // last block; both must still show the black page.
        EXPECT_EQ(rgba(record, 10 + 39, 110), (Rgba{0, 0, 0, 255}));
        EXPECT_EQ(rgba(record, 10 + 290, 110), (Rgba{0, 0, 0, 255}));
        EXPECT_EQ(rgba(record, 10 + 45, 100 + 1), (Rgba{0, 0, 0, 255})); // blocks start 2 below the top
    }
}

TEST(ProgressBarEx, PicturesComeFromTheProgramsDataFolderFirst)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    // The picture is looked up under this folder plus the application name, so the variable must
    // be set before SetBitmapBlock is called.
    qputenv("SUITE_DATA_DIR", data.path().toLocal8Bit());
    const QDir folder(data.path() + QLatin1Char('/') + QCoreApplication::applicationName());
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    QImage wide(12, 16, QImage::Format_ARGB32);
    wide.fill(Qt::white);
    ASSERT_TRUE(wide.save(folder.filePath(QStringLiteral("wide-block.png"))));

    const auto bar = makeBar(300, 50);
    bar->SetBitmapBlock(QStringLiteral("wide-block"), QString(), QString());
    EXPECT_EQ(bar->BlockCount(), 21); // ceil(250 / 12)
    // Half of 21 blocks is 10.5, and the part block is dropped.
    EXPECT_EQ(bar->FilledBlockCount(), 10);
    // Names that are not plain file names find nothing.
    bar->SetBitmapBlock(QStringLiteral("../wide-block.png"), QString(), QString());
    EXPECT_EQ(bar->BlockCount(), 0);
    // The temporary folder goes away with this test, so later tests must not inherit its path.
    qunsetenv("SUITE_DATA_DIR");
}

TEST(ProgressBarEx, NarrowBarsAndMissingPicturesDrawTheBackgroundOnly)
{
    // One pixel short of the 50-pixel allowance, so no length is left for blocks even at position
    // 100.
    const auto narrow = makeBar(49, 100);
    narrow->SetBitmapBackground(QStringLiteral("progress-background.png"), QStringLiteral("png"));
    EXPECT_EQ(narrow->BlockCount(), 0);
    const std::vector<uint8_t> record = renderColor(*narrow);
    EXPECT_EQ(rgba(record, 30, 110), (Rgba{20, 24, 36, 255})); // the background, stretched
    EXPECT_EQ(rgba(record, 10, 100), (Rgba{70, 80, 100, 255}));

    // Without a block picture there is no block width: no blocks, no fault.
    CLCDProgressBarEx blockless;
    blockless.SetSize(300, 20);
    blockless.SetPos(50);
    EXPECT_EQ(blockless.BlockCount(), 0);
    const std::vector<uint8_t> empty = renderColor(blockless);
    // Skips the four-byte format word. What remains is black with full alpha, so each byte is 0 or
    // 255.
    EXPECT_TRUE(std::all_of(empty.begin() + 4, empty.end(), [](uint8_t b) { return b == 0 || b == 255; }));

    // A range beyond 100 reads the position as a percentage, capped at the row.
    const auto huge = makeBar(300, 0);
    huge->SetRange(0, 2000000000);
    huge->SetPos(1.5e9f);
    EXPECT_EQ(huge->FilledBlockCount(), 25);
    renderColor(*huge);
}

TEST(ProgressBarEx, RangeGoesToTheInnerBarAndKeptSettingsChangeNoPixel)
{
    const auto bar = makeBar(300, 40);
    bar->SetRange(0, 50);
    EXPECT_EQ(bar->GetRange().nMax, 50);
    EXPECT_EQ(bar->Parts().bar.GetRange().nMax, 50);
    // SetPos returns the stored value, here 80 cut to the new maximum of 50, and the inner bar
    // receives the same one.
    EXPECT_EQ(bar->SetPos(80), 50);
    EXPECT_EQ(bar->Parts().bar.GetPos(), 50);
    bar->EnableCursor(false);
    EXPECT_EQ(bar->Parts().bar.GetProgressStyle(), CLCDProgressBar::STYLE_FILLED);
    bar->SetProgressStyle(CLCDProgressBarEx::STYLE_DASHED_CURSOR);
    EXPECT_EQ(bar->Parts().bar.GetProgressStyle(), CLCDProgressBar::STYLE_DASHED_CURSOR);

    // Taken after the style changes, so that only the border and text settings can account for a
    // difference below.
    const std::vector<uint8_t> before = renderColor(*bar);
    bar->SetBorderColor(QColor(1, 2, 3));
    bar->SetBorderColor(QColor(1, 2, 3));
    EXPECT_EQ(bar->GetBorderColor(), QColor(1, 2, 3));
    bar->SetBorderThickness(4);
    bar->SetText(QStringLiteral("Label"));
    EXPECT_EQ(bar->Parts().label.GetText(), QStringLiteral("Label"));
    EXPECT_EQ(renderColor(*bar), before);

    // Aspect ratio 2 in a 100 x 100 square keeps the full width, halves the height to 50 and
    // centres it, leaving 25 above.
    EXPECT_EQ(CLCDProgressBarEx::GetImageRectforImgAspRatio(2, QRectF(0, 0, 100, 100)), QRectF(0, 25, 100, 50));
}

TEST(ProgressBarEx, LabelAndInnerBarFollowTheLayout)
{
    CLCDProgressBarEx bar;
    bar.Initialize();
    bar.SetOrigin(10, 205);
    bar.SetSize(300, 20);
    const CLCDText& label = bar.Parts().label;
    const CLCDProgressBar& inner = bar.Parts().bar;
    EXPECT_EQ(label.GetOrigin(), QPointF(15, 210));
    // The right end of the label text is cut to a whole pixel before the inner bar is placed 3
    // pixels after it.
    const int labelRight = static_cast<int>(15 + label.GetHExtent().width());
    EXPECT_EQ(inner.GetOrigin(), QPointF(labelRight + 3, 208));
    // The width is what remains from the inner bar's left edge to 3 pixels before the widget's
    // right edge; the height loses 3 at the top and 3 at the bottom.
    EXPECT_EQ(inner.GetSize(), QSizeF(300 - (labelRight + 3 - 10) - 3, 20 - 3 - 3));
    EXPECT_EQ(label.GetSize(), QSizeF(static_cast<int>(label.GetHExtent().width() + 10), 10));
}
