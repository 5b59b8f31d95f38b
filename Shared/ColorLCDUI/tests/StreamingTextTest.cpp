/*
 * Runs a streaming text on a page under a clock moved by hand and checks the row of text boxes it
 * builds. Each frame advances the clock, updates the page with the new time and then draws it, so
 * the tests see layout, state changes and scrolling after whole frames. A wide text becomes a row
 * of text, gap, text, gap, and scrolling shows as a falling x of the first box's logical origin.
 * The final test builds a colour surface of its own to check the background band by its pixels.
 */
#include "LCDCollection.h"
#include "LCDGfx.h"
#include "LCDStreamingText.h"
#include "RenderHelpers.h"
#include "WidgetClock.h"

#include <gtest/gtest.h>

using namespace lcdtest;

namespace {

const QString kWide = QStringLiteral("A ticker text much wider than its window");

// A ticker window 100 pixels wide and 12 high at y = 20. The clock is the first member, so it is
// in place before the widgets are constructed and is destroyed after them.
struct Ticker {
    ManualWidgetClock clock{10000};
    CLCDGfxMono gfx;
    CLCDPage page;
    CLCDStreamingText ticker;

    Ticker()
    {
        gfx.Initialize();
        ticker.Initialize();
        ticker.SetOrigin(0, 20);
        ticker.SetSize(100, 12);
        page.AddObject(&ticker);
    }
    // The clock moves before the update, so the first frame sees 10100, not 10000. With the
    // default step ten frames make one second.
    std::vector<uint8_t> frame(uint32_t step = 100)
    {
        clock.advance(step);
        page.OnUpdate(clock.now());
        return renderPass(gfx, page);
    }
    QStringList rowTexts() const
    {
        QStringList texts;
        for (int i = 0; i < ticker.GetObjectCount(); ++i)
            texts << ticker.GetBox(i)->GetText();
        return texts;
    }
    // The cast cuts towards zero: a head at -6.9 reads as -6. The position checks therefore accept
    // a range of two values.
    int headX() const { return static_cast<int>(ticker.GetBox(0)->GetLogicalOrigin().x()); }
};

} // namespace

TEST(StreamingText, NothingBeforeATextAndAStillBoxForOneThatFits)
{
    Ticker t;
    EXPECT_EQ(t.ticker.GetObjectCount(), 0);
    std::vector<uint8_t> record = t.frame();
    // The pixels start after the first four bytes of the record.
    EXPECT_TRUE(std::all_of(record.begin() + 4, record.end(), [](uint8_t b) { return b == 0; }));

    t.ticker.SetAlignment(CLCDText::kAlignCenter);
    t.ticker.SetText(QStringLiteral("fits"));
    EXPECT_EQ(t.ticker.GetObjectCount(), 1);
    // Fifty frames are five seconds, well past the default start delay, so a text that was going
    // to scroll would have moved by now.
    for (int i = 0; i < 50; ++i)
        record = t.frame();
    EXPECT_EQ(t.ticker.GetObjectCount(), 1);
    EXPECT_EQ(t.headX(), 0);
    // Centred in the 100-pixel window.
    int left = 100, right = -1;
    for (int y = 20; y < 32; ++y)
        for (int x = 0; x < 160; ++x)
            if (grey(record, x, y) == 255) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    // Compares the empty columns on both sides: lit columns 41 to 58 leave 41 on the left and 99 -
    // 58 = 41 on the right. Glyph shapes and rounding may cost two pixels.
    EXPECT_LE(std::abs(left - (99 - right)), 2);
}

TEST(StreamingText, WideTextRunsAfterTheStartDelayAtItsSpeed)
{
    Ticker t;
    t.ticker.SetText(kWide);
    t.frame(); // lays the row out
    EXPECT_EQ(t.rowTexts(), (QStringList{kWide, QStringLiteral("   "), kWide, QStringLiteral("   ")}));
    // The boxes follow each other without a gap.
    for (int i = 1; i < 4; ++i) {
        const CLCDText* before = t.ticker.GetBox(i - 1);
        EXPECT_EQ(static_cast<int>(t.ticker.GetBox(i)->GetLogicalOrigin().x()),
                  static_cast<int>(before->GetLogicalOrigin().x() + before->GetHExtent().width()));
    }
    // With the layout frame these make twenty frames, which puts the clock at 12000, exactly 2000
    // ms after the text was set. The next frame crosses the delay but only switches the state; the
    // head moves from the frame after it.
    for (int i = 0; i < 19; ++i)
        t.frame();
    EXPECT_EQ(t.ticker.GetState(), CLCDStreamingText::kStartDelay); // 2000 ms is not more than the delay
    t.frame();
    EXPECT_EQ(t.ticker.GetState(), CLCDStreamingText::kStreaming);
    EXPECT_EQ(t.headX(), 0);
    for (int i = 0; i < 10; ++i)
        t.frame();
    EXPECT_GE(t.headX(), -7);
    EXPECT_LE(t.headX(), -6);
    // A hundred streaming frames are ten seconds, and about 70 pixels in that time means the
    // default speed is 7 pixels a second.
    for (int i = 0; i < 90; ++i)
        t.frame();
    EXPECT_GE(t.headX(), -70);
    EXPECT_LE(t.headX(), -69);
}

TEST(StreamingText, LargerStepsMoveInJumps)
{
    Ticker t;
    t.ticker.SetScrollingStep(7);
    t.ticker.SetStartDelay(0);
    t.ticker.SetText(kWide);
    t.frame();
    t.frame(); // leaves the start delay
    std::vector<int> positions;
    for (int i = 0; i < 40; ++i) {
        t.frame();
        positions.push_back(t.headX());
    }
    int jumps = 0;
    for (size_t i = 1; i < positions.size(); ++i) {
        const int moved = positions[i - 1] - positions[i];
        // Movement is held back until a whole step has built up, so a frame shows either no move
        // or at least 7 pixels. Forty frames at 7 pixels a second make about 28 pixels, hence
        // three or four jumps.
        EXPECT_TRUE(moved == 0 || moved >= 7) << moved;
        jumps += moved > 0;
    }
    EXPECT_GE(jumps, 3);
    EXPECT_LE(jumps, 4);
}

TEST(StreamingText, HeadBoxMovesToTheTailWhenItHasLeftTheWindow)
{
    Ticker t;
    t.ticker.SetStartDelay(0);
    t.ticker.SetSpeed(1000); // 100 px per frame
    t.ticker.SetText(kWide);
    t.frame();
    t.frame();
    const CLCDText* head = t.ticker.GetBox(0);
    const qreal headWidth = head->GetHExtent().width();
    int frames = 0;
    // Compares the box's address, because both text boxes hold the same string. The limit keeps a
    // row that never rotates from looping for ever.
    while (t.ticker.GetBox(0) == head && frames++ < 50)
        t.frame();
    ASSERT_LT(frames, 50);
    // The box that left is reused at the tail; the row is not built anew.
    EXPECT_EQ(t.ticker.GetBox(3), head);
    EXPECT_EQ(t.ticker.GetObjectCount(), 4);
    EXPECT_EQ(t.rowTexts(), (QStringList{QStringLiteral("   "), kWide, QStringLiteral("   "), kWide}));
    // No hole: each box starts where the one before it ends.
    for (int i = 1; i < 4; ++i) {
        const CLCDText* before = t.ticker.GetBox(i - 1);
        EXPECT_EQ(static_cast<int>(t.ticker.GetBox(i)->GetLogicalOrigin().x()),
                  static_cast<int>(before->GetLogicalOrigin().x() + before->GetHExtent().width()));
    }
    EXPECT_GT(headWidth, 100);
}

TEST(StreamingText, TextFontGapAndPlaceChanges)
{
    Ticker t;
    t.ticker.SetStartDelay(0);
    t.ticker.SetText(kWide);
    for (int i = 0; i < 30; ++i)
        t.frame();
    ASSERT_EQ(t.ticker.GetState(), CLCDStreamingText::kStreaming);
    const CLCDText* head = t.ticker.GetBox(0);

    t.ticker.SetText(kWide); // the same text changes nothing
    EXPECT_EQ(t.ticker.GetBox(0), head);
    EXPECT_EQ(t.ticker.GetState(), CLCDStreamingText::kStreaming);

    t.ticker.SetOrigin(0, 20); // the place it already has
    EXPECT_EQ(t.ticker.GetBox(0), head);

    // A font or gap change rebuilds the row from the text: still four boxes.
    t.ticker.SetFontPointSize(10);
    t.frame();
    EXPECT_EQ(t.ticker.GetObjectCount(), 4);
    // A new gap rebuilds the row but does not restart the ticker, so it is still streaming
    // afterwards.
    t.ticker.SetGapText(QStringLiteral(" * "));
    t.frame();
    EXPECT_EQ(t.rowTexts(), (QStringList{kWide, QStringLiteral(" * "), kWide, QStringLiteral(" * ")}));
    EXPECT_EQ(t.ticker.GetState(), CLCDStreamingText::kStreaming);

    // A move restarts with the start delay and a new row at the new place.
    t.ticker.SetStartDelay(2000);
    t.ticker.SetOrigin(QPointF(5, 20));
    EXPECT_EQ(t.ticker.GetState(), CLCDStreamingText::kStartDelay);
    // Only one box exists until the next frame lays out the full row.
    EXPECT_EQ(t.ticker.GetObjectCount(), 1);
    EXPECT_EQ(t.ticker.GetBox(0)->GetOrigin(), QPointF(5, 20));

    t.ticker.SetText(QStringLiteral("A new text, and again wider than the window"));
    EXPECT_EQ(t.ticker.GetState(), CLCDStreamingText::kStartDelay);
    t.frame();
    EXPECT_EQ(t.ticker.GetObjectCount(), 4);
}

TEST(StreamingText, RemovingBoxesNeverLeavesADanglingHead)
{
    Ticker t;
    t.ticker.SetText(kWide);
    t.frame();
    t.ticker.RemoveText(7); // outside the row: nothing
    EXPECT_EQ(t.ticker.GetObjectCount(), 4);
    // Removes the head itself. The following frame makes the ticker work with its first box again,
    // which must now be the next one in the row.
    t.ticker.RemoveText(0);
    EXPECT_EQ(t.ticker.GetObjectCount(), 3);
    t.frame();
    t.ticker.RemoveAllText();
    EXPECT_EQ(t.ticker.GetObjectCount(), 0);
    t.frame();
    // With no box left, a font change and a frame have to cope with an empty row.
    t.ticker.SetFontPointSize(9);
    t.frame();
}

TEST(StreamingText, BackgroundBandSpansTheWidthAtTheTextHeight)
{
    ManualWidgetClock clock(500);
    CLCDGfxColor gfx;
    gfx.Initialize();
    CLCDStreamingText ticker;
    ticker.Initialize();
    ticker.SetOrigin(0, 100);
    ticker.SetSize(320, 20);
    ticker.SetBackgroundColor(QColor(0, 0, 255));
    ticker.SetText(QStringLiteral("band"));
    CLCDPage page;
    page.AddObject(&ticker);
    renderPass(gfx, page);
    const std::vector<uint8_t> record = renderPass(gfx, page);
    const QRectF bound = ticker.GetBox(0)->GetBoundRect();
    EXPECT_EQ(bound.y(), 100);
    EXPECT_GT(bound.height(), 5);
    // Column 319 is the last of the widget and far from the short text, so blue there shows that
    // the band follows the widget's width.
    EXPECT_EQ(rgba(record, 319, 101), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(rgba(record, 200, 100 + static_cast<int>(bound.height()) - 1), (Rgba{0, 0, 255, 255}));
    // With a bound 14 high, row 113 must be blue and row 115 black. Row 114 is not probed, since a
    // fractional height could cover it in part.
    EXPECT_EQ(rgba(record, 200, 100 + static_cast<int>(bound.height()) + 1), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(rgba(record, 200, 99), (Rgba{0, 0, 0, 255}));
}
