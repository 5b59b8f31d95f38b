/*
 * Tests the progress bar family: the monochrome bar, the coloured bar with its border, and the bar
 * drawn from pictures. Each test sets geometry, range, position and style, renders one pass, and
 * compares the record with rectangles or colours worked out by hand. Monochrome records are
 * compared as '#' and '.' text, and colour records are turned into the same kind of text by
 * colorArt, one colour at a time. The order of SetRange and SetPos matters throughout, since a
 * position is clamped only when it is set.
 */
#include "LCDBitmap.h"
#include "LCDCollection.h"
#include "LCDGfx.h"
#include "LCDProgressBar.h"
#include "RenderHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace lcdtest;

namespace {

// A region of a colour record as text: '#' where the pixel is `colour`.
QString colorArt(const std::vector<uint8_t>& record, const QColor& colour, int x, int y, int width, int height)
{
    // Alpha 255 is part of the match and the comparison is exact, so an antialiased pixel of
    // nearly the same colour counts as '.'.
    const Rgba wanted{static_cast<uint8_t>(colour.red()), static_cast<uint8_t>(colour.green()),
                      static_cast<uint8_t>(colour.blue()), 255};
    QString art;
    for (int row = y; row < y + height; ++row) {
        for (int column = x; column < x + width; ++column)
            art += rgba(record, column, row) == wanted ? QLatin1Char('#') : QLatin1Char('.');
        art += QLatin1Char('\n');
    }
    return art;
}

} // namespace

TEST(ProgressBar, PositionIsKeptWithinTheRange)
{
    struct Case {
        float given, stored;
    };
    // A new bar has the range 0 to 100. NAN compares false with everything, so a plain pair of
    // comparisons could let it through; it must be stored as 0, while INFINITY is cut to the
    // maximum.
    const Case cases[] = {{50, 50}, {150, 100}, {-5, 0}, {100, 100}, {0, 0}, {NAN, 0}, {INFINITY, 100}};
    for (const Case& c : cases) {
        CLCDProgressBar bar;
        EXPECT_EQ(bar.SetPos(c.given), c.stored) << c.given;
        EXPECT_EQ(bar.GetPos(), c.stored);
    }
    CLCDProgressBar bar;
    EXPECT_EQ(bar.GetProgressStyle(), CLCDProgressBar::STYLE_CURSOR);
    bar.EnableCursor(false);
    EXPECT_EQ(bar.GetProgressStyle(), CLCDProgressBar::STYLE_FILLED);
    bar.SetPos(80);
    bar.SetRange(0, 50); // the position is not clamped again
    EXPECT_EQ(bar.GetPos(), 80);
    // The arguments are the source range, the target range and the value: 50 of 0 to 100 becomes
    // 80 of 0 to 160.
    EXPECT_EQ(CLCDProgressBar::Scale(0, 100, 0, 160, 50), 80);
    EXPECT_EQ(CLCDProgressBar::Scalef(5, 5, 3, 9, 7), 3); // an empty range maps to its start
}

TEST(ProgressBar, MonochromeStylesArePixelExact)
{
    struct Case {
        const char* name;
        CLCDProgressBar::ePROGRESS_STYLE style;
        int width;
        int maximum;
        float position;
        // Rectangles in screen coordinates; they may overlap the frame, as the expected picture is
        // the union of both.
        std::vector<LitRect> progress; // besides the frame
    };
    // Dashes are two pixels on and two off along row 12, the middle of the five rows. They stop
    // before the cursor, which stands at 160 x 50 / 100 = 80; the last lit dash pixel is at x =
    // 77.
    std::vector<LitRect> dashes;
    for (int x = 0; x <= 78; ++x)
        if (x % 4 < 2)
            dashes.push_back({x, 12, 1, 1});
    std::vector<LitRect> dashesAndCursor = dashes;
    dashesAndCursor.push_back({80, 10, 5, 5});
    // The scale is the bar width over the maximum: 7 of 10 on 160 pixels gives 112, and 37 of 100
    // gives 59.2. The last row casts a value outside the named styles and expects the frame alone.
    const Case cases[] = {
        {"filled half", CLCDProgressBar::STYLE_FILLED, 160, 100, 50, {{0, 10, 80, 5}}},
        {"filled empty", CLCDProgressBar::STYLE_FILLED, 160, 100, 0, {}},
        {"filled full", CLCDProgressBar::STYLE_FILLED, 160, 100, 100, {{0, 10, 160, 5}}},
        {"cursor at 37", CLCDProgressBar::STYLE_CURSOR, 100, 100, 37, {{37, 10, 5, 5}}},
        {"cursor at 0", CLCDProgressBar::STYLE_CURSOR, 100, 100, 0, {{0, 10, 5, 5}}},
        {"cursor, wide units", CLCDProgressBar::STYLE_CURSOR, 160, 10, 7, {{112, 10, 5, 5}}},
        // Places between pixels round to the nearest one; the block keeps its width.
        {"cursor at 59.2", CLCDProgressBar::STYLE_CURSOR, 160, 100, 37, {{59, 10, 5, 5}}},
        {"cursor at 60.8", CLCDProgressBar::STYLE_CURSOR, 160, 100, 38, {{61, 10, 5, 5}}},
        {"dashes to the cursor", CLCDProgressBar::STYLE_DASHED_CURSOR, 160, 100, 50, dashesAndCursor},
        {"unknown style", static_cast<CLCDProgressBar::ePROGRESS_STYLE>(7), 160, 100, 50, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLCDProgressBar bar;
        bar.SetOrigin(0, 10);
        bar.SetSize(c.width, 5);
        bar.SetRange(0, c.maximum);
        bar.SetPos(c.position);
        bar.SetProgressStyle(c.style);
        const std::vector<uint8_t> record = renderMono(bar);

        // Builds rows 8 to 16, two more on each side of the bar's rows 10 to 14, so drawing
        // outside the bar also fails the comparison.
        QString expected;
        for (int y = 8; y < 17; ++y) {
            for (int x = 0; x < 160; ++x) {
                // The frame is one pixel thick: the top and bottom rows and the first and last
                // columns of the bar. Testing x against the width keeps it from spreading when the
                // bar is only 100 wide.
                bool lit = y >= 10 && y < 15 && x < c.width
                           && (y == 10 || y == 14 || x == 0 || x == c.width - 1);
                for (const LitRect& r : c.progress)
                    lit = lit || (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);
                expected += lit ? QLatin1Char('#') : QLatin1Char('.');
            }
            expected += QLatin1Char('\n');
        }
        EXPECT_EQ(monoArt(record, 0, 8, 160, 9).toStdString(), expected.toStdString());
    }
}

TEST(ProgressBar, BackgroundIsThePageColourWhenTheBarHasNone)
{
    CLCDProgressBar bar;
    bar.SetOrigin(0, 0);
    bar.SetSize(20, 5);
    // At position 0 the filled style paints nothing inside the frame, which leaves the background
    // visible at the sampled pixel (5, 2).
    bar.SetPos(0);
    bar.SetProgressStyle(CLCDProgressBar::STYLE_FILLED);
    CLCDGfxMono gfx;
    gfx.Initialize();
    CLCDPage page;
    page.SetBackgroundColor(QColor(90, 90, 90));
    // The page is given the bar's address; the bar is declared first and so outlives the page.
    page.AddObject(&bar);
    std::vector<uint8_t> record = renderPass(gfx, page);
    EXPECT_EQ(grey(record, 5, 2), 90);
    // The same page and target are drawn again, so the second pass must replace the grey left by
    // the first. The bar's own colour now wins over the page's.
    bar.SetBackgroundColor(QColor(30, 30, 30));
    record = renderPass(gfx, page);
    EXPECT_EQ(grey(record, 5, 2), 30);
    EXPECT_EQ(grey(record, 0, 0), 255);
}

TEST(ProgressBar, EmptyOrHugeRangesDrawAndNeverHang)
{
    struct Case {
        const char* name;
        int minimum, maximum;
        float position;
        // True where the maximum is 0 or less, which must leave no progress mark at all. For the
        // other rows the test is that drawing returns, since a loop over two thousand million
        // units would not finish in a useful time.
        bool frameOnly;
    };
    const Case cases[] = {
        {"maximum 0", 0, 0, 0, true},
        {"maximum below 0", -100, -1, -50, true},
        {"huge range", 0, 2000000000, 1.0e9f, false},
        {"minimum above maximum", 2000000000, 10, 5, false},
    };
    for (const Case& c : cases) {
        for (const auto style : {CLCDProgressBar::STYLE_FILLED, CLCDProgressBar::STYLE_CURSOR,
                                 CLCDProgressBar::STYLE_DASHED_CURSOR}) {
            SCOPED_TRACE(testing::Message() << c.name << " style " << style);
            CLCDProgressBar mono;
            mono.SetOrigin(0, 0);
            mono.SetSize(160, 5);
            // Range first, so that the position is clamped to these limits and not to the default
            // ones.
            mono.SetRange(c.minimum, c.maximum);
            mono.SetPos(c.position);
            mono.SetProgressStyle(style);
            const std::vector<uint8_t> record = renderMono(mono);
            if (c.frameOnly) {
                // The four rectangles are the top row, bottom row, left column and right column of
                // the 160 x 5 frame. Row 5 lies below the bar and must stay dark.
                EXPECT_EQ(monoArt(record, 0, 0, 160, 6),
                          expectedArt({{0, 0, 160, 1}, {0, 4, 160, 1}, {0, 0, 1, 5}, {159, 0, 1, 5}}, 0, 0, 160, 6));
            }

            CLCDColorProgressBar color;
            color.SetOrigin(0, 0);
            color.SetSize(100, 20);
            color.SetRange(c.minimum, c.maximum);
            color.SetPos(c.position);
            color.SetProgressStyle(style);
            const std::vector<uint8_t> colorRecord = renderColor(color);
            if (c.frameOnly) {
                // White is the fill colour and the border has a different one, so no white pixel
                // means neither fill, dots nor cursor were drawn.
                EXPECT_EQ(colorArt(colorRecord, QColor(Qt::white), 0, 0, 100, 20).count(QLatin1Char('#')), 0);
            }
        }
    }
}

TEST(ColorProgressBar, BorderBackgroundAndFillArePixelExact)
{
    CLCDColorProgressBar bar;
    bar.SetOrigin(10, 10);
    bar.SetSize(100, 20);
    bar.SetPos(50);
    const std::vector<uint8_t> record = renderColor(bar);
    // These are the colours of a bar on which none was set, so a changed default fails here.
    const QColor border(0, 100, 150), background(0, 255, 100), fill(Qt::white);
    // Border 5 all round; the inner 90 x 10 at (15, 15); half of it filled.
    EXPECT_EQ(colorArt(record, border, 8, 8, 104, 24),
              expectedArt({{10, 10, 100, 5}, {10, 25, 100, 5}, {10, 15, 5, 10}, {105, 15, 5, 10}}, 8, 8, 104, 24));
    // Half of the inner 90 pixels is 45, covering columns 15 to 59; the background takes over at
    // column 60 with no gap or overlap.
    EXPECT_EQ(colorArt(record, fill, 8, 8, 104, 24), expectedArt({{15, 15, 45, 10}}, 8, 8, 104, 24));
    EXPECT_EQ(colorArt(record, background, 8, 8, 104, 24), expectedArt({{60, 15, 45, 10}}, 8, 8, 104, 24));
}

TEST(ColorProgressBar, DottedAndCursorStyles)
{
    const QColor fill(Qt::white);
    {
        // Units of 10 pixels: dots 5 x 2 at the third fifth of the height,
        // then the 25-pixel cursor block.
        CLCDColorProgressBar bar;
        bar.SetOrigin(10, 10);
        bar.SetSize(100, 20);
        // The inner width of 90 over a maximum of 9 gives units of exactly 10 pixels, so the dots
        // and the cursor end on whole pixels and an exact colour match works.
        bar.SetRange(0, 9);
        bar.SetPos(4);
        bar.SetProgressStyle(CLCDProgressBar::STYLE_DASHED_CURSOR);
        const std::vector<uint8_t> record = renderColor(bar);
        // The inner height of 10 has fifths of 2 pixels, so the third one starts at 15 + 4 = 19.
        // Four dots come before position 4, and the cursor starts at 15 + 4 x 10 = 55.
        EXPECT_EQ(colorArt(record, fill, 8, 8, 104, 24),
                  expectedArt({{15, 19, 5, 2}, {25, 19, 5, 2}, {35, 19, 5, 2}, {45, 19, 5, 2}, {55, 15, 25, 10}},
                              8, 8, 104, 24));
    }
    {
        // Cursor style: positions on a scale of maximum + cursor width / 2,
        // steps on one of maximum + cursor width; at 0 the block is at the
        // inner left edge.
        CLCDColorProgressBar bar;
        bar.SetOrigin(10, 10);
        bar.SetSize(100, 20);
        bar.SetRange(0, 65);
        bar.SetPos(0);
        bar.SetProgressStyle(CLCDProgressBar::STYLE_CURSOR);
        EXPECT_EQ(colorArt(renderColor(bar), fill, 8, 8, 104, 24), expectedArt({{15, 15, 25, 10}}, 8, 8, 104, 24));
        // 90 / (65 + 12) x 65 = 75.97; unit 90 / 90 = 1: k = 75 passes the
        // right edge (75 + 25 > 90), so the block stops at the first step
        // that does, k = 66, reaching one pixel into the border.
        bar.SetPos(65);
        // The inner area ends at column 104. The block starts at 15 + 66 = 81 and its 25 columns
        // end at 105, the first column of the right border.
        EXPECT_EQ(colorArt(renderColor(bar), fill, 8, 8, 104, 24), expectedArt({{81, 15, 25, 10}}, 8, 8, 104, 24));
    }
}

TEST(SkinnedProgressBar, PicturesFollowThePosition)
{
    const QImage filler = LCDArt(QStringLiteral("bar-filler.png"));
    const QColor green(40, 160, 90);
    struct Case {
        const char* name;
        CLCDProgressBar::ePROGRESS_STYLE style;
        float position;
        // How many columns of the filler picture show: its share of the 100-pixel width, or none
        // for a style the bar does not draw.
        int greenColumns;
    };
    const Case cases[] = {
        {"at the minimum", CLCDProgressBar::STYLE_FILLED, 0, 0},
        {"half", CLCDProgressBar::STYLE_FILLED, 50, 50},
        {"at the maximum", CLCDProgressBar::STYLE_FILLED, 100, 100},
        {"other style", static_cast<CLCDProgressBar::ePROGRESS_STYLE>(5), 50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLCDSkinnedProgressBar bar;
        bar.SetOrigin(0, 0);
        bar.SetSize(100, 10);
        bar.SetBackground(LCDArt(QStringLiteral("bar-background.png")), 100, 10);
        bar.SetFiller(filler, 100, 10);
        bar.SetProgressStyle(c.style);
        // No range is set, so the position is read on the default scale of 0 to 100 and equals a
        // number of pixels here.
        bar.SetPos(c.position);
        const std::vector<uint8_t> record = renderColor(bar);
        // Scans row 5 over 110 columns, ten beyond the bar, so a filler that runs past the right
        // edge raises the count and fails.
        EXPECT_EQ(colorArt(record, green, 0, 5, 110, 1).count(QLatin1Char('#')), c.greenColumns);
        // The last column is green only when the bar is full, which catches a filler of the right
        // width drawn at the wrong place.
        EXPECT_EQ(rgba(record, 99, 5) == (Rgba{40, 160, 90, 255}), c.greenColumns == 100);
    }
}

TEST(SkinnedProgressBar, ThreePieceCursorAndHighlight)
{
    CLCDSkinnedProgressBar bar;
    bar.SetOrigin(0, 0);
    bar.SetSize(100, 10);
    // The pieces are 3 + 4 + 3 = 10 pixels wide together. The cursor travels over the bar width
    // less this sum, so that it ends flush with the right edge at the maximum.
    bar.SetThreePieceCursor(LCDArt(QStringLiteral("bar-left.png")), 3, 10,
                            LCDArt(QStringLiteral("bar-middle.png")), 4, 10,
                            LCDArt(QStringLiteral("bar-right.png")), 3, 10);
    bar.SetProgressStyle(CLCDProgressBar::STYLE_CURSOR);
    bar.SetPos(50); // x = 50% of (100 - 10) = 45
    std::vector<uint8_t> record = renderColor(bar);
    // Each piece has its own colour, so the three checks prove both the order and the joints:
    // columns 45 to 47, 48 to 51 and 52 to 54.
    EXPECT_EQ(colorArt(record, QColor(200, 60, 60), 0, 5, 100, 1).toStdString(),
              expectedArt({{45, 5, 3, 1}}, 0, 5, 100, 1).toStdString());
    EXPECT_EQ(colorArt(record, QColor(60, 200, 60), 0, 5, 100, 1).toStdString(),
              expectedArt({{48, 5, 4, 1}}, 0, 5, 100, 1).toStdString());
    EXPECT_EQ(colorArt(record, QColor(60, 60, 200), 0, 5, 100, 1).toStdString(),
              expectedArt({{52, 5, 3, 1}}, 0, 5, 100, 1).toStdString());

    // A translucent highlight over the top three rows lightens them.
    bar.AddHighlight(LCDArt(QStringLiteral("bar-highlight.png")), 100, 3);
    record = renderColor(bar);
    // The left piece alone has green 60, so a larger value at row 1 shows the highlight was
    // blended over it. Row 5 is below the three highlighted rows and keeps its exact colour.
    EXPECT_GT(rgba(record, 46, 1).g, 60);
    EXPECT_EQ(rgba(record, 46, 5), (Rgba{200, 60, 60, 255}));

    // An empty range does not divide by zero.
    bar.SetRange(0, 0);
    // Changing the range does not touch the stored 50, so the position is set again to bring it
    // into the empty range. The cursor then stands at the left edge.
    bar.SetPos(0);
    record = renderColor(bar);
    EXPECT_EQ(rgba(record, 0, 5), (Rgba{200, 60, 60, 255}));
}

TEST(ColorProgressBar, FractionalEndsAndDotsAreAntialiasedOnlyInColour)
{
    // Inner width 90 at (5, 5): position 55 of 100 fills 49.5 pixels, so the
    // fiftieth pixel is half white over the bar's green background.
    CLCDColorProgressBar filled;
    filled.SetSize(100, 20);
    filled.SetPos(55);
    filled.SetProgressStyle(CLCDProgressBar::STYLE_FILLED);
    const std::vector<uint8_t> record = renderColor(filled);
    // The fill runs from 5 to 54.5: column 53 is the last one wholly covered, column 54 is half
    // covered and column 55 is untouched.
    EXPECT_EQ(rgba(record, 53, 10), (Rgba{255, 255, 255, 255}));
    const Rgba end = rgba(record, 54, 10);
    // Red is 0 in the background and 255 in the fill, so half cover gives about 127; the limits
    // leave room for the blending method.
    EXPECT_GT(end.r, 100);
    EXPECT_LT(end.r, 155);
    EXPECT_EQ(rgba(record, 55, 10), (Rgba{0, 255, 100, 255}));

    // Units of 0.9 pixels: dots 0.45 wide, two pixels high from row 9, cover
    // no pixel whole.
    CLCDColorProgressBar dotted;
    dotted.SetSize(100, 20);
    dotted.SetPos(80);
    dotted.SetProgressStyle(CLCDProgressBar::STYLE_DASHED_CURSOR);
    const std::vector<uint8_t> dots = renderColor(dotted);
    std::set<uint8_t> reds;
    // Stops at column 49, well before the cursor at 5 + 80 x 0.9 = 77, so a partial red value can
    // come only from the dots.
    for (int x = 5; x < 50; ++x)
        reds.insert(rgba(dots, x, 9).r);
    EXPECT_TRUE(std::any_of(reds.begin(), reds.end(), [](uint8_t r) { return r > 0 && r < 255; }));

    // The monochrome bar draws the same fraction as whole pixels only.
    CLCDProgressBar mono;
    mono.SetSize(99, 5);
    mono.SetPos(55); // 54.45 pixels
    mono.SetProgressStyle(CLCDProgressBar::STYLE_FILLED);
    const std::vector<uint8_t> monoRecord = renderMono(mono);
    // Collects the distinct grey levels after the four-byte format word. Any level between 0 and
    // 255 would mean the monochrome target had smoothed an edge.
    const std::set<uint8_t> levels(monoRecord.begin() + 4, monoRecord.end());
    EXPECT_EQ(levels, (std::set<uint8_t>{0, 255}));
}
