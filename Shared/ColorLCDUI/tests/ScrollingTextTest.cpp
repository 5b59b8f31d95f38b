/*
 * Drives the scrolling text and the paged text through simulated frames and checks their state,
 * logical origin and pixels. A ManualWidgetClock supplies the time, so a test moves forward only
 * when Screen::frame advances it, usually by 100 ms; no test sleeps. Each frame passes the time to
 * the page, which updates the text, and then draws one monochrome pass. The paged text needs no
 * clock: its pages follow from the box height and the line height, which is measured from the font
 * in use so that no font size is built into the tests.
 */
#include "LCDCollection.h"
#include "LCDGfx.h"
#include "LCDScrollingText.h"
#include "RenderHelpers.h"
#include "WidgetClock.h"

#include <gtest/gtest.h>

using namespace lcdtest;

namespace {

// One frame as the output runs it: the time to the tree, then a pass.
struct Screen {
    CLCDGfxMono gfx;
    CLCDPage page;
    // The page is given the widget's address, so the tests declare the widget before the Screen
    // and it is destroyed after it.
    explicit Screen(CLCDBase& widget)
    {
        gfx.Initialize();
        page.AddObject(&widget);
    }
    // The clock moves before the update, so the first frame already runs one step after the
    // clock's starting time.
    std::vector<uint8_t> frame(ManualWidgetClock& clock, uint32_t step = 100)
    {
        clock.advance(step);
        page.OnUpdate(clock.now());
        return renderPass(gfx, page);
    }
};

// A sideways text whose scroll limit is exactly `overhang` pixels.
void makeOverhanging(CLCDScrollingText& text, int overhang)
{
    text.Initialize();
    text.SetOrigin(0, 0);
    text.SetText(QStringLiteral("A sideways text well wider than its little widget"));
    // A provisional size for measuring. The final width is the measured text width less the
    // overhang: a text of 250 pixels with an overhang of 100 gets a widget of 150.
    text.SetSize(160, 12);
    text.CalculateExtent(true);
    text.SetSize(static_cast<int>(text.GetHExtent().width()) - overhang, 12);
}

// Reads the scroll offset as a whole number; it is 0 or negative, as the content moves left.
int logicalX(const CLCDBase& widget)
{
    return static_cast<int>(widget.GetLogicalOrigin().x());
}

} // namespace

TEST(ScrollingText, SidewaysTimelineWaitsScrollsWaitsAndRepeats)
{
    ManualWidgetClock clock(50000);
    CLCDScrollingText text;
    makeOverhanging(text, 100);
    Screen screen(text);

    // (frame number, logical x, state) at frames 100 ms apart.
    struct Step {
        int frame;
        int x;
        int32_t state;
    };
    // A delay ends on the first frame that is more than 1000 ms after its start, hence eleven
    // frames from 61 to 72 and from 72 to 83. While scrolling, each frame adds 2 pixels: frame 36
    // is 25 steps after frame 11, so x is -50, and 50 steps reach the limit of 100 at frame 61.
    const Step transcript[] = {
        {1, 0, CLCDScrollingText::kStartDelay},
        {10, 0, CLCDScrollingText::kStartDelay},  // 1000 ms: not yet more than the delay
        {11, 0, CLCDScrollingText::kScrolling},   // 1100 ms: scrolling begins
        {12, -2, CLCDScrollingText::kScrolling},  // 20 px/s
        {36, -50, CLCDScrollingText::kScrolling},
        {60, -98, CLCDScrollingText::kScrolling},
        {61, -100, CLCDScrollingText::kEndDelay}, // the limit reached
        {71, -100, CLCDScrollingText::kEndDelay},
        {72, 0, CLCDScrollingText::kStartDelay},  // repeat from the start
        {82, 0, CLCDScrollingText::kStartDelay},
        {83, 0, CLCDScrollingText::kScrolling},
        {84, -2, CLCDScrollingText::kScrolling},
    };
    int frame = 0;
    for (const Step& step : transcript) {
        while (frame < step.frame) {
            screen.frame(clock);
            ++frame;
            // The limit is read after the first frame, once the text has been updated and drawn.
            if (frame == 1) {
                EXPECT_EQ(text.GetScrollLimit(), 100);
            }
        }
        SCOPED_TRACE(step.frame);
        EXPECT_EQ(logicalX(text), step.x);
        EXPECT_EQ(text.GetState(), step.state);
    }
}

TEST(ScrollingText, ContentMovesLeftByTheScrolledDistance)
{
    ManualWidgetClock clock(7);
    CLCDScrollingText text;
    makeOverhanging(text, 60);
    Screen screen(text);
    std::vector<uint8_t> still;
    // Eleven frames end at the moment scrolling begins, so the last picture kept still shows the
    // text at offset 0.
    for (int i = 0; i < 11; ++i)
        still = screen.frame(clock);
    // The parent applies the logical origin before the text takes its next
    // step, so a step shows in the following frame.
    screen.frame(clock);
    ASSERT_EQ(logicalX(text), -2);
    const std::vector<uint8_t> moved = screen.frame(clock);
    const int width = text.GetWidth();
    // (The glyph cut at the right edge is left out of the comparison.)
    EXPECT_EQ(monoArt(moved, 0, 0, width - 12, 12).toStdString(), monoArt(still, 2, 0, width - 12, 12).toStdString());
    EXPECT_NE(monoArt(moved, 0, 0, width, 12).toStdString(), monoArt(still, 0, 0, width, 12).toStdString());
}

TEST(ScrollingText, WithoutRepeatItIsDoneAndStaysAtTheEnd)
{
    ManualWidgetClock clock(1);
    CLCDScrollingText text;
    makeOverhanging(text, 10);
    text.EnableRepeat(false);
    text.SetStartDelay(0);
    text.SetEndDelay(200);
    Screen screen(text);
    // Forty frames are 4 seconds, far more than the half second that 10 pixels take at 20 pixels
    // per second plus the 200 ms end delay.
    for (int i = 0; i < 40; ++i)
        screen.frame(clock);
    EXPECT_TRUE(text.IsScrollingDone());
    EXPECT_EQ(logicalX(text), -10);
}

TEST(ScrollingText, SpeedZeroNeverReachesTheEnd)
{
    ManualWidgetClock clock(1);
    CLCDScrollingText text;
    makeOverhanging(text, 30);
    text.SetSpeed(0);
    Screen screen(text);
    // Ten seconds pass, so the start delay is long over and the text is in the scrolling state
    // without moving.
    for (int i = 0; i < 100; ++i)
        screen.frame(clock);
    EXPECT_EQ(text.GetState(), CLCDScrollingText::kScrolling);
    EXPECT_EQ(logicalX(text), 0);
}

TEST(ScrollingText, FittingTextGoesStraightToTheEndDelay)
{
    ManualWidgetClock clock(1);
    CLCDScrollingText text;
    text.Initialize();
    text.SetSize(160, 12);
    text.SetText(QStringLiteral("fits"));
    Screen screen(text);
    // Twelve frames cover the start delay, which ends at frame 11. With nothing to scroll the text
    // moves on to the end delay and never leaves offset 0.
    for (int i = 0; i < 12; ++i)
        screen.frame(clock);
    EXPECT_EQ(text.GetScrollLimit(), 0);
    EXPECT_EQ(text.GetState(), CLCDScrollingText::kEndDelay);
    EXPECT_EQ(logicalX(text), 0);
}

TEST(ScrollingText, DirectionAndTextChangesRestart)
{
    ManualWidgetClock clock(1);
    CLCDScrollingText text;
    makeOverhanging(text, 40);
    Screen screen(text);
    // Scrolling begins at frame 11, so by frame 15 the text has moved four steps, 8 of its 40
    // pixels, and is still under way.
    for (int i = 0; i < 15; ++i)
        screen.frame(clock);
    ASSERT_EQ(text.GetState(), CLCDScrollingText::kScrolling);
    const int moved = logicalX(text);
    ASSERT_LT(moved, 0);

    text.SetText(text.GetText()); // the same text: nothing restarts
    EXPECT_EQ(text.GetState(), CLCDScrollingText::kScrolling);
    EXPECT_EQ(logicalX(text), moved);

    // The direction also decides word wrap: on for vertical, off for horizontal. A change puts the
    // offset and the state back to the start.
    text.SetScrollDirection(CLCDScrollingText::SCROLL_VERT);
    EXPECT_TRUE(text.GetWordWrap());
    EXPECT_EQ(text.GetState(), CLCDScrollingText::kStartDelay);
    EXPECT_EQ(logicalX(text), 0);
    text.SetScrollDirection(CLCDScrollingText::SCROLL_HORZ);
    EXPECT_FALSE(text.GetWordWrap());

    for (int i = 0; i < 15; ++i)
        screen.frame(clock);
    text.SetText(QStringLiteral("Another text that is also far too wide for this widget"));
    EXPECT_EQ(text.GetState(), CLCDScrollingText::kStartDelay);
    // The limit of -1 stands until the new text is measured; a limit of 0 would instead mean that
    // the text fits.
    EXPECT_EQ(text.GetScrollLimit(), -1);
    EXPECT_EQ(logicalX(text), 0);
}

TEST(ScrollingText, UpwardScrollMovesTheWrappedTextUp)
{
    ManualWidgetClock clock(1);
    CLCDScrollingText text;
    text.Initialize();
    text.SetSize(60, 12);
    text.SetScrollDirection(CLCDScrollingText::SCROLL_VERT);
    text.SetText(QStringLiteral("several words wrapped into lines that scroll upward"));
    Screen screen(text);
    screen.frame(clock);
    text.CalculateExtent(false);
    // The upward limit is the height of the wrapped text less the 12 pixels of the box.
    const int limit = static_cast<int>(text.GetVExtent().height()) - 12;
    EXPECT_EQ(text.GetScrollLimit(), limit);
    // With the frame above this makes twelve, one step past the start delay, so the offset is -2
    // and lies on the y axis.
    for (int i = 0; i < 11; ++i)
        screen.frame(clock);
    EXPECT_EQ(text.GetLogicalOrigin(), QPointF(0, -2));
}

namespace {

// Measures one line with the font of the given text. The probe box is larger than the single
// letter, so the height is that of one line.
int lineHeight(CLCDPaginateText& text)
{
    CLCDText probe;
    probe.SetFont(text.GetFont());
    probe.SetText(QStringLiteral("x"));
    probe.SetSize(100, 40);
    probe.CalculateExtent(false);
    return static_cast<int>(probe.GetVExtent().height());
}

// Rows of the widget area that hold lit pixels, as a string of '#' and '.'.
QString litRows(const std::vector<uint8_t>& record, int height)
{
    QString rows;
    for (int y = 0; y < height; ++y) {
        bool lit = false;
        // Looks at 100 columns, the width the paging tests give their text.
        for (int x = 0; x < 100; ++x)
            lit = lit || grey(record, x, y) >= 128;
        rows += lit ? QLatin1Char('#') : QLatin1Char('.');
    }
    return rows;
}

} // namespace

TEST(PaginateText, FiveLinesInAThreeLineBoxMakeTwoPages)
{
    CLCDPaginateText text;
    text.SetText(QStringLiteral("one\ntwo\nthree\nfour\nfive"));
    const int line = lineHeight(text);
    ASSERT_GT(line, 5);
    // The extra half line shows that a part line is not counted: the box holds three lines and is
    // cut back to their height.
    text.SetSize(100, 3 * line + line / 2);
    // Five lines at three to a page need two pages, the second of them with two lines.
    EXPECT_EQ(text.GetTotalPages(), 2);
    EXPECT_EQ(text.GetLinesPerPage(), 3);
    EXPECT_EQ(text.GetHeight(), 3 * line); // shrunk to whole lines
    EXPECT_EQ(text.GetCurPage(), 0);

    CLCDGfxMono gfx;
    gfx.Initialize();
    CLCDPage page;
    page.AddObject(&text);
    const QString firstPage = litRows(renderPass(gfx, page), 3 * line);

    EXPECT_TRUE(text.GotoNextPage());
    EXPECT_EQ(text.GetCurPage(), 1);
    // A page is shown by moving the content up by page x lines per page x line height, here 1 x 3
    // lines.
    EXPECT_EQ(text.GetLogicalOrigin(), QPointF(0, -3 * line));
    // On the last page the call returns false and stays there, which the second picture relies on.
    EXPECT_FALSE(text.GotoNextPage());
    const QString secondPage = litRows(renderPass(gfx, page), 3 * line);
    // Three line bands on the first page, two (lines four and five) on the
    // second, and nothing below them.
    EXPECT_TRUE(firstPage.mid(2 * line, line).contains(QLatin1Char('#'))) << firstPage.toStdString();
    EXPECT_TRUE(secondPage.mid(line, line).contains(QLatin1Char('#'))) << secondPage.toStdString();
    EXPECT_FALSE(secondPage.mid(2 * line, line).contains(QLatin1Char('#'))) << secondPage.toStdString();

    EXPECT_TRUE(text.GotoPrevPage());
    EXPECT_FALSE(text.GotoPrevPage());
}

TEST(PaginateText, PageCountsForSmallAndEmptyBoxes)
{
    CLCDPaginateText fits;
    fits.SetText(QStringLiteral("short"));
    fits.SetSize(100, 30);
    EXPECT_EQ(fits.GetTotalPages(), 1);

    CLCDPaginateText empty;
    empty.SetText(QStringLiteral("one\ntwo"));
    empty.SetSize(100, 0);
    EXPECT_EQ(empty.GetTotalPages(), 0);
    // With no pages there is no last page to clamp to, so the current page must be 0 and not -1.
    empty.SetCurPage(5);
    EXPECT_EQ(empty.GetCurPage(), 0);

    CLCDPaginateText tooLow; // below one line: no pages
    tooLow.SetText(QStringLiteral("one"));
    tooLow.SetSize(100, 3);
    EXPECT_EQ(tooLow.GetTotalPages(), 0);
    EXPECT_FALSE(tooLow.GotoNextPage());
}

TEST(PaginateText, ChosenPageSurvivesTheFirstDrawingAndANewTextGoesBackToPageZero)
{
    CLCDPaginateText text;
    text.SetText(QStringLiteral("one\ntwo\nthree\nfour\nfive"));
    const int line = lineHeight(text);
    text.SetSize(100, 2 * line);
    EXPECT_EQ(text.GetTotalPages(), 3);
    // Pages count from 0, so 9 is cut to 2, the last of three pages for five lines at two to a
    // page.
    text.SetCurPage(9);
    EXPECT_EQ(text.GetCurPage(), 2);
    CLCDGfxMono gfx;
    gfx.Initialize();
    CLCDPage page;
    page.AddObject(&text);
    // The first drawing must not reset the chosen page. Its offset is 2 pages x 2 lines = 4 lines
    // up.
    renderPass(gfx, page);
    EXPECT_EQ(text.GetCurPage(), 2);
    EXPECT_EQ(text.GetLogicalOrigin(), QPointF(0, -4 * line));

    // The box keeps its two lines, so three lines make two pages; the page and the offset both
    // return to the start.
    text.SetText(QStringLiteral("one\ntwo\nthree"));
    EXPECT_EQ(text.GetCurPage(), 0);
    EXPECT_EQ(text.GetTotalPages(), 2);
    EXPECT_EQ(text.GetLogicalOrigin(), QPointF(0, 0));
}
