/*
 * Checks how pictures reach the frame: the resource artwork, the plain, animated and icon widgets,
 * and the copy a bitmap keeps once it has scaled its picture. The drawing tests give a widget a
 * picture and a rectangle, render it into a record and compare pixels. The animation tests add a
 * hand-stepped clock, which has to exist before the Spinner is built so that the strip's start
 * time comes from it. A record starts with a 4-byte format header, so raw reads begin at byte 4.
 */
#include "LCDBitmap.h"
#include "LCDCollection.h"
#include "LCDGfx.h"
#include "RenderHelpers.h"
#include "WidgetClock.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace lcdtest;

namespace {

// The grey level Qt gives a colour, as an independent reference.
uint8_t greyOf(const QColor& colour)
{
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(colour);
    return pixel.convertToFormat(QImage::Format_Grayscale8).constScanLine(0)[0];
}

} // namespace

TEST(Pictures, OurArtworkIsInTheResources)
{
    for (const char* name : {"spinner-strip.png", "emblem.png", "quadrants.png", "bar-background.png",
                             "bar-filler.png", "bar-cursor.png", "bar-highlight.png", "bar-left.png",
                             "bar-middle.png", "bar-right.png"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(LCDArt(QString::fromLatin1(name)).isNull());
    }
    // Three frames of 16 x 16 side by side; the animation tests below count on this size.
    EXPECT_EQ(LCDArt(QStringLiteral("spinner-strip.png")).size(), QSize(48, 16));
    EXPECT_TRUE(LCDArt(QStringLiteral("missing.png")).isNull());
}

TEST(Pictures, MonochromeArtStaysLitAfterTheThreshold)
{
    // The LCD lights a pixel from grey 128 up: every opaque pixel of the
    // pictures drawn on it must be lit, or a part of the picture vanishes.
    for (const char* name : {"spinner-strip.png", "emblem.png"}) {
        SCOPED_TRACE(name);
        const QImage picture = LCDArt(QString::fromLatin1(name)).convertToFormat(QImage::Format_ARGB32);
        ASSERT_LE(picture.width(), 160);
        CLCDBitmap bitmap;
        bitmap.SetBitmap(picture);
        // At the picture's own size one picture pixel falls on one LCD pixel, so both can be read
        // at the same coordinates.
        bitmap.SetSize(picture.width(), picture.height());
        const std::vector<uint8_t> record = renderMono(bitmap);
        int lit = 0, shown = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb pixel = picture.pixel(x, y);
                if (qAlpha(pixel) < 255 || qGray(pixel) < 16)
                    continue; // clear ground and black drawing stay dark
                ++shown;
                lit += grey(record, x, y) >= 128;
            }
        // Without this a picture with no opaque bright pixel would pass with 0 equal to 0.
        EXPECT_GT(shown, 0);
        EXPECT_EQ(lit, shown);
    }
}

TEST(Bitmap, WithoutAPictureDrawsNothing)
{
    CLCDGfxMono gfx;
    gfx.Initialize();
    CLCDBitmap bitmap;
    bitmap.SetSize(160, 43);
    const std::vector<uint8_t> record = renderOnPage(gfx, bitmap);
    EXPECT_TRUE(std::all_of(record.begin() + 4, record.end(), [](uint8_t b) { return b == 0; }));
}

TEST(Bitmap, ScalesTheWholePictureToTheWidget)
{
    // 4 x 4 quadrants of red, green, blue and white drawn at 8 x 8: each
    // quadrant becomes a 4 x 4 block of its grey level.
    CLCDGfxMono gfx;
    gfx.Initialize();
    CLCDBitmap bitmap;
    bitmap.SetBitmap(LCDArt(QStringLiteral("quadrants.png")));
    bitmap.SetOrigin(10, 20);
    bitmap.SetSize(8, 8);
    const std::vector<uint8_t> record = renderOnPage(gfx, bitmap);
    // Indexed as [y / 4][x / 4]: the widget's pixel at x = 5, y = 2 reads levels[0][1], the green
    // quadrant.
    const uint8_t levels[2][2] = {{greyOf(Qt::red), greyOf(Qt::green)}, {greyOf(Qt::blue), 255}};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(grey(record, 10 + x, 20 + y), levels[y / 4][x / 4]) << x << "," << y;
    // The neighbours just outside stay black: column 9 is left of the origin, column 18 is 10 + 8
    // and row 28 is 20 + 8.
    EXPECT_EQ(grey(record, 9, 20), 0);
    EXPECT_EQ(grey(record, 18, 20), 0);
    EXPECT_EQ(grey(record, 10, 28), 0);
}

TEST(Bitmap, OpacityBlendsOverWhatIsBelowAndStoredSettingsChangeNothing)
{
    CLCDGfxColor gfx;
    gfx.Initialize();
    CLCDBitmap bitmap;
    bitmap.SetBitmap(LCDArt(QStringLiteral("quadrants.png")));
    bitmap.SetSize(4, 4);
    const std::vector<uint8_t> opaque = renderOnPage(gfx, bitmap);
    EXPECT_EQ(rgba(opaque, 0, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(rgba(opaque, 2, 0), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(rgba(opaque, 0, 2), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(rgba(opaque, 3, 3), (Rgba{255, 255, 255, 255}));

    bitmap.SetAlphaValue(0.5f);
    const std::vector<uint8_t> half = renderOnPage(gfx, bitmap, QColor(Qt::white));
    // Half of red's zero green and blue plus half of white's 255 is 127.5, hence 128 with a
    // tolerance of 1 for rounding.
    const Rgba red = rgba(half, 0, 0);
    EXPECT_EQ(red.r, 255);
    EXPECT_NEAR(red.g, 128, 1);
    EXPECT_NEAR(red.b, 128, 1);
    EXPECT_EQ(red.a, 255);

    bitmap.SetZoomLevel(3.0f);
    bitmap.SetAlpha(true);
    // Zoom level and alpha flag are stored but must not alter a single pixel, so whole records are
    // compared.
    EXPECT_EQ(renderOnPage(gfx, bitmap, QColor(Qt::white)), half);
}

TEST(Bitmap, AspectFitRectangles)
{
    struct Case {
        float aspect;
        QRectF in, out;
    };
    // The aspect is width over height, and the result is the largest such rectangle centred in the
    // input. With 16:9 in 320 x 240 the height becomes 320 / (16 / 9) = 180 and the top (240 -
    // 180) / 2 = 30.
    const Case cases[] = {
        {2.0f, {0, 0, 100, 100}, {0, 25, 100, 50}},
        {0.5f, {0, 0, 100, 100}, {25, 0, 50, 100}},
        {1.0f, {10, 10, 100, 50}, {35, 10, 50, 50}},
        {2.0f, {5, 5, 100, 50}, {5, 5, 100, 50}},
        {4.0f / 3.0f, {0, 0, 320, 240}, {0, 0, 320, 240}},
        {16.0f / 9.0f, {0, 0, 320, 240}, {0, 30, 320, 180}},
    };
    for (const Case& c : cases) {
        const QRectF got = CLCDBitmap::getImageRectforImgAspRatio(c.aspect, c.in);
        EXPECT_NEAR(got.x(), c.out.x(), 1e-3);
        EXPECT_NEAR(got.y(), c.out.y(), 1e-3);
        EXPECT_NEAR(got.width(), c.out.width(), 1e-3);
        EXPECT_NEAR(got.height(), c.out.height(), 1e-3);
    }
}

namespace {

// Which frame of the spinner strip a 16 x 16 area at (x, y) shows: 0 a
// hollow square, 1 a plus, 2 a dot; -1 none of them.
int spinnerFrame(const std::vector<uint8_t>& record, int x, int y)
{
    // Three samples are enough to tell the frames apart: a hollow square lights the corner but not
    // the centre, a plus the centre and the top, a dot the centre without the top. An all-dark
    // area matches none of these and gives -1.
    const bool corner = grey(record, x + 2, y + 2) == 255;
    const bool centre = grey(record, x + 7, y + 7) == 255;
    const bool top = grey(record, x + 7, y + 2) == 255;
    if (corner && !centre)
        return 0;
    if (!corner && centre && top)
        return 1;
    if (!corner && centre && !top)
        return 2;
    return -1;
}

// One strip widget on its own page and target. The page is given the address of the strip member,
// so a Spinner has to stay where it was built.
struct Spinner {
    CLCDGfxMono gfx;
    CLCDPage page;
    CLCDAnimatedBitmap strip;
    Spinner()
    {
        gfx.Initialize();
        strip.Initialize();
        strip.SetOrigin(20, 10);
        strip.SetSize(16, 16);
        strip.SetBitmap(LCDArt(QStringLiteral("spinner-strip.png")));
        strip.SetSubpicWidth(16);
        page.AddObject(&strip);
    }
    // Returns the frame that was drawn, which is the one current before this pass advanced the
    // strip.
    int pass(uint32_t now)
    {
        page.OnUpdate(now);
        return spinnerFrame(renderPass(gfx, page), 20, 10);
    }
};

} // namespace

TEST(AnimatedBitmap, FramesChangeByTheFrameTime)
{
    ManualWidgetClock clock(1000);
    Spinner spinner;
    EXPECT_EQ(spinner.strip.GetFrameCount(), 3u);
    EXPECT_EQ(spinner.strip.GetLogicalSize(), QSizeF(48, 16));
    // Passes every 100 ms with the default 250 ms: the third pass (300 ms)
    // still shows frame 0 and advances; the next shows frame 1.
    std::vector<int> shown;
    for (int i = 1; i <= 8; ++i) {
        clock.advance(100);
        shown.push_back(spinner.pass(clock.now()));
    }
    // Frame 1 shows at 400, 500 and 600 ms, so the second change falls in the 600 ms pass and
    // frame 2 first appears at 700 ms.
    EXPECT_EQ(shown, (std::vector<int>{0, 0, 0, 1, 1, 1, 2, 2}));
}

TEST(AnimatedBitmap, LongElapsedTimeAdvancesSeveralFramesAndWraps)
{
    ManualWidgetClock clock(1000);
    Spinner spinner;
    clock.advance(1100); // four frames of 250 ms: 0 -> 4 mod 3 = 1
    EXPECT_EQ(spinner.pass(clock.now()), 0);
    EXPECT_EQ(spinner.strip.GetCurrentFrame(), 1u);
    EXPECT_EQ(spinner.pass(clock.now()), 1);
    spinner.strip.ResetUpdate();
    EXPECT_EQ(spinner.strip.GetCurrentFrame(), 0u);
}

TEST(AnimatedBitmap, ZeroFrameTimeStandsStill)
{
    ManualWidgetClock clock(1000);
    Spinner spinner;
    spinner.strip.SetAnimationRate(0);
    // Each step of 400 ms exceeds the default 250 ms, so falling back to the default would show
    // another frame by the second pass.
    for (int i = 0; i < 5; ++i) {
        clock.advance(400);
        EXPECT_EQ(spinner.pass(clock.now()), 0);
    }
}

TEST(AnimatedBitmap, NoFramesDrawNothing)
{
    ManualWidgetClock clock(1000);
    Spinner spinner;
    // A width of 0 must give no frames rather than a division by zero, and the dark area then
    // reads as -1.
    spinner.strip.SetSubpicWidth(0);
    EXPECT_EQ(spinner.strip.GetFrameCount(), 0u);
    EXPECT_EQ(spinner.pass(1200), -1);

    CLCDAnimatedBitmap empty;
    empty.SetSubpicWidth(16);
    EXPECT_EQ(empty.GetFrameCount(), 0u);
}

TEST(Icon, DrawsItsOwnCopyAtTheWidgetSize)
{
    QImage picture(2, 2, QImage::Format_RGB32);
    picture.fill(Qt::white);
    CLCDIcon icon;
    // The 16 x 16 given here is not the drawn size; SetSize below decides that, so 4 x 2 pixels
    // light up.
    icon.SetIcon(picture, 16, 16);
    picture.fill(Qt::black); // the icon keeps what it was given
    icon.SetOrigin(1, 1);
    icon.SetSize(4, 2);
    CLCDGfxMono gfx;
    gfx.Initialize();
    const std::vector<uint8_t> record = renderOnPage(gfx, icon);
    EXPECT_EQ(monoArt(record, 0, 0, 8, 4), expectedArt({{1, 1, 4, 2}}, 0, 0, 8, 4));
}

namespace {

// Draws a picture straight through the target, without a kept copy.
class DirectPicture : public CLCDBase {
public:
    QImage picture;
    float alpha = 1.0f;
    void OnDraw(CLCDGfxBase& gfx) override
    {
        gfx.DrawImage(picture, QRectF(picture.rect()), QRectF(m_origin, m_size), alpha);
    }
};

} // namespace

TEST(Bitmap, AScaledPictureIsScaledOnceAndDrawnAsDirectly)
{
    struct Case {
        const char* name;
        bool color;
        QSize size;
        float alpha;
    };
    const Case cases[] = {
        {"colour, enlarged", true, {64, 64}, 1.0f},
        {"colour, shrunk and faded", true, {20, 12}, 0.4f},
        {"monochrome, enlarged", false, {40, 40}, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLCDBitmap bitmap;
        bitmap.SetBitmap(LCDArt(QStringLiteral("emblem.png")));
        bitmap.SetOrigin(7, 3);
        bitmap.SetSize(c.size.width(), c.size.height());
        bitmap.SetAlphaValue(c.alpha);
        DirectPicture direct;
        // Both widgets start from the same pixels, so a difference in the records comes from how
        // they are scaled and drawn.
        direct.picture = bitmap.GetBitmap();
        direct.alpha = c.alpha;
        direct.SetOrigin(7, 3);
        direct.SetSize(c.size.width(), c.size.height());
        const auto render = [&](CLCDBase& widget) { return c.color ? renderColor(widget) : renderMono(widget); };
        const std::vector<uint8_t> expected = render(direct);
        EXPECT_EQ(render(bitmap), expected);
        EXPECT_EQ(render(bitmap), expected);
        // The second render must reuse the first one's scaled picture; scaling again would make
        // this 2.
        EXPECT_EQ(bitmap.GetScaledPicture().Scalings(), 1);
    }
}
